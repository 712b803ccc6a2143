#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "backend.h"
#include "os.h"

namespace ch365sim {
namespace {

constexpr uint32_t kMinIoBase = 0x1000;
// The highest base whose 256-byte window still ends within 16 bits: 0xFF00 + 0xFF = 0xFFFF.
constexpr uint32_t kMaxIoBase = 0xFF00;
constexpr uint64_t kMaxMicros = 10000000; // 10 s
constexpr size_t kMaxIdText = 19;

// Strips spaces and tabs only; a carriage return is taken off in run(). The result is a view into
// the same text, so it lives no longer than that text.
std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// $HOME, or the home folder of the user's account; empty when neither is
// known.
// Unsigned decimal or 0x-prefixed hexadecimal number up to max.
bool parseNumber(std::string_view s, uint64_t max, uint64_t &out)
{
    // A leading zero does not mean octal: "010" is ten. A bare "0x" is too short for the prefix
    // test, stays decimal and fails at the x.
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, not at the end, so v is at most max before the next
        // multiplication. With the limits used here, none above UINT32_MAX, the 64-bit value
        // cannot overflow however many digits follow. out is written only on success.
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

// Yields at least one item: an empty text gives one empty item, and "1,2," gives three with the
// last one empty. Empty items are kept so that the number check refuses them instead of a stray
// comma passing unnoticed.
std::vector<std::string_view> splitList(std::string_view s)
{
    std::vector<std::string_view> items;
    for (;;) {
        const auto comma = s.find(',');
        items.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return items;
}

std::string quoted(std::string_view s) { return "\"" + shownText(s) + "\""; }

class Parser {
public:
    Parser(const std::string &source, const std::string &baseDir, SimConfig &out)
        : source_(source), baseDir_(baseDir), out_(out)
    {}

    bool run(const std::string &text, std::string &error)
    {
        std::string_view rest(text);
        // Skips a UTF-8 byte order mark, which would otherwise become part of the first line and
        // spoil its section header.
        if (rest.substr(0, 3) == "\xEF\xBB\xBF")
            rest.remove_prefix(3);
        while (!rest.empty() || line_ == 0) {
            ++line_;
            const auto nl = rest.find('\n');
            std::string_view ln = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (!ln.empty() && ln.back() == '\r')
                ln.remove_suffix(1);
            if (!parseLine(ln)) {
                error = error_;
                return false;
            }
            if (rest.empty())
                break;
        }
        // Has to wait for the whole text: a later section, or a later io_base key, can still
        // create or remove a clash.
        if (!checkIoBases()) {
            error = error_;
            return false;
        }
        return true;
    }

private:
    bool fail(const std::string &problem, int line = 0)
    {
        error_ = source_ + ":" + std::to_string(line ? line : line_) + ": " + problem;
        return false;
    }

    bool parseLine(std::string_view ln)
    {
        // A semicolon starts a comment anywhere, so no value can contain one, while # does so only
        // at the start of a line: "name = A#1 ; x" gives "A#1".
        ln = trim(ln.substr(0, ln.find(';')));
        if (ln.empty() || ln[0] == '#')
            return true;
        if (ln[0] == '[')
            return parseSection(ln);
        // Only the first equals sign splits, so "name = a=b" has the value "a=b".
        const auto eq = ln.find('=');
        if (eq == std::string_view::npos)
            return fail("expected \"key = value\" or \"[section]\", found " + quoted(ln));
        const std::string key(trim(ln.substr(0, eq)));
        const std::string_view value = trim(ln.substr(eq + 1));
        if (key.empty())
            return fail("missing key before \"=\"");
        if (section_.empty())
            return fail("key " + quoted(key) + " outside a section");
        if (!keysSeen_.insert(key).second)
            return fail("duplicate key " + quoted(key) + " in [" + section_ + "]");
        // A section is open at this point, so a null card_ can only mean [sim].
        if (card_ == nullptr)
            return simKey(key, value);
        return cardKey(*card_, key, value);
    }

    bool parseSection(std::string_view ln)
    {
        // Also refuses a lone "[", which guarantees at least two characters for the size() - 2
        // below.
        if (ln.back() != ']')
            return fail("malformed section header " + quoted(ln));
        const std::string name(trim(ln.substr(1, ln.size() - 2)));
        // Both are reset for every header: keys may repeat in another section, and keys of a [sim]
        // that follows a card must not reach that card.
        keysSeen_.clear();
        card_ = nullptr;
        if (name == "sim") {
            if (simSeen_)
                return fail("duplicate section [sim]");
            simSeen_ = true;
            section_ = name;
            return true;
        }
        const std::string prefix = "card.";
        uint64_t index = 0;
        if (name.compare(0, prefix.size(), prefix) != 0)
            return fail("unknown section [" + shownText(name) + "]");
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        // The digit test comes first because parseNumber would also take "0x10". Leading zeros
        // pass, so [card.007] is card 7 and clashes with [card.7].
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
            !parseNumber(digits, UINT32_MAX, index))
            return fail("bad card index in [" + shownText(name) + "]: expected a number 0..49");
        if (index >= ch365::kMaxCards)
            return fail("card index " + shownText(digits) + " out of range: at most " +
                        std::to_string(ch365::kMaxCards) + " cards, indexes 0.." +
                        std::to_string(ch365::kMaxCards - 1));
        const auto idx = static_cast<uint32_t>(index);
        // emplace leaves an existing entry alone, so the message can name the line of the first
        // section.
        if (!indexLine_.emplace(idx, line_).second)
            return fail("duplicate section [card." + std::to_string(idx) + "] (first at line " +
                        std::to_string(indexLine_[idx]) + ")");
        section_ = "card." + std::to_string(idx);
        // Cards are stored in the order of their sections, not of their indexes. Unique indexes
        // below kMaxCards keep the vector within the capacity reserved in parseConfig.
        out_.cards.emplace_back();
        card_ = &out_.cards.back();
        card_->index = idx;
        card_->ioBase = defaultIoBase(idx);
        // Kept in step with out_.cards, one entry per card. It starts as the header's line and is
        // replaced when io_base is given.
        ioBaseLine_.push_back(line_);
        return true;
    }

    bool simKey(const std::string &key, std::string_view value)
    {
        if (key == "state_dir") {
            if (value.empty())
                return fail("state_dir is empty");
            if (value.find('\0') != std::string_view::npos)
                return fail("bad value " + quoted(value) + " for state_dir: holds a NUL byte");
            std::string dir(value);
            if (dir == "~" || dir.rfind("~/", 0) == 0) {
                // The user's own folder, so that one configuration installed
                // for everyone gives each user cards of their own.
                const std::string home = os::homeFolder();
                if (home.empty())
                    return fail("state_dir " + quoted(value) + ": no home folder (HOME is not set)");
                dir = home + dir.substr(1);
            } else if (!os::isAbsolute(dir) && !baseDir_.empty()) {
                dir = baseDir_ + "/" + dir;
            }
            out_.stateDir = dir;
            out_.stateDirLine = line_;
            return true;
        }
        return fail("unknown key " + quoted(key) + " in [sim]");
    }

    bool number(const std::string &key, std::string_view value, uint64_t max, uint64_t &out)
    {
        if (parseNumber(value, max, out))
            return true;
        return fail("bad value " + quoted(value) + " for " + key + ": expected a number 0.." + std::to_string(max) +
                    " (decimal or 0x hexadecimal)");
    }

    bool u32(const std::string &key, std::string_view value, uint32_t &out)
    {
        // Read into 64 bits and limited to UINT32_MAX first, so the cast below loses nothing and a
        // failed parse leaves out alone.
        uint64_t v = 0;
        if (!number(key, value, UINT32_MAX, v))
            return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    bool idText(const std::string &key, std::string_view value, std::string &out)
    {
        // An empty text is accepted. Blanks around the value are already trimmed, so a space found
        // below lies inside it and is refused.
        if (value.size() > kMaxIdText)
            return fail(key + " " + quoted(value) + " is longer than " + std::to_string(kMaxIdText) + " bytes");
        for (unsigned char ch : value)
            if (ch < 0x21 || ch > 0x7E)
                return fail(key + " " + quoted(value) + " holds a byte other than printable ASCII without space");
        out = std::string(value);
        return true;
    }

    // A key of a [card.N] section, by the table of its keys: one parser
    // per kind of value, each storing what it read into the card.
    bool cardKey(CardConfig &c, const std::string &key, std::string_view value)
    {
        using Parse = bool (Parser::*)(CardConfig &, const std::string &, std::string_view);
        static const std::pair<std::string_view, Parse> kKeys[] = {
            {"device_id", &Parser::word<&CardConfig::deviceId>},
            {"sub_device_id", &Parser::word<&CardConfig::subDeviceId>},
            {"io_base", &Parser::ioBase},
            {"wiring", &Parser::wiring},
            {"stuck_low", &Parser::stuck<&CardConfig::stuckLow>},
            {"stuck_high", &Parser::stuck<&CardConfig::stuckHigh>},
            {"serial", &Parser::text<&CardConfig::serial>},
            {"name", &Parser::text<&CardConfig::name>},
            {"external_hz", &Parser::externalHz},
            {"refuse_write", &Parser::refuseWrite},
            {"eeprom", &Parser::eepromMode},
            {"eeprom_size", &Parser::eepromSize},
            {"eeprom_write_us", &Parser::micros<&CardConfig::eepromWrite>},
            {"eeprom_read_us", &Parser::micros<&CardConfig::eepromRead>},
            {"vanish_after", &Parser::vanishAfter},
        };
        for (const auto &[name, parse] : kKeys)
            if (key == name)
                return (this->*parse)(c, key, value);
        return fail("unknown key " + quoted(key) + " in [" + section_ + "]");
    }

    // One of the words of names, into out.
    template <class E, size_t N>
    bool choice(const std::string &key, std::string_view value, const std::pair<std::string_view, E> (&names)[N],
                E &out)
    {
        std::string expected;
        for (size_t i = 0; i < N; ++i) {
            if (value == names[i].first) {
                out = names[i].second;
                return true;
            }
            expected += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(names[i].first);
        }
        return fail("bad value " + quoted(value) + " for " + key + ": expected " + expected);
    }

    template <uint32_t CardConfig::*Field>
    bool word(CardConfig &c, const std::string &key, std::string_view value)
    {
        return u32(key, value, c.*Field);
    }

    template <uint32_t CardConfig::*Field>
    bool stuck(CardConfig &c, const std::string &key, std::string_view value)
    {
        if (!u32(key, value, c.*Field))
            return false;
        if ((c.stuckLow & c.stuckHigh) != 0)
            return fail("stuck_low and stuck_high share input bits");
        return true;
    }

    template <std::string CardConfig::*Field>
    bool text(CardConfig &c, const std::string &key, std::string_view value)
    {
        return idText(key, value, c.*Field);
    }

    template <Nanos CardConfig::*Field>
    bool micros(CardConfig &c, const std::string &key, std::string_view value)
    {
        uint64_t v = 0;
        if (!number(key, value, kMaxMicros, v))
            return false;
        c.*Field = static_cast<Nanos>(v) * kNsPerUs;
        return true;
    }

    bool ioBase(CardConfig &c, const std::string &key, std::string_view value)
    {
        uint64_t v = 0;
        if (!number(key, value, UINT32_MAX, v))
            return false;
        if (v < kMinIoBase || v > kMaxIoBase || v % kWindowSize != 0)
            return fail("io_base " + shownText(value) + " is not a multiple of 0x100 in 0x1000..0xFF00");
        c.ioBase = static_cast<uint32_t>(v);
        ioBaseLine_.back() = line_;
        return true;
    }

    bool wiring(CardConfig &c, const std::string &key, std::string_view value)
    {
        static const std::pair<std::string_view, Wiring> kNames[] = {{"loopback", Wiring::Loopback},
                                                                     {"open", Wiring::Open}};
        return choice(key, value, kNames, c.wiring);
    }

    bool eepromMode(CardConfig &c, const std::string &key, std::string_view value)
    {
        static const std::pair<std::string_view, EepromMode> kNames[] = {
            {"ok", EepromMode::Ok}, {"never_ready", EepromMode::NeverReady}, {"always_busy", EepromMode::AlwaysBusy}};
        return choice(key, value, kNames, c.eeprom);
    }

    bool externalHz(CardConfig &c, const std::string &key, std::string_view value)
    {
        const auto items = splitList(value);
        if (items.size() != 1 && items.size() != kCounters)
            return fail("external_hz takes one rate for all counters or sixteen, one per counter; found " +
                        std::to_string(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            uint64_t hz = 0;
            if (!number(key, items[i], kMaxExternalHz, hz))
                return false;
            if (items.size() == 1)
                c.externalHz.fill(static_cast<uint32_t>(hz));
            else
                c.externalHz[i] = static_cast<uint32_t>(hz);
        }
        return true;
    }

    bool refuseWrite(CardConfig &c, const std::string &key, std::string_view value)
    {
        if (value.empty())
            return true;
        for (auto item : splitList(value)) {
            uint64_t off = 0;
            if (!number(key, item, kWindowSize - 1, off))
                return false;
            c.refuseWrite.set(off);
        }
        return true;
    }

    bool eepromSize(CardConfig &c, const std::string &key, std::string_view value)
    {
        uint64_t v = 0;
        if (!number(key, value, 65536, v))
            return false;
        if (v == 0)
            return fail("eeprom_size must be 1..65536");
        c.eepromSize = static_cast<uint32_t>(v);
        return true;
    }

    bool vanishAfter(CardConfig &c, const std::string &key, std::string_view value)
    {
        if (!number(key, value, UINT32_MAX, c.vanishAfter))
            return false;
        c.vanishes = true;
        return true;
    }

    // Finds two cards on one base, defaults included. If card 0 sets io_base to 0xDF00 and a later
    // [card.1] sets none, card 1 defaults to 0xDF00 and the error points at its header. The map
    // keeps the first user of a base, so the later section is the one reported.
    bool checkIoBases()
    {
        std::map<uint32_t, size_t> seen;
        for (size_t i = 0; i < out_.cards.size(); ++i) {
            const auto [it, fresh] = seen.emplace(out_.cards[i].ioBase, i);
            if (fresh)
                continue;
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(out_.cards[i].ioBase));
            return fail("io_base " + std::string(hex) + " of [card." + std::to_string(out_.cards[i].index) +
                            "] is already used by [card." + std::to_string(out_.cards[it->second].index) + "]",
                        ioBaseLine_[i]);
        }
        return true;
    }

    const std::string &source_;
    const std::string &baseDir_;
    SimConfig &out_;
    int line_ = 0;
    std::string error_;
    std::string section_;
    // The card whose section is open; null in [sim] and before the first header.
    CardConfig *card_ = nullptr;
    bool simSeen_ = false;
    std::set<std::string> keysSeen_;
    std::map<uint32_t, int> indexLine_;
    std::vector<int> ioBaseLine_; // per card: line of io_base, or of the section when defaulted
};

} // namespace

// The limit counts bytes of the input, not of the result: an escaped byte grows to four characters
// and the dots come on top. Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string shownText(std::string_view text, size_t max)
{
    size_t cut = text.size();
    if (cut > max) {
        cut = max;
        // Steps back while the first byte left out is a continuation byte. With max 40 and a
        // two-byte character at offsets 39 and 40, cut becomes 39 and the character is dropped
        // whole.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // keep UTF-8 whole
    }
    std::string out;
    for (unsigned char ch : text.substr(0, cut)) {
        if (ch < 0x20 || ch == 0x7F) {
            // Room for the four characters of an escape such as \x1F and the terminating NUL.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", ch);
            out += esc;
        } else {
            out += static_cast<char>(ch);
        }
    }
    if (cut < text.size())
        out += "...";
    return out;
}

uint32_t defaultIoBase(uint32_t index) { return 0xE000u - 0x100u * index; }

// Starts from a fresh SimConfig, so nothing of an earlier parse remains. After a failure out still
// holds what was read before the problem, so use it only when the result is true; error is set
// only on failure.
bool parseConfig(const std::string &text, const std::string &source, const std::string &baseDir, SimConfig &out,
                 std::string &error)
{
    out = SimConfig{};
    out.cards.reserve(ch365::kMaxCards); // card_ points into the vector
    Parser p(source, baseDir, out);
    return p.run(text, error);
}

} // namespace ch365sim
