/*
 * tool.h - what the subcommands of the qdx5120 command-line tool share.
 *
 * Exit codes, one for each kind of outcome, so that a script can tell a
 * board fault from a station problem:
 *   0  success / test passed        3  no such card, or it cannot be opened
 *   1  test failed (a board fault)  4  a library call failed (code printed)
 *   2  bad usage or argument (refused before any library call)
 *   5  the record was not kept: a test, or a failed serial number write,
 *      whose line is not in the board's log (the verdict is still printed),
 *      a verdict whose record is not in records.jsonl, or output that
 *      standard output did not take
 *   6  the test records could not be read, or not pushed: the database
 *      was not reached or refused them (they stay local; a later push
 *      sends them); or records verify found a fault
 * Where several apply (selftest --all), the exit code is the first of
 * 5, 4, 3, 1 that any board met: a lost record is never hidden.
 *
 * A subcommand reports a failure by throwing Failure; main() prints it on
 * standard error (and in the JSON document with --json) and exits with its
 * code.  Arguments are checked by the validators below while the command line
 * is parsed, so a bad argument never reaches the library; a numeric argument
 * is converted by the same validator that checks it.
 */
#ifndef QDX_TOOL_H
#define QDX_TOOL_H

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qdx5120.h"
#include "station/bridge_diagnostics.h"
#include "station/records.h"
#include "station/testlog.h"

namespace tool {

enum Exit : int { kOk = 0, kTestFailed = 1, kUsage = 2, kNoCard = 3, kLibrary = 4, kRecordLost = 5, kRecords = 6 };

/* diagnostics: the bridge's own lines on why there is no card; the bridge
 * has printed them on standard error already, so they go to the JSON document
 * only. */
class Failure : public std::runtime_error {
public:
    Failure(int exitCode, const std::string &message, std::vector<std::string> diagnostics = {})
        : std::runtime_error(message), exitCode_(exitCode), diagnostics_(std::move(diagnostics))
    {}
    int exitCode() const { return exitCode_; }
    const std::vector<std::string> &diagnostics() const { return diagnostics_; }

private:
    int exitCode_;
    std::vector<std::string> diagnostics_;
};

/* Throws Failure(kLibrary) naming the call and its result code when ret is
 * negative; otherwise gives ret back. */
int check(const char *call, int ret);
/* "QDX5120_DOAll failed: -3 (the bridge refused a register write)" */
std::string callFailed(const char *call, int ret);
/* The meaning of a library result code, e.g. "the bridge refused a register write". */
const char *resultText(int ret);

/* The version of the JSON documents' shape, their "schema" key.  Within one
 * version keys are only ever added; a key that changes its meaning or form, or
 * goes, makes the next version. */
constexpr int kJsonSchema = 1;

/* A 32-bit register word (inputs, outputs, a test pattern) in a JSON
 * document: a number, as every value of the documents is. */
nlohmann::json wordJson(uint32_t word);

/* What every subcommand can reach: the global options and the output. */
struct Context {
    bool json = false;
    /* The JSON document of the command; main() prints it once at the end. */
    nlohmann::json doc = nlohmann::json::object();
    /* The command has printed the document's start itself, a key and its
     * value after "{" (a long listing, printed as it is read); main() goes on
     * with the other keys. */
    bool docOpen = false;
    /* Plain text for people: printed at once unless --json was given. */
    void say(const std::string &line) const;
    /* Hands what was said to standard output now; the first failure is kept
     * in outputError (an errno value). */
    void flush();
    int outputError = 0;
    bool stdoutClosed = false; // the tool was started with it closed
};

/* A subcommand: its CLI11 node and the function that runs it once the
 * command line is parsed.  run returns the exit code. */
struct Command {
    CLI::App *app;
    std::function<int()> run;
};
using Commands = std::vector<Command>;

void addListCommand(CLI::App &app, Context &ctx, Commands &out);
void addIoCommands(CLI::App &app, Context &ctx, Commands &out); // di, do, walk
void addCounterCommand(CLI::App &app, Context &ctx, Commands &out);
void addEepromCommands(CLI::App &app, Context &ctx, Commands &out); // eeprom, serial, name
void addSelftestCommand(CLI::App &app, Context &ctx, Commands &out);
void addRecordsCommand(CLI::App &app, Context &ctx, Commands &out); // records, summary, push

/* ---- Arguments ---------------------------------------------------------- */

/* Whether the command line asks for --json (before a "--"), so that even a
 * command line that does not parse gets its JSON document. */
bool jsonAsked(int argc, const char *const *argv);

/* A command line that did not parse: says why in the tool's words on
 * standard error and in ctx.doc ("error", and "card" when -c names a valid
 * one); the exit code kUsage. */
int refuseUsage(Context &ctx, const CLI::App &app, const CLI::ParseError &error);

/* A command that failed: its message, the bridge's diagnostics and the card
 * it acted on (-c, or the default 0; none with --all) into ctx.doc. */
void noteFailure(Context &ctx, const CLI::App &command, const Failure &failure);

/* A number: decimal, or hexadecimal with 0x ("256", "0x100").  A leading zero
 * is decimal ("010" is ten), never octal; no sign, no blanks.  Values past
 * 64 bits read as UINT64_MAX, so that any range refuses them.  nullopt when
 * the text is not a number. */
std::optional<uint64_t> readNumber(const std::string &text);

/* The transform of a numeric option: refuses what is not a number in lo..hi
 * and hands the option the number in plain decimal, so the value checked is
 * the value stored. */
CLI::Validator numberIn(uint64_t lo, uint64_t hi);

/* A numeric option (or positional) in lo..hi: storage of an integer type, or
 * a vector of one for a repeatable option. */
template <typename T>
CLI::Option *addNumber(CLI::App &sub, const std::string &name, T &target, uint64_t lo, uint64_t hi,
                       const std::string &help)
{
    return sub.add_option(name, target, help)->transform(numberIn(lo, hi));
}

/* -c/--card INDEX on a subcommand, 0..49, default 0. */
void addCardOption(CLI::App &sub, uint32_t &card);

/* A 32-bit word in hexadecimal: 1-8 hex digits, with or without 0x
 * ("55555555", "0xAAAAAAAA", "ff"). */
extern const CLI::Validator HexWord;
uint32_t parseHexWord(const std::string &text);

/* Hex bytes: pairs of hex digits ("53494d", "53 49 4d" as separate words). */
extern const CLI::Validator HexBytes;
std::vector<uint8_t> parseHexBytes(const std::vector<std::string> &words);

/* "0x5120E6B1" */
std::string hex32(uint32_t value);

/* ---- Cards -------------------------------------------------------------- */

/* An open QDX5120, closed when it goes out of scope. */
class Card {
public:
    /* Opens card index, or throws Failure(kNoCard) saying why: no card at the
     * index, another model (its Device ID), the card does not open, or
     * another program holds it (the bridge's "in use" line). */
    explicit Card(uint32_t index);
    ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    CardHandle handle() const { return handle_; }
    uint32_t index() const { return index_; }

    /* Throws Failure(kLibrary) naming `call` and the bridge's line when the
     * bridge reports a transfer that failed since the card was opened (or
     * since the last check): a read that gave all ones for want of data. */
    void checkTransfers(const char *call);

private:
    uint32_t index_;
    // Started before the card opens, so that a card that goes away while it
    // is being opened is news to the first check.
    station::TransferWatch watch_;
    CardHandle handle_;
};

/* The last index a command over every card looks at.  The library counts
 * the indexes that open one after the other from 0 (count); past an index
 * that does not open a later one may (CH365_PCI_SLOTS keeps each board at
 * the index of its slot, also when a slot before it is empty).  count - 1
 * when no index past the count opens. */
int lastCardIndex(int count);

/* Why no QDX5120 opens at index, as the Failure(kNoCard) to throw: "no card
 * at index 7 (the library counts 3 cards)" with the bridge's diagnostics,
 * "card 2 is not a QDX5120 (Device ID 0x5130E6B1)".  Reads the IDs of a card
 * that is there. */
Failure whyNotOpen(uint32_t index);

/* An identity record's text as the library's readers give it: its leading
 * printable ASCII bytes. */
std::string identityText(const std::string &bytes);

/* An identity record as the tool shows it: the serial number as the card's
 * reader gives it (identityText), the name whole (its text, from GBK). */
struct ShownIdentity {
    const char *call; // the library function that read it
    int ret = 0;      // its result
    std::string text; // UTF-8; empty after a failure
};
ShownIdentity readShownSerial(CardHandle card);
ShownIdentity readShownName(CardHandle card);

/* ---- Test logs ----------------------------------------------------------- */

/* --log-dir DIR on a subcommand that writes the board's test log or a record. */
void addLogDirOption(CLI::App &sub, std::string &dir);

/* The folder of the board logs for --log-dir `option`: "data" beside the
 * program when it is empty, else the option as an absolute path (a relative
 * one is taken from the current folder). */
std::string logFolder(const std::string &option); // station::DataFolder

/* Opens the log of the board with serial number bytes `serial` in `folder`;
 * a log that cannot be kept is reported on standard error and in the JSON
 * document ("log_errors").  Null for an empty serial number. */
std::unique_ptr<station::TestLogFile> openBoardLog(Context &ctx, const std::string &serial, const std::string &folder);

/* Reports the failures of the board log `log` (may be null) in `folder` as
 * openBoardLog() does: from now on, and the one met before, if any. */
void reportLogErrors(Context &ctx, station::TestLogFile *log, const std::string &folder);

/* ---- Records ------------------------------------------------------------- */

/* The records of the tool's verdicts in `folder` (logFolder()); a record that
 * is lost is reported on standard error and in the JSON document
 * ("record_errors"). */
std::unique_ptr<station::RecordBook> openRecords(Context &ctx, const std::string &folder);

/* The board a record is about: the card's index, `serial` (the bytes that
 * name its log; read from the card when not given) and its name record read
 * from the card.  A record that cannot be read is left empty. */
station::RecordBoard recordBoard(Card &card, std::optional<std::string> serial = std::nullopt);

/* The exit code of a verdict whose record met `recorded`: `code`, or
 * kRecordLost with the reason in `where` ("record_error") when it was lost. */
int recordExit(const station::LogOutcome &recorded, nlohmann::json &where, int code);

/* File system bytes (a log path) as text, the same in every output: the bytes
 * themselves where they are UTF-8, "\\" for a backslash, and "\xHH" for any
 * other byte (one that is not UTF-8, a control byte, DEL), so that
 * printf '%b' gives the bytes back: a blank board's log is "data/\xFF.txt". */
std::string shownPath(const std::string &bytes);

} // namespace tool

#endif
