// Shared pieces of the qdx5120 tool: result codes, argument validators,
// opening a card and telling why one does not open.
#include "tool.h"

#include "station/diagnostics.h"

#include <sys/prctl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <filesystem>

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

std::string withoutPrefix(const std::string &text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return text.substr(2);
    return text;
}

bool isDecimal(const std::string &text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

// A number as Number accepts it, or false beyond 32 bits or not a number.
bool toNumber(const std::string &text, uint64_t &value)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (hex ? !isHex(digits) : !isDecimal(digits))
        return false;
    if (digits.size() > 20)
        return false;
    value = std::stoull(digits, nullptr, hex ? 16 : 10);
    return value <= UINT32_MAX;
}

} // namespace

const CLI::Validator HexWord(
    [](std::string &text) -> std::string {
        const std::string digits = withoutPrefix(text);
        if (!isHex(digits) || digits.size() > 8)
            return "'" + text + "' is not a hex word: 1 to 8 hex digits, with or without 0x (e.g. 55555555, 0xFF)";
        return {};
    },
    "HEXWORD", "HexWord");

uint32_t parseHexWord(const std::string &text)
{
    return uint32_t(std::stoul(withoutPrefix(text), nullptr, 16));
}

const CLI::Validator Number(
    [](std::string &text) -> std::string {
        uint64_t value = 0;
        if (!toNumber(text, value))
            return "'" + text + "' is not a number: decimal, or hexadecimal with 0x";
        return {};
    },
    "NUMBER", "Number");

uint32_t parseNumber(const std::string &text)
{
    uint64_t value = 0;
    toNumber(text, value);
    return uint32_t(value);
}

CLI::Validator numberIn(uint32_t lo, uint32_t hi)
{
    return CLI::Validator(
        [lo, hi](std::string &text) -> std::string {
            uint64_t value = 0;
            if (!toNumber(text, value) || value < lo || value > hi)
                return "'" + text + "' is not a number in " + std::to_string(lo) + ".." + std::to_string(hi);
            text = std::to_string(value); // in decimal for the option's own conversion
            return {};
        },
        std::to_string(lo) + ".." + std::to_string(hi), "NumberIn");
}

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
    "HEXBYTES", "HexBytes");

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

void addCardOption(CLI::App &sub, uint32_t &card)
{
    sub.add_option("-c,--card", card, "card index, 0..49 (default 0)")
        ->check(numberIn(0, QDX5120_MAX_CARDS - 1))
        ->type_name("INDEX");
}

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

// ---- Cards -----------------------------------------------------------------

std::string whyNotOpen(uint32_t index)
{
    const int count = QDX5120_GetCardCount();
    if (int64_t(index) >= count) {
        std::string why = "no card at index " + std::to_string(index) + " (the library counts " +
                          std::to_string(count) + (count == 1 ? " card)" : " cards)");
        for (const std::string &line : station::BridgeDiagnostics())
            why += "\n" + line;
        return why;
    }
    uint32_t deviceId = 0;
    uint32_t subDeviceId = 0;
    if (QDX5120_GetDeviceInfo(index, &deviceId, &subDeviceId) != QDX5120_OK)
        return "card " + std::to_string(index) + " does not answer";
    if (deviceId != QDX5120_DEVICE_ID)
        return "card " + std::to_string(index) + " is not a QDX5120 (Device ID " + hex32(deviceId) + ")";
    return "card " + std::to_string(index) + " cannot be opened";
}

Card::Card(uint32_t index) : index_(index), handle_(QDX5120_OpenDevice(index))
{
    if (handle_ == nullptr)
        throw Failure(kNoCard, whyNotOpen(index));
}

Card::~Card()
{
    QDX5120_CloseDevice(handle_);
}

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
    sub.add_option("--log-dir", dir, "folder of the boards' test logs (default: data beside the program)")
        ->type_name("DIR");
}

std::string logFolder(const std::string &option)
{
    if (option.empty())
        return station::kLogFolder;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(option, ec);
    return ec ? option : absolute.string();
}

std::unique_ptr<station::TestLogFile> openBoardLog(Context &ctx, const std::string &serial, const std::string &folder)
{
    auto report = [&ctx](const std::string &line) {
        std::cerr << "qdx5120: " << line << '\n';
        ctx.doc["log_errors"].push_back(line);
    };
    return station::OpenBoardLog(serial, report, folder);
}

std::string shownPath(const std::string &bytes)
{
    // GBK characters as text; a byte that starts none (a blank board's 0xFF)
    // as \xFF, so the name shown is the name to look for.
    std::string shown;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = station::GbkCharLength(bytes, at);
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        if (n == 1 && c >= 0x80) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(c));
            shown += escaped;
        } else {
            shown += station::FromGbk(bytes.substr(at, n));
        }
        at += n;
    }
    return shown;
}

} // namespace tool
