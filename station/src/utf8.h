// UTF-8 as the core's converters step through it.  Inside the core only.
#ifndef STATION_UTF8_H
#define STATION_UTF8_H

#include <cstddef>

namespace station::detail {

// Bytes of the UTF-8 sequence that `lead` starts, as far as the lead byte
// tells; a stray continuation byte counts as one.
inline std::size_t Utf8Length(unsigned char lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

} // namespace station::detail

#endif
