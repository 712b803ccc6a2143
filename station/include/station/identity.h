/*
 * station/identity.h - the board's identity: serial number and name.
 *
 * Both are records of 20 bytes in the card's EEPROM: up to 19 bytes of text
 * and a terminating zero, the serial number at address 0, the name at 20.
 * The library's readers give a record's leading printable ASCII bytes and the
 * byte that ended them; a record that holds anything else (GBK text, a blank
 * EEPROM's 0xFF) reads short.  Hence one rule for what may be written, which
 * the test program, the tool and the Python package all follow:
 *
 *  - a serial number is 1 to 19 bytes of printable ASCII without spaces
 *    (0x21-0x7E): what the reader gives back whole, and it names the board's
 *    test log;
 *  - a name is any text whose GBK form is at most 19 bytes without a NUL (an
 *    empty name clears it); it names no file, and a front end shows it whole.
 *
 * A card programmed elsewhere may hold a serial number that the reader stops
 * at; its log is named from the whole record (IdentityRecord::LogName), so no
 * two such boards share a log.  Every write is read back and compared: the
 * card library looks only at the address writes of an EEPROM write, so a
 * refused data or command write would otherwise pass unseen.  A failed serial
 * number write is logged in the board's test log; a failed name write is not.
 */
#ifndef STATION_IDENTITY_H
#define STATION_IDENTITY_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "qdx5120.h"
#include "station/identity_text.h"
#include "station/records.h"
#include "station/testlog.h"

namespace station {

/* Bytes of an identity record that the card stores; longer texts are cut. */
inline constexpr std::size_t kIdentityMaxBytes = 19;

/* What the rule finds wrong with a text. */
enum class IdentityProblem {
    None,
    Empty,      // a serial number without a character
    TooLong,    // more than 19 bytes (a name: in GBK)
    NotGraphic, // a serial number byte outside 0x21-0x7E (a space, non-ASCII)
    NotGbk,     // a name character that GBK cannot hold, or damaged UTF-8
    Nul,        // a name holding a NUL character
};

/* The serial number rule, for `text` in UTF-8 (ASCII is the same in GBK). */
IdentityProblem CheckSerialNumber(std::string_view text);
/* The name rule, for `utf8`; `gbk` (when given) receives its GBK bytes when
 * the rule holds. */
IdentityProblem CheckName(std::string_view utf8, std::string *gbk = nullptr);

/* A record read through the library's reader (QDX5120_ReadSerialNO,
 * QDX5120_ReadName). */
struct IdentityRead {
    int ret = 0;       // the reader's result
    int lastErr = 0;   // QDX5120_GetLastErr() after a failure, else 0
    std::string bytes; // the bytes the reader gave, up to the first zero (at
                       // most 20: its printable ASCII and the byte that ended
                       // them); empty after a failure
};

IdentityRead ReadSerialNumber(CardHandle card);
IdentityRead ReadName(CardHandle card);

/* A record read whole with QDX5120_RomReadBytes: its 20 bytes as the EEPROM
 * holds them. */
struct IdentityRecord {
    int ret = 0;     // QDX5120_RomReadBytes
    int lastErr = 0; // QDX5120_GetLastErr() after a failure, else 0
    std::string raw; // the 20 bytes; empty after a failure

    /* Up to the terminating zero, at most 20 bytes: the text as written. */
    std::string Written() const;
    /* The record's text: Written(), ending also at the first 0xFF, an erased
     * EEPROM byte that no GBK text holds (a blank record has no text). */
    std::string Text() const;
    /* The name of the board's log, for the serial number record: Text() and
     * the 0xFF that ended it, if one did - so a blank board logs to
     * "\xFF.txt", the name its reader gives, and no two records with different
     * text share a log. */
    std::string LogName() const;
};

IdentityRecord ReadSerialRecord(CardHandle card);
IdentityRecord ReadNameRecord(CardHandle card);

/* The outcome of programming a record. */
struct IdentityWrite {
    int ret = 0;     // QDX5120_WriteSerialNO / QDX5120_WriteName
    int lastErr = 0; // QDX5120_GetLastErr() after a failure, else 0
    /* The record read back after a write the library took (ret 0); its ret
     * is the read's. */
    IdentityRecord readBack;
    /* Empty on success, else the failure, e.g.
     *   "QDX5120_WriteSerialNO error:ret:-2,lastErr:0"  the library refused
     *   "QDX5120_WriteSerialNO error:read back \"NNWSN1\"" the record reads
     *       otherwise (its bytes up to the zero, from GBK)
     *   "QDX5120_WriteSerialNO error:read back ret:-2"   it cannot be read */
    std::string message;
    /* A failed serial number write: what became of its log line. */
    LogOutcome logged;
    /* What became of the write's record (kept when none was asked for). */
    LogOutcome recorded{true, std::string()};
    /* The library call that failed (the write, or the read back's
     * "QDX5120_RomReadBytes"): a station fault; empty when the calls went
     * through.  With the bridge's line about it, when it gave one. */
    std::string failedCall;
    std::string bridge;
    /* When the write started and when its outcome was known. */
    RecordStamp started;
    RecordStamp ended;

    bool ok() const { return message.empty(); }
};

/* Writes `gbk` (all of its bytes; the card keeps the first 19) as the serial
 * number and reads it back.  On failure the message goes, stamped, into `log`
 * (the log of the new serial number, when there is one) before this
 * returns.  With `records`, the outcome is also recorded (kind
 * "serial_number", the value tried in details "value"): pass when written
 * and read back, about `board` with the new serial number; fail when it
 * reads back otherwise, error when the write or the read back failed, both
 * about `board` as it was (the serial number it held names it). */
IdentityWrite WriteSerialNumber(CardHandle card, const std::string &gbk, TestLogFile *log,
                                RecordBook *records = nullptr, RecordBoard board = {});

/* A serial number programmed: the write's outcome and the log of the new
 * number. */
struct SerialNumberWrite {
    IdentityWrite result;
    /* The board's log, named by the new number (null when `gbk` is empty):
     * the board's log from now on, also when the write failed. */
    std::unique_ptr<TestLogFile> log;
};

/* Programs `gbk` as the serial number: opens the new number's log (as
 * OpenBoardLog, with `reporter` and `folder`), writes the number, reads it
 * back, and logs a failure there; records it in `records` (WriteSerialNumber). */
SerialNumberWrite ProgramSerialNumber(CardHandle card, const std::string &gbk, TestLogFile::ErrorReporter reporter = {},
                                      const std::string &folder = kLogFolder, RecordBook *records = nullptr,
                                      RecordBoard board = {});

/* Writes `gbk` as the board name (an empty name too) and reads it back.  Not
 * logged; with `records`, recorded (kind "name") as a serial number is:
 * about `board` with the new name when it passed, as it was otherwise. */
IdentityWrite WriteName(CardHandle card, const std::string &gbk, RecordBook *records = nullptr, RecordBoard board = {});

} // namespace station

#endif
