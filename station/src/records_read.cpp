#include "station/records_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station {

using nlohmann::json;

namespace {

// A file descriptor closed on every path out.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a line is no record, or "" when it is one.
std::string notARecord(const std::string &line, json &parsed)
{
    parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded())
        return "not JSON";
    if (!parsed.is_object())
        return "not a JSON object";
    const json *id = parsed.contains("id") ? &parsed["id"] : nullptr;
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string &>().empty())
        return "no record id";
    return {};
}

// Digits at text[at..at+n) as a number; -1 when they are not all digits.
int digits(const std::string &text, size_t at, size_t n)
{
    if (at + n > text.size())
        return -1;
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string RecordsPath(const std::string &folder)
{
    return !folder.empty() && folder.back() == '/' ? folder + kRecordsFile : folder + '/' + kRecordsFile;
}

RecordsRead ReadRecords(const std::string &path, uint64_t from)
{
    RecordsRead read;
    Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT) {
            read.missing = true;
            return read;
        }
        throw std::system_error(errno, std::generic_category(), path);
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0)
        throw std::system_error(errno, std::generic_category(), path);
    read.device = uint64_t(st.st_dev);
    read.inode = uint64_t(st.st_ino);
    read.end = from;

    const std::string name = baseName(path);
    std::string pending; // the bytes of a line not yet ended
    uint64_t lineStart = from;
    char buffer[65536];
    for (uint64_t at = from;;) {
        const ssize_t n = pread(file.fd, buffer, sizeof buffer, off_t(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), path);
        }
        if (n == 0)
            break;
        size_t begin = 0;
        for (size_t i = 0; i < size_t(n); ++i) {
            if (buffer[i] != '\n')
                continue;
            pending.append(buffer + begin, i - begin);
            begin = i + 1;
            const uint64_t end = at + i + 1;
            if (!pending.empty()) {
                json parsed;
                const std::string why = notARecord(pending, parsed);
                if (why.empty())
                    read.records.push_back({std::move(parsed), end});
                else
                    read.warnings.push_back(name + ": byte " + std::to_string(lineStart) + ": " + why +
                                            " (a damaged line of " + std::to_string(pending.size()) +
                                            " bytes), read past");
            }
            pending.clear();
            lineStart = end;
            read.end = end;
        }
        pending.append(buffer + begin, size_t(n) - begin);
        at += uint64_t(n);
    }
    if (!pending.empty())
        read.warnings.push_back(name + ": byte " + std::to_string(lineStart) + ": the last line is cut short (" +
                                std::to_string(pending.size()) + " bytes without a line end), read past");
    return read;
}

std::string Field(const json &record, const char *key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string BoardOf(const json &record)
{
    const std::string hex = Field(record, "serial_hex");
    return hex.empty() ? Field(record, "serial") : "hex:" + hex;
}

std::string RecordDay(const json &record) { return Field(record, "time").substr(0, 10); }

std::optional<int64_t> RecordInstant(const std::string &t)
{
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    size_t at = 19;
    int64_t millis = 0;
    if (at < t.size() && t[at] == '.') {
        int64_t scale = 100;
        size_t n = 0;
        for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, ++n) {
            millis += (t[at] - '0') * scale;
            scale /= 10;
        }
        if (n == 0)
            return std::nullopt;
    }
    int offset = 0; // minutes east of UTC
    if (at + 1 == t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        const int oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59)
            return std::nullopt;
        offset = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const time_t seconds = timegm(&tm);
    // A day the month does not have (2026-02-30) is no time.
    std::tm back{};
    if (gmtime_r(&seconds, &back) == nullptr || back.tm_mday != day)
        return std::nullopt;
    return (int64_t(seconds) - int64_t(offset) * 60) * 1000 + millis;
}

bool IsTest(const json &record)
{
    const std::string kind = Field(record, "kind");
    return kind == "loopback" || kind == "walk";
}

std::string WalkFaultsText(const json &faults)
{
    std::map<std::string, std::vector<int>> inputs; // by fault
    for (const json &fault : faults)
        if (fault.is_object() && fault.contains("input") && fault["input"].is_number_integer())
            inputs[Field(fault, "fault")].push_back(fault["input"].get<int>());
    std::string text;
    for (auto &[fault, list] : inputs) {
        std::sort(list.begin(), list.end());
        std::string ranges;
        for (size_t i = 0; i < list.size();) {
            size_t j = i;
            while (j + 1 < list.size() && list[j + 1] == list[j] + 1)
                ++j;
            ranges += (ranges.empty() ? "" : ",") + std::to_string(list[i]) +
                      (j > i ? "-" + std::to_string(list[j]) : std::string());
            i = j + 1;
        }
        text += (text.empty() ? "" : "; ") + std::string(list.size() > 1 ? "inputs " : "input ") + ranges + " " + fault;
    }
    return text;
}

std::string FailureText(const json &record)
{
    if (Field(record, "verdict") == "pass")
        return {};
    const std::string kind = Field(record, "kind");
    const auto details = record.find("details");
    if (details == record.end() || !details->is_object())
        return kind;
    if (kind == "loopback") {
        // A register word: a number, or in older records 8 hex digits.
        const auto word = [&details](const char *key) {
            const auto it = details->find(key);
            return it != details->end() && it->is_number_unsigned() ? RecordWord(it->get<uint32_t>())
                                                                    : Field(*details, key);
        };
        return "loopback: output " + word("output") + ", input " + word("input");
    }
    const auto faults = details->find("faults");
    if (kind == "walk" && faults != details->end() && faults->is_array())
        return "walk: " + WalkFaultsText(*faults);
    return kind + ": " + details->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<SummaryRow> Summarize(const std::vector<json> &records, SummaryBy by)
{
    // The tests in time order (ties by record id), so that "first" and
    // "last" mean the same here as in the database's view.
    struct Test {
        int64_t instant;
        std::string id;
        const json *record;
    };
    std::vector<Test> tests;
    for (const json &record : records)
        if (IsTest(record))
            tests.push_back({RecordInstant(Field(record, "time")).value_or(INT64_MAX), Field(record, "id"), &record});
    std::stable_sort(tests.begin(), tests.end(), [](const Test &a, const Test &b) {
        return std::tie(a.instant, a.id) < std::tie(b.instant, b.id);
    });

    struct Board {
        bool firstPassed = false;
        bool lastPassed = false;
    };
    struct Group {
        std::map<std::pair<std::string, std::string>, Board> boards; // (board, day)
        std::map<std::string, int64_t> failures;
    };
    std::map<std::string, Group> groups;
    for (const Test &test : tests) {
        const json &record = *test.record;
        const std::string key = by == SummaryBy::Day       ? RecordDay(record)
                                : by == SummaryBy::Station ? Field(record, "station")
                                                           : Field(record, "operator");
        Group &group = groups[key];
        const bool passed = Field(record, "verdict") == "pass";
        const auto [board, isNew] = group.boards.try_emplace({BoardOf(record), RecordDay(record)});
        if (isNew)
            board->second.firstPassed = passed;
        board->second.lastPassed = passed;
        if (!passed)
            ++group.failures[FailureText(record)];
    }

    std::vector<SummaryRow> rows;
    for (const auto &[key, group] : groups) {
        SummaryRow row;
        row.group = key;
        for (const auto &[unused, board] : group.boards) {
            ++row.tested;
            row.passed += board.lastPassed;
            row.firstPass += board.firstPassed;
        }
        row.failed = row.tested - row.passed;
        for (const auto &[text, count] : group.failures)
            row.failures.push_back({text, count});
        std::stable_sort(row.failures.begin(), row.failures.end(),
                         [](const FailureCount &a, const FailureCount &b) { return a.count > b.count; });
        if (row.failures.size() > kTopFailures)
            row.failures.resize(kTopFailures);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace station
