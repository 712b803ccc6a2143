/*
 * Decides which records a filter lets through and turns a data-folder option into a path to use.
 * FilterError is meant to run before Matches: it hands back a message for the first bad bound or
 * word, or an empty string, while Matches has no way to report a bad bound and simply lets nothing
 * through it. Matches starts with the text fields and parses the record's time only when a bound
 * is set. Dates are compared as text, full times as instants.
 */
#include "station/records_filter.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "station/folder.h"
#include "station/testlog.h"

#include "platform.h"

namespace station {

namespace {

// Midnight UTC is appended so that RecordInstant also checks the calendar: 2026-02-30 has ten
// characters but is no date.
bool isDate(const std::string &text) { return text.size() == 10 && RecordInstant(text + "T00:00:00Z").has_value(); }

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string joined(const std::string &folder, const char *file) { return platform::joinPath(folder, file); }

} // namespace

std::string TimeBoundError(const std::string &text)
{
    return isDate(text) || RecordInstant(text) ? ""
                                               : "'" + text +
                                                     "' is neither a date (2026-12-16) nor an RFC 3339 time "
                                                     "(2026-12-16T08:00:00+01:00)";
}

std::string OneOfError(const std::string &text, const std::vector<std::string> &words)
{
    std::string list;
    for (const std::string &word : words) {
        if (word == text)
            return "";
        list += (list.empty() ? "" : ", ") + word;
    }
    return "'" + text + "' is not one of " + list;
}

std::string FilterError(const RecordFilter &f)
{
    // An empty bound or word means no restriction, so it is skipped and not reported.
    for (const std::string *bound : {&f.since, &f.until})
        if (!bound->empty() && !TimeBoundError(*bound).empty())
            return TimeBoundError(*bound);
    if (!f.verdict.empty() && !OneOfError(f.verdict, kVerdicts).empty())
        return OneOfError(f.verdict, kVerdicts);
    if (!f.kind.empty() && !OneOfError(f.kind, kKinds).empty())
        return OneOfError(f.kind, kKinds);
    return {};
}

bool Matches(const RecordFields &record, const RecordFilter &f)
{
    if (!f.serial.empty()) {
        const std::string hex = lower(Field(record, "serial_hex"));
        // A board is found by its serial text, by its hex digits in either case, or by those
        // digits after "hex:". With serial_hex "0A1B", the filters "0a1b" and "hex:0a1b" both
        // match.
        const bool board = Field(record, "serial") == f.serial || (!hex.empty() && hex == lower(f.serial)) ||
                           (!hex.empty() && f.serial.compare(0, 4, "hex:") == 0 && hex == lower(f.serial.substr(4))) ||
                           BoardOf(record) == f.serial;
        if (!board)
            return false;
    }
    if ((!f.verdict.empty() && Field(record, "verdict") != f.verdict) ||
        (!f.kind.empty() && Field(record, "kind") != f.kind) ||
        (!f.station.empty() && Field(record, "station") != f.station))
        return false;
    if (f.since.empty() && f.until.empty())
        return true;
    const std::string time = Field(record, "time");
    const std::optional<int64_t> instant = RecordInstant(time);
    // Once a bound is set, a record without a readable time is left out.
    if (!instant)
        return false;
    const std::string day = time.substr(0, 10);
    for (const auto &[bound, since] : {std::pair{&f.since, true}, std::pair{&f.until, false}}) {
        if (bound->empty())
            continue;
        if (isDate(*bound)) {
            // The day is the one written in the record, in its own UTC offset. Both ends are
            // inclusive: until 2026-12-16 keeps a record of 23:59 that day.
            if (since ? day < *bound : day > *bound)
                return false;
        } else {
            // An unreadable bound becomes a limit that no real time meets, so it matches nothing
            // instead of everything.
            const int64_t limit = RecordInstant(*bound).value_or(since ? INT64_MAX : INT64_MIN);
            if (since ? *instant < limit : *instant > limit)
                return false;
        }
    }
    return true;
}

std::string DataFolder(const std::string &option)
{
    if (option.empty()) {
        // "data" in the station's folder, as the test log itself finds it;
        // left to the log to report when that folder cannot be found.  An
        // installed program's "data" is a link into /var/lib/qdx5120 on
        // Linux: the paths shown and recorded are the files' own, where an
        // operator looks for them.
        const std::string program = StationFolder();
        if (program.empty())
            return std::string(kLogFolder);
        // Paths are UTF-8 text (u8path, u8string), whatever the system's
        // own narrow encoding.
        const std::filesystem::path beside = std::filesystem::u8path(program) / kLogFolder;
        std::error_code ec;
        // weakly_canonical follows links but accepts a path whose last parts do not exist yet.
        const std::filesystem::path real = std::filesystem::weakly_canonical(beside, ec);
        return (ec ? beside : real).u8string();
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(option), ec);
    return ec ? option : absolute.u8string();
}

std::string PushedPath(const std::string &folder) { return joined(folder, kPushedFile); }

std::string RefusedPath(const std::string &folder) { return joined(folder, kRefusedFile); }

} // namespace station
