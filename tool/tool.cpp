// Shared pieces of the qdx5120 tool: result codes, argument validators,
// opening a card and telling why one does not open.
#include "tool.h"

#include "station/bridge_diagnostics.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <filesystem>

#include "station/folder.h"
#include "station/gbk.h"
#include "station/identity.h"

namespace tool {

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
        throw Failure(kLibrary, callFailed(call, ret));
    return ret;
}

void Context::say(const std::string &line) const
{
    if (!json)
        std::cout << line << '\n';
}

void Context::flush()
{
    std::cout.flush();
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

// ---- Arguments -------------------------------------------------------------

namespace {

bool isHex(const std::string &digits)
{
    if (digits.empty())
        return false;
    for (unsigned char c : digits)
        if (!std::isxdigit(c))
            return false;
    return true;
}

bool hasHexPrefix(const std::string &text)
{
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::string withoutPrefix(const std::string &text) { return hasHexPrefix(text) ? text.substr(2) : text; }

const char kNumberSyntax[] = "decimal, or hexadecimal with 0x";

} // namespace

std::optional<uint64_t> readNumber(const std::string &text)
{
    const bool hex = hasHexPrefix(text);
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return std::nullopt;
    const uint64_t base = hex ? 16 : 10;
    uint64_t value = 0;
    for (unsigned char c : digits) {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (hex && std::isxdigit(c))
            digit = uint64_t(std::tolower(c) - 'a' + 10);
        else
            return std::nullopt;
        // Past 64 bits the value stays at the top, still a number.
        value = value > (UINT64_MAX - digit) / base ? UINT64_MAX : value * base + digit;
    }
    return value;
}

CLI::Validator numberIn(uint64_t lo, uint64_t hi)
{
    return CLI::Validator(
        [lo, hi](std::string &text) -> std::string {
            const std::optional<uint64_t> value = readNumber(text);
            if (!value)
                return "'" + text + "' is not a number (" + kNumberSyntax + ")";
            if (*value < lo || *value > hi)
                return "'" + text + "' is not in " + std::to_string(lo) + ".." + std::to_string(hi);
            text = std::to_string(*value); // what the option's own conversion reads exactly
            return {};
        },
        "", "NumberIn");
}

const CLI::Validator HexWord(
    [](std::string &text) -> std::string {
        const std::string digits = withoutPrefix(text);
        if (!isHex(digits) || digits.size() > 8)
            return "'" + text + "' is not a hex word: 1 to 8 hex digits, with or without 0x (e.g. 55555555, 0xFF)";
        return {};
    },
    "", "HexWord");

uint32_t parseHexWord(const std::string &text) { return uint32_t(std::stoul(withoutPrefix(text), nullptr, 16)); }

nlohmann::json wordJson(uint32_t word) { return word; }

namespace {

// The hex digits of a word of hex bytes, blanks left out ("de ad" is "dead").
std::string hexDigitsOf(const std::string &word)
{
    std::string digits;
    for (unsigned char c : word)
        if (!std::isspace(c))
            digits += char(c);
    return digits;
}

} // namespace

const CLI::Validator HexBytes(
    [](std::string &text) -> std::string {
        const std::string digits = hexDigitsOf(text);
        if (!isHex(digits) || digits.size() % 2 != 0)
            return "'" + text + "' is not hex bytes: pairs of hex digits without 0x (e.g. 53494d or 53 49 4d)";
        return {};
    },
    "", "HexBytes");

std::vector<uint8_t> parseHexBytes(const std::vector<std::string> &words)
{
    std::vector<uint8_t> bytes;
    for (const std::string &word : words) {
        const std::string digits = hexDigitsOf(word);
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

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
// `orDefault`.  None for a command without -c, with --all, or with a -c that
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
    if (!failure.diagnostics().empty())
        ctx.doc["diagnostics"] = failure.diagnostics();
    if (const std::optional<uint32_t> card = cardOf(command, true))
        ctx.doc["card"] = *card;
}

void addCardOption(CLI::App &sub, uint32_t &card)
{
    addNumber(sub, "-c,--card", card, 0, QDX5120_MAX_CARDS - 1, "the card, 0..49 (default 0)")->type_name("INDEX");
}

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

// ---- Cards -----------------------------------------------------------------

Failure whyNotOpen(uint32_t index)
{
    const int count = QDX5120_GetCardCount();
    if (int64_t(index) >= count)
        return Failure(kNoCard,
                       "no card at index " + std::to_string(index) + " (the library counts " + std::to_string(count) +
                           (count == 1 ? " card)" : " cards)"),
                       station::BridgeDiagnostics());
    uint32_t deviceId = 0;
    uint32_t subDeviceId = 0;
    if (QDX5120_GetDeviceInfo(index, &deviceId, &subDeviceId) != QDX5120_OK)
        return Failure(kNoCard, "card " + std::to_string(index) + " does not answer");
    if (deviceId != QDX5120_DEVICE_ID)
        return Failure(kNoCard,
                       "card " + std::to_string(index) + " is not a QDX5120 (Device ID " + hex32(deviceId) + ")");
    return Failure(kNoCard, "card " + std::to_string(index) + " cannot be opened");
}

int lastCardIndex(int count)
{
    int last = count - 1;
    for (int i = count + 1; i < int(QDX5120_MAX_CARDS); ++i)
        if (QDX5120_GetDeviceInfo(uint32_t(i), nullptr, nullptr) == QDX5120_OK)
            last = i;
    return last;
}

Card::Card(uint32_t index) : index_(index), watch_(), handle_(nullptr)
{
    // A card that another program holds opens for its identity only: the
    // bridge refuses the rest, the card library's first write among it, with
    // its "in use" line.  Its own watch, so that watch_ keeps any other line.
    station::TransferWatch opening;
    handle_ = QDX5120_OpenDevice(index);
    if (handle_ == nullptr)
        throw whyNotOpen(index);
    for (const std::string &line : opening.NewLines())
        if (station::InUseBy(line)) {
            QDX5120_CloseDevice(handle_);
            throw Failure(kNoCard, "card " + std::to_string(index) + " cannot be used: " + line);
        }
}

Card::~Card() { QDX5120_CloseDevice(handle_); }

void Card::checkTransfers(const char *call)
{
    const std::vector<std::string> lines = watch_.NewLines();
    if (!lines.empty())
        throw Failure(kLibrary, std::string(call) + " failed: " + lines.front());
}

std::string identityText(const std::string &bytes)
{
    size_t n = 0;
    while (n < bytes.size() && bytes[n] >= 0x21 && bytes[n] <= 0x7E)
        ++n;
    return bytes.substr(0, n);
}

ShownIdentity readShownSerial(CardHandle card)
{
    const station::IdentityRead record = station::ReadSerialNumber(card);
    return {"QDX5120_ReadSerialNO", record.ret, identityText(record.bytes)};
}

ShownIdentity readShownName(CardHandle card)
{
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

std::string logFolder(const std::string &option)
{
    if (option.empty()) {
        // "data" beside the program, as the test log itself finds it; left to
        // the log to report when the program's folder cannot be found.
        const std::string program = station::ProgramFolder();
        return program.empty() ? std::string(station::kLogFolder)
                               : (std::filesystem::path(program) / station::kLogFolder).string();
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(option, ec);
    return ec ? option : absolute.string();
}

namespace {

// A test log's error line "TestLogFile error:<what> <path>:<reason>" with the
// path as shownPath() gives it, like every other path the tool prints.
std::string restatePath(const std::string &line, const std::string &what, const std::string &path)
{
    const std::string head = "TestLogFile error:" + what + " ";
    const size_t reason = line.rfind(':');
    if (path.empty() || line.compare(0, head.size(), head) != 0 || reason < head.size())
        return line;
    return head + shownPath(path) + line.substr(reason);
}

} // namespace

std::unique_ptr<station::TestLogFile> openBoardLog(Context &ctx, const std::string &serial, const std::string &folder)
{
    std::unique_ptr<station::TestLogFile> log = station::OpenBoardLog(serial, {}, folder);
    reportLogErrors(ctx, log.get(), folder);
    return log;
}

void reportLogErrors(Context &ctx, station::TestLogFile *log, const std::string &folder)
{
    if (log == nullptr)
        return;
    // A failure met while the log was set up (its folder) waits for the
    // reporter; the log's file is known by then.
    const std::string file = log->Path();
    log->SetErrorReporter([&ctx, folder, file](const std::string &line) {
        // The lines of several boards are written side by side.
        static std::mutex reporting;
        const std::lock_guard<std::mutex> lock(reporting);
        const std::string shown = restatePath(restatePath(line, "create folder", folder), "write", file);
        std::cerr << "qdx5120: " << shown << '\n';
        ctx.doc["log_errors"].push_back(shown);
    });
}

// ---- Records -----------------------------------------------------------------

std::unique_ptr<station::RecordBook> openRecords(Context &ctx, const std::string &folder)
{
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
    if (recorded.kept)
        return code;
    where["record_error"] = recorded.error;
    return kRecordLost;
}

std::string shownPath(const std::string &bytes) { return station::EscapePath(bytes); }

} // namespace tool
