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
 * code.  Arguments are checked while the command line is parsed (args.h);
 * a refused command line and a failed command are told as usage.h says.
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
 * only.  code: the library's result code of the call that failed, when the
 * failure is one (the JSON document's "code").  heldBy: the program that
 * holds a card this one could not take. */
class Failure : public std::runtime_error {
public:
    Failure(int exitCode, const std::string &message, std::vector<std::string> diagnostics = {},
            std::optional<int> code = std::nullopt, std::string heldBy = {})
        : std::runtime_error(message), exitCode_(exitCode), diagnostics_(std::move(diagnostics)), code_(code),
          heldBy_(std::move(heldBy))
    {}
    int exitCode() const { return exitCode_; }
    const std::vector<std::string> &diagnostics() const { return diagnostics_; }
    std::optional<int> code() const { return code_; }
    const std::string &heldBy() const { return heldBy_; }

private:
    int exitCode_;
    std::vector<std::string> diagnostics_;
    std::optional<int> code_;
    std::string heldBy_;
};

/* Throws Failure(kLibrary) naming the call and carrying its result code when
 * ret is negative; otherwise gives ret back. */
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

/* "0x5120E6B1" */
std::string hex32(uint32_t value);

/* ---- Cards -------------------------------------------------------------- */

/* An open QDX5120, closed when it goes out of scope. */
class Card {
public:
    /* Opens card index, or throws Failure(kNoCard) saying why in
     * station::OpenProblemText's words: no card at the index, another model
     * (its Device ID), the card does not open, or another program holds it
     * (heldBy). */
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

/* An identity record as the tool shows it: the serial number as the card's
 * reader gives it (station::IdentityText), the name whole (its text, from
 * GBK). */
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

/* Reports the failures of the board log `log` (may be null) as
 * openBoardLog() does: from now on, and the one met before, if any. */
void reportLogErrors(Context &ctx, station::TestLogFile *log);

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
