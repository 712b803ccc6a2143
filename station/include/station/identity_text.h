/*
 * station/identity_text.h - the text of a serial number as the card's readers
 * give it.
 *
 * A serial number is printable ASCII without the space: the library's reader
 * stops at the first other byte, so that is all a program is ever told of a
 * record, and a board's test log is named by exactly those bytes.
 */
#ifndef STATION_IDENTITY_TEXT_H
#define STATION_IDENTITY_TEXT_H

#include <string>
#include <string_view>

namespace station {

/* Whether a serial number may hold `byte`: 0x21..0x7E. */
constexpr bool IsIdentityByte(char byte) { return byte >= 0x21 && byte <= 0x7E; }

/* The leading bytes of `bytes` that IsIdentityByte takes: what the reader
 * gives of an identity record ("SN01" of "SN01\0\xFF..."). */
inline std::string IdentityText(std::string_view bytes)
{
    std::size_t n = 0;
    while (n < bytes.size() && IsIdentityByte(bytes[n]))
        ++n;
    return std::string(bytes.substr(0, n));
}

} // namespace station

#endif
