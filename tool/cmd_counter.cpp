// qdx5120 counter start|read|stop: the sixteen 16-bit counters.
#include <memory>

#include "args.h"
#include "tool.h"

namespace tool {
namespace {

using nlohmann::json;

// Registers the counter command with its three subcommands and runs them against one card. Parsing
// fills an argument struct per subcommand, and the entry added to the command list later hands
// that struct to its run function. The run functions open the card, make the library calls and
// only then fill the result document. Counter and pair numbers index fixed arrays without a
// further check, so they depend on the ranges set on the options.
constexpr int kCounters = 16;

struct StartArgs {
    uint32_t card = 0;
    std::vector<int> counters;
    std::string source = "int";
    uint32_t terminal = 65535;
    bool output = false;
    std::vector<int> links;
    // The option accepts 0..255, so -1 cannot be typed and marks an absent --filter.
    int filter = -1; // -1: left as it is
};

// The counters named, or all sixteen when none was.
std::vector<int> chosen(const std::vector<int> &counters)
{
    if (!counters.empty())
        return counters;
    std::vector<int> all;
    for (int i = 0; i < kCounters; ++i)
        all.push_back(i);
    return all;
}

// Sets the whole counter block from the arguments. The arrays start at zero and all sixteen
// entries are handed over, so with --counter 2,5 entries 2 and 5 are enabled and the other
// fourteen go out as 0.
int runStart(Context &ctx, const StartArgs &args)
{
    int32_t enable[kCounters] = {};
    int32_t source[kCounters] = {};
    int32_t terminal[kCounters] = {};
    int32_t outEnable[kCounters] = {};
    for (int i : chosen(args.counters)) {
        enable[i] = 1;
        source[i] = args.source == "ext";
        terminal[i] = int32_t(args.terminal);
        outEnable[i] = args.output;
    }
    // One entry per pair, not per counter. Unlike the filter, this array is written on each start,
    // so a pair not named in --link is set to 0 even if an earlier start had cascaded it.
    int32_t link[kCounters / 2] = {};
    for (int k : args.links)
        link[k] = 1;

    Card card(args.card);
    // Filter and cascading first, so the counters start as they are meant to count.
    if (args.filter >= 0)
        check("QDX5120_CTSetFilterInx", QDX5120_CTSetFilterInx(card.handle(), args.filter));
    check("QDX5120_CTSetLinkAll", QDX5120_CTSetLinkAll(card.handle(), link));
    check("QDX5120_CTSetAll", QDX5120_CTSetAll(card.handle(), enable, source, terminal, outEnable));

    json started = json::array();
    for (int i : chosen(args.counters))
        started.push_back(i);
    ctx.doc["card"] = args.card;
    ctx.doc["started"] = started;
    ctx.doc["source"] = args.source;
    ctx.doc["terminal"] = args.terminal;
    ctx.doc["output"] = args.output;
    ctx.doc["links"] = args.links;
    ctx.doc["filter"] = args.filter >= 0 ? json(args.filter) : json(nullptr);
    return kOk;
}

struct ReadArgs {
    uint32_t card = 0;
    std::vector<int> counters;
    bool latch = false;
};

// Collects the counts and their text lines first and prints them after the unlock and the transfer
// check, so a failed counter read does not print part of a list.
int runRead(Context &ctx, const ReadArgs &args)
{
    Card card(args.card);
    if (args.latch)
        check("QDX5120_CTLockAll", QDX5120_CTLockAll(card.handle()));
    json values = json::array();
    std::vector<std::string> lines;
    for (int i : chosen(args.counters)) {
        uint32_t value = 0;
        // The result is kept instead of going straight to check, so that a failure can release the
        // latch before it is reported. The unlock's own result is ignored there, which leaves the
        // read's error as the one told.
        const int ret = QDX5120_CTRead(card.handle(), uint32_t(i), &value);
        if (ret < 0) {
            if (args.latch)
                QDX5120_CTUnlockAll(card.handle());
            check("QDX5120_CTRead", ret);
        }
        values.push_back({{"counter", i}, {"value", value}});
        // A bare number is printed only when exactly one counter was named. With none named the
        // list is empty, all sixteen are read, and each line carries its counter's number.
        lines.push_back(args.counters.size() == 1 ? std::to_string(value)
                                                  : "counter " + std::to_string(i) + ": " + std::to_string(value));
    }
    if (args.latch)
        check("QDX5120_CTUnlockAll", QDX5120_CTUnlockAll(card.handle()));
    card.checkTransfers("QDX5120_CTRead");
    for (const std::string &line : lines)
        ctx.say(line);
    ctx.doc["card"] = args.card;
    ctx.doc["latched"] = args.latch;
    ctx.doc["counters"] = values;
    return kOk;
}

int runStop(Context &ctx, uint32_t index)
{
    Card card(index);
    check("QDX5120_CTStopAll", QDX5120_CTStopAll(card.handle(), 0));
    ctx.doc["card"] = index;
    ctx.doc["stopped"] = true;
    return kOk;
}

} // namespace

// Only registers: no card is opened here. The stored functions hold ctx by reference, so it must
// outlive the command list.
void addCounterCommand(CLI::App &app, Context &ctx, Commands &out)
{
    CLI::App *counter = app.add_subcommand("counter", "set up, read or stop the sixteen counters");
    counter->require_subcommand(1);

    // Shared ownership, because the parser writes through references into this struct after the
    // function has returned; the lambdas below hold copies of the pointer and keep it alive.
    auto start = std::make_shared<StartArgs>();
    CLI::App *startCmd = counter->add_subcommand(
        "start", "set up and start counters; counters not named are stopped (the block is set as a whole)");
    addCardOption(*startCmd, start->card);
    addNumber(*startCmd, "--counter", start->counters, 0, kCounters - 1,
              "counter 0..15, repeatable or comma-separated (default: all)")
        ->delimiter(',')
        ->type_name("N");
    startCmd
        ->add_option("--source", start->source,
                     "what they count: int (1 kHz clock, the default) or ext (external input)")
        ->check(CLI::Validator(
            [](const std::string &text) -> std::string {
                return text == "int" || text == "ext" ? "" : "'" + text + "' is neither int nor ext";
            },
            "", "Source"))
        ->type_name("int|ext");
    addNumber(*startCmd, "--terminal", start->terminal, 0, 65535,
              "terminal value 0..65535 (default 65535): count 0..T, then wrap")
        ->type_name("T");
    startCmd->add_flag("--output", start->output, "toggle the counters' outputs at every wrap");
    addNumber(*startCmd, "--link", start->links, 0, kCounters / 2 - 1,
              "cascade pair K, 0..7: counter 2K+1 counts the wraps of 2K; repeatable or comma-separated")
        ->delimiter(',')
        ->type_name("K");
    addNumber(*startCmd, "--filter", start->filter, 0, 255, "filter coefficient 0..255 (default: left as it is)")
        ->type_name("F");
    // This rule spans two options, so it is checked once the subcommand's options are read, not by
    // a validator on one of them. Pair 2 needs counters 4 and 5: --link 2 --counter 4 is refused,
    // while --link 2 alone passes because no --counter means all sixteen.
    startCmd->callback([start] {
        const std::vector<int> on = chosen(start->counters);
        auto has = [&on](int i) { return std::find(on.begin(), on.end(), i) != on.end(); };
        for (int k : start->links)
            if (!has(2 * k) || !has(2 * k + 1))
                throw CLI::ValidationError("--link", "pair " + std::to_string(k) + " needs counters " +
                                                         std::to_string(2 * k) + " and " + std::to_string(2 * k + 1) +
                                                         " started too");
    });
    out.push_back({startCmd, [&ctx, start] { return runStart(ctx, *start); }});

    auto read = std::make_shared<ReadArgs>();
    CLI::App *readCmd = counter->add_subcommand("read", "read one counter, several or all");
    addCardOption(*readCmd, read->card);
    addNumber(*readCmd, "--counter", read->counters, 0, kCounters - 1,
              "counter 0..15, repeatable or comma-separated (default: all)")
        ->delimiter(',')
        ->type_name("N");
    readCmd->add_flag("--latch", read->latch, "latch all counts first, so they are read at one instant");
    out.push_back({readCmd, [&ctx, read] { return runRead(ctx, *read); }});

    // A single number needs no struct, but it lives on the heap for the same reason as the structs
    // above: the option refers to it after this function ends.
    auto stopCard = std::make_shared<uint32_t>(0);
    CLI::App *stopCmd = counter->add_subcommand("stop", "stop all counters (their counts stay readable)");
    addCardOption(*stopCmd, *stopCard);
    out.push_back({stopCmd, [&ctx, stopCard] { return runStop(ctx, *stopCard); }});
}

} // namespace tool
