/*
 * station/gbk.h - the GBK text boundary of the production-test core.
 *
 * Text is Unicode (UTF-8 in std::string) inside the programs; where it leaves
 * them - the EEPROM's serial number and name records and the lines of the test
 * log files - it is GBK (code page 936) bytes.  These functions convert at
 * that boundary, through the C library's iconv.  All are thread-safe.
 */
#ifndef STATION_GBK_H
#define STATION_GBK_H

#include <cstddef>
#include <string>
#include <string_view>

namespace station {

/* UTF-8 to GBK bytes.  Every character that GBK cannot hold (Hangul, most
 * accented Latin letters, emoji, ...) and every damaged UTF-8 sequence becomes
 * one '?' byte; everything else converts exactly, so the result never holds
 * bytes that a GBK reader would misread.  A NUL byte stays a NUL byte. */
std::string ToGbk(std::string_view utf8);

/* UTF-8 to GBK bytes when GBK holds every character: false (and `gbk`
 * unspecified) for a character that GBK cannot hold or damaged UTF-8. */
bool ToGbkExactly(std::string_view utf8, std::string &gbk);

/* GBK bytes to UTF-8.  A byte that does not start a valid GBK character (0x80
 * alone, 0xFF, a lead byte without a fitting trail byte, a lead byte cut off
 * at the end) becomes one U+FFFD replacement character, and decoding goes on
 * with the next byte, so ASCII around damaged bytes survives. */
std::string FromGbk(std::string_view gbk);

/* Length in bytes of the GBK character that starts at gbk[at]: 2 for a lead
 * byte 0x81-0xFE followed by a trail byte 0x40-0x7E or 0x80-0xFE, else 1
 * (0 when `at` is past the end).  This is how a GBK reader splits bytes into
 * characters, whether or not the code is assigned. */
std::size_t GbkCharLength(std::string_view gbk, std::size_t at);

} // namespace station

#endif
