/*
 * Converts between QString and GBK with UTF-8 as the step in between; the fromGbk overloads end in
 * the one that takes a pointer and a size.
 */
#include "gbk.h"

#include <cstring>

#include <QByteArray>

#include "station/gbk.h"

namespace qdx {

std::string toGbk(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return station::ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString fromGbk(const char *data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return QString();
    const std::string utf8 = station::FromGbk(std::string_view(data, size));
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString fromGbk(const std::string &bytes) { return fromGbk(bytes.data(), bytes.size()); }

// The null check must come before strlen, which also ends the text at the first zero byte.
QString fromGbk(const char *text) { return text == nullptr ? QString() : fromGbk(text, std::strlen(text)); }

} // namespace qdx
