/*
 * station/identity.h - the board's identity: serial number and name.
 *
 * Both are records of at most 19 bytes in the card's EEPROM, in GBK.  The
 * readers give the bytes as the card delivered them (up to the first zero, at
 * most 20 - a record that fills all 20 bytes has no zero), so that the test
 * log is named by exactly what the board carries.  A refused serial number
 * write is logged in the board's test log; a refused name write is not.
 */
#ifndef STATION_IDENTITY_H
#define STATION_IDENTITY_H

#include <cstddef>
#include <string>

#include "qdx5120.h"

namespace station {

class TestLogFile;

/* Bytes of an identity record that the card stores; longer texts are cut. */
inline constexpr std::size_t kIdentityMaxBytes = 19;

/* A record read from the card. */
struct IdentityRead {
    int ret = 0;        // QDX5120_ReadSerialNO / QDX5120_ReadName
    int lastErr = 0;    // QDX5120_GetLastErr() after a failure, else 0
    std::string bytes;  // the record's bytes; empty after a failure
};

IdentityRead ReadSerialNumber(CardHandle card);
IdentityRead ReadName(CardHandle card);

/* The outcome of programming a record. */
struct IdentityWrite {
    int ret = 0;          // QDX5120_WriteSerialNO / QDX5120_WriteName
    unsigned lastErr = 0; // QDX5120_GetLastErr() after a failure, else 0
    std::string message;  // empty on success, else e.g.
                          // "QDX5120_WriteSerialNO error:ret:-2,lastErr:0"
};

/* Writes `gbk` (all of its bytes; the card keeps the first 19) as the serial
 * number.  On failure the message goes, stamped, into `log` (the log of the
 * new serial number, when there is one) before this returns. */
IdentityWrite WriteSerialNumber(CardHandle card, const std::string &gbk, TestLogFile *log);

/* Writes `gbk` as the board name (an empty name too).  Not logged. */
IdentityWrite WriteName(CardHandle card, const std::string &gbk);

} // namespace station

#endif
