// A refused command line in the tool's own words, and a failed command's
// outcome in the JSON document.
#include "usage.h"

#include <cctype>
#include <functional>
#include <iostream>
#include <optional>

#include "args.h"

namespace tool {

bool jsonAsked(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
    }
    return false;
}

namespace {

// The command the command line chose: the deepest one parsed ("start" of
// "counter start"), or the tool itself.
const CLI::App &chosenCommand(const CLI::App &app)
{
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return *at;
}

// "counter start"; empty for the tool itself.
std::string commandPath(const CLI::App &command)
{
    std::string path;
    for (const CLI::App *at = &command; at->get_parent() != nullptr; at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// The card a command names with -c, or without it the default 0 when
// `orDefault`.  None for a command without -c, with --all or --cards, or with a -c that
// is not a card index.
std::optional<uint32_t> cardOf(const CLI::App &command, bool orDefault)
{
    const CLI::Option *card = command.get_option_no_throw("--card");
    const CLI::Option *all = command.get_option_no_throw("--all");
    const CLI::Option *cards = command.get_option_no_throw("--cards");
    if (card == nullptr || (all != nullptr && all->count() > 0) || (cards != nullptr && cards->count() > 0))
        return std::nullopt;
    if (card->count() == 0)
        return orDefault ? std::optional<uint32_t>(0) : std::nullopt;
    const std::optional<uint64_t> value = readNumber(card->results().back());
    if (!value || *value >= QDX5120_MAX_CARDS)
        return std::nullopt;
    return uint32_t(*value);
}

// "start, read or stop"
std::string alternatives(const CLI::App &command)
{
    const std::vector<const CLI::App *> subs = command.get_subcommands(std::function<bool(const CLI::App *)>());
    std::string text;
    for (size_t i = 0; i < subs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == subs.size() ? " or " : ", ") + subs[i]->get_name();
    return text;
}

bool isCardOption(const std::string &arg)
{
    return arg == "-c" || arg == "--card" || arg.rfind("--card=", 0) == 0 ||
           (arg.size() > 2 && arg.rfind("-c", 0) == 0 && std::isdigit(static_cast<unsigned char>(arg[2])));
}

// An argument the command does not take, said in the tool's words.
std::string unexpected(const CLI::App &app, const CLI::App &command, const std::string &arg)
{
    const std::string name = commandPath(command);
    if (&command == &app) {
        if (arg.empty() || arg[0] != '-')
            return "unknown command '" + arg + "'";
        return "unknown option " + arg + " (the options of a command go after it)";
    }
    if (isCardOption(arg) && command.get_option_no_throw("--card") != nullptr)
        return "-c goes after the command: qdx5120 " + name + " -c INDEX";
    if (arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1])))
        return "'" + arg + "' is not accepted: numbers are never negative";
    if (arg[0] == '-')
        return name + " has no option " + arg;
    return name + " takes no further argument '" + arg + "'";
}

// The message of a command line that did not parse.
std::string usageMessage(const CLI::App &app, const CLI::ParseError &error)
{
    const CLI::App &command = chosenCommand(app);
    const std::string what = error.what();
    const bool extras = dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr;
    const bool required = dynamic_cast<const CLI::RequiredError *>(&error) != nullptr;
    const bool mismatch = dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr;
    // Arguments the command did not take: a -c before the command among
    // them first, since it explains the others.
    const std::vector<std::string> rest = app.remaining(true);
    if (extras || (&command == &app && !rest.empty())) {
        if (rest.empty())
            return what;
        for (const std::string &arg : rest)
            if (isCardOption(arg) && &command != &app)
                return unexpected(app, command, arg);
        return unexpected(app, command, rest.front());
    }
    if (required && command.get_subcommands().empty() && command.get_require_subcommand_min() > 0) {
        if (&command == &app)
            return "a command is needed";
        return commandPath(command) + " needs " + alternatives(command);
    }
    if (required && what.size() > 12 && what.compare(what.size() - 12, 12, " is required") == 0)
        return commandPath(command) + " needs " + what.substr(0, what.size() - 12);
    if (mismatch && what.find(" missing") != std::string::npos)
        return what.substr(0, what.find(':')) + " needs a value";
    if (mismatch && what.find("At Most") != std::string::npos)
        return what.substr(0, what.find(':')) + " is given more than once";
    return what;
}

} // namespace

int refuseUsage(Context &ctx, const CLI::App &app, const CLI::ParseError &error)
{
    const CLI::App &command = chosenCommand(app);
    const std::string message = usageMessage(app, error);
    const std::string help = "qdx5120 " + commandPath(command) + (&command == &app ? "" : " ") + "--help";
    std::cerr << "qdx5120: " << message << "\n"
              << "Try '" << help << "' for more information.\n";
    ctx.doc["error"] = message;
    if (const std::optional<uint32_t> card = cardOf(command, false))
        ctx.doc["card"] = *card;
    return kUsage;
}

void noteFailure(Context &ctx, const CLI::App &command, const Failure &failure)
{
    ctx.doc["error"] = failure.what();
    if (failure.code())
        ctx.doc["code"] = *failure.code();
    if (!failure.diagnostics().empty())
        ctx.doc["diagnostics"] = failure.diagnostics();
    if (const std::optional<uint32_t> card = cardOf(command, true))
        ctx.doc["card"] = *card;
}

} // namespace tool
