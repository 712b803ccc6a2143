/*
 * station/records_read.h - reading the test records of a data folder.
 *
 * Beside the per-board logs, the data folder holds records.jsonl: one JSON
 * object per line, one line per verdict (a loopback test, an identity
 * programming, a walk), appended whole by every program of the station
 * (records.h).  The
 * reader takes what it finds: keys it does not know are kept, and a line
 * that is no record is read past with a warning - a line cut short at the
 * end of the file (a power cut during a write) as much as one damaged in the
 * middle, since the next record always starts on a line of its own.
 *
 * Also here, so that every reader words them alike: the board and the day a
 * record counts for, the text of a failure, and the summary of a set of
 * records (boards tested, passed, failed, first-pass yield, the most
 * frequent failures) per day, station or operator.
 */
#ifndef STATION_RECORDS_READ_H
#define STATION_RECORDS_READ_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/records.h"

namespace station {

/* <folder>/records.jsonl (kRecordsFile) */
std::string RecordsPath(const std::string &folder);

/* A record and where its line ends in the file. */
struct StoredRecord {
    nlohmann::json fields; // the object as written, unknown keys included
    uint64_t end = 0;      // the byte just past its line end
};

struct RecordsRead {
    std::vector<StoredRecord> records;
    /* One line per line read past: "records.jsonl: byte 1234: ...". */
    std::vector<std::string> warnings;
    /* Just past the last whole line: where a later read goes on.  A last
     * line without its line end is not counted in (it may still be being
     * written, or be torn: either way it is no record yet). */
    uint64_t end = 0;
    /* The file's identity, so that a later read can tell it is the same. */
    uint64_t device = 0;
    uint64_t inode = 0;
    bool missing = false; // there is no records file (yet)
};

/* Reads the records of the file `path` from byte `from` on (0: all).  A
 * missing file is no error (missing, no records); a file that cannot be read
 * throws std::system_error naming it. */
RecordsRead ReadRecords(const std::string &path, uint64_t from = 0);

/* A text field of a record; "" when it is absent or not a string. */
std::string Field(const nlohmann::json &record, const char *key);

/* The board a record is about: its serial number's text, or its bytes in hex
 * when the record has them (a serial number that is not printable ASCII). */
std::string BoardOf(const nlohmann::json &record);

/* The station's calendar day of the record: the date its time was written
 * with ("2026-12-16" of "2026-12-16T15:40:01.123+01:00"). */
std::string RecordDay(const nlohmann::json &record);

/* The record's time as milliseconds since 1970-01-01 UTC; nullopt when it
 * is not an RFC 3339 time. */
std::optional<int64_t> RecordInstant(const std::string &rfc3339);

/* Whether a record is a board test (a loopback test or a walk) rather than
 * identity programming. */
bool IsTest(const nlohmann::json &record);

/* What a failed record failed with, one line: "loopback: output 55555555,
 * input 00000000" for a loopback test, "walk: inputs 0-3,7 stuck low; input
 * 5 stuck high" (WalkFaultsText) for a walk, else the kind and its details
 * as compact JSON.  "" for a passed record (verdict "pass"). */
std::string FailureText(const nlohmann::json &record);

/* A walk's faults (its details' "faults": objects with "input" and "fault")
 * as "inputs 0-3,7 stuck low; input 5 stuck high", the kinds of fault in
 * their names' order. */
std::string WalkFaultsText(const nlohmann::json &faults);

/* ---- Summary ------------------------------------------------------------ */

enum class SummaryBy { Day, Station, Operator };

struct FailureCount {
    std::string text; // FailureText
    int64_t count = 0;
};

/* The boards tested in a group of records.  A board tested on several days
 * counts once on each day: `tested` is the number of (board, day) pairs with
 * a test record in the group, `passed` those whose last test there passed,
 * `failed` those whose last test failed, `firstPass` those whose first test
 * of the day passed. */
struct SummaryRow {
    std::string group; // the day, station or operator
    int64_t tested = 0;
    int64_t passed = 0;
    int64_t failed = 0;
    int64_t firstPass = 0;
    /* The most frequent failures of the group's failed tests, most frequent
     * first (then by text), at most kTopFailures. */
    std::vector<FailureCount> failures;
};

inline constexpr size_t kTopFailures = 3;

/* The summary of `records`, one row per group, in the byte order of the
 * groups' names.  Only board tests count (IsTest), taken in time order (ties
 * by record id), so that "first" and "last" do not depend on the order the
 * records were read in. */
std::vector<SummaryRow> Summarize(const std::vector<nlohmann::json> &records, SummaryBy by);

} // namespace station

#endif
