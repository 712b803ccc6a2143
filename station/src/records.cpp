#include "station/records.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include "append.h"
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
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += two;
    }
    return hex;
}

// What GBK text reads up to: its end, or the first erased byte (0xFF), which
// no GBK text holds.
std::string textOf(const std::string &gbk) { return FromGbk(gbk.substr(0, gbk.find('\xFF'))); }

} // namespace

std::string StationName()
{
    if (const char *configured = std::getenv(kStationVariable)) {
        const std::string name = trimmed(configured);
        if (!name.empty())
            return name;
    }
    std::ifstream file(kStationFile);
    std::string line;
    if (file && std::getline(file, line) && !trimmed(line).empty())
        return trimmed(line);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        return host;
    return std::string();
}

std::string OperatorName()
{
    const uid_t uid = ::getuid();
    std::string buffer(1024, '\0');
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (err == 0 && found != nullptr && found->pw_name != nullptr)
            return found->pw_name;
        return std::to_string(uid);
    }
}

std::string NewRecordId()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // getrandom() fails only on kernels before 3.17; the C++ library's
    // source then takes its place.
    if (got < sizeof bytes) {
        std::random_device source;
        for (std::size_t i = got; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(source());
    }
    return hexBytes(std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
}

std::string RecordTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::localtime_r(&ts.tv_sec, &tm);
    const long offset = tm.tm_gmtoff / 60; // minutes east of UTC
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000),
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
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

json RecordBook::Make(const Record &record) const
{
    const std::string address = CardAddress(record.board.index);
    json out;
    out["schema"] = kRecordSchema;
    out["id"] = NewRecordId();
    out["time"] = RecordTime();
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
    out["verdict"] = record.pass ? "pass" : "fail";
    out["details"] = record.details;
    // The folder is in the file system's encoding, the log's name in GBK.
    const std::size_t slash = record.log.rfind('/') + 1;
    out["log"] =
        record.log.empty() ? json(nullptr) : json(record.log.substr(0, slash) + FromGbk(record.log.substr(slash)));
    return out;
}

std::string RecordBook::Path() const
{
    std::string shown;
    std::string failure;
    const std::string folder = detail::openFolder(m_folder, shown, failure);
    return folder.empty() ? std::string() : detail::joinPath(folder, kRecordsFile);
}

LogOutcome RecordBook::Append(const Record &record)
{
    std::string shown;
    std::string failure;
    const std::string folder = m_folder.empty() ? std::string() : detail::openFolder(m_folder, shown, failure);
    if (!folder.empty()) {
        const std::string line = Make(record).dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
        const int err = detail::appendLine(detail::joinPath(folder, kRecordsFile), line, "\n");
        if (err == 0)
            return LogOutcome{true, std::string()};
        failure = "write " + detail::joinPath(shown, kRecordsFile) + ":" + detail::reason(err);
    } else if (failure.empty()) {
        failure = "no records folder";
    }
    ErrorReporter reporter;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        reporter = m_reporter;
    }
    if (reporter)
        reporter("Records error:" + failure);
    return LogOutcome{false, failure};
}

void RecordBook::SetErrorReporter(ErrorReporter reporter)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reporter = std::move(reporter);
}

LogOutcome AppendRecord(RecordBook *book, const RecordBoard &board, const char *kind, bool pass, json details,
                        const TestLogFile *log, const LogOutcome &logged)
{
    if (book == nullptr)
        return LogOutcome{true, std::string()};
    Record record;
    record.board = board;
    record.kind = kind;
    record.pass = pass;
    record.details = std::move(details);
    if (log != nullptr && logged.kept)
        record.log = log->Path();
    return book->Append(record);
}

} // namespace station
