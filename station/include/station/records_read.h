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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/records.h"

namespace station {

/* A record as read: the JSON object with its keys in the file's order. */
using RecordFields = nlohmann::ordered_json;

/* <folder>/records.jsonl (kRecordsFile) */
std::string RecordsPath(const std::string &folder);

/* No record is nested deeper than this (record, details, a list in them, an
 * object in that), nor longer than this: a line past either is damaged. */
inline constexpr int kMaxRecordDepth = 16;
inline constexpr size_t kMaxRecordLine = 256 * 1024;

/* One record as the reader meets it. */
struct RecordLine {
    const RecordFields &fields; // the object as written, unknown keys included
    std::string_view line;      // its bytes, without the line end
    uint64_t start = 0;         // the byte its line starts at
    uint64_t end = 0;           // the byte just past its line end
};

/* A line read past: where it starts, and why it is no record. */
struct DamagedLine {
    uint64_t start = 0;
    uint64_t length = 0; // its bytes, without the line end
    std::string why;     // "not JSON", "nested deeper than any record", ...
    bool torn = false;   // the last line, without its line end
};

struct RecordsRead {
    uint64_t records = 0; // records handed on
    /* One line per line read past: "records.jsonl: byte 1234: ...", at most
     * kMaxWarnings (then one more saying how many were left out); every one
     * is in `damaged`'s count. */
    std::vector<std::string> warnings;
    uint64_t damaged = 0;
    /* Just past the last whole line: where a later read goes on.  A last
     * line without its line end is not counted in (it may still be being
     * written, or be torn: either way it is no record yet). */
    uint64_t end = 0;
    /* The file's identity, so that a later read can tell it is the same. */
    uint64_t device = 0;
    uint64_t inode = 0;
    bool missing = false; // there is no records file (yet)
};

inline constexpr size_t kMaxWarnings = 100;

/* Reads the records of the file `path` from byte `from` on (0: all), line by
 * line in memory that does not grow with the file: `each` is called with
 * every record in the file's order, `damaged` (when set) with every line read
 * past.  A missing file is no error (missing, no records); a file that cannot
 * be read throws std::system_error naming it.  What `each` throws ends the
 * read and goes on to the caller. */
RecordsRead ReadRecords(const std::string &path, uint64_t from, const std::function<void(const RecordLine &)> &each,
                        const std::function<void(const DamagedLine &)> &damaged = {});

/* As ReadRecords(), for a read that wants only some records: a line that
 * `mayMatch` says holds no wanted record (it sees the line's bytes) is only
 * checked, not parsed into a record - a damaged one is still read past -
 * and `skipped` gets its id.  Lines with a backslash are always parsed (an
 * escape may spell any text). */
struct LineFilter {
    std::function<bool(std::string_view line)> mayMatch;
    std::function<void(std::string_view id)> skipped;
};
RecordsRead ReadRecords(const std::string &path, uint64_t from, const LineFilter &filter,
                        const std::function<void(const RecordLine &)> &each,
                        const std::function<void(const DamagedLine &)> &damaged = {});

/* A record and where its line ends in the file. */
struct StoredRecord {
    RecordFields fields;
    uint64_t end = 0; // the byte just past its line end
};

/* The records of a small file whole (tests, a file known to be short): the
 * streaming read above, kept. */
struct RecordsList : RecordsRead {
    std::vector<StoredRecord> list;
};
RecordsList ReadRecordsWhole(const std::string &path, uint64_t from = 0);

/* A text field of a record; "" when it is absent or not a string. */
std::string Field(const RecordFields &record, const char *key);

/* Whether the record is of a board without a serial number (a blank board,
 * tested before its programming): its serial number's bytes are none, or
 * start with the erased EEPROM's 0xFF. */
bool IsBlankBoard(const RecordFields &record);

/* The board a record is about: its serial number's text, or its bytes in hex
 * with "hex:" when the record has them (a serial number that is not
 * printable ASCII; "hex:ff" for a board without one). */
std::string BoardOf(const RecordFields &record);

/* The board as the figures count it: BoardOf(), but for a board without a
 * serial number "blank:" and the record's id, since each of its tests is a
 * board of its own. */
std::string BoardKey(const RecordFields &record);

/* A board without a serial number as people see it: "no serial number
 * (station ST1, card 0, 2026-12-16T15:40:01.123+01:00)"; BoardOf() for any
 * other board. */
std::string ShownBoard(const RecordFields &record);

/* The station's calendar day of the record: the date its time was written
 * with ("2026-12-16" of "2026-12-16T15:40:01.123+01:00"). */
std::string RecordDay(const RecordFields &record);

/* The record's time as milliseconds since 1970-01-01 UTC; nullopt when it
 * is not an RFC 3339 time. */
std::optional<int64_t> RecordInstant(const std::string &rfc3339);

/* Whether a record is a board verdict of a board test: a loopback test or a
 * walk that passed or failed (not one that a station fault ended, verdict
 * "error"). */
bool IsTest(const RecordFields &record);

/* Whether a run was ended by a station fault: verdict "error". */
bool IsStationFault(const RecordFields &record);

/* A register word of a record's details (`key`): a JSON number, or the 8 hex
 * digits older records wrote; nullopt when it is neither. */
std::optional<uint32_t> DetailsWord(const RecordFields &details, const char *key);

/* The inputs a failed loopback test failed on, sorted: its details'
 * "failed_inputs", or for a record written before it, the bits of "input"
 * that did not read the complement of "output". */
std::vector<int> FailedInputs(const RecordFields &record);

/* What a failed record failed with, one line: "loopback: output 55555555,
 * input 00000000" for a loopback test, "walk: inputs
 * 0-3,7 stuck low; input 5 stuck high" (WalkFaultsText) for a walk,
 * "station fault: QDX5120_DOAll -3: ..." for a run a station fault ended,
 * else the kind and its details as compact JSON.  "" for a passed record
 * (verdict "pass"). */
std::string FailureText(const RecordFields &record);

/* A walk's faults (its details' "faults": objects with "input" and "fault")
 * as "inputs 0-3,7 stuck low; input 5 stuck high", the kinds of fault in
 * their names' order. */
std::string WalkFaultsText(const RecordFields &faults);

/* Numbers as ranges: "0-3,7". */
std::string RangesText(std::vector<int> numbers);

/* A set of 64-bit hashes, each with two bits of its own: 6 bytes an entry
 * (the low 48 bits of the hash, sorted, under a table of where each value of
 * the top 16 bits starts), so that a year of records or boards stays a few
 * megabytes.  The low two bits of a hash are the entry's own bits: two
 * hashes that differ only there are the same entry. */
class HashSet {
public:
    /* `room`: the entries expected at most, to set room aside once (room
     * only takes memory where it is used). */
    explicit HashSet(size_t room = 0);
    ~HashSet();
    HashSet(const HashSet &) = delete;
    HashSet &operator=(const HashSet &) = delete;
    /* The bits kept with `hash` (0..3), or -1 when it is not in the set. */
    int Get(uint64_t hash) const;
    /* Puts `hash` in with `bits` (0..3), or sets the bits it has. */
    void Set(uint64_t hash, unsigned bits);
    size_t Size() const { return m_count + m_recent.size(); }

private:
    void merge();
    uint8_t *entryOf(uint64_t hash) const;
    // 6 bytes an entry, in pages of their own that grow in place (the
    // kernel moves them when it must, never copying them through memory
    // twice their size).
    uint8_t *m_entries = nullptr;
    size_t m_count = 0;
    size_t m_bytes = 0; // mapped
    size_t m_room = 0;
    std::vector<uint32_t> m_start;  // per top 16 bits, where its entries start; one more at the end
    std::vector<uint64_t> m_recent; // not yet in m_entries, sorted
};

/* The record ids a read has met, to hand each record on once: a record met
 * again (a folder read beside its copy, a file merged from copies) is the
 * same record.  Kept as 62-bit hashes of the ids, 6 bytes a record. */
class SeenIds {
public:
    /* `bytes`: the size of the files to be read, to set room aside once
     * (room only takes memory where it is used). */
    explicit SeenIds(uint64_t bytes = 0);
    /* Whether `id` is new; it is met from now on. */
    bool Insert(std::string_view id);

private:
    HashSet m_ids;
};

/* ---- Summary ------------------------------------------------------------ */

enum class SummaryBy { Day, Station, Operator };

/* "day", "station,day", "operator,day": the groups of a summary; nullopt
 * for a word that is none of day, station, operator, or one given twice. */
std::optional<std::vector<SummaryBy>> ParseSummaryBy(const std::string &text);
const char *SummaryByName(SummaryBy by);

struct FailureCount {
    std::string text; // "loopback: input 5", "walk: input 3 stuck low"
    int64_t count = 0;
};

/* The boards tested in a group of records.  A board tested in several
 * groups (on several days) counts once in each: `tested` is the number of
 * boards with a test record in the group, `passed` those whose last test
 * there passed, `failed` those whose last test failed, `firstPass` those
 * whose first test in all the data read passed (a board repaired after a
 * failure is never first-pass).  Each test of a board without a serial
 * number is a board of its own; `blankTests` counts them apart.  Runs that
 * a station fault ended count in `stationFaults` only. */
struct SummaryRow {
    std::vector<std::string> group; // the day, station or operator, per SummaryBy asked
    int64_t tested = 0;
    int64_t passed = 0;
    int64_t failed = 0;
    int64_t firstPass = 0;
    int64_t blankTests = 0;
    int64_t stationFaults = 0;
    /* The most frequent failures of the group's failed tests, most frequent
     * first (then by text, byte order), at most kTopFailures: each failing
     * input of a loopback test, each fault of a walk. */
    std::vector<FailureCount> failures;
};

inline constexpr size_t kTopFailures = 3;

/* The summary, fed one record at a time, never keeping the records.  Tests
 * are taken in time order (ties by record id), so that "first" and "last"
 * do not depend on the order the records were read in.
 *
 * Fed in time order (as a station writes its file), it keeps two bits per
 * board with a serial number and, for the groups of one day, the last
 * verdict of each board until the reading passes that day.  A test out of
 * that order (before a test already added, or on a day already passed)
 * makes InOrder() false: what was added is then not enough for exact
 * figures, and the records must be added again, from the first, to a
 * summary made with `anyOrder`, which keeps each board's first test and
 * each group's boards whatever the order. */
class Summary {
public:
    explicit Summary(std::vector<SummaryBy> by, bool anyOrder = false);
    ~Summary();
    Summary(const Summary &) = delete;
    Summary &operator=(const Summary &) = delete;
    void Add(const RecordFields &record);
    /* Whether Rows() holds every record added; always true with anyOrder. */
    bool InOrder() const;
    /* One row per group, in the byte order of the groups' names, each with
     * at most `topFailures` failures. */
    std::vector<SummaryRow> Rows(size_t topFailures = kTopFailures) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/* Summary of a list of records at once. */
std::vector<SummaryRow> Summarize(const std::vector<RecordFields> &records, std::vector<SummaryBy> by);

} // namespace station

#endif
