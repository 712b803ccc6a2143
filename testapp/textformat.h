// textformat.h - printf-style formatting into a std::string, for the
// program's captions and log lines.
#ifndef QDX_TEXTFORMAT_H
#define QDX_TEXTFORMAT_H

#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define QDX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QDX_PRINTF_FORMAT(fmt, args)
#endif

namespace qdx {

// The text that printf would print for `format` and the arguments.
std::string format(const char *format, ...) QDX_PRINTF_FORMAT(1, 2);

} // namespace qdx

#endif
