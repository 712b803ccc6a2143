// qdx5120 di, do and walk: the 32 digital inputs and outputs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "station/walk.h"
#include "args.h"
#include "tool.h"

namespace tool {
namespace {

using nlohmann::json;

std::string word8(uint32_t value)
{
    // Eight digits and the terminating zero take 9 of the 12 bytes; 255 becomes 000000FF.
    char text[12];
    std::snprintf(text, sizeof text, "%08X", unsigned(value));
    return text;
}

struct DiArgs {
    uint32_t card = 0;
    // -1 means that no bit was asked for; the option takes only 0..31, so it cannot be typed.
    int bit = -1;
};

int runDi(Context &ctx, const DiArgs &args)
{
    Card card(args.card);
    ctx.doc["card"] = args.card;
    if (args.bit >= 0) {
        // The call's return value is itself the bit's state, which check passes through.
        const int state = check("QDX5120_DIBit", QDX5120_DIBit(card.handle(), uint32_t(args.bit)));
        card.checkTransfers("QDX5120_DIBit");
        ctx.doc["bit"] = args.bit;
        ctx.doc["state"] = state;
        ctx.say(std::to_string(state));
        return kOk;
    }
    uint32_t word = 0;
    check("QDX5120_DIAll", QDX5120_DIAll(card.handle(), &word));
    card.checkTransfers("QDX5120_DIAll");
    ctx.doc["inputs"] = wordJson(word);
    ctx.say(word8(word));
    return kOk;
}

struct DoArgs {
    uint32_t card = 0;
    // Holds the raw VALUE: a hex word, or with --bit the text of the state.
    std::string word;
    int bit = -1;
    // Filled from word by the parse callback; -1 with a bit given means read back only.
    int state = -1;
};

int runDo(Context &ctx, const DoArgs &args)
{
    Card card(args.card);
    ctx.doc["card"] = args.card;
    // A bit without a state matches neither branch, so "--bit 5" alone writes nothing and goes
    // straight to the read-back.
    if (args.bit >= 0 && args.state >= 0) {
        check("QDX5120_DOBit", QDX5120_DOBit(card.handle(), uint32_t(args.bit), args.state));
    } else if (args.bit < 0 && !args.word.empty()) {
        check("QDX5120_DOAll", QDX5120_DOAll(card.handle(), parseHexWord(args.word)));
    }
    // Read after a write too, so the reported outputs come from the library and not from the
    // arguments.
    uint32_t word = 0;
    check("QDX5120_GetLastDO", QDX5120_GetLastDO(card.handle(), &word));
    card.checkTransfers("QDX5120_GetLastDO");
    if (args.bit >= 0) {
        // With word 0x00000022 and bit 5, the shift leaves 1, so the state is 1. Parsing keeps the
        // bit within 0..31, which keeps the shift defined.
        const int state = int((word >> args.bit) & 1u);
        ctx.doc["bit"] = args.bit;
        ctx.doc["state"] = state;
        // A write prints no text; its result is only in the document.
        if (args.state < 0)
            ctx.say(std::to_string(state));
    } else if (args.word.empty()) {
        ctx.say(word8(word));
    }
    ctx.doc["outputs"] = wordJson(word);
    return kOk;
}

struct WalkArgs {
    uint32_t card = 0;
    std::string logDir;
};

// Walking one (the core's check), worded as text and JSON, and recorded.
int runWalk(Context &ctx, const WalkArgs &args)
{
    Card card(args.card);
    // Created before the walk so that NewLines can return what was reported during it.
    station::TransferWatch watch;
    const station::RecordBoard board = recordBoard(card);
    station::Walk walk = station::RunWalk(card.handle());
    // Inputs lost in a failed transfer read all ones: not a board fault.
    const std::vector<std::string> lines = watch.NewLines();
    // Transfer trouble without a failed call is entered as a failure with ret 0, which selects the
    // bridge's wording for the message below. A call that failed without bridge text borrows the
    // first line. This comes before RecordWalk, so the record holds the completed failure.
    if (walk.failedCall.call.empty() && !lines.empty())
        walk.failedCall = {"QDX5120_DIAll", 0, lines.front()};
    else if (walk.failedCall.bridge.empty() && !lines.empty())
        walk.failedCall.bridge = lines.front();
    const std::unique_ptr<station::RecordBook> records = openRecords(ctx, logFolder(args.logDir));
    const station::LogOutcome recorded = station::RecordWalk(records.get(), board, walk);
    if (const station::CallFailure &call = walk.failedCall; !call.call.empty()) {
        // A station fault, recorded as one before it is told.
        const std::string message =
            call.ret == 0 ? call.call + " failed: " + call.bridge : callFailed(call.call.c_str(), call.ret);
        // Only a negative ret is a library error code; the ret 0 entry made above carries none.
        const std::optional<int> code = call.ret < 0 ? std::optional<int>(call.ret) : std::nullopt;
        ctx.doc["card"] = args.card;
        // A lost record takes over the exit code, but the message still names the station fault
        // first.
        if (recordExit(recorded, ctx.doc, kLibrary) == kRecordLost)
            throw Failure(kRecordLost, message + "; not recorded: " + recorded.error, {}, code);
        throw Failure(kLibrary, message, {}, code);
    }

    const json faults = station::WalkFaultsJson(walk);
    for (const station::InputFault &f : walk.faults) {
        std::string text;
        switch (f.kind) {
        case station::InputFault::StuckLow:
            text = "stuck low (reads 0 whatever the outputs)";
            break;
        case station::InputFault::StuckHigh:
            text = "stuck high (reads 1 whatever the outputs)";
            break;
        case station::InputFault::Crossed: {
            std::string list;
            for (const int k : f.follows)
                list += (list.empty() ? "" : ", ") + std::to_string(k);
            // Input 5 following outputs 3 and 7 but not its own reads "crossed: follows outputs 3,
            // 7, not its own output 5".
            text = "crossed: follows output" + std::string(f.follows.size() > 1 ? "s " : " ") +
                   (list.empty() ? std::string("none") : list);
            if (!f.followsOwn)
                text += ", not its own output " + std::to_string(f.input);
            if (f.lowWithAllOff)
                text += ", reads 0 with all outputs off";
            break;
        }
        }
        ctx.say("input " + std::to_string(f.input) + ": " + text);
    }
    ctx.doc["card"] = args.card;
    // Set only when the walk ran to its end; a failed call has thrown before this, leaving no
    // verdict in the document.
    ctx.doc["passed"] = faults.empty();
    ctx.doc["faults"] = faults;
    if (faults.empty()) {
        ctx.say("walk: all 32 inputs follow their outputs");
        return recordExit(recorded, ctx.doc, kOk);
    }
    ctx.say("walk: " + std::to_string(faults.size()) + " of 32 inputs do not follow their outputs");
    return recordExit(recorded, ctx.doc, kTestFailed);
}

} // namespace

// The options write into the argument structs by reference during parsing, long after this
// function has returned. The shared pointers captured by the handlers keep those structs alive
// until then, and ctx must outlive the handlers as well.
void addIoCommands(CLI::App &app, Context &ctx, Commands &out)
{
    auto di = std::make_shared<DiArgs>();
    CLI::App *diCmd = app.add_subcommand("di", "read the input word, or one input bit");
    addCardOption(*diCmd, di->card);
    addNumber(*diCmd, "BIT", di->bit, 0, 31, "input bit 0..31 (without it: the whole word, in hex)")->type_name("");
    out.push_back({diCmd, [&ctx, di] { return runDi(ctx, *di); }});

    auto dout = std::make_shared<DoArgs>();
    CLI::App *doCmd =
        app.add_subcommand("do", "read back or set the output word (hex), or one output bit with --bit N 0|1");
    addCardOption(*doCmd, dout->card);
    doCmd
        ->add_option("VALUE", dout->word,
                     "the output word in hex, 1..8 digits with or without 0x (e.g. 55555555, 0xFF); "
                     "with --bit: the state 0 or 1; without: read back")
        ->type_name("WORD|0|1");
    addNumber(*doCmd, "--bit", dout->bit, 0, 31, "one output bit 0..31")->type_name("N");
    doCmd->callback([dout] {
        // The positional means a word, or with --bit a state; both checked here,
        // while parsing, so a bad one never reaches the card.
        if (dout->bit >= 0) {
            const std::optional<uint64_t> state = readNumber(dout->word);
            if (state && *state <= 1)
                dout->state = int(*state);
            else if (!dout->word.empty())
                throw CLI::ValidationError("VALUE", "with --bit the state is 0 or 1, not '" + dout->word + "'");
        } else if (!dout->word.empty()) {
            // HexWord gets a copy, so dout->word stays as typed; runDo parses it again with
            // parseHexWord.
            std::string word = dout->word;
            const std::string problem = HexWord(word);
            if (!problem.empty())
                throw CLI::ValidationError("WORD", problem);
        }
    });
    out.push_back({doCmd, [&ctx, dout] { return runDo(ctx, *dout); }});

    auto walkArgs = std::make_shared<WalkArgs>();
    CLI::App *walk = app.add_subcommand(
        "walk", "walking-one check of the 32 outputs against the loopback fixture, recorded in records.jsonl; "
                "exit 1 on any fault");
    addCardOption(*walk, walkArgs->card);
    addLogDirOption(*walk, walkArgs->logDir);
    out.push_back({walk, [&ctx, walkArgs] { return runWalk(ctx, *walkArgs); }});
}

} // namespace tool
