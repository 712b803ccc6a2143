// qdx5120: the command-line tool for scripted test stations.  Each
// subcommand does one job on one card (-c/--card) through the public card
// library; main() parses the command line, runs the chosen subcommand and
// turns its outcome into the exit code.
#include <array>
#include <cstring>
#include <iostream>
#include <memory>

#include "system.h"
#include "tool.h"
#include "usage.h"

namespace {

// The exit code once the output is out: a lost output is a lost record.
int finish(tool::Context &ctx, int code)
{
    ctx.flush();
    if (ctx.outputError == 0)
        return code;
    std::cerr << "qdx5120: standard output: "
              << (ctx.stdoutClosed ? std::string("closed") : std::strerror(ctx.outputError))
              << "; the output is lost\n";
    return tool::kRecordLost;
}

} // namespace

#ifndef QDX_VERSION
#define QDX_VERSION "unknown"
#endif

namespace {

// The tool's commands, by the function that sets them up.
struct CommandGroup {
    std::array<const char *, 3> names; // the top-level commands it adds
    void (*add)(CLI::App &, tool::Context &, tool::Commands &);
};

const CommandGroup kCommandGroups[] = {
    {{"list"}, tool::addListCommand},         {{"di", "do", "walk"}, tool::addIoCommands},
    {{"counter"}, tool::addCounterCommand},   {{"eeprom", "serial", "name"}, tool::addEepromCommands},
    {{"selftest"}, tool::addSelftestCommand}, {{"records"}, tool::addRecordsCommand},
};

const CommandGroup *groupNaming(const std::string &word)
{
    for (const CommandGroup &group : kCommandGroups)
        for (const char *name : group.names)
            if (name != nullptr && word == name)
                return &group;
    return nullptr;
}

// The group of the command that the command line runs, when the tool's
// other commands cannot change how it parses: its first word that is no
// option (the global options take no value) names a command, and no later
// word names a command of another group.  Null otherwise.
const CommandGroup *groupOfCommandLine(int argc, const char *const *argv)
{
    const CommandGroup *chosen = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (chosen == nullptr && word == "--")
            return nullptr;
        if (chosen == nullptr && !word.empty() && word[0] == '-')
            continue;
        const CommandGroup *named = groupNaming(word);
        if (chosen == nullptr && named == nullptr)
            return nullptr;
        if (chosen == nullptr)
            chosen = named;
        else if (named != nullptr && named != chosen)
            return nullptr;
    }
    return chosen;
}

// The tool's command line with the commands of `only`, or with every command
// when it is null.
std::unique_ptr<CLI::App> makeApp(tool::Context &ctx, tool::Commands &commands, const CommandGroup *only)
{
    auto app = std::make_unique<CLI::App>("qdx5120 - test and program QDX5120 cards from scripts", "qdx5120");
    app->set_version_flag("-V,--version", std::string("qdx5120 ") + QDX_VERSION);
    app->add_flag("--json", ctx.json, "print one JSON document instead of text, for errors too");
    app->require_subcommand(1);
    app->fallthrough(); // --json may also follow the subcommand
    app->footer(
        "Numbers are decimal, or hexadecimal with 0x (a leading zero is decimal); a WORD is hexadecimal.\n"
        "--json (before or after the command) prints one JSON document on standard output, errors included.\n"
        "Exit codes: 0 success or test passed, 1 test failed, 2 bad usage or argument,\n"
        "3 no such card or it cannot be opened, 4 a library call failed,\n"
        "5 the record was not kept (a board's log line, or the output, is lost),\n"
        "6 the test records could not be read, or not pushed (they stay local), or records verify found a fault.\n"
        "'qdx5120 COMMAND --help' describes a command; man qdx5120 the whole tool.");
    for (const CommandGroup &group : kCommandGroups)
        if (only == nullptr || only == &group)
            group.add(*app, ctx, commands);
    return app;
}

} // namespace

int main(int argc, char **narrowArgv)
{
    tool::Context ctx;
    ctx.stdoutClosed = tool::os::takeClosedStreams();
    tool::os::writeBytesToStandardOutput();
    std::vector<std::string> words = tool::os::arguments(argc, narrowArgv);
    std::vector<char *> pointers;
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    char **argv = pointers.data();
    // Known before parsing, so that a command line that does not parse gets
    // its JSON document as well.
    ctx.json = tool::jsonAsked(argc, argv);

    // Setting up every command costs more than most commands take to run, so
    // the command line is parsed with its own command first.  Anything that
    // the tool says about the command line itself (a refusal, help, the
    // version) comes from the whole tool, parsed again.
    tool::Commands commands;
    std::unique_ptr<CLI::App> app;
    bool parsed = false;
    if (const CommandGroup *group = groupOfCommandLine(argc, argv)) {
        app = makeApp(ctx, commands, group);
        try {
            app->parse(argc, argv);
            parsed = true;
        } catch (const CLI::Error &) {
            commands.clear();
            app.reset();
            ctx.json = tool::jsonAsked(argc, argv);
        }
    }
    int code = tool::kOk;
    if (!parsed) {
        app = makeApp(ctx, commands, nullptr);
        try {
            app->parse(argc, argv);
            parsed = true;
        } catch (const CLI::CallForHelp &e) {
            return finish(ctx, app->exit(e));
        } catch (const CLI::CallForAllHelp &e) {
            return finish(ctx, app->exit(e));
        } catch (const CLI::CallForVersion &e) {
            return finish(ctx, app->exit(e));
        } catch (const CLI::ParseError &e) {
            code = tool::refuseUsage(ctx, *app, e);
        }
    }

    for (const tool::Command &command : commands) {
        if (!parsed || !command.app->parsed())
            continue;
        try {
            code = command.run();
        } catch (const tool::Failure &failure) {
            std::cerr << "qdx5120: " << failure.what() << '\n';
            tool::noteFailure(ctx, *command.app, failure);
            code = failure.exitCode();
        }
        break;
    }
    if (ctx.json) {
        ctx.doc["schema"] = tool::kJsonSchema;
        const std::string doc = ctx.doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        // After a command's own start: its other keys, past their "{\n".
        std::cout << (ctx.docOpen ? ",\n" + doc.substr(2) : doc) << '\n';
    }
    return finish(ctx, code);
}
