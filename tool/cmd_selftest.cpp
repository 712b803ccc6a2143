// qdx5120 selftest: the automatic loopback test of the production-test core,
// on one card or on every QDX5120, with the board's test log.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "station/bridge_diagnostics.h"
#include "station/card_open.h"
#include "station/identity.h"
#include "station/loopback.h"
#include "args.h"
#include "tool.h"

namespace tool {
namespace {

using nlohmann::json;

struct Args {
    uint32_t card = 0;
    int32_t rounds = station::kDefaultRounds;
    bool all = false;
    std::string logDir;
};

// "\rcard 0 [##########..........]  250/500" on a terminal, redrawn when the
// bar grows; nothing when standard error is not a terminal.
class ProgressBar {
public:
    explicit ProgressBar(uint32_t card) : card_(card), shown_(isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar()
    {
        if (shown_ && drawn_ >= 0)
            std::cerr << "\r\033[K" << std::flush;
    }
    void update(const station::LoopbackRun &run)
    {
        if (!shown_)
            return;
        const int32_t done = run.Rounds() - run.Remaining();
        const int width = 40;
        const int filled = int(int64_t(done) * width / run.Rounds());
        if (filled == drawn_ && done != run.Rounds())
            return;
        drawn_ = filled;
        std::cerr << "\rcard " << card_ << " [" << std::string(size_t(filled), '#')
                  << std::string(size_t(width - filled), '.') << "] " << done << '/' << run.Rounds() << std::flush;
    }

private:
    uint32_t card_;
    bool shown_;
    int drawn_ = -1;
};

// Tests one QDX5120 and says its verdict.  The exit code of this board: 0
// passed, 1 failed, 5 either but its line is not in its log or its record not
// in the records.  A library call that fails - before the rounds, or in one
// (a refused output write, an input read whose transfer failed) - is a fault
// of the station: Failure(kLibrary), or kRecordLost when its record is lost;
// the run's record has verdict "error", and in a round the board's log names
// the call instead of a verdict.
int testBoard(Context &ctx, const Args &args, uint32_t index, json &board)
{
    board["card"] = index;
    Card card(index);
    const station::RecordStamp started = station::StampNow();
    const std::string folder = logFolder(args.logDir);
    const std::unique_ptr<station::RecordBook> records = openRecords(ctx, folder);
    // A station fault before the rounds (an EEPROM that does not answer, a
    // card gone) ends the run too: its record goes before the failure is
    // told, the board named by what is known of it.
    station::TransferWatch watch;
    station::RecordBoard known{index, std::string(), std::string()};
    const auto ask = [&](const char *call, int ret) {
        const std::vector<std::string> lines = watch.NewLines();
        if (ret >= 0 && lines.empty())
            return;
        const std::string bridge = lines.empty() ? std::string() : lines.front();
        station::Record record;
        record.board = known;
        record.kind = "loopback";
        record.verdict = station::Verdict::Error;
        record.started = started;
        record.details["rounds"] = args.rounds;
        record.details["round"] = nullptr;
        record.details.update(station::ErrorDetails(call, ret < 0 ? std::optional<int>(ret) : std::nullopt, bridge));
        const station::LogOutcome recorded = station::AppendRecord(records.get(), record, nullptr, {});
        const std::string message = ret < 0 ? callFailed(call, ret) : std::string(call) + " failed: " + bridge;
        const std::optional<int> code = ret < 0 ? std::optional<int>(ret) : std::nullopt;
        if (recordExit(recorded, board, kLibrary) == kRecordLost)
            throw Failure(kRecordLost, message + "; not recorded: " + recorded.error, {}, code);
        throw Failure(kLibrary, message, {}, code);
    };
    const station::IdentityRead serial = station::ReadSerialNumber(card.handle());
    ask("QDX5120_ReadSerialNO", serial.ret);
    board["serial"] = station::IdentityText(serial.bytes);
    known.serial = serial.bytes;
    // The whole record names the log, so boards that the reader reads alike
    // (GBK text programmed elsewhere) keep their own logs.
    const station::IdentityRecord record = station::ReadSerialRecord(card.handle());
    ask("QDX5120_RomReadBytes", record.ret);
    const station::RecordBoard recorded = recordBoard(card, record.LogName());
    const std::unique_ptr<station::TestLogFile> log = openBoardLog(ctx, record.LogName(), folder);
    board["log"] = log != nullptr && !log->Path().empty() ? json(shownPath(log->Path())) : json(nullptr);

    station::LoopbackRun run(card.handle(), args.rounds, log.get());
    run.EndOnCallFailure();
    run.SetRecords(records.get(), recorded);
    {
        ProgressBar bar(index);
        station::RunLoopbackTest(run, [&bar](const station::LoopbackRun &r) { bar.update(r); });
    }
    if (const station::CallFailure *call = run.FailedCall()) {
        // Logged and recorded as the station fault it is, before it is told.
        const std::string message = call->ret == 0 ? call->call + " failed: " + call->bridge
                                                   : callFailed(call->call.c_str(), call->ret) +
                                                         (call->bridge.empty() ? std::string() : "\n" + call->bridge);
        const std::optional<int> code = call->ret < 0 ? std::optional<int>(call->ret) : std::nullopt;
        if (recordExit(run.Recorded(), board, kLibrary) == kRecordLost)
            throw Failure(kRecordLost, message + "; not recorded: " + run.Recorded().error, {}, code);
        throw Failure(kLibrary, message, {}, code);
    }

    const std::string who =
        "card " + std::to_string(index) +
        (board["serial"].get<std::string>().empty() ? std::string(" (no serial number)")
                                                    : " (" + board["serial"].get<std::string>() + ")");
    const station::LogOutcome &logged = run.Logged();
    if (!logged.kept)
        board["log_error"] = logged.error;
    const std::string where =
        logged.kept ? "logged in " + board["log"].get<std::string>() : "not logged: " + logged.error;
    if (run.Passed()) {
        board["verdict"] = "passed";
        board["rounds"] = run.Rounds();
        board["log_line"] = station::kPassText;
        ctx.say(who + ": passed " + std::to_string(run.Rounds()) + " rounds; " + station::kPassText + ", " + where);
        return recordExit(run.Recorded(), board, logged.kept ? kOk : kRecordLost);
    }
    const station::Round &failed = *run.Failure();
    board["verdict"] = "failed";
    board["log_line"] = failed.FailureText();
    board["pattern"] = wordJson(failed.output);
    board["input"] = wordJson(failed.input);
    board["remain"] = failed.remain;
    ctx.say(who + ": failed: " + failed.FailureText() + ", " + where);
    return recordExit(run.Recorded(), board, logged.kept ? kTestFailed : kRecordLost);
}

// The exit code that a run over several boards gives: the first of 5, 4, 3
// and 1 that any board met.
int rank(int code)
{
    switch (code) {
    case kRecordLost:
        return 4;
    case kLibrary:
        return 3;
    case kNoCard:
        return 2;
    case kTestFailed:
        return 1;
    default:
        return 0;
    }
}

int runSelftest(Context &ctx, const Args &args)
{
    ctx.doc["rounds"] = args.rounds;
    ctx.doc["boards"] = json::array();
    if (!args.all) {
        json board;
        int code = kOk;
        try {
            code = testBoard(ctx, args, args.card, board);
        } catch (const Failure &) {
            ctx.doc["boards"].push_back(board);
            throw;
        }
        ctx.doc["boards"].push_back(board);
        ctx.doc["passed"] = board["verdict"] == "passed";
        return code;
    }

    // Every QDX5120 in turn, each board's line out as soon as it is done.  A
    // lost record outranks a station problem (a card that does not open, a
    // failed library call), which outranks a board fault in the exit code;
    // each board's own verdict is in its line.
    const int count = QDX5120_GetCardCount();
    const int last = station::LastCardIndex(count);
    int code = kOk;
    int tested = 0;
    bool passed = true;
    for (int i = 0; i <= last; ++i) {
        json board = {{"card", i}};
        uint32_t deviceId = 0;
        const int info = QDX5120_GetDeviceInfo(uint32_t(i), &deviceId, nullptr);
        if ((info == QDX5120_OK && deviceId != QDX5120_DEVICE_ID) || (info != QDX5120_OK && i >= count)) {
            // Another model, or an empty slot before a board (the bridge has
            // said why).
            const std::string why =
                info == QDX5120_OK ? "not a QDX5120 (Device ID " + hex32(deviceId) + ")" : "does not open";
            board["verdict"] = "skipped";
            board["reason"] = why;
            ctx.say("card " + std::to_string(i) + ": skipped: " + why);
            ctx.doc["boards"].push_back(board);
            ctx.flush();
            continue;
        }
        ++tested;
        int boardCode = kOk;
        try {
            boardCode = testBoard(ctx, args, uint32_t(i), board);
        } catch (const Failure &failure) {
            board["verdict"] = "error";
            board["error"] = failure.what();
            if (failure.code())
                board["code"] = *failure.code();
            if (!failure.heldBy().empty())
                board["in_use_by"] = failure.heldBy();
            ctx.say("card " + std::to_string(i) + ": not tested: " + failure.what());
            if (ctx.json)
                std::cerr << "qdx5120: card " << i << ": " << failure.what() << '\n';
            boardCode = failure.exitCode();
        }
        ctx.doc["boards"].push_back(board);
        ctx.flush();
        passed = passed && board["verdict"] == "passed";
        if (rank(boardCode) > rank(code))
            code = boardCode;
    }
    if (tested == 0)
        throw Failure(kNoCard, "no QDX5120 to test (the library counts " + std::to_string(count) + " cards)",
                      count == 0 ? station::BridgeDiagnostics() : std::vector<std::string>());
    ctx.doc["passed"] = passed;
    return code;
}

} // namespace

void addSelftestCommand(CLI::App &app, Context &ctx, Commands &out)
{
    auto args = std::make_shared<Args>();
    CLI::App *sub = app.add_subcommand(
        "selftest", "the automatic loopback test (as the test program runs it), logged in the board's test log; "
                    "exit 1 when a board fails, 5 when its line is not in its log");
    addCardOption(*sub, args->card);
    addNumber(*sub, "--rounds", args->rounds, 1, INT32_MAX,
              "rounds of the test, 1..2147483647 (default " + std::to_string(station::kDefaultRounds) + ")")
        ->type_name("N");
    sub->add_flag("--all", args->all, "test every QDX5120 in turn, one verdict line per card")->excludes("--card");
    addLogDirOption(*sub, args->logDir);
    out.push_back({sub, [&ctx, args] { return runSelftest(ctx, *args); }});
}

} // namespace tool
