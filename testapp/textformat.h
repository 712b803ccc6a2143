// textformat.h - printf-style formatting into a std::string, for the
// program's captions and log lines.
#ifndef QDX_TEXTFORMAT_H
#define QDX_TEXTFORMAT_H

#include <cstdarg>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define QDX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QDX_PRINTF_FORMAT(fmt, args)
#endif

namespace qdx {

// The text that printf would print for `format` and the arguments.
std::string format(const char *format, ...) QDX_PRINTF_FORMAT(1, 2);
// The same for a list of arguments (not used up: the caller ends it).
std::string vformat(const char *format, va_list args) QDX_PRINTF_FORMAT(1, 0);

} // namespace qdx

#endif
