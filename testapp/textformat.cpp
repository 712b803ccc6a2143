/*
 * Formats in two passes, measuring and then writing, each on its own copy of args.
 */
#include "textformat.h"

#include <cstdarg>
#include <cstdio>

namespace qdx {

std::string vformat(const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0) {
        va_copy(again, args);
        // The limit counts the terminating zero: for "abc", size is 3 and the limit 4.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        va_end(again);
    }
    return text;
}

std::string format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace qdx
