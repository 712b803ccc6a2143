/*
 * Converts text by handing string views to the station converters; the fromGbk overloads all meet
 * in the pointer-and-size one.
 */
#include "gbk.h"

#include <cstring>
#include <string_view>

#include "station/gbk.h"

namespace qdx {

std::string toGbk(const std::string &utf8) { return station::ToGbk(std::string_view(utf8)); }

std::string fromGbk(const char *data, std::size_t size)
{
    // Null or zero size ends here, before a view is built.
    if (data == nullptr || size == 0)
        return std::string();
    return station::FromGbk(std::string_view(data, size));
}

std::string fromGbk(const std::string &bytes) { return fromGbk(bytes.data(), bytes.size()); }

std::string fromGbk(const char *text) { return text == nullptr ? std::string() : fromGbk(text, std::strlen(text)); }

} // namespace qdx
