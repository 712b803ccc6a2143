/*
 * station/records_verify.h - checking a data folder's records and logs.
 *
 * What a station promises of its data folder: every record is there once
 * (its `seq` one more than the one before, no id twice), every line of
 * records.jsonl is a record, no record was set aside by a push, every
 * verdict line of a board log has its record, and every record that names a
 * log has its line there.  VerifyFolder() lists where that does not hold.
 */
#ifndef STATION_RECORDS_VERIFY_H
#define STATION_RECORDS_VERIFY_H

#include <cstdint>
#include <string>
#include <vector>

namespace station {

struct Finding {
    /* "sequence_gap", "sequence_repeat", "damaged_line", "duplicate_id",
     * "refused", "no_log_line", "no_record", "no_log" */
    std::string kind;
    std::string file;   // the file it is in: records.jsonl, records.refused, a log's name (file-system bytes)
    uint64_t byte = 0;  // where in it (a line's first byte)
    uint64_t first = 0; // the seq (sequence_gap: the first missing)
    uint64_t last = 0;  // sequence_gap: the last missing
    std::string id;     // the record's id, where there is one
    std::string text;   // one line for people, UTF-8
};

/* Findings kept of one kind; the others of the kind are counted. */
inline constexpr size_t kMaxFindings = 1000;

struct FolderCheck {
    uint64_t records = 0;  // records read (each id once)
    uint64_t logLines = 0; // verdict lines of the board logs checked
    std::vector<Finding> findings;
    uint64_t findingsLeftOut = 0; // past kMaxFindings of their kind
    bool missing = false;         // no records.jsonl
};

/* Log lines and record times this far apart are still one verdict: the
 * record is made just after its line is written. */
inline constexpr int64_t kLogMatchMillis = 5000;

/* Checks `folder`; a file that cannot be read throws std::system_error
 * naming it. */
FolderCheck VerifyFolder(const std::string &folder);

} // namespace station

#endif
