#include "station/records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "append.h"
#include "platform.h"
#include "station/bridge_diagnostics.h"
#include "station/gbk.h"
#include "station/identity_text.h"

#ifndef QDX_VERSION
#define QDX_VERSION "unknown"
#endif

namespace station {

namespace {

using json = nlohmann::ordered_json;

// Leading and trailing blanks off.
std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    // An all-blank text must be caught here, because substr() throws when it is given npos as its
    // start.
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string hexBytes(const std::string &bytes)
{
    std::string hex;
    char two[3];
    for (const char c : bytes) {
        // Without the cast through unsigned char a signed byte 0xC4 would print as ffffffc4, which
        // the three-byte buffer cuts to "ff" instead of "c4".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += two;
    }
    return hex;
}

// What GBK text reads up to: its end, or the first erased byte (0xFF), which
// no GBK text holds.
std::string textOf(const std::string &gbk) { return FromGbk(gbk.substr(0, gbk.find('\xFF'))); }

// The length of the UTF-8 character at text[at], or 0 when none starts there
// (a stray or cut-off byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8Length(const std::string &text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    const auto tail = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return byte(i) >= lo && byte(i) <= hi;
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return tail(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second = lead == 0xE0 ? tail(at + 1, 0xA0) : lead == 0xED ? tail(at + 1, 0x80, 0x9F) : tail(at + 1);
        return second && tail(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0 ? tail(at + 1, 0x90) : lead == 0xF4 ? tail(at + 1, 0x80, 0x8F) : tail(at + 1);
        return second && tail(at + 2) && tail(at + 3) ? 4 : 0;
    }
    return 0;
}

// The number of a record line written by this writer, which puts "seq"
// third: {"schema":1,"id":"...","seq":N,...}; 0 when the line holds none
// there (a line of another writer, a damaged line).
uint64_t seqOfLine(std::string_view line)
{
    constexpr std::string_view key = ",\"seq\":";
    const std::size_t at = line.substr(0, 96).find(key);
    if (at == std::string_view::npos)
        return 0;
    uint64_t seq = 0;
    std::size_t i = at + key.size();
    const std::size_t digits = i;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 19; ++i)
        seq = seq * 10 + static_cast<uint64_t>(line[i] - '0');
    return i > digits && i < line.size() && (line[i] == ',' || line[i] == '}') ? seq : 0;
}

// The number of the last whole record of the open records file, found in
// its last 64 KiB (a record is far shorter); 0 when there is none or the
// file cannot be read.
uint64_t lastSeq(const detail::AppendFile &records)
{
    const int64_t size = records.Readable() ? platform::fileSize(records.Fd()) : -1;
    if (size <= 0)
        return 0;
    const int64_t span = size < 65536 ? size : 65536;
    std::string tail(static_cast<std::size_t>(span), '\0');
    const long n = platform::readAt(records.Fd(), tail.data(), tail.size(), size - span);
    if (n <= 0)
        return 0;
    tail.resize(static_cast<std::size_t>(n));
    // The last line that ends in a line end; a cut line after it is no record.
    std::size_t end = tail.rfind('\n');
    while (end != std::string::npos && end > 0) {
        const std::size_t begin = tail.rfind('\n', end - 1);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        if (begin == std::string::npos && span < size)
            return 0; // the line starts before the part read
        if (const uint64_t seq = seqOfLine(std::string_view(tail).substr(from, end - from)))
            return seq;
        if (begin == std::string::npos)
            return 0;
        end = begin;
    }
    return 0;
}

// The number file beside the records, open for reading and writing (never
// through a link), and the number it holds (0 when it holds none).
struct SeqFile {
    int fd = -1;
    uint64_t taken = 0;

    ~SeqFile()
    {
        if (fd >= 0)
            platform::closeFile(fd);
    }
    int Open(const std::string &path)
    {
        fd = detail::openOrCreate(path, platform::Access::ReadWrite, false);
        if (fd < 0)
            return errno;
        char text[32] = {};
        const long n = platform::readAt(fd, text, sizeof text - 1, 0);
        for (long i = 0; i < n && text[i] >= '0' && text[i] <= '9' && i < 19; ++i)
            taken = taken * 10 + static_cast<uint64_t>(text[i] - '0');
        return 0;
    }
    // Keeps `seq` as the last number taken, on the disk.  The digits only
    // ever grow longer, so the new text covers the old; one short write in
    // the first block of the file.
    int Store(uint64_t seq)
    {
        const std::string text = std::to_string(seq) + '\n';
        errno = 0;
        if (platform::writeAt(fd, text.data(), text.size(), 0) != static_cast<long>(text.size()))
            return errno != 0 ? errno : EIO;
        if (platform::fileSize(fd) > static_cast<int64_t>(text.size()))
            if (const int err = platform::truncateFile(fd, static_cast<int64_t>(text.size())))
                return err;
        return platform::syncFile(fd);
    }
};

} // namespace

std::string StationName()
{
    if (const std::string name = trimmed(platform::variable(kStationVariable)); !name.empty())
        return name;
    std::ifstream file(kStationFile);
    std::string line;
    if (file && std::getline(file, line) && !trimmed(line).empty())
        return trimmed(line);
    return platform::hostName();
}

std::string OperatorName() { return platform::userName(); }

std::string NewRecordId()
{
    unsigned char bytes[16];
    // The system's source fails only on very old systems (Linux before
    // 3.17); the C++ library's source then takes its place.
    if (!platform::randomBytes(bytes, sizeof bytes)) {
        std::random_device source;
        for (unsigned char &byte : bytes)
            byte = static_cast<unsigned char>(source());
    }
    return hexBytes(std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
}

std::string RecordTime()
{
    const platform::LocalClock t = platform::localNow();
    const long offset = t.offsetMinutes;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

RecordStamp StampNow() { return RecordStamp{RecordTime(), std::chrono::steady_clock::now()}; }

const char *VerdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "pass";
    case Verdict::Error:
        return "error";
    case Verdict::Fail:
        break;
    }
    return "fail";
}

json ErrorDetails(const std::string &call, std::optional<int> result, const std::string &bridge)
{
    json details;
    details["call"] = call;
    details["result"] = result ? json(*result) : json(nullptr);
    details["bridge"] = bridge.empty() ? json(nullptr) : json(bridge);
    return details;
}

std::string EscapePath(const std::string &bytes)
{
    std::string shown;
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const std::size_t n = utf8Length(bytes, at);
        if (c == '\\') {
            shown += "\\\\";
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(c));
            shown += escaped;
        } else {
            shown.append(bytes, at, n);
            at += n;
            continue;
        }
        ++at;
    }
    return shown;
}

std::string RecordWord(uint32_t word)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(word));
    return text;
}

RecordBook::RecordBook(std::string program, std::string folder, ErrorReporter reporter)
    : m_program(std::move(program)), m_folder(std::move(folder)), m_reporter(std::move(reporter))
{}

json RecordBook::Make(const Record &record, uint64_t seq) const
{
    const std::string address = CardAddress(record.board.index);
    const RecordStamp ended = record.ended.Taken() ? record.ended : StampNow();
    const RecordStamp started = record.started.Taken() ? record.started : ended;
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(ended.at - started.at).count();
    json out;
    out["schema"] = kRecordSchema;
    out["id"] = NewRecordId();
    out["seq"] = seq == 0 ? json(nullptr) : json(seq);
    out["time"] = ended.text;
    out["started"] = started.text;
    out["duration_ms"] = duration < 0 ? 0 : duration;
    out["station"] = StationName();
    out["operator"] = OperatorName();
    out["program"] = m_program;
    out["version"] = QDX_VERSION;
    out["card"] = {{"index", record.board.index}, {"address", address.empty() ? json(nullptr) : json(address)}};
    out["serial"] = textOf(record.board.serial);
    // A serial number the reader gives whole is its own name; any other is
    // named by its bytes.
    const bool readable = IdentityText(record.board.serial) == record.board.serial;
    out["serial_hex"] = readable ? json(nullptr) : json(hexBytes(record.board.serial));
    out["name"] = textOf(record.board.name);
    out["kind"] = record.kind;
    out["verdict"] = VerdictWord(record.verdict);
    out["details"] = record.details;
    // The path's bytes, escaped where they are no UTF-8 (a log named by a
    // blank board's 0xFF, a GBK serial number), so a collector can open it.
    out["log"] = record.log.empty() ? json(nullptr) : json(EscapePath(record.log));
    return out;
}

std::string RecordBook::Path() const
{
    std::string shown;
    std::string failure;
    const std::string folder = detail::openFolder(m_folder, shown, failure);
    return folder.empty() ? std::string() : detail::joinPath(folder, kRecordsFile);
}

LogOutcome RecordBook::Append(const Record &record) { return AppendAll({record}).front(); }

std::vector<LogOutcome> RecordBook::AppendAll(const std::vector<Record> &batch)
{
    if (batch.empty())
        return {};
    std::string shown;
    std::string failure;
    const std::string folder = m_folder.empty() ? std::string() : detail::openFolder(m_folder, shown, failure);
    if (!folder.empty()) {
        // The records file's lock guards the numbering too.  The records go
        // to the disk before their last number is kept: a crash between the
        // two leaves a number file behind the records, and the next writer
        // takes the last record's number then.
        const char *file = kRecordsFile;
        detail::AppendFile records;
        SeqFile numbers;
        int err = records.Open(detail::joinPath(folder, kRecordsFile));
        if (err == 0) {
            err = numbers.Open(detail::joinPath(folder, kSeqFile));
            if (err != 0)
                file = kSeqFile;
        }
        if (err == 0) {
            uint64_t seq = std::max(numbers.taken, lastSeq(records));
            std::string lines;
            for (const Record &record : batch)
                lines += Make(record, ++seq).dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
            err = records.Append(lines, "\n");
            // A number that could not be kept is found in the records
            // themselves by the next writer; the records are on the disk.
            if (err == 0)
                (void)numbers.Store(seq);
        }
        const int closed = records.Close();
        if (err == 0)
            err = closed;
        if (err == 0)
            return std::vector<LogOutcome>(batch.size(), LogOutcome{true, std::string()});
        failure = "write " + detail::joinPath(shown, file) + ":" + detail::reason(err);
    } else if (failure.empty()) {
        failure = "no records folder";
    }
    ErrorReporter reporter;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        reporter = m_reporter;
    }
    if (reporter)
        for (size_t i = 0; i < batch.size(); ++i)
            reporter("Records error:" + failure);
    return std::vector<LogOutcome>(batch.size(), LogOutcome{false, failure});
}

void RecordBook::SetErrorReporter(ErrorReporter reporter)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reporter = std::move(reporter);
}

LogOutcome AppendRecord(RecordBook *book, Record record, const TestLogFile *log, const LogOutcome &logged)
{
    if (book == nullptr)
        return LogOutcome{true, std::string()};
    if (log != nullptr && logged.kept)
        record.log = log->Path();
    return book->Append(record);
}

LogOutcome AppendRecord(RecordBook *book, const RecordBoard &board, const char *kind, bool pass, json details,
                        const TestLogFile *log, const LogOutcome &logged)
{
    Record record;
    record.board = board;
    record.kind = kind;
    record.verdict = pass ? Verdict::Pass : Verdict::Fail;
    record.details = std::move(details);
    return AppendRecord(book, std::move(record), log, logged);
}

} // namespace station
