// qdx5120 selftest: the automatic loopback test of the production-test core,
// on one card, or on several (--cards, or every QDX5120 with --all) side by
// side, with each board's test log and record.

#include <algorithm>
#include <iostream>
#include <memory>

#include "station/bridge_diagnostics.h"
#include "station/card_open.h"
#include "station/identity.h"
#include "station/loopback.h"
#include "args.h"
#include "system.h"
#include "tool.h"

namespace tool {
namespace {

using nlohmann::json;

struct Args {
    uint32_t card = 0;
    int32_t rounds = station::kDefaultRounds;
    bool all = false;
    std::string cardList;        // --cards as given
    std::vector<uint32_t> cards; // its cards, ascending, each once
    std::string logDir;
};

// "1-3,5" for the indexes 1, 2, 3 and 5 (ascending).
std::string indexRanges(const std::vector<uint32_t> &indexes)
{
    std::string text;
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1)
            ++j;
        text += (text.empty() ? "" : ",") + std::to_string(indexes[i]);
        if (j > i)
            text += (j == i + 1 ? "," : "-") + std::to_string(indexes[j]);
        i = j + 1;
    }
    return text;
}

// The boards still in their rounds on a terminal, redrawn when the bar grows
// or a board drops out: "\rcard 0 [##########..........]  250/500" for one,
// "\rcards 0-3,5 [###...] 250/500" for several (the boards run their rounds
// side by side, so they are all at the same round); nothing when standard
// error is not a terminal.  Cleared before a verdict line goes out.
class ProgressBar {
public:
    ProgressBar() : shown_(os::progressOnConsole()) {}
    ~ProgressBar() { clear(); }
    void update(const std::vector<uint32_t> &cards, int32_t done, int32_t rounds)
    {
        if (!shown_ || cards.empty())
            return;
        const int width = 40;
        const int filled = int(int64_t(done) * width / rounds);
        std::string label = cards.size() == 1 ? "card " + std::to_string(cards.front()) : "cards " + indexRanges(cards);
        if (label.size() > 36)
            label = std::to_string(cards.size()) + " cards";
        if (filled == drawn_ && label == label_ && done != rounds)
            return;
        drawn_ = filled;
        label_ = label;
        std::cerr << '\r' << label << " [" << std::string(size_t(filled), '#')
                  << std::string(size_t(width - filled), '.') << "] " << done << '/' << rounds << "\033[K"
                  << std::flush;
    }
    void clear()
    {
        if (shown_ && drawn_ >= 0)
            std::cerr << "\r\033[K" << std::flush;
        drawn_ = -1;
    }

private:
    bool shown_;
    int drawn_ = -1;
    std::string label_;
};

// A board being tested: its card, log and run, from its first library call
// to its verdict.
struct Board {
    uint32_t index = 0;
    json doc; // its entry in "boards"
    std::unique_ptr<Card> card;
    std::unique_ptr<station::TestLogFile> log;
    std::unique_ptr<station::LoopbackRun> run;
};

// Opens the board's card, reads its identity and sets up its run, which
// logs into the board's log and appends to `records`; its failed calls are
// told by `watch`, which the runs of several boards share.  A station fault
// before the rounds (an EEPROM that does not answer, a card gone) ends the
// board's test: its record goes before the failure is thrown, the board named
// by what is known of it.
void prepareBoard(Context &ctx, const Args &args, const std::string &folder, station::RecordBook *records,
                  station::TransferWatch &watch, Board &b)
{
    json &board = b.doc;
    board["card"] = b.index;
    b.card = std::make_unique<Card>(b.index);
    Card &card = *b.card;
    const station::RecordStamp started = station::StampNow();
    station::TransferWatch setup;
    station::RecordBoard known{b.index, std::string(), std::string()};
    const auto ask = [&](const char *call, int ret) {
        const std::vector<std::string> lines = setup.NewLines();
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
        const station::LogOutcome recorded = station::AppendRecord(records, record, nullptr, {});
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
    b.log = openBoardLog(ctx, record.LogName(), folder);
    board["log"] = b.log != nullptr && !b.log->Path().empty() ? json(shownPath(b.log->Path())) : json(nullptr);

    b.run = std::make_unique<station::LoopbackRun>(card.handle(), args.rounds, b.log.get(), station::Settle());
    b.run->EndOnCallFailure(watch);
    b.run->SetRecords(records, recorded);
}

// Says the verdict of a board whose run has ended (logged and recorded).
// The exit code of this board: 0 passed, 1 failed, 5 either but its line is
// not in its log or its record not in the records.  A library call that
// failed in a round (a refused output write, an input read whose transfer
// failed) is a fault of the station: Failure(kLibrary), or kRecordLost when
// its record is lost; the run's record has verdict "error", and the board's
// log names the call instead of a verdict.
int tellBoard(Context &ctx, Board &b)
{
    json &board = b.doc;
    const station::LoopbackRun &run = *b.run;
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
        "card " + std::to_string(b.index) +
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

// Runs the rounds of the boards side by side, their failed calls told by
// `watch` (which their runs share), each board's verdict told by `tell` as
// soon as its run has ended (in the order of `boards` within a round).
void runBoards(std::vector<Board *> &boards, int32_t rounds, station::TransferWatch &watch, ProgressBar &bar,
               const std::function<void(Board &)> &tell)
{
    std::vector<station::LoopbackRun *> runs;
    for (Board *b : boards)
        runs.push_back(b->run.get());
    // The runs' shared watch takes over from here: what came before (the
    // boards' setup, a card in use that was not taken) is no news to it.
    watch.NewLines();
    std::vector<uint32_t> going;
    for (Board *b : boards)
        going.push_back(b->index);
    int32_t done = 0;
    bar.update(going, done, rounds);
    station::RunLoopbackTests(runs, station::SettleOneMs, [&](const std::vector<size_t> &ended) {
        ++done;
        bar.update(going, done, rounds); // the last round drawn too
        if (!ended.empty()) {
            bar.clear();
            for (size_t i : ended) {
                tell(*boards[i]);
                going.erase(std::find(going.begin(), going.end(), boards[i]->index));
            }
            watch.NewLines(); // closing the ended boards' cards is no other board's news
            bar.update(going, done, rounds);
        }
    });
    bar.clear();
}

int runSelftest(Context &ctx, const Args &args)
{
    ctx.doc["rounds"] = args.rounds;
    ctx.doc["boards"] = json::array();
    const std::string folder = logFolder(args.logDir);
    const std::unique_ptr<station::RecordBook> records = openRecords(ctx, folder);
    station::TransferWatch watch;
    ProgressBar bar;
    if (!args.all && args.cards.empty()) {
        Board b;
        b.index = args.card;
        int code = kOk;
        try {
            prepareBoard(ctx, args, folder, records.get(), watch, b);
            std::vector<Board *> boards{&b};
            runBoards(boards, args.rounds, watch, bar, [&](Board &board) { code = tellBoard(ctx, board); });
        } catch (const Failure &) {
            ctx.doc["boards"].push_back(b.doc);
            throw;
        }
        ctx.doc["boards"].push_back(b.doc);
        ctx.doc["passed"] = b.doc["verdict"] == "passed";
        return code;
    }

    // Several boards side by side, each board's line out as soon as it is
    // done; "boards" keeps the order of the cards.  A lost record outranks a
    // station problem (a card that does not open, a failed library call),
    // which outranks a board fault in the exit code; each board's own verdict
    // is in its line.
    std::vector<uint32_t> indexes = args.cards;
    int count = 0;
    if (args.all) {
        count = QDX5120_GetCardCount();
        for (int i = 0; i <= station::LastCardIndex(count); ++i)
            indexes.push_back(uint32_t(i));
    }
    std::vector<Board> all(indexes.size());
    std::vector<Board *> testing;
    int code = kOk;
    int tested = 0;
    const auto notTested = [&](Board &b, const Failure &failure) {
        json &board = b.doc;
        board["verdict"] = "error";
        board["error"] = failure.what();
        if (failure.code())
            board["code"] = *failure.code();
        if (!failure.heldBy().empty())
            board["in_use_by"] = failure.heldBy();
        ctx.say("card " + std::to_string(b.index) + ": not tested: " + failure.what());
        if (ctx.json)
            std::cerr << "qdx5120: card " << b.index << ": " << failure.what() << '\n';
        if (rank(failure.exitCode()) > rank(code))
            code = failure.exitCode();
        b.run.reset();
        b.log.reset();
        b.card.reset(); // a board that stops leaves its card to others
    };
    for (size_t n = 0; n < indexes.size(); ++n) {
        Board &b = all[n];
        b.index = indexes[n];
        b.doc = {{"card", b.index}};
        if (args.all) {
            uint32_t deviceId = 0;
            const int info = QDX5120_GetDeviceInfo(b.index, &deviceId, nullptr);
            if ((info == QDX5120_OK && deviceId != QDX5120_DEVICE_ID) ||
                (info != QDX5120_OK && int(b.index) >= count)) {
                // Another model, or an empty slot before a board (the bridge
                // has said why).
                const std::string why =
                    info == QDX5120_OK ? "not a QDX5120 (Device ID " + hex32(deviceId) + ")" : "does not open";
                b.doc["verdict"] = "skipped";
                b.doc["reason"] = why;
                ctx.say("card " + std::to_string(b.index) + ": skipped: " + why);
                ctx.flush();
                continue;
            }
        }
        ++tested;
        try {
            prepareBoard(ctx, args, folder, records.get(), watch, b);
            testing.push_back(&b);
        } catch (const Failure &failure) {
            notTested(b, failure);
            ctx.flush();
        }
    }
    runBoards(testing, args.rounds, watch, bar, [&](Board &b) {
        int boardCode = kOk;
        try {
            boardCode = tellBoard(ctx, b);
            b.card.reset();
        } catch (const Failure &failure) {
            notTested(b, failure);
            boardCode = failure.exitCode();
        }
        ctx.flush();
        if (rank(boardCode) > rank(code))
            code = boardCode;
    });
    if (tested == 0)
        throw Failure(kNoCard, "no QDX5120 to test (the library counts " + std::to_string(count) + " cards)",
                      count == 0 ? station::BridgeDiagnostics() : std::vector<std::string>());
    bool passed = true;
    for (const Board &b : all) {
        ctx.doc["boards"].push_back(b.doc);
        passed = passed && b.doc["verdict"] == "passed";
    }
    ctx.doc["passed"] = passed;
    return code;
}

// --cards: indexes and ranges of indexes, comma-separated ("0,2,5-7"); each
// number as every numeric option takes it (numberIn), each card once.
std::vector<uint32_t> readCardList(const std::string &text, std::string &error)
{
    const CLI::Validator index = numberIn(0, QDX5120_MAX_CARDS - 1);
    std::vector<uint32_t> cards;
    const auto number = [&](std::string item, uint32_t &value) {
        const std::string why = index(item);
        if (!why.empty()) {
            error = why;
            return false;
        }
        value = uint32_t(std::stoul(item));
        return true;
    };
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = item.find('-');
        uint32_t first = 0;
        uint32_t last = 0;
        if (!number(item.substr(0, dash), first))
            return {};
        if (dash == std::string::npos)
            last = first;
        else if (!number(item.substr(dash + 1), last))
            return {};
        if (last < first) {
            error = "'" + item + "' is not a range: " + std::to_string(last) + " is below " + std::to_string(first);
            return {};
        }
        for (uint32_t i = first; i <= last; ++i)
            cards.push_back(i);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    std::sort(cards.begin(), cards.end());
    for (size_t i = 1; i < cards.size(); ++i)
        if (cards[i] == cards[i - 1]) {
            error = "card " + std::to_string(cards[i]) + " is named twice";
            return {};
        }
    return cards;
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
    CLI::Option *all = sub->add_flag(
        "--all", args->all, "test every QDX5120, the boards side by side, one verdict line per card as it ends");
    all->excludes("--card");
    sub->add_option("--cards", args->cardList, "the cards to test side by side, e.g. 0,2,5-7 (0..49, each once)")
        ->type_name("LIST")
        ->excludes("--card")
        ->excludes(all)
        ->transform(CLI::Validator(
            [args](std::string &text) {
                std::string error;
                args->cards = readCardList(text, error);
                return error;
            },
            "", "CardList"));
    addLogDirOption(*sub, args->logDir);
    out.push_back({sub, [&ctx, args] { return runSelftest(ctx, *args); }});
}

} // namespace tool
