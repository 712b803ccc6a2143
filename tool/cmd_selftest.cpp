// qdx5120 selftest: the automatic loopback test of the production-test core,
// on one card or on every QDX5120, with the board's test log.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "station/diagnostics.h"
#include "station/identity.h"
#include "station/loopback.h"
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

// Tests one QDX5120 and says its verdict; the exit code of this board.
int testBoard(Context &ctx, const Args &args, uint32_t index, json &board)
{
    board["card"] = index;
    Card card(index);
    const station::IdentityRead serial = station::ReadSerialNumber(card.handle());
    if (serial.ret != 0)
        check("QDX5120_ReadSerialNO", serial.ret);
    board["serial"] = identityText(serial.bytes);
    const std::unique_ptr<station::TestLogFile> log = openBoardLog(ctx, serial.bytes, logFolder(args.logDir));
    board["log"] = log != nullptr && !log->m_strPath.empty() ? json(shownPath(log->m_strPath)) : json(nullptr);

    station::LoopbackRun run(card.handle(), args.rounds, log.get());
    {
        ProgressBar bar(index);
        station::RunLoopbackTest(run, [&bar](const station::LoopbackRun &r) { bar.update(r); });
    }
    const std::string who = "card " + std::to_string(index) +
                            (board["serial"].get<std::string>().empty() ? std::string(" (no serial number)")
                                                                        : " (" + board["serial"].get<std::string>() + ")");
    const std::string where =
        board["log"].is_null() ? std::string("not logged") : "logged in " + board["log"].get<std::string>();
    if (run.Passed()) {
        board["verdict"] = "passed";
        board["rounds"] = run.Rounds();
        board["log_line"] = station::kPassText;
        ctx.say(who + ": passed " + std::to_string(run.Rounds()) + " rounds; " + station::kPassText + ", " + where);
        return kOk;
    }
    const station::Round &failed = *run.Failure();
    board["verdict"] = "failed";
    board["log_line"] = failed.FailureText();
    board["pattern"] = wordJson(failed.output);
    board["input"] = wordJson(failed.input);
    board["remain"] = failed.remain;
    ctx.say(who + ": failed: " + failed.FailureText() + ", " + where);
    if (failed.writeResult != 0) {
        // The program shows this in its caption; the round went on all the same.
        board["write_result"] = failed.writeResult;
        ctx.say("  the output write of that round was refused: QDX5120_DOAll:" + std::to_string(failed.writeResult));
    }
    return kTestFailed;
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
        ctx.doc["passed"] = code == kOk;
        return code;
    }

    // Every QDX5120 in turn.  A station problem (a card that does not open, a
    // failed library call) outranks a board fault in the exit code; each
    // board's own verdict is in its line.
    const int count = QDX5120_GetCardCount();
    int code = kOk;
    int tested = 0;
    for (int i = 0; i < count; ++i) {
        json board = {{"card", i}};
        uint32_t deviceId = 0;
        if (QDX5120_GetDeviceInfo(uint32_t(i), &deviceId, nullptr) == QDX5120_OK && deviceId != QDX5120_DEVICE_ID) {
            const std::string why = "not a QDX5120 (Device ID " + hex32(deviceId) + ")";
            board["verdict"] = "skipped";
            board["reason"] = why;
            ctx.say("card " + std::to_string(i) + ": skipped: " + why);
            ctx.doc["boards"].push_back(board);
            continue;
        }
        ++tested;
        int boardCode = kOk;
        try {
            boardCode = testBoard(ctx, args, uint32_t(i), board);
        } catch (const Failure &failure) {
            board["verdict"] = "error";
            board["error"] = failure.what();
            ctx.say("card " + std::to_string(i) + ": not tested: " + failure.what());
            if (ctx.json)
                std::cerr << "qdx5120: card " << i << ": " << failure.what() << '\n';
            boardCode = failure.exitCode();
        }
        ctx.doc["boards"].push_back(board);
        if (boardCode == kTestFailed && code == kOk)
            code = kTestFailed;
        else if (boardCode != kOk && boardCode != kTestFailed && code != kLibrary)
            code = boardCode;
    }
    if (tested == 0)
        throw Failure(kNoCard, "no QDX5120 to test (the library counts " + std::to_string(count) + " cards)",
                      count == 0 ? station::BridgeDiagnostics() : std::vector<std::string>());
    ctx.doc["passed"] = code == kOk;
    return code;
}

} // namespace

void addSelftestCommand(CLI::App &app, Context &ctx, Commands &out)
{
    auto args = std::make_shared<Args>();
    CLI::App *sub = app.add_subcommand(
        "selftest", "the automatic loopback test (as the test program runs it), logged in the board's test log; "
                    "exit 1 when a board fails");
    addCardOption(*sub, args->card);
    addNumber(*sub, "--rounds", args->rounds, 1, INT32_MAX,
              "rounds of the test, 1..2147483647 (default " + std::to_string(station::kDefaultRounds) + ")")
        ->type_name("N");
    sub->add_flag("--all", args->all, "test every QDX5120 in turn, one verdict line per card")->excludes("--card");
    addLogDirOption(*sub, args->logDir);
    out.push_back({sub, [&ctx, args] { return runSelftest(ctx, *args); }});
}

} // namespace tool
