/*
 * Reads a file of one JSON record per line, interprets the records' fields, and counts tests per
 * board into summaries. ReadRecords cuts the file into lines, hands good ones to a callback and
 * reads past damaged ones, leaving in `end` the offset to resume from. Field, BoardKey and
 * RecordInstant turn loosely typed records into values that the summary can compare. Summary::Add
 * counts as tests arrive in time order and gives up when one comes too early; Summarize then
 * starts again in the mode that takes tests in any order. HashSet keeps what is known per board,
 * or which ids were seen, in six bytes an entry.
 */
#include "station/records_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "platform.h"

namespace station {

using nlohmann::json;

namespace {

// A file descriptor closed on every path out.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            platform::closeFile(fd);
    }
};

std::string baseName(const std::string &path)
{
    // A path that ends in a separator gives an empty name.
    size_t start = path.size();
    while (start > 0 && !platform::isSeparator(path[start - 1]))
        --start;
    return path.substr(start);
}

// How deep the line's arrays and objects nest, counted outside its strings;
// stops counting past `limit`.
int nesting(std::string_view line, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and the brackets behind it are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// Why a line is no record, or "" when it is one.
std::string notARecord(std::string_view line, RecordFields &parsed)
{
    // Depth is measured on the raw text first, so a line nested too deep is refused before
    // anything is built from it.
    if (nesting(line, kMaxRecordDepth) > kMaxRecordDepth)
        return "nested deeper than any record";
    // The last argument turns exceptions off; a syntax error comes back as a discarded value.
    parsed = RecordFields::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded())
        return "not JSON";
    if (!parsed.is_object())
        return "not a JSON object";
    const auto id = parsed.find("id");
    if (id == parsed.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
        return "no record id";
    return {};
}

// Digits at text[at..at+n) as a number; -1 when they are not all digits.
int digits(const std::string &text, size_t at, size_t n)
{
    // A text that is too short also gives -1, which RecordInstant relies on before it indexes
    // single characters.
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

// Checks a line as notARecord() does, by the same parser, without building
// the record: whether it is one, and its id.
class RecordCheck : public nlohmann::json_sax<RecordFields> {
public:
    std::string id;
    // Set when the outermost value opens as an object; an object inside a top-level array does not
    // count.
    bool object = false;
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool string(string_t &text) override
    {
        if (depth_ == 1 && idNext_)
            id = text, hasId_ = true;
        return value();
    }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override
    {
        if (depth_ == 0)
            object = true;
        idNext_ = false;
        ++depth_;
        return true;
    }
    bool key(string_t &name) override
    {
        // Depth 1 is the outermost object, so an "id" in a nested object is ignored. A repeated
        // "id" drops the earlier one, because the built record keeps the last value too:
        // {"id":"a","id":5} has no record id either way.
        idNext_ = depth_ == 1 && name == "id";
        if (idNext_)
            hasId_ = false, id.clear();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        idNext_ = false;
        ++depth_;
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        failed = true;
        return false;
    }
    bool failed = false;
    // Why it is no record, or "" (the reasons of notARecord()).
    std::string why() const
    {
        // This test comes first because `object` is already true when a line breaks off after its
        // opening brace.
        if (failed)
            return "not JSON";
        if (!object)
            return "not a JSON object";
        return hasId_ && !id.empty() ? "" : "no record id";
    }

private:
    bool value()
    {
        // Whatever value follows the key uses up the flag, so a later string is not mistaken for
        // the id.
        idNext_ = false;
        return true;
    }
    bool close()
    {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool idNext_ = false;
    bool hasId_ = false;
};

} // namespace

std::string RecordsPath(const std::string &folder) { return platform::joinPath(folder, kRecordsFile); }

RecordsRead ReadRecords(const std::string &path, uint64_t from, const std::function<void(const RecordLine &)> &each,
                        const std::function<void(const DamagedLine &)> &damaged)
{
    // With an empty filter no line can be skipped: those that are not blank are either parsed and
    // given to `each` or reported as damaged.
    return ReadRecords(path, from, LineFilter{}, each, damaged);
}

RecordsRead ReadRecords(const std::string &path, uint64_t from, const LineFilter &filter,
                        const std::function<void(const RecordLine &)> &each,
                        const std::function<void(const DamagedLine &)> &damaged)
{
    RecordsRead read;
    Fd file{platform::openForReading(path)};
    if (file.fd < 0) {
        // A file that does not exist is a normal result, told by `missing`; other failures to open
        // are thrown.
        if (errno == ENOENT) {
            read.missing = true;
            return read;
        }
        throw std::system_error(errno, std::generic_category(), path);
    }
    // The identity is asked of the open descriptor, so it belongs to the file being read even if
    // the path is given to another file meanwhile.
    if (const int err = platform::fileIdentity(file.fd, read.device, read.inode))
        throw std::system_error(err, std::generic_category(), path);
    // If no line is completed, the caller gets its own starting offset back.
    read.end = from;

    const std::string name = baseName(path);
    // Damage is counted in full, but only the first kMaxWarnings cases are put into words; the
    // rest are summed up in one line at the end.
    const auto readPast = [&](const DamagedLine &line) {
        ++read.damaged;
        if (read.warnings.size() < kMaxWarnings)
            read.warnings.push_back(name + ": byte " + std::to_string(line.start) + ": " + line.why +
                                    (line.torn ? " (" + std::to_string(line.length) + " bytes without a line end)"
                                               : " (a damaged line of " + std::to_string(line.length) + " bytes)") +
                                    ", read past");
        if (damaged)
            damaged(line);
    };

    // A line is handed on from the buffer where it lies whole in it; only a
    // line that crosses the buffer's end is gathered in `pending`, and one
    // longer than any record is not gathered at all: only its length counts.
    std::vector<char> buffer(1 << 18);
    std::string pending;
    // Counted apart from pending.size(), since an overlong line drops its text while its length
    // goes on growing. Zero means that the next byte starts a line.
    uint64_t pendingLength = 0; // the bytes of the line not yet ended
    uint64_t lineStart = from;
    RecordFields parsed;
    // `length` is the true length, while `line` may be incomplete when the record is too long; the
    // length is therefore judged before the text is looked at. Blank lines count neither as
    // records nor as damage, yet they still move the offsets on.
    const auto oneLine = [&](std::string_view line, uint64_t length, uint64_t end) {
        if (length == 0) {
        } else if (length > kMaxRecordLine) {
            readPast({lineStart, length, "longer than any record", false});
        } else if (filter.mayMatch && line.find('\\') == std::string_view::npos && !filter.mayMatch(line)) {
            // A line the filter rules out is still checked, so the damage found does not depend on
            // the filter. Lines with a backslash do not come here: an escape can spell a character
            // differently from the text that mayMatch looks for, so they are parsed in full.
            // Skipped lines are not added to `records`.
            RecordCheck check;
            std::string why = nesting(line, kMaxRecordDepth) > kMaxRecordDepth ? "nested deeper than any record" : "";
            if (why.empty()) {
                RecordFields::sax_parse(line.begin(), line.end(), &check);
                why = check.why();
            }
            if (!why.empty())
                readPast({lineStart, length, why, false});
            else if (filter.skipped)
                filter.skipped(check.id);
        } else {
            const std::string why = notARecord(line, parsed);
            if (why.empty()) {
                ++read.records;
                // `parsed` and the bytes behind `line` are reused for later lines, so a callback
                // that wants them after it returns has to copy them, as ReadRecordsWhole does.
                each(RecordLine{parsed, line, lineStart, end});
            } else {
                readPast({lineStart, length, why, false});
            }
        }
        // `end` lies just behind the newline, where the next line starts. As read.end moves only
        // here, it stands at a line boundary whenever `from` did.
        lineStart = end;
        read.end = end;
    };
    for (uint64_t at = from;;) {
        const long n = platform::readAt(file.fd, buffer.data(), buffer.size(), int64_t(at));
        if (n < 0) {
            // A read interrupted by a signal is tried again at the same offset, as `at` has not
            // moved.
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), path);
        }
        if (n == 0)
            break;
        const char *data = buffer.data();
        size_t begin = 0;
        for (;;) {
            const void *found = std::memchr(data + begin, '\n', size_t(n) - begin);
            if (found == nullptr)
                break;
            const size_t i = size_t(static_cast<const char *>(found) - data);
            // An offset in the file, not in the buffer: with `at` 1000 and the newline at index
            // 24, the line ends at 1025.
            const uint64_t end = at + i + 1;
            if (pendingLength == 0) {
                oneLine(std::string_view(data + begin, i - begin), i - begin, end);
            } else {
                // This piece completes a line begun in an earlier buffer. If the sum is over the
                // limit, the piece is not appended and oneLine refuses the line by its length
                // alone.
                pendingLength += i - begin;
                if (pendingLength <= kMaxRecordLine)
                    pending.append(data + begin, i - begin);
                oneLine(pending, pendingLength, end);
                pending.clear();
                pendingLength = 0;
            }
            begin = i + 1;
        }
        // What follows the last newline waits for the next read. Past the limit the text is given
        // up, so `pending` does not grow with a file that has no line ends.
        pendingLength += size_t(n) - begin;
        if (pendingLength <= kMaxRecordLine)
            pending.append(data + begin, size_t(n) - begin);
        else
            pending.clear();
        at += uint64_t(n);
    }
    // A last line without a newline is reported but read.end stays before it, so a later read from
    // there meets the line again, by then perhaps complete.
    if (pendingLength > 0)
        readPast({lineStart, pendingLength, "the last line is cut short", true});
    // The count is taken before the summary line is added: with 25 damaged lines and 20 warnings
    // kept, it says 5 more.
    if (read.damaged > read.warnings.size())
        read.warnings.push_back(name + ": " + std::to_string(read.damaged - read.warnings.size()) +
                                " more damaged lines, read past");
    return read;
}

RecordsList ReadRecordsWhole(const std::string &path, uint64_t from)
{
    RecordsList whole;
    // The callback fills `list` during the read; the assignment then replaces just the RecordsRead
    // part and leaves the list alone.
    static_cast<RecordsRead &>(whole) = ReadRecords(path, from, [&](const RecordLine &line) {
        whole.list.push_back({line.fields, line.end});
    });
    return whole;
}

// A missing key and a value that is not a string both give "", so callers cannot tell them from an
// empty string.
std::string Field(const RecordFields &record, const char *key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The hex form decides when there is one, and by its first byte alone: "ff", "FF" or "00" means
// blank whatever follows. The plain serial is consulted only when there is no hex.
bool IsBlankBoard(const RecordFields &record)
{
    const std::string hex = Field(record, "serial_hex");
    if (!hex.empty())
        return hex.compare(0, 2, "ff") == 0 || hex.compare(0, 2, "FF") == 0 || hex.compare(0, 2, "00") == 0;
    return Field(record, "serial").empty();
}

// Boards without a serial cannot be told apart, so the record's id stands in for one and tests
// with different ids count as different boards.
std::string BoardKey(const RecordFields &record)
{
    return IsBlankBoard(record) ? "blank:" + Field(record, "id") : BoardOf(record);
}

std::string BoardOf(const RecordFields &record)
{
    const std::string hex = Field(record, "serial_hex");
    // The prefix keeps a board whose hex is "1234" apart from one whose serial text is "1234".
    return hex.empty() ? Field(record, "serial") : "hex:" + hex;
}

namespace {

std::string cardIndex(const RecordFields &record)
{
    const auto card = record.find("card");
    if (card == record.end() || !card->is_object())
        return "?";
    const auto index = card->find("index");
    return index != card->end() && index->is_number_integer() ? std::to_string(index->get<int64_t>()) : "?";
}

} // namespace

std::string ShownBoard(const RecordFields &record)
{
    if (!IsBlankBoard(record))
        return BoardOf(record);
    return "no serial number (station " + Field(record, "station") + ", card " + cardIndex(record) + ", " +
           Field(record, "time") + ")";
}

// The day as the record writes it, in its own UTC offset; it can differ from the UTC day of
// RecordInstant.
std::string RecordDay(const RecordFields &record) { return Field(record, "time").substr(0, 10); }

// Gives milliseconds since the Unix epoch, or nothing if the text departs from the form:
// 2026-12-16T08:00:00+01:00 is the same instant as 2026-12-16T07:00:00Z.
std::optional<int64_t> RecordInstant(const std::string &t)
{
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    // `second` is -1 unless the text has at least 19 characters. The range checks below stand
    // before the separator checks, so t[4] to t[16] are read only when they exist.
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    size_t at = 19;
    int64_t millis = 0;
    if (at < t.size() && t[at] == '.') {
        // The scale goes 100, 10, 1, 0, so digits after the third are accepted and add nothing:
        // ".1239" gives 123 ms.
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
    // Comparing with the full size makes the zone the end of the text, so trailing characters are
    // refused; it also keeps t[at + 3] in bounds.
    if (at + 1 == t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        const int oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: -05:30 gives -330.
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
    const time_t seconds = platform::utcSeconds(tm);
    // A day the month does not have (2026-02-30) is no time.
    std::tm back{};
    // Turned back into fields, 30 February comes out as 2 March, and 2 is not 30.
    if (!platform::utcFields(seconds, back) || back.tm_mday != day)
        return std::nullopt;
    // Local time is ahead of UTC when the offset is east, so the offset is subtracted: +01:00
    // takes off 3600 seconds.
    return (int64_t(seconds) - int64_t(offset) * 60) * 1000 + millis;
}

bool IsTest(const RecordFields &record)
{
    const std::string kind = Field(record, "kind");
    const std::string verdict = Field(record, "verdict");
    // A verdict of "error" is not a test, so it counts for no board; Summary::Add counts it
    // separately as a station fault.
    return (kind == "loopback" || kind == "walk") && (verdict == "pass" || verdict == "fail");
}

bool IsStationFault(const RecordFields &record) { return Field(record, "verdict") == "error"; }

// Accepts a non-negative number that fits 32 bits or a string of exactly eight hex digits: 255 and
// "000000FF" give the same word, while "FF" gives nothing.
std::optional<uint32_t> DetailsWord(const RecordFields &details, const char *key)
{
    const auto it = details.find(key);
    if (it == details.end())
        return std::nullopt;
    if (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)) {
        const uint64_t value = it->get<uint64_t>();
        return value <= 0xFFFFFFFFu ? std::optional<uint32_t>(uint32_t(value)) : std::nullopt;
    }
    if (!it->is_string())
        return std::nullopt;
    const std::string &text = it->get_ref<const std::string &>();
    if (text.size() != 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

// The record's own list takes precedence, even an empty one; the words are compared only when
// there is no such array.
std::vector<int> FailedInputs(const RecordFields &record)
{
    std::vector<int> inputs;
    const auto details = record.find("details");
    if (details == record.end() || !details->is_object())
        return inputs;
    const auto listed = details->find("failed_inputs");
    if (listed != details->end() && listed->is_array()) {
        for (const RecordFields &bit : *listed)
            if (bit.is_number_integer() && bit.get<int64_t>() >= 0 && bit.get<int64_t>() < 32)
                inputs.push_back(bit.get<int>());
        // Sorting brings duplicates together for unique. Summary::Add counts one failure per input
        // returned, so a repeated input would count twice.
        std::sort(inputs.begin(), inputs.end());
        inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
        return inputs;
    }
    const std::optional<uint32_t> output = DetailsWord(*details, "output"), input = DetailsWord(*details, "input");
    if (!output || !input)
        return inputs;
    // Every input reads the complement of its output.
    const uint32_t wrong = *input ^ ~*output;
    // With output 0000000F the inputs should read FFFFFFF0. An input word of FFFFFFF1 leaves
    // 00000001 in `wrong`, so input 0 has failed.
    for (int bit = 0; bit < 32; ++bit)
        if (wrong >> bit & 1u)
            inputs.push_back(bit);
    return inputs;
}

// Taken by value because it is sorted here: {7, 1, 2, 3} gives "1-3,7", and an empty list gives
// "".
std::string RangesText(std::vector<int> list)
{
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
    return ranges;
}

namespace {

// A walk's faults as (input, fault) pairs.
std::vector<std::pair<int, std::string>> walkFaults(const RecordFields &faults)
{
    std::vector<std::pair<int, std::string>> list;
    if (!faults.is_array())
        return list;
    // Entries without an integer "input" are passed over; one without a "fault" text stays, with
    // an empty text.
    for (const RecordFields &fault : faults)
        if (fault.is_object() && fault.contains("input") && fault["input"].is_number_integer())
            list.emplace_back(fault["input"].get<int>(), Field(fault, "fault"));
    return list;
}

std::string wordText(const RecordFields &details, const char *key)
{
    const std::optional<uint32_t> word = DetailsWord(details, key);
    // A value that is no 32-bit word is shown as its own text, or as nothing if it is not a
    // string.
    if (!word)
        return Field(details, key);
    char text[12];
    std::snprintf(text, sizeof text, "%08X", unsigned(*word));
    return text;
}

// With `replace`, invalid UTF-8 is written as a replacement character; the default handler would
// throw.
std::string compact(const RecordFields &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

} // namespace

std::string WalkFaultsText(const RecordFields &faults)
{
    // The map groups inputs under their fault and sorts by its text: (3, low), (4, low), (9, high)
    // gives "input 9 high; inputs 3-4 low".
    std::map<std::string, std::vector<int>> inputs; // by fault
    for (const auto &[input, fault] : walkFaults(faults))
        inputs[fault].push_back(input);
    std::string text;
    for (const auto &[fault, list] : inputs)
        text += (text.empty() ? "" : "; ") + std::string(list.size() > 1 ? "inputs " : "input ") + RangesText(list) +
                " " + fault;
    return text;
}

// Summary::Add also uses this text as the name of a failure that has no inputs to list, so records
// with equal text are counted together. A pass gives "".
std::string FailureText(const RecordFields &record)
{
    const std::string verdict = Field(record, "verdict");
    if (verdict == "pass")
        return {};
    const std::string kind = Field(record, "kind");
    const auto details = record.find("details");
    const bool hasDetails = details != record.end() && details->is_object();
    // The parts are added as far as they are present: call "Open", result -3 and bridge "lost"
    // give "station fault: Open -3: lost".
    if (verdict == "error") {
        std::string text = "station fault";
        if (hasDetails) {
            const std::string call = Field(*details, "call");
            const auto result = details->find("result");
            if (!call.empty())
                text += ": " + call;
            if (result != details->end() && result->is_number_integer())
                text += " " + std::to_string(result->get<int64_t>());
            const std::string bridge = Field(*details, "bridge");
            if (!bridge.empty())
                text += ": " + bridge;
        }
        return text;
    }
    if (!hasDetails)
        return kind;
    if (kind == "loopback")
        return "loopback: output " + wordText(*details, "output") + ", input " + wordText(*details, "input");
    const auto faults = details->find("faults");
    if (kind == "walk" && faults != details->end() && faults->is_array())
        return "walk: " + WalkFaultsText(*faults);
    return kind + ": " + compact(*details);
}

// ---- Hash sets ----------------------------------------------------------------

namespace {

// New hashes gather in a sorted list of up to this many before a merge, so the large array is not
// shifted for each one.
constexpr size_t kRecentHashes = 4096;
constexpr uint64_t kSmallestRecord = 64; // bytes of a line, at the least
// The part of a hash stored in an entry. The upper 16 bits are not stored: they follow from the
// range of m_start that the entry lies in.
constexpr uint64_t kLow48 = (uint64_t(1) << 48) - 1;
constexpr size_t kPrefixes = size_t(1) << 16;

uint64_t load48(const uint8_t *at)
{
    uint64_t value = 0;
    std::memcpy(&value, at, 6); // little-endian, as every machine the station runs on
    return value;
}

void store48(uint8_t *at, uint64_t value) { std::memcpy(at, &value, 6); }

// The hash without its own bits, the key entries are ordered and found by.
uint64_t keyOf(uint64_t hash) { return hash >> 2; }

} // namespace

// `room` is the number of entries to make space for at the first merge; nothing is allocated
// before that.
HashSet::HashSet(size_t room) : m_room(room) {}

HashSet::~HashSet()
{
    if (m_entries != nullptr)
        platform::freePages(m_entries, m_bytes);
}

// The entry of `hash` among the merged entries; null when it has none.
uint8_t *HashSet::entryOf(uint64_t hash) const
{
    if (m_start.empty())
        return nullptr;
    // m_start has one element more than there are prefixes, so prefix + 1 is valid for the highest
    // too. The entries of a prefix are the half-open range between the two starts, sorted by
    // keyOf.
    const size_t prefix = size_t(hash >> 48);
    const uint64_t low = keyOf(hash & kLow48);
    size_t lo = m_start[prefix], hi = m_start[prefix + 1];
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const uint64_t entry = load48(m_entries + mid * 6);
        if (keyOf(entry) < low)
            lo = mid + 1;
        else if (keyOf(entry) > low)
            hi = mid;
        else
            return m_entries + mid * 6;
    }
    return nullptr;
}

// Returns the two stored bits, 0 to 3, or -1 for an unknown hash. The lowest two bits of the hash
// are given up for them, so 62 bits tell hashes apart.
int HashSet::Get(uint64_t hash) const
{
    const auto recent = std::lower_bound(m_recent.begin(), m_recent.end(), hash,
                                         [](uint64_t a, uint64_t b) { return keyOf(a) < keyOf(b); });
    if (recent != m_recent.end() && keyOf(*recent) == keyOf(hash))
        return int(*recent & 3u);
    const uint8_t *entry = entryOf(hash);
    return entry == nullptr ? -1 : int(load48(entry) & 3u);
}

void HashSet::Set(uint64_t hash, unsigned bits)
{
    // The caller's bits replace the lowest two of the hash, which leaves its key and thus its
    // sorted place unchanged.
    const uint64_t value = (hash & ~uint64_t(3)) | (bits & 3u);
    const auto recent = std::lower_bound(m_recent.begin(), m_recent.end(), hash,
                                         [](uint64_t a, uint64_t b) { return keyOf(a) < keyOf(b); });
    if (recent != m_recent.end() && keyOf(*recent) == keyOf(hash)) {
        *recent = value;
        return;
    }
    // A known hash is overwritten where it lies, so it is never both in m_recent and among the
    // entries; merge() relies on this, as it does not look for duplicates.
    if (uint8_t *entry = entryOf(hash)) {
        store48(entry, value & kLow48);
        return;
    }
    m_recent.insert(recent, value);
    if (m_recent.size() >= kRecentHashes)
        merge();
}

// The recent hashes into the entries, merged from the back in place: the
// entries between two recent ones move as one block.
void HashSet::merge()
{
    if (m_start.empty())
        m_start.assign(kPrefixes + 1, 0);
    const size_t n = m_count, m = m_recent.size();
    // Growth is by at least a quarter, so that repeated merges do not each ask for more, and is
    // rounded up to whole pages. With 4096-byte pages, 4096 first hashes and no `room`, this is
    // 24576 bytes, six pages.
    if (m_bytes < (n + m) * 6) {
        const size_t page = platform::pageSize();
        const size_t bytes = (std::max({n + m, n + n / 4, m_room}) * 6 + page - 1) / page * page;
        void *grown = platform::growPages(m_entries, m_bytes, bytes);
        if (grown == nullptr)
            throw std::bad_alloc();
        m_entries = static_cast<uint8_t *>(grown);
        m_bytes = bytes;
    }
    m_count = n + m;
    uint8_t *entries = m_entries;
    // `i` is the end of the old entries not yet moved, `out` the start of those already placed,
    // `j` the recent hashes left. out - i equals j throughout, so writing from the back does not
    // overwrite an unread entry, and at j = 0 the rest is already in place.
    size_t i = n, out = n + m, j = m;
    while (j > 0) {
        const size_t prefix = size_t(m_recent[j - 1] >> 48);
        // Old entries from here up to `i` belong to higher prefixes and have no recent hash left
        // to go between them. Source and target can overlap, hence memmove.
        const size_t above = m_start[prefix + 1];
        out -= i - above;
        std::memmove(entries + out * 6, entries + above * 6, (i - above) * 6);
        i = above;
        for (; j > 0 && size_t(m_recent[j - 1] >> 48) == prefix; --j) {
            const uint64_t low = m_recent[j - 1] & kLow48;
            // Within the prefix, entries with larger keys move up one at a time until the place of
            // the recent hash is free.
            for (; i > m_start[prefix] && keyOf(load48(entries + (i - 1) * 6)) > keyOf(low); --i)
                std::memmove(entries + --out * 6, entries + (i - 1) * 6, 6);
            store48(entries + --out * 6, low);
        }
    }
    // Each prefix starts later by the recent hashes under lower prefixes.
    size_t below = 0;
    j = 0;
    // This has to follow the merge, which still needs the old starts. With recent prefixes 2, 2
    // and 5, the starts of 3 to 5 grow by 2 and those from 6 on by 3; the last one becomes the new
    // count.
    for (size_t prefix = 0; prefix <= kPrefixes; ++prefix) {
        for (; j < m && size_t(m_recent[j] >> 48) < prefix; ++j)
            ++below;
        m_start[prefix] += uint32_t(below);
    }
    m_recent.clear();
}

// The file's size divided by the shortest line estimates how many ids can come, with a cap of
// 2^28: 64 MiB makes room for 1048576 entries, about 6 MiB.
SeenIds::SeenIds(uint64_t bytes) : m_ids(size_t(std::min<uint64_t>(bytes / kSmallestRecord, uint64_t(1) << 28))) {}

// True the first time an id is seen. The set keeps the hash of the id, not its text.
bool SeenIds::Insert(std::string_view id)
{
    const uint64_t hash = std::hash<std::string_view>()(id);
    if (m_ids.Get(hash) >= 0)
        return false;
    m_ids.Set(hash, 0);
    return true;
}

// ---- Summary ------------------------------------------------------------------

std::optional<std::vector<SummaryBy>> ParseSummaryBy(const std::string &text)
{
    std::vector<SummaryBy> by;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        // An empty word matches no name, so an empty text, "day," and "day,,station" are all
        // refused.
        const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        SummaryBy one;
        if (word == "day")
            one = SummaryBy::Day;
        else if (word == "station")
            one = SummaryBy::Station;
        else if (word == "operator")
            one = SummaryBy::Operator;
        else
            return std::nullopt;
        // A repeated word is refused. The order given is kept, because it becomes the order of the
        // parts in each row's key.
        if (std::find(by.begin(), by.end(), one) != by.end())
            return std::nullopt;
        by.push_back(one);
        if (comma == std::string::npos)
            return by;
        at = comma + 1;
    }
}

const char *SummaryByName(SummaryBy by)
{
    return by == SummaryBy::Day ? "day" : by == SummaryBy::Station ? "station" : "operator";
}

namespace {

// Where a test stands among a board's tests: its time, then its id (as far
// as its first eight bytes tell it, big-endian, so that the order is the
// ids' byte order).
struct Order {
    // The default puts a test without a readable time after those with one.
    int64_t instant = INT64_MAX;
    uint64_t id = 0;
    bool operator<(const Order &o) const { return std::tie(instant, id) < std::tie(o.instant, o.id); }
};

Order orderOf(const RecordFields &record)
{
    Order order;
    order.instant = RecordInstant(Field(record, "time")).value_or(INT64_MAX);
    const auto id = record.find("id");
    if (id != record.end() && id->is_string()) {
        const std::string &text = id->get_ref<const std::string &>();
        // A shorter id is filled up with zero bytes, so "ab" comes before "abc". Ids that share
        // their first eight bytes count as equal here.
        for (size_t i = 0; i < 8; ++i)
            order.id = order.id << 8 | (i < text.size() ? uint8_t(text[i]) : 0u);
    }
    return order;
}

struct TestVerdict {
    Order order;
    bool passed = false;
};

} // namespace

// Holds the counts for both modes. In time order a board needs just a few bits, since the latest
// test seen is also its last; in any order the time of its first and last test must be kept to
// compare with later arrivals.
struct Summary::State {
    std::vector<SummaryBy> by;
    bool anyOrder = false;
    bool byDay = false;
    // Once set, Add ignores further records and the groups are empty; the caller has to start
    // again with a Summary for any order.
    bool outOfOrder = false;
    struct Group {
        int64_t tested = 0, passed = 0, firstPass = 0; // in time order, counted as the tests come
        int64_t blankTests = 0;
        int64_t stationFaults = 0;
        // Counts by failure, the failures by their index in failureTexts,
        // sorted: a year of days' groups without a copy of each text.
        std::vector<std::pair<uint32_t, int64_t>> failures;
        // In time order: whether each board's last test here passed, by its
        // hash, until the reading passes the group's day (not kept for the
        // one group of a summary without groups: the boards' own bits tell).
        std::unique_ptr<HashSet> lastPassed; // bit 0
        // Whether the group is already listed in State::open, so that it is entered there once.
        bool open = false;
        // In any order: each board's last test, by board index.
        std::unordered_map<uint32_t, TestVerdict> lastTest;
    };
    // Keyed by the values of `by` in their order, which also sorts the rows. Map elements stay
    // where they are as others are added, so `open` can point to them.
    std::map<std::vector<std::string>, Group> groups;
    std::unordered_map<std::string, uint32_t> failureIndex;
    std::vector<std::string> failureTexts;

    // In time order: per board with a serial number, by a 64-bit hash of
    // BoardKey(), whether its first test passed (bit 0) and, without
    // groups, whether its last one did (bit 1).
    HashSet boards;
    // The lowest possible instant, so the first test is not taken for one out of order.
    Order latest{INT64_MIN, 0};
    std::string latestDay;
    std::vector<Group *> open; // the groups of the latest day

    // In any order: boards with a serial number by the hash of BoardKey(),
    // and each board's first test.
    std::unordered_map<uint64_t, uint32_t> boardIndex;
    std::vector<TestVerdict> firstTest; // per board index

    void addInOrder(const RecordFields &record, Group &group, const TestVerdict &verdict);
    void addAnyOrder(const RecordFields &record, Group &group, const TestVerdict &verdict);
};

Summary::Summary(std::vector<SummaryBy> by, bool anyOrder) : m_state(std::make_unique<State>())
{
    // Looked up before `by` is moved away on the next line.
    m_state->byDay = std::find(by.begin(), by.end(), SummaryBy::Day) != by.end();
    m_state->by = std::move(by);
    m_state->anyOrder = anyOrder;
}

Summary::~Summary() = default;

bool Summary::InOrder() const { return !m_state->outOfOrder; }

void Summary::State::addInOrder(const RecordFields &record, Group &group, const TestVerdict &verdict)
{
    const bool passed = verdict.passed;
    // A blank board's test stands for a board of its own, so it is first and last test at once and
    // raises both pass counts.
    if (IsBlankBoard(record)) {
        ++group.blankTests;
        ++group.tested;
        group.passed += passed;
        group.firstPass += passed;
        return;
    }
    const uint64_t hash = std::hash<std::string>()(BoardKey(record));
    const int bits = boards.Get(hash);
    if (by.empty()) {
        if (bits < 0) {
            ++group.tested;
            group.passed += passed;
            group.firstPass += passed;
            boards.Set(hash, passed ? 3u : 0u);
        } else {
            // The new verdict replaces the board's previous one: a pass followed by a fail adds
            // -1, two equal verdicts add 0. Bit 0, the first test, is carried over unchanged.
            group.passed += int(passed) - (bits >> 1 & 1);
            boards.Set(hash, unsigned(bits & 1) | (passed ? 2u : 0u));
        }
        return;
    }
    if (bits < 0)
        boards.Set(hash, passed ? 1u : 0u);
    if (!group.lastPassed)
        group.lastPassed = std::make_unique<HashSet>();
    const int last = group.lastPassed->Get(hash);
    group.lastPassed->Set(hash, passed ? 1u : 0u);
    if (last < 0) {
        ++group.tested;
        group.passed += passed;
        // The first test is the board's first in the whole reading, not in this group. A board
        // that fails on Monday and passes on Tuesday counts on Tuesday as tested and passed, but
        // not as a first pass.
        group.firstPass += bits < 0 ? passed : (bits & 1);
        if (byDay && !group.open) {
            group.open = true;
            open.push_back(&group);
        }
    } else {
        group.passed += int(passed) - (last & 1);
    }
}

void Summary::State::addAnyOrder(const RecordFields &record, Group &group, const TestVerdict &verdict)
{
    uint32_t board;
    if (IsBlankBoard(record)) {
        ++group.blankTests;
        // A blank board gets a fresh index that is not entered in boardIndex, so no later test can
        // join it.
        board = uint32_t(firstTest.size());
        firstTest.push_back(verdict);
    } else {
        const auto [it, isNew] =
            boardIndex.try_emplace(std::hash<std::string>()(BoardKey(record)), uint32_t(firstTest.size()));
        board = it->second;
        // try_emplace took the size of firstTest as the new index, so the verdict must be appended
        // now to stand at that place.
        if (isNew)
            firstTest.push_back(verdict);
        else if (verdict.order < firstTest[board].order)
            firstTest[board] = verdict;
    }
    const auto [last, isNew] = group.lastTest.try_emplace(board, verdict);
    // At equal order the later arrival becomes the last test, while firstTest above keeps the
    // earlier one; this agrees with addInOrder.
    if (!isNew && !(verdict.order < last->second.order))
        last->second = verdict;
}

void Summary::Add(const RecordFields &record)
{
    const bool test = IsTest(record);
    const bool fault = !test && IsStationFault(record);
    State &s = *m_state;
    if ((!test && !fault) || s.outOfOrder)
        return;
    std::vector<std::string> key;
    std::string day;
    for (SummaryBy by : s.by) {
        key.push_back(by == SummaryBy::Day       ? RecordDay(record)
                      : by == SummaryBy::Station ? Field(record, "station")
                                                 : Field(record, "operator"));
        if (by == SummaryBy::Day)
            day = key.back();
    }
    const TestVerdict verdict{test ? orderOf(record) : Order{}, Field(record, "verdict") == "pass"};
    if (test && !s.anyOrder) {
        // The written day can go back while the instant goes forward: 2026-12-17T00:30:00+02:00 is
        // 22:30 UTC on the 16th, and a test at 2026-12-16T23:00:00Z comes after it. That also
        // counts as out of order, since the 17th would already have closed the 16th.
        if (verdict.order < s.latest || (s.byDay && day < s.latestDay)) {
            s.outOfOrder = true;
            s.groups.clear();
            s.open.clear();
            return;
        }
        s.latest = verdict.order;
        if (s.byDay && day != s.latestDay) {
            // The days before are over: their boards' last tests are counted.
            for (State::Group *group : s.open) {
                // The counts stay; just the per-board memory goes. It is not needed again, because
                // a test of an earlier day ends the counting in time order.
                group->lastPassed.reset();
                group->open = false;
            }
            s.open.clear();
            s.latestDay = day;
        }
    }
    // A station fault creates its group too, so a row can have faults and no tested boards.
    State::Group &group = s.groups[std::move(key)];
    if (fault) {
        ++group.stationFaults;
        return;
    }
    if (s.anyOrder)
        s.addAnyOrder(record, group, verdict);
    else
        s.addInOrder(record, group, verdict);
    if (verdict.passed)
        return;
    const std::string kind = Field(record, "kind");
    const auto details = record.find("details");
    std::vector<std::string> failures;
    if (kind == "loopback") {
        // A failed test counts once for each input it names: inputs 3 and 7 add to two failures.
        for (int input : FailedInputs(record))
            failures.push_back("loopback: input " + std::to_string(input));
    } else if (details != record.end() && details->is_object() && details->contains("faults")) {
        for (const auto &[input, what] : walkFaults((*details)["faults"]))
            failures.push_back("walk: input " + std::to_string(input) + " " + what);
    }
    // When no input can be named, the whole failure text is counted instead, so a failed test
    // leaves at least one entry.
    if (failures.empty())
        failures.push_back(FailureText(record));
    for (std::string &failure : failures) {
        // The text is moved into the map when it is new, so from here on it is read through
        // it->first.
        const auto [it, isNew] = s.failureIndex.try_emplace(std::move(failure), uint32_t(s.failureTexts.size()));
        if (isNew)
            s.failureTexts.push_back(it->first);
        // Stored counts start at 1, so a pair with count 0 sorts just before the entry of the same
        // failure and finds it if it exists.
        const auto counted =
            std::lower_bound(group.failures.begin(), group.failures.end(), std::make_pair(it->second, int64_t(0)));
        if (counted != group.failures.end() && counted->first == it->second)
            ++counted->second;
        else
            group.failures.insert(counted, {it->second, 1});
    }
}

std::vector<SummaryRow> Summary::Rows(size_t topFailures) const
{
    std::vector<SummaryRow> rows;
    for (const auto &[key, group] : m_state->groups) {
        SummaryRow row;
        row.group = key;
        if (m_state->anyOrder) {
            // In this mode the board counts are made here, from each board's last test in the
            // group and its first test overall.
            for (const auto &[board, last] : group.lastTest) {
                ++row.tested;
                row.passed += last.passed;
                row.firstPass += m_state->firstTest[board].passed;
            }
        } else {
            row.tested = group.tested;
            row.passed = group.passed;
            row.firstPass = group.firstPass;
        }
        // Boards whose last test in the group failed; one that failed and later passed is not
        // among them.
        row.failed = row.tested - row.passed;
        row.blankTests = group.blankTests;
        row.stationFaults = group.stationFaults;
        for (const auto &[failure, count] : group.failures)
            row.failures.push_back({m_state->failureTexts[failure], count});
        std::sort(row.failures.begin(), row.failures.end(),
                  [](const FailureCount &a, const FailureCount &b) { return a.text < b.text; });
        // The stable sort keeps the alphabetical order among equal counts, so the rows do not
        // depend on the order in which failures were met. The list is cut to topFailures only
        // after this.
        std::stable_sort(row.failures.begin(), row.failures.end(),
                         [](const FailureCount &a, const FailureCount &b) { return a.count > b.count; });
        if (row.failures.size() > topFailures)
            row.failures.resize(topFailures);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<SummaryRow> Summarize(const std::vector<RecordFields> &records, std::vector<SummaryBy> by)
{
    // `by` is copied here because the second attempt may need it. The records are gone through
    // again from the start, as the first Summary dropped its groups when the order broke.
    Summary inOrder(by);
    for (const RecordFields &record : records)
        inOrder.Add(record);
    if (inOrder.InOrder())
        return inOrder.Rows();
    Summary anyOrder(std::move(by), true);
    for (const RecordFields &record : records)
        anyOrder.Add(record);
    return anyOrder.Rows();
}

} // namespace station
