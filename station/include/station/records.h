/*
 * station/records.h - the station's structured test records.
 *
 * Beside the per-board test logs (testlog.h), whose GBK lines stay as they
 * are, every run of the station also becomes one record: a JSON object on
 * one line (JSON Lines, UTF-8) appended to "records.jsonl" in the same folder
 * as the logs.  A production line collects these files from its stations to
 * trace which board was tested where, by whom, with which software, when and
 * with what result.  The runs recorded:
 *
 *   kind "loopback"       an automatic loopback test
 *   kind "serial_number"  a serial number programmed (or refused)
 *   kind "name"           a board name programmed (or refused)
 *   kind "walk"           a walking-one check
 *
 * Each ends with a verdict: "pass", "fail" (the board's fault) or "error"
 * (a station fault ended the run: a refused write, a failed transfer, a card
 * pulled, an EEPROM that never answers; no verdict about the board).
 *
 * A record's keys, in this order (docs/records.schema.json holds the schema):
 *
 *   {"schema":1,"id":"<32 hex digits>","seq":41,
 *    "time":"2026-12-16T15:40:01.123+08:00",
 *    "started":"2026-12-16T15:40:00.601+08:00","duration_ms":522,
 *    "station":"...","operator":"...","program":"qdx5120","version":"1.0.0",
 *    "card":{"index":0,"address":"0000:03:00.0"},"serial":"SIM0001",
 *    "serial_hex":null,"name":"...","kind":"loopback","verdict":"pass",
 *    "details":{...},"log":"/var/lib/qdx5120/data/SIM0001.txt"}
 *
 * "time" is the verdict's, "started" the run's start.  "seq" numbers the
 * folder's records: one more than the record written before it into the
 * same folder by any program.  The last number taken is kept in
 * "records.seq" beside the records (its decimal digits and a line end); a
 * writer takes the larger of that and the last record's own number, so
 * that neither a crash between the two writes, nor a records file emptied
 * or a number file lost, ever gives a number twice.
 *
 * Each record is appended by one write(2) to the file opened with O_APPEND
 * (never through a symbolic link), under the file's lock (flock) that the
 * board logs take too and that also guards the numbering, so records of
 * several programs at once never interleave nor share a number.  A record
 * counts as kept only once it is on the disk (fdatasync): a verdict is told
 * after its record.  A file whose last line was cut short (a power cut during
 * a write) gets a line end before the next record, which thus starts on a
 * line of its own; readers skip the cut line.  A write that stops short (a
 * full disk) is taken back.  A record that cannot be written is reported,
 * never silently dropped (RecordBook's reporter, and the outcome of
 * Append()).
 */
#ifndef STATION_RECORDS_H
#define STATION_RECORDS_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "station/testlog.h"

namespace station {

/* The records file in the board logs' folder, and the version of the
 * records' layout (their "schema" key): within one version keys are only
 * ever added. */
inline constexpr char kRecordsFile[] = "records.jsonl";
inline constexpr char kSeqFile[] = "records.seq";
inline constexpr int kRecordSchema = 1;

/* The station's name: the environment variable QDX5120_STATION when it is set
 * and not empty, else the first line of the file /etc/qdx5120/station when it
 * holds one, else the host name. */
inline constexpr char kStationVariable[] = "QDX5120_STATION";
inline constexpr char kStationFile[] = "/etc/qdx5120/station";
std::string StationName();

/* The login name of the user the program runs as (its real user ID), from
 * the user database; the number when the database has no entry for it. */
std::string OperatorName();

/* 32 lowercase hex digits from the kernel's random source: a record's id. */
std::string NewRecordId();

/* The current local time as RFC 3339 with milliseconds and the offset from
 * UTC: "2026-12-16T15:40:01.123+08:00". */
std::string RecordTime();

/* A moment of a run: its record text (RecordTime()) and the steady clock,
 * for the run's duration.  Empty until taken. */
struct RecordStamp {
    std::string text;
    std::chrono::steady_clock::time_point at{};

    bool Taken() const { return !text.empty(); }
};

/* Now, as a RecordStamp. */
RecordStamp StampNow();

/* A run's verdict: about the board (pass, fail), or none because a station
 * fault ended the run (error). */
enum class Verdict { Pass, Fail, Error };

/* "pass", "fail", "error". */
const char *VerdictWord(Verdict verdict);

/* The details of a run that a station fault ended: the library function that
 * failed ("call"), its result code ("result", null when it gives none, as a
 * read's), the bridge's line about it ("bridge", null when it gave none). */
nlohmann::ordered_json ErrorDetails(const std::string &call, std::optional<int> result, const std::string &bridge);

/* A path's bytes as the station shows them and the records keep them: each
 * UTF-8 character as it is, "\\" for a backslash and "\xHH" (two upper-case
 * hex digits) for every other byte - one that is no part of a UTF-8
 * character, or a control character - so that printf '%b' gives the bytes
 * back. */
std::string EscapePath(const std::string &bytes);

/* The board a record is about. */
struct RecordBoard {
    uint32_t index = 0; // the card's index
    /* The serial number's bytes (GBK) that name the board's log: the record
     * up to its zero, or with the 0xFF that ended it (IdentityRecord::
     * LogName(); a blank board gives "\xFF"), or the number programmed. */
    std::string serial;
    /* The name record's text in GBK bytes (IdentityRecord::Text()). */
    std::string name;
};

/* One verdict to record. */
struct Record {
    RecordBoard board;
    std::string kind; // "loopback", "serial_number", "name", "walk"
    Verdict verdict = Verdict::Fail;
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    /* When the run started and when its verdict came; a stamp not taken is
     * the moment the record is made. */
    RecordStamp started;
    RecordStamp ended;
    /* The board log that also got the verdict's line (file-system bytes);
     * empty when none did. */
    std::string log;
};

/* Where a program's records go: <folder>/records.jsonl.  The folder is named
 * as a board log's is (OpenBoardLog): "data" beside the program by default, or
 * an absolute folder; it is created when missing.  Append() may be called from
 * any thread. */
class RecordBook {
public:
    /* Receives one ready UTF-8 line for a log pane or standard error:
     *   "Records error:write /opt/qdx/data/records.jsonl:No space left on device"
     * once for every record lost. */
    using ErrorReporter = std::function<void(const std::string &)>;

    /* `program` names the program in the records ("QDX5120_VC", "qdx5120"). */
    explicit RecordBook(std::string program, std::string folder = kLogFolder, ErrorReporter reporter = {});

    /* The record as a JSON object, its keys in their order: `record` with the
     * id, sequence number `seq` (null for 0: not numbered), times, station,
     * operator, program, version and card address filled in. */
    nlohmann::ordered_json Make(const Record &record, uint64_t seq = 0) const;

    /* Appends the record (Make()) as one line with the folder's next
     * sequence number, and flushes it and the number to the disk; what
     * became of it: kept, or lost and why (then also told to the reporter). */
    LogOutcome Append(const Record &record);
    /* Appends the records as Append() does, each on a line of its own with
     * its own sequence number, in their order, taken under one lock and
     * flushed together: all kept or all lost (each loss told to the
     * reporter).  What became of each, in their order. */
    std::vector<LogOutcome> AppendAll(const std::vector<Record> &records);

    /* The records file (file-system bytes); empty when the program's folder
     * cannot be found. */
    std::string Path() const;

    void SetErrorReporter(ErrorReporter reporter);

private:
    std::string m_program;
    std::string m_folder;
    mutable std::mutex m_lock; // guards m_reporter
    ErrorReporter m_reporter;
};

/* A 32-bit word as records before their words were numbers wrote it: 8
 * uppercase hex digits.  New records hold register words as JSON numbers. */
std::string RecordWord(uint32_t word);

/* Appends `record` when `book` is set, its log the file of `log` when the
 * run's line is kept there (`logged`); what became of it (kept when there is
 * no book: nothing was asked for). */
LogOutcome AppendRecord(RecordBook *book, Record record, const TestLogFile *log, const LogOutcome &logged);

/* The same for a record of `kind` for `board`, made now. */
LogOutcome AppendRecord(RecordBook *book, const RecordBoard &board, const char *kind, bool pass,
                        nlohmann::ordered_json details, const TestLogFile *log, const LogOutcome &logged);

} // namespace station

#endif
