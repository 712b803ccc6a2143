// The tool's argument syntax: numbers, hex words and hex bytes, each
// checked by the validator that converts it.
#include "args.h"

#include <cctype>

#include "qdx5120.h"

namespace tool {

namespace {

// Turns argument text into values while the command line is parsed. The helpers that recognise hex
// digits, a 0x prefix and blanks are shared by the validators and the parsers, so text that passes
// a validator is text its parser can convert. numberIn replaces the text by the converted number,
// whereas HexWord and HexBytes leave it as typed, and the caller runs parseHexWord or
// parseHexBytes on it afterwards.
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
    // More than two characters are required, so a bare "0x" is not a prefix: it stays whole and is
    // refused at its x.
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
    // Built digit by digit: "0x1F" gives 1, then 1 * 16 + 15 = 31. Letters count only after 0x, so
    // "1F" gives nullopt.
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

// The bounds are captured by value because the validator outlives this call. An empty returned
// string means accepted: with 0..255, "0x10" becomes "16" and "256" is refused.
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

// Needs text that HexWord has accepted: std::stoul throws when it finds no digit, and the limit of
// 8 digits keeps the value within 32 bits.
uint32_t parseHexWord(const std::string &text) { return uint32_t(std::stoul(withoutPrefix(text), nullptr, 16)); }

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
        // Pairs are counted within one word: "53 49" as a single argument passes, but "5" and "3"
        // as two arguments are each refused.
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

void addCardOption(CLI::App &sub, uint32_t &card)
{
    addNumber(sub, "-c,--card", card, 0, QDX5120_MAX_CARDS - 1, "the card, 0..49 (default 0)")->type_name("INDEX");
}

} // namespace tool
