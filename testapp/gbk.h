/*
 * gbk.h - the program's text boundary.
 *
 * Inside the program text is Unicode, held as UTF-8 in std::string.  Where
 * text leaves it - the EEPROM's serial number and name records and the lines
 * of the test log files - it is GBK (code page 936) bytes held in a
 * std::string.  These helpers convert at that boundary, with the
 * production-test core's converters (station/gbk.h).  The program's folder
 * is the core's (station/folder.h).
 *
 * All functions are thread-safe.
 */
#ifndef QDX_GBK_H
#define QDX_GBK_H

#include <cstddef>
#include <string>

namespace qdx {

/* UTF-8 text to GBK bytes.  Every character that GBK cannot hold (Hangul,
 * most accented Latin letters, emoji, unpaired surrogates, ...) becomes one
 * '?' byte; everything else converts exactly, so the result never holds
 * bytes that a GBK reader would misread.  A NUL character becomes a 0x00
 * byte. */
std::string toGbk(const std::string &utf8);

/* GBK bytes to UTF-8 text.  A byte that does not start a valid GBK character
 * (0x80 alone, 0xFF, a lead byte without a fitting trail byte, a lead byte
 * cut off at the end) becomes one U+FFFD replacement character, and decoding
 * goes on with the next byte, so ASCII around damaged bytes survives. */
std::string fromGbk(const char *data, std::size_t size);
std::string fromGbk(const std::string &bytes);
/* Zero-terminated form, e.g. for a filled 20-byte identity buffer; a null
 * pointer gives an empty text. */
std::string fromGbk(const char *text);

} // namespace qdx

#endif
