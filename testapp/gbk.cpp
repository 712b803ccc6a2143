#include "gbk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <iconv.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace qdx {

namespace {

// One conversion descriptor for the duration of one call.
class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; on a stop, `in`/`inLeft` point at the
    // offending input and the errno value is returned (0 when all was done).
    int run(char *&in, std::size_t &inLeft, std::string &out) {
        while (inLeft > 0) {
            char buf[1024];
            char *o = buf;
            std::size_t oLeft = sizeof buf;
            const std::size_t r = iconv(m_cd, &in, &inLeft, &o, &oLeft);
            const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
            out.append(buf, static_cast<std::size_t>(o - buf));
            if (err != 0 && err != E2BIG) return err;
        }
        return 0;
    }

    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

// Length of the UTF-8 sequence that starts with `lead` (Qt's output is valid
// UTF-8, so the lead byte tells it).
std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

std::mutex g_overrideLock;
std::string g_override;

} // namespace

std::string toGbk(const QString &text) {
    QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(static_cast<std::size_t>(utf8.size()));
    char *in = utf8.data();
    std::size_t inLeft = static_cast<std::size_t>(utf8.size());

    Converter cv("GBK", "UTF-8");
    if (!cv.ok()) {
        // No GBK module: ASCII is the same in both, the rest cannot be told.
        while (inLeft > 0) {
            const std::size_t n = std::min(utf8Length(static_cast<unsigned char>(*in)), inLeft);
            out += n == 1 ? *in : '?';
            in += n;
            inLeft -= n;
        }
        return out;
    }
    while (inLeft > 0) {
        if (cv.run(in, inLeft, out) == 0) break;
        // A character GBK has no code for (or a broken tail): one '?' for it.
        const std::size_t n = std::min(utf8Length(static_cast<unsigned char>(*in)), inLeft);
        out += '?';
        in += n;
        inLeft -= n;
        cv.reset();
    }
    return out;
}

QString fromGbk(const char *data, std::size_t size) {
    if (data == nullptr || size == 0) return QString();
    std::string bytes(data, size);
    char *in = bytes.data();
    std::size_t inLeft = bytes.size();
    std::string utf8;
    utf8.reserve(size * 3 / 2 + 4);

    static const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    Converter cv("UTF-8", "GBK");
    if (!cv.ok()) {
        for (; inLeft > 0; ++in, --inLeft) {
            if (static_cast<unsigned char>(*in) < 0x80) utf8 += *in;
            else utf8 += kReplacement;
        }
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }
    while (inLeft > 0) {
        if (cv.run(in, inLeft, utf8) == 0) break;
        utf8 += kReplacement;
        ++in;
        --inLeft;
        cv.reset();
    }
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString fromGbk(const std::string &bytes) { return fromGbk(bytes.data(), bytes.size()); }

QString fromGbk(const char *text) {
    return text == nullptr ? QString() : fromGbk(text, std::strlen(text));
}

std::string programFolderBytes(int *error) {
    if (error != nullptr) *error = 0;
    {
        std::lock_guard<std::mutex> guard(g_overrideLock);
        if (!g_override.empty()) return g_override;
    }
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            if (error != nullptr) *error = errno;
            return std::string();
        }
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        if (error != nullptr) *error = ENOENT;
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

QString programFolder() {
    const std::string folder = programFolderBytes();
    return QFile::decodeName(QByteArray(folder.data(), static_cast<qsizetype>(folder.size())));
}

void setProgramFolderOverride(const std::string &folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_override = f;
}

} // namespace qdx
