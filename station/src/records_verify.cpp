/*
 * Checks a station's folder by holding its records file against itself and against the board logs
 * beside it. One pass over the records reports repeated ids, breaks in the seq numbers, damaged
 * lines and logs that are not there, and groups the remaining records by the log they name. That
 * pass must end before the logs are read, because it also finds the earliest record time, which
 * decides how far back log lines count. Each log's stamped lines are then paired with its records
 * by time and outcome, and what stays unpaired on either side becomes a finding.
 */
#include "station/records_verify.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "platform.h"
#include "station/gbk.h"
#include "station/loopback.h"
#include "station/records_filter.h"
#include "station/records_read.h"
#include "station/testlog.h"

namespace station {

namespace {

// What a verdict line says, and so which records may be its own.
enum class Said : uint8_t { Passed, Failed, Other };

// Compared with text already converted from GBK, so this literal has to be stored as UTF-8.
constexpr char kFailedPrefix[] = "IO自动测试剩余次数";

Said saidByLine(const std::string &utf8)
{
    // A pass must equal the whole text, while a failure needs only the prefix, since more may
    // follow it on the line.
    if (utf8 == kPassText)
        return Said::Passed;
    // sizeof counts the closing zero, hence the - 1.
    return utf8.compare(0, sizeof kFailedPrefix - 1, kFailedPrefix) == 0 ? Said::Failed : Said::Other;
}

Said saidByRecord(const RecordFields &record)
{
    // Only loopback records can pair with a pass or fail line; a record of another kind pairs with
    // an Other line even when its verdict is "pass".
    if (Field(record, "kind") != "loopback")
        return Said::Other;
    const std::string verdict = Field(record, "verdict");
    return verdict == "pass" ? Said::Passed : verdict == "fail" ? Said::Failed : Said::Other;
}

// A local wall-clock time as milliseconds, the offset left out: the logs'
// stamps are local time, and the records' times are written in it.
std::optional<int64_t> wallClock(const std::string &rfc3339)
{
    // "2024-03-07T08:05:09+08:00" has 25 characters, with the sign at 19 and the colon at 22, so
    // it is cut to 19 and read as 08:05:09Z. The result is not a true instant: compare it only
    // with other values from wallClock or stampTime.
    std::string t = rfc3339;
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z'))
        t.pop_back();
    else if (t.size() > 6 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-') && t[t.size() - 3] == ':')
        t.resize(t.size() - 6);
    return RecordInstant(t + "Z");
}

// "2024-03-07 08:05:09:042," at the start of a log line.
std::optional<int64_t> stampTime(const std::string &line)
{
    // The date fills 0-9, the time 11-18 and the milliseconds 20-22. Only the separators are
    // tested here; bad digits are left for RecordInstant to turn down.
    if (line.size() < 24 || line[10] != ' ' || line[19] != ':' || line[23] != ',')
        return std::nullopt;
    // The example above becomes "2024-03-07T08:05:09.042Z", the same pretended UTC that wallClock
    // uses.
    return RecordInstant(line.substr(0, 10) + "T" + line.substr(11, 8) + "." + line.substr(20, 3) + "Z");
}

std::string wallClockText(int64_t millis)
{
    // Rounds down below zero too, so the milliseconds printed stay within 0-999: -1 gives second
    // -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const time_t seconds = time_t(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    std::tm tm{};
    // The value is local time read as UTC, so it must be taken apart as UTC; a local conversion
    // would add the offset a second time.
    platform::utcFields(seconds, tm);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, int(millis - int64_t(seconds) * 1000));
    return text;
}

// The bytes of a path written in the records' escape: "\\" a backslash,
// "\xHH" any byte that is not UTF-8 text.
std::string unescaped(const std::string &text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // Pairs are taken before "\x", so an escaped backslash followed by "x41" stays those
        // characters and does not become "A".
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   std::isxdigit(uint8_t(text[i + 2])) && std::isxdigit(uint8_t(text[i + 3]))) {
            bytes += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            // A backslash that begins neither form is kept as it is.
            bytes += text[i];
        }
    }
    return bytes;
}

// The log file of the folder that a record names: its name's bytes, or
// for a record written before the escape, its name's text in GBK.  "" when
// the folder has no such file.
std::string logFileOf(const std::string &folder, const std::string &log)
{
    const std::string bytes = unescaped(log);
    // Only the part after the last separator counts, so a record still finds its log when the
    // folder has been moved. A path that ends in a separator leaves no name and gives "".
    size_t start = bytes.size();
    while (start > 0 && !platform::isSeparator(bytes[start - 1]))
        --start;
    const std::string name = bytes.substr(start);
    if (name.empty())
        return {};
    // The exact bytes are tried first; GBK is the fallback for older records.
    if (platform::isFile(platform::joinPath(folder, name)))
        return name;
    const std::string gbk = ToGbk(name);
    return platform::isFile(platform::joinPath(folder, gbk)) ? gbk : std::string();
}

// A record that names a log, as far as the check needs it.
struct Expected {
    // Local wall-clock milliseconds from wallClock, comparable with LogLine::time.
    int64_t time;
    uint64_t byte; // its line in records.jsonl
    Said said;
    bool matched = false;
};

// A stamped line of a board log; `matched` is set once a record has been paired with it.
struct LogLine {
    int64_t time;
    uint64_t byte;
    Said said;
    std::string text; // UTF-8
    bool matched = false;
};

// Calls `each` with every line of a file (without CR LF) and its first byte.
void eachLine(const std::string &path, const std::function<void(const std::string &, uint64_t)> &each)
{
    // Throws when the file cannot be opened, so callers make sure it is there first.
    const int fd = platform::openFile(path, platform::Access::ReadOnly, false, false);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path);
    std::string pending;
    uint64_t at = 0, start = 0;
    char buffer[65536];
    for (;;) {
        const long n = platform::readAt(fd, buffer, sizeof buffer, int64_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept before closing, which may change errno.
            const int err = errno;
            platform::closeFile(fd);
            throw std::system_error(err, std::generic_category(), path);
        }
        if (n == 0)
            break;
        for (long i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                // Bytes beyond kMaxRecordLine are dropped, which bounds the memory used. The line
                // is still handed over, cut short, and the offsets of later lines stay right.
                if (pending.size() < kMaxRecordLine)
                    pending += buffer[i];
                continue;
            }
            if (!pending.empty() && pending.back() == '\r')
                pending.pop_back();
            each(pending, start);
            pending.clear();
            // `at` is still the offset of the buffer's first byte: a line end at index 40 of the
            // first read puts the next line at byte 41.
            start = at + uint64_t(i) + 1;
        }
        at += uint64_t(n);
    }
    platform::closeFile(fd);
    // A last line without a line end is handed over too; an empty remainder is not.
    if (!pending.empty())
        each(pending, start);
}

// The record whose line starts at `byte`: its id and time, for a finding.
std::pair<std::string, std::string> recordAt(const std::string &path, uint64_t byte)
{
    // Thrown by the callback to leave ReadRecords after the first record, so the rest of the file
    // is not read. If no record comes, both strings stay empty.
    struct Found {};
    std::pair<std::string, std::string> found;
    try {
        ReadRecords(path, byte, [&](const RecordLine &line) {
            found = {Field(line.fields, "id"), Field(line.fields, "time")};
            throw Found{};
        });
    } catch (const Found &) {
    }
    return found;
}

} // namespace

FolderCheck VerifyFolder(const std::string &folder)
{
    FolderCheck check;
    const std::string path = RecordsPath(folder);
    std::map<std::string, size_t> perKind;
    // The limit holds per kind, so a flood of one kind cannot crowd out the others; findings
    // beyond it are only counted.
    auto add = [&](Finding f) {
        if (++perKind[f.kind] > kMaxFindings)
            ++check.findingsLeftOut;
        else
            check.findings.push_back(std::move(f));
    };

    uint64_t lastSeq = 0;
    bool seenSeq = false;
    const int64_t size = platform::sizeAt(path);
    // A negative size is passed as 0, since as unsigned it would become enormous.
    SeenIds ids(size > 0 ? uint64_t(size) : 0);
    std::map<std::string, std::vector<Expected>> expected; // by log file
    std::optional<int64_t> earliest;
    const RecordsRead read = ReadRecords(
        path, 0,
        [&](const RecordLine &line) {
            const RecordFields &r = line.fields;
            // Relies on ReadRecords handing over only records whose id is a string.
            const std::string &id = r["id"].get_ref<const std::string &>();
            // A repeated record stops here: it is not counted, does not touch the sequence and
            // expects no log line of its own.
            if (!ids.Insert(id)) {
                add({"duplicate_id", kRecordsFile, line.start, 0, 0, id,
                     std::string(kRecordsFile) + ": byte " + std::to_string(line.start) + ": record " + id +
                         " is there again"});
                return;
            }
            ++check.records;
            const auto seq = r.find("seq");
            if (seq != r.end() && seq->is_number_unsigned()) {
                const uint64_t n = seq->get<uint64_t>();
                // Numbering is expected to start at 1. After seq 7 a record with seq 10 gives next
                // = 8, so 8-9 are reported missing, 2 records.
                const uint64_t next = seenSeq ? lastSeq + 1 : 1;
                if (n > next)
                    add({"sequence_gap", kRecordsFile, line.start, next, n - 1, id,
                         (n - 1 > next ? "seq " + std::to_string(next) + "-" + std::to_string(n - 1) +
                                             " are missing (" + std::to_string(n - next) + " records)"
                                       : "seq " + std::to_string(next) + " is missing") +
                             ": the record at byte " + std::to_string(line.start) + " of " + kRecordsFile +
                             " has seq " + std::to_string(n) + ", the one before it " +
                             (seenSeq ? std::to_string(lastSeq) : std::string("none"))});
                else if (n < next)
                    add({"sequence_repeat", kRecordsFile, line.start, n, n, id,
                         std::string(kRecordsFile) + ": byte " + std::to_string(line.start) + ": record " + id +
                             " has seq " + std::to_string(n) + ", given before (the one before it had " +
                             std::to_string(lastSeq) + ")"});
                // Keeps the highest seq so far: after 7 a stray 5 is reported once, and 8 is then
                // still in order.
                if (!seenSeq || n > lastSeq)
                    lastSeq = n;
                seenSeq = true;
            }
            // Taken before the log is looked at, so records that name no log also move `earliest`
            // back.
            const std::optional<int64_t> time = wallClock(Field(r, "time"));
            if (time && (!earliest || *time < *earliest))
                earliest = time;
            const std::string log = Field(r, "log");
            if (log.empty() || !time)
                return;
            const std::string file = logFileOf(folder, log);
            if (file.empty()) {
                add({"no_log", kRecordsFile, line.start, 0, 0, id,
                     std::string(kRecordsFile) + ": byte " + std::to_string(line.start) + ": record " + id +
                         " names the log " + log + ", which is not in the folder"});
                return;
            }
            // Keyed by the name found in the folder, so the escaped and the older spelling of one
            // log share a list.
            expected[file].push_back({*time, line.start, saidByRecord(r)});
        },
        [&](const DamagedLine &line) {
            add({"damaged_line", kRecordsFile, line.start, 0, 0, "",
                 std::string(kRecordsFile) + ": byte " + std::to_string(line.start) + ": " + line.why + " (" +
                     std::to_string(line.length) + " bytes" + (line.torn ? " without a line end" : "") + ")"});
        });
    check.missing = read.missing;

    // Records the push set aside.
    const std::string refused = RefusedPath(folder);
    if (platform::isFile(refused))
        eachLine(refused, [&](const std::string &line, uint64_t byte) {
            if (line.empty())
                return;
            // With exceptions off, a line that is not JSON gives a discarded value; it is still
            // reported, with its fields empty.
            const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
            const auto text = [&](const char *key) {
                return entry.is_object() && entry.contains(key) && entry[key].is_string()
                           ? entry[key].get<std::string>()
                           : std::string();
            };
            add({"refused", kRefusedFile, byte, 0, 0, text("id"),
                 std::string(kRefusedFile) + ": byte " + std::to_string(byte) + ": record " + text("id") +
                     " was refused by " + text("target") + ": " + text("reason")});
        });

    // Every board log's verdict lines against the records that name it.
    // Lines from before the first record were written before records were
    // kept.  Names are UTF-8 text, whatever the system's narrow encoding.
    std::vector<std::string> logs;
    // With the error code, a folder that cannot be opened gives an empty listing instead of an
    // exception.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), ec)) {
        const std::string name = entry.path().filename().u8string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, kLogSuffix) == 0 && entry.is_regular_file(ec))
            logs.push_back(name);
    }
    // Directory order is unspecified; sorting makes the listed logs report in the same order on
    // each run.
    std::sort(logs.begin(), logs.end());
    for (const auto &[file, unused] : expected)
        if (!std::binary_search(logs.begin(), logs.end(), file))
            logs.push_back(file);
    for (const std::string &file : logs) {
        std::vector<LogLine> lines;
        eachLine(platform::joinPath(folder, file), [&](const std::string &line, uint64_t byte) {
            const std::optional<int64_t> time = stampTime(line);
            // The margin keeps a line stamped slightly before the first record. When no record has
            // a readable time, every line is passed over.
            if (!time || !earliest || *time < *earliest - kLogMatchMillis)
                return;
            const std::string text = FromGbk(line.substr(24));
            lines.push_back({*time, byte, saidByLine(text), text});
        });
        check.logLines += lines.size();
        // A log that no record names gets an empty list here, so each of its kept lines ends up as
        // no_record.
        std::vector<Expected> &records = expected[file];
        // Stable, so entries with equal times stay in file order.
        std::stable_sort(records.begin(), records.end(),
                         [](const Expected &a, const Expected &b) { return a.time < b.time; });
        std::stable_sort(lines.begin(), lines.end(),
                         [](const LogLine &a, const LogLine &b) { return a.time < b.time; });
        // Both lists are in time order, so a record too old for this line is too old for all later
        // ones and `low` never moves back. If kLogMatchMillis were 2000, a line at 10000 would
        // skip records before 8000 and look as far as 12000.
        size_t low = 0;
        for (LogLine &line : lines) {
            while (low < records.size() && records[low].time < line.time - kLogMatchMillis)
                ++low;
            // Takes the earliest free record with the same outcome. Marking it used keeps two
            // equal lines from sharing one record.
            for (size_t i = low; i < records.size() && records[i].time <= line.time + kLogMatchMillis; ++i)
                if (!records[i].matched && records[i].said == line.said) {
                    records[i].matched = line.matched = true;
                    break;
                }
        }
        const std::string shown = FromGbk(file);
        for (const LogLine &line : lines)
            if (!line.matched)
                add({"no_record", file, line.byte, 0, 0, "",
                     shown + ": byte " + std::to_string(line.byte) + ": the line \"" + wallClockText(line.time) + "," +
                         line.text + "\" has no record"});
        for (const Expected &record : records)
            if (!record.matched) {
                // Expected holds only the byte, so the id and time are read again from the records
                // file.
                const auto [id, time] = recordAt(path, record.byte);
                add({"no_log_line", kRecordsFile, record.byte, 0, 0, id,
                     std::string(kRecordsFile) + ": byte " + std::to_string(record.byte) + ": record " + id + " (" +
                         time + ") has no line in " + shown});
            }
    }
    return check;
}

} // namespace station
