// Shared pieces of the qdx5120 tool: result codes, the output, opening a
// card, and the glue to the board logs and the records.
#include "tool.h"

#include "station/bridge_diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "station/card_open.h"
#include "station/folder.h"
#include "station/gbk.h"
#include "station/identity.h"
#include "station/records_filter.h"

namespace tool {

// Codes without a case of their own get the default text, so a code new to the library still
// yields a message. The strings are literals, so callers may keep the pointer.
const char *resultText(int ret)
{
    switch (ret) {
    case QDX5120_ERR_TIMEOUT:
        return "an EEPROM byte did not complete in time";
    case QDX5120_ERR_WRITE:
        return "the bridge refused a register write";
    case QDX5120_ERR_PARAM:
        return "bad handle or argument, or no card";
    default:
        return "unknown result code";
    }
}

std::string callFailed(const char *call, int ret)
{
    return std::string(call) + " failed: " + std::to_string(ret) + " (" + resultText(ret) + ")";
}

int check(const char *call, int ret)
{
    if (ret < 0)
        throw Failure(kLibrary, callFailed(call, ret), {}, ret);
    return ret;
}

// With --json the line is dropped, not stored: standard output must hold nothing but the document
// that main() prints.
void Context::say(const std::string &line) const
{
    if (!json)
        std::cout << line << '\n';
}

void Context::flush()
{
    // The stream goes first: what it holds must have reached stdio before fflush() hands stdio's
    // buffer to the descriptor.
    std::cout.flush();
    // fflush() tells of a failure now, ferror() and the stream state also of one met by an earlier
    // write. EIO stands in when errno is zero, because a zero outputError means that nothing was
    // lost.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

nlohmann::json wordJson(uint32_t word) { return word; }

std::string hex32(uint32_t value)
{
    // "0x", eight digits and the terminator take 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

// ---- Cards -----------------------------------------------------------------

Card::Card(uint32_t index) : index_(index), watch_(), handle_(nullptr)
{
    station::CardOpening opening = station::OpenCard(index);
    if (opening.handle == nullptr) {
        // The bridge has put its "in use" line on standard error already: the
        // tool's own line names the holder and leaves the rest to it, and
        // JSON keeps the bridge's line among the diagnostics.
        if (!opening.inUseLine.empty()) {
            opening.diagnostics.push_back(opening.inUseLine);
            opening.inUseLine.clear();
        }
        throw Failure(kNoCard, station::OpenProblemText(index, opening), opening.diagnostics, std::nullopt,
                      opening.holder);
    }
    handle_ = opening.handle;
}

Card::~Card() { QDX5120_CloseDevice(handle_); }

void Card::checkTransfers(const char *call)
{
    // Only the first line goes into the message; when several transfers failed, it names the
    // earliest line in the list.
    const std::vector<std::string> lines = watch_.NewLines();
    if (!lines.empty())
        throw Failure(kLibrary, std::string(call) + " failed: " + lines.front());
}

ShownIdentity readShownSerial(CardHandle card)
{
    const station::IdentityRead record = station::ReadSerialNumber(card);
    return {"QDX5120_ReadSerialNO", record.ret, station::IdentityText(record.bytes)};
}

ShownIdentity readShownName(CardHandle card)
{
    // Unlike the serial number, the name is not cut at the first byte outside ASCII, since GBK
    // characters are made of such bytes.
    const station::IdentityRecord record = station::ReadNameRecord(card);
    return {"QDX5120_RomReadBytes", record.ret, station::FromGbk(record.Text())};
}

// ---- Test logs ---------------------------------------------------------------

void addLogDirOption(CLI::App &sub, std::string &dir)
{
    sub.add_option("--log-dir", dir,
                   "folder of the boards' test logs and of records.jsonl (default: data beside the program)")
        ->type_name("DIR");
}

std::string logFolder(const std::string &option) { return station::DataFolder(option); }

std::unique_ptr<station::TestLogFile> openBoardLog(Context &ctx, const std::string &serial, const std::string &folder)
{
    std::unique_ptr<station::TestLogFile> log = station::OpenBoardLog(serial, {}, folder);
    reportLogErrors(ctx, log.get());
    return log;
}

void reportLogErrors(Context &ctx, station::TestLogFile *log)
{
    if (log == nullptr)
        return;
    // A failure met while the log was set up (its folder) waits for the
    // reporter.  Its path is shown as every other path the tool prints.
    log->SetErrorReporter([&ctx](const station::LogFailure &failure) {
        // The lines of several boards are written side by side.
        static std::mutex reporting;
        const std::lock_guard<std::mutex> lock(reporting);
        station::LogFailure shown = failure;
        shown.shown = shownPath(failure.path);
        const std::string line = shown.Line();
        std::cerr << "qdx5120: " << line << '\n';
        ctx.doc["log_errors"].push_back(line);
    });
}

// ---- Records -----------------------------------------------------------------

std::unique_ptr<station::RecordBook> openRecords(Context &ctx, const std::string &folder)
{
    // The callback refers to ctx, which must therefore outlive the returned book.
    return std::make_unique<station::RecordBook>("qdx5120", folder, [&ctx](const std::string &line) {
        std::cerr << "qdx5120: " << line << '\n';
        ctx.doc["record_errors"].push_back(line);
    });
}

station::RecordBoard recordBoard(Card &card, std::optional<std::string> serial)
{
    // What the card cannot tell stays empty: the command goes on, and its own
    // accesses meet the fault (a transfer that failed is still news to them).
    if (!serial)
        serial = station::ReadSerialRecord(card.handle()).LogName();
    return station::RecordBoard{card.index(), *serial, station::ReadNameRecord(card.handle()).Text()};
}

int recordExit(const station::LogOutcome &recorded, nlohmann::json &where, int code)
{
    // A lost record replaces any verdict, a failed test included; the verdict's own code then no
    // longer shows in the exit code.
    if (recorded.kept)
        return code;
    where["record_error"] = recorded.error;
    return kRecordLost;
}

std::string shownPath(const std::string &bytes) { return station::EscapePath(bytes); }

} // namespace tool
