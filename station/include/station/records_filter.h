/*
 * station/records_filter.h - which records a reader wants, and where they are.
 *
 * Every reader of the records (the tool's listing, summary, check and push,
 * the Python package through its own copy checked against the same cases)
 * selects records alike: by board, time, verdict, kind and station.  Here
 * too are the data folder a program uses when none is named and the file
 * in it where the push remembers what it sent.
 */
#ifndef STATION_RECORDS_FILTER_H
#define STATION_RECORDS_FILTER_H

#include <string>
#include <vector>

#include "station/records_read.h"

namespace station {

/* The words a filter's verdict and kind take. */
inline const std::vector<std::string> kVerdicts = {"pass", "fail", "error"};
inline const std::vector<std::string> kKinds = {"loopback", "walk", "serial_number", "name"};

/* What a reader selects; an empty field selects every record. */
struct RecordFilter {
    /* The board: its serial number as the record has it, its bytes in hex as
     * "hex:53494d" (or as the record's serial_hex), or BoardOf(). */
    std::string serial;
    /* Bounds, both included: a date (the whole day, by the calendar the
     * station wrote the record's time in) or an RFC 3339 time. */
    std::string since, until;
    std::string verdict; // kVerdicts
    std::string kind;    // kKinds
    std::string station;
};

/* Why `text` is no time bound ("" when it is one): a date 2026-12-16 or an
 * RFC 3339 time with its offset. */
std::string TimeBoundError(const std::string &text);

/* Why `text` is not one of `words` ("" when it is). */
std::string OneOfError(const std::string &text, const std::vector<std::string> &words);

/* Why the filter cannot select (a bound, verdict or kind it does not know);
 * "" when it is sound. */
std::string FilterError(const RecordFilter &filter);

/* Whether `record` passes every part of a sound `filter`. */
bool Matches(const RecordFields &record, const RecordFilter &filter);

/* The data folder for a folder named by the user (`option`): "data" in the
 * station's folder (station/folder.h) when it is empty, else the option as an absolute path (a
 * relative one is taken from the current folder). */
std::string DataFolder(const std::string &option);

/* Where the push keeps what it has sent of a folder's records. */
inline constexpr char kPushedFile[] = "records.pushed";
std::string PushedPath(const std::string &folder);

/* Where the push sets aside the records a database refused: JSON Lines of
 * {"id", "target", "reason", "time", "record"}. */
inline constexpr char kRefusedFile[] = "records.refused";
std::string RefusedPath(const std::string &folder);

} // namespace station

#endif
