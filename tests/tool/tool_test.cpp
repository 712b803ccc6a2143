// The qdx5120 tool as a subprocess on simulated cards: each command line of
// the table runs in a fresh folder with fresh EEPROM images, and its exit
// code, its output and - for refused arguments - the absence of any register
// access are checked.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "station/gbk.h"
#include "station/loopback.h"
#include "tool_run.h"

namespace {

using nlohmann::json;
using tooltest::Result;
using tooltest::runTool;

namespace fs = std::filesystem;

using tooltest::kStation;

// card 0: a board whose EEPROM address register refuses every write.
const char kRefusing[] = R"([sim]
state_dir = state
[card.0]
serial = REFUSE1
refuse_write = 0x14
)";

// A station with the simulator section but no card section. The tool then counts zero cards, which
// 'list' reports with exit 0 while a command that needs a card exits 3.
const char kNoCards[] = "[sim]\n";

// card 0: a board whose EEPROM data register refuses every write.
const char kRefusedData[] = R"([sim]
state_dir = state
[card.0]
serial = DATA01
name = NAME01
refuse_write = 0x16
eeprom_write_us = 0
eeprom_read_us = 0
)";

// card 0: a looped board whose output register refuses every write.
const char kRefusedOutputs[] = R"([sim]
state_dir = state
[card.0]
serial = OUTS1
refuse_write = 0x04
)";

// The shared fixture. FolderTest gives each test its own dir_, and all runs of one test share it,
// so the configuration, the logs and what was written to a simulated card carry over from one run
// to the next.
class ToolTest : public tooltest::FolderTest {
protected:
    Result run(const std::vector<std::string> &args, const char *config = kStation)
    {
        // The configuration is written only when cards.ini does not exist yet, so the first run of
        // a test fixes the station and a different `config` in a later call has no effect. A test
        // that needs another station removes the file first or calls runTool with an ini of its
        // own.
        const std::string ini = dir_ + "/cards.ini";
        if (!fs::exists(ini))
            tooltest::writeFile(ini, config);
        return runTool(args, ini, dir_);
    }
    // Appends --json, checks the exit code and parses standard output. The check is an EXPECT
    // because gtest's ASSERT macros do not work in a function that returns a value. Output that is
    // not JSON makes json::parse throw, which gtest reports as a failure of the test.
    json runJson(const std::vector<std::string> &args, int exitCode = 0, const char *config = kStation)
    {
        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        const Result r = run(withJson, config);
        EXPECT_EQ(exitCode, r.exitCode) << r.err;
        return json::parse(r.out);
    }
};

// ---- The table ---------------------------------------------------------------

struct Case {
    // Becomes the last part of the gtest test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    // Searched as substrings, so an empty list checks nothing; it does not demand empty output. An
    // entry that ends in a newline also pins the end of that line.
    std::vector<std::string> out; // each must appear in standard output
    std::vector<std::string> err; // each must appear in standard error
    // False is a demand too, not "don't care": the row must then show at least one register
    // access.
    bool untouched;               // no register access on any card
};

// gtest prints a parameter with this operator in its failure messages; without one it would dump
// the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class ToolCase : public ToolTest, public ::testing::WithParamInterface<Case> {};

// Runs one row. The checks that do not depend on each other are EXPECTs, so a failing row reports
// its exit code, its texts and its access count together.
TEST_P(ToolCase, ExitCodeOutputAndAccess)
{
    const Case &c = GetParam();
    const Result r = run(c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    for (const std::string &text : c.out)
        EXPECT_NE(std::string::npos, r.out.find(text)) << "missing '" << text << "' in stdout:\n" << r.out;
    for (const std::string &text : c.err)
        EXPECT_NE(std::string::npos, r.err.find(text)) << "missing '" << text << "' in stderr:\n" << r.err;
    // Exit code 2 marks a refused command line. Such rows also have their wording checked: the
    // message must begin with the tool's name and point to a help command, and the stock phrases
    // "Run with --help" and "not expected" must not show through. A new row with exit code 2 gets
    // these checks without listing them.
    if (c.exitCode == 2) {
        // In the tool's own words, with the command's help named.
        EXPECT_EQ(0u, r.err.find("qdx5120: ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Try 'qdx5120 ")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Run with --help")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("not expected")) << r.err;
    }
    // Stops here when no count was reported. Result::accesses is 0 by default, so without this
    // check an untouched row would pass with no evidence at all.
    ASSERT_TRUE(r.counted) << "the access counts were not reported";
    if (c.untouched)
        EXPECT_EQ(0u, r.accesses) << "a refused command reached a card";
    else
        EXPECT_LT(0u, r.accesses) << "the command's register accesses were not counted";
}

// Rows are independent, since each runs in a fresh folder: do_read_back expects 00000000 although
// an earlier row wrote 55555555. In eeprom_read, the 24 bytes from 0 are "TOOL0001" with its zero
// byte, then FF up to address 19, then the name record from 20. The dump's second line starts at
// 0x10, so it shows four FF and then 42 4f, the "BO" of BOARD0. A row that needs several commands
// on one card does not fit here and gets a test of its own below.
const Case kCases[] = {
    // Main paths.
    {"list",
     {"list"},
     0,
     {"TOOL0001", "BOARD0", "0xE000", "(none)", "0x5130E6B1  0x00000003  other", "STUCK01"},
     {},
     false},
    {"di_word_looped", {"di"}, 0, {"FFFFFFFF\n"}, {}, false},
    {"di_bit_open", {"di", "7", "-c", "1"}, 0, {"0\n"}, {}, false},
    {"do_word", {"do", "0x55555555"}, 0, {}, {}, false},
    {"do_plain_hex", {"do", "aaaaaaaa", "-c", "1"}, 0, {}, {}, false},
    {"do_read_back", {"do"}, 0, {"00000000\n"}, {}, false},
    {"do_bit", {"do", "--bit", "31", "1"}, 0, {}, {}, false},
    {"walk_looped", {"walk"}, 0, {"walk: all 32 inputs follow their outputs"}, {}, false},
    {"walk_stuck_high", {"walk", "--card", "3"}, 1, {"input 5: stuck high", "walk: 1 of 32 inputs"}, {}, false},
    {"walk_open", {"walk", "-c", "1"}, 1, {"input 0: stuck low", "input 31: stuck low", "32 of 32"}, {}, false},
    {"counter_start",
     {"counter", "start", "--counter", "0,1", "--link", "0", "--terminal", "0x10", "--output"},
     0,
     {},
     {},
     false},
    {"counter_read_one", {"counter", "read", "--counter", "4", "--latch"}, 0, {"0\n"}, {}, false},
    {"counter_read_all", {"counter", "read"}, 0, {"counter 0: 0\n", "counter 15: 0\n"}, {}, false},
    {"counter_stop", {"counter", "stop"}, 0, {}, {}, false},
    {"eeprom_read",
     {"eeprom", "read", "0", "24"},
     0,
     {"0000: 54 4f 4f 4c 30 30 30 31 00 ff", "TOOL0001", "0010: ff ff ff ff 42 4f"},
     {},
     false},
    {"serial_read", {"serial"}, 0, {"TOOL0001\n"}, {}, false},
    {"name_read", {"name", "-c", "3"}, 0, {"\n"}, {}, false},
    {"serial_blank", {"serial", "-c", "1"}, 0, {"\n"}, {}, false},
    {"version", {"--version"}, 0, {"qdx5120 "}, {}, true},
    {"version_short", {"-V"}, 0, {"qdx5120 "}, {}, true},
    {"help", {"walk", "--help"}, 0, {"--card"}, {}, true},
    {"help_short", {"-h"}, 0, {"Usage:", "--json"}, {}, true},

    {"selftest_passes",
     {"selftest", "--rounds", "20", "--log-dir", "logs"},
     0,
     {"card 0 (TOOL0001): passed 20 rounds; IO自动测试通过"},
     {},
     false},
    {"selftest_open_inputs",
     {"selftest", "-c", "1", "--rounds", "20", "--log-dir", "logs"},
     1,
     {"card 1 (no serial number): failed: IO自动测试剩余次数:20,输出55555555，输入00000000, logged in ",
      "/logs/\\xFF.txt\n"},
     {},
     false},
    {"selftest_stuck_bit",
     {"selftest", "-c", "3", "--rounds", "20", "--log-dir", "logs"},
     1,
     {"failed: IO自动测试剩余次数:19,输出AAAAAAAA，输入55555575"},
     {},
     false},
    {"selftest_all",
     {"selftest", "--all", "--rounds", "10", "--log-dir", "logs"},
     1,
     {"card 0 (TOOL0001): passed", "card 1 (no serial number): failed",
      "card 2: skipped: not a QDX5120 (Device ID 0x5130E6B1)", "card 3 (STUCK01): failed"},
     {},
     false},
    {"selftest_other_model", {"selftest", "-c", "2"}, 3, {}, {"not a QDX5120"}, false},

    // Bad arguments: refused before the library is called.
    {"bit_out_of_range", {"di", "32"}, 2, {}, {"BIT", "0..31"}, true},
    {"bit_not_a_number",
     {"di", "x"},
     2,
     {},
     {"qdx5120: BIT: 'x' is not a number (decimal, or hexadecimal with 0x)"},
     true},
    {"do_bit_out_of_range", {"do", "--bit", "32", "1"}, 2, {}, {"--bit"}, true},
    {"do_bit_bad_state", {"do", "--bit", "3", "2"}, 2, {}, {"0 or 1"}, true},
    {"word_not_hex", {"do", "5555555G"}, 2, {}, {"WORD", "not a hex word"}, true},
    {"word_too_long", {"do", "0x123456789"}, 2, {}, {"1 to 8 hex digits"}, true},
    {"word_signed", {"do", "-1"}, 2, {}, {}, true},
    {"counter_16", {"counter", "read", "--counter", "16"}, 2, {}, {"--counter", "0..15"}, true},
    {"counter_start_16", {"counter", "start", "--counter", "3,16"}, 2, {}, {"--counter"}, true},
    {"terminal_too_big", {"counter", "start", "--terminal", "65536"}, 2, {}, {"--terminal", "0..65535"}, true},
    {"source_unknown", {"counter", "start", "--source", "clock"}, 2, {}, {"--source"}, true},
    {"link_without_pair",
     {"counter", "start", "--counter", "2", "--link", "1"},
     2,
     {},
     {"--link", "counters 2 and 3"},
     true},
    {"filter_too_big", {"counter", "start", "--filter", "256"}, 2, {}, {"--filter"}, true},
    {"counter_no_action", {"counter"}, 2, {}, {"counter needs start, read or stop"}, true},
    {"eeprom_no_action", {"eeprom"}, 2, {}, {"eeprom needs read or write"}, true},
    {"eeprom_read_no_count", {"eeprom", "read", "16"}, 2, {}, {"eeprom read needs COUNT"}, true},
    {"option_without_value", {"do", "--bit"}, 2, {}, {"--bit needs a value"}, true},
    {"card_before_command", {"-c", "1", "di"}, 2, {}, {"-c goes after the command: qdx5120 di -c INDEX"}, true},
    {"card_before_command_long", {"--card=1", "walk"}, 2, {}, {"-c goes after the command"}, true},
    {"card_given_twice", {"di", "-c", "1", "-c", "2"}, 2, {}, {"--card is given more than once"}, true},
    {"extra_argument", {"di", "1", "2"}, 2, {}, {"di takes no further argument '2'"}, true},
    {"unknown_option", {"di", "--fast"}, 2, {}, {"di has no option --fast"}, true},
    {"list_takes_no_card", {"list", "-c", "1"}, 2, {}, {"list has no option -c"}, true},
    {"serial_20_bytes", {"serial", "ABCDEFGHIJ0123456789"}, 2, {}, {"NEW", "20 bytes", "at most 19"}, true},
    {"serial_empty", {"serial", ""}, 2, {}, {"cannot be empty"}, true},
    {"serial_blank_inside", {"serial", "SN 01"}, 2, {}, {"printable ASCII"}, true},
    {"name_20_bytes", {"name", "ABCDEFGHIJ0123456789"}, 2, {}, {"at most 19"}, true},
    {"serial_gbk", {"serial", "板卡01"}, 2, {}, {"printable ASCII"}, true},
    {"name_gbk_20_bytes", {"name", "测试板卡名称一二三四"}, 2, {}, {"20 bytes", "at most 19"}, true},
    {"name_not_gbk", {"name", "한국"}, 2, {}, {"GBK"}, true},
    {"eeprom_past_end", {"eeprom", "read", "0xFFFF", "2"}, 2, {}, {"COUNT", "0xFFFF"}, true},
    {"eeprom_count_0", {"eeprom", "read", "0", "0"}, 2, {}, {"COUNT"}, true},
    {"eeprom_odd_hex", {"eeprom", "write", "16", "abc"}, 2, {}, {"HEXBYTES"}, true},
    {"eeprom_address_word", {"eeprom", "write", "ten", "ab"}, 2, {}, {"ADDR"}, true},
    {"eeprom_write_serial_record",
     {"eeprom", "write", "0", "41"},
     2,
     {},
     {"ADDR", "identity records", "--force"},
     true},
    {"eeprom_write_name_record", {"eeprom", "write", "39", "00"}, 2, {}, {"identity records"}, true},
    {"eeprom_write_into_the_records", {"eeprom", "write", "0x26", "00 00 00"}, 2, {}, {"identity records"}, true},
    {"eeprom_write_past_end_forced", {"eeprom", "write", "0xFFFF", "00", "00", "--force"}, 2, {}, {"0xFFFF"}, true},
    {"eeprom_write_after_records", {"eeprom", "write", "40", "00"}, 0, {}, {}, false},
    {"card_50", {"di", "-c", "50"}, 2, {}, {"--card", "0..49"}, true},
    {"rounds_0", {"selftest", "--rounds", "0"}, 2, {}, {"--rounds"}, true},
    {"rounds_word", {"selftest", "--rounds", "many"}, 2, {}, {"--rounds"}, true},
    {"all_and_card", {"selftest", "--all", "-c", "1"}, 2, {}, {"excludes"}, true},
    {"card_not_number", {"walk", "-c", "one"}, 2, {}, {"--card"}, true},
    {"unknown_command", {"flash"}, 2, {}, {"unknown command 'flash'"}, true},
    // A word that names another command is an argument like any other.
    {"another_command_after", {"list", "di"}, 2, {}, {"list takes no further argument 'di'"}, true},
    {"another_command_as_bit", {"di", "walk"}, 2, {}, {"BIT: 'walk' is not a number"}, true},
    {"another_command_as_folder",
     {"selftest", "--rounds", "1", "--log-dir", "list"},
     0,
     {"card 0 (TOOL0001): passed 1 rounds", "/list/TOOL0001.txt"},
     {},
     false},
    {"no_command", {}, 2, {}, {"a command is needed"}, true},

    // Cards that are not there or not ours.
    {"unknown_card", {"di", "-c", "7"}, 3, {}, {"no card at index 7 (the library counts 4 cards)"}, true},
    {"unknown_card_selftest", {"selftest", "-c", "4"}, 3, {}, {"no card at index 4"}, true},
    {"other_model", {"do", "-c", "2"}, 3, {}, {"card 2 is not a QDX5120 (Device ID 0x5130E6B1)"}, false},
};

// Names each test after its row instead of its index, so that a filter or a failure report shows,
// for example, walk_open. Adding a row in the middle of the table then leaves the names of the
// others alone.
INSTANTIATE_TEST_SUITE_P(Table, ToolCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- Numbers ---------------------------------------------------------------------

// Eleven looped-off cards, each telling itself by its inputs: card N reads
// input N high and every other input low, and its serial number is
// "WIDE-CARD-NN".
std::string wideStation()
{
    // Eleven cards are needed so that index 10 exists. "010" read as decimal is card 10, whose
    // inputs are 0x400; read as octal it would be card 8, whose inputs are 0x100, so the two
    // readings give different answers instead of one of them giving an error.
    std::string ini = "[sim]\nstate_dir = state\n";
    for (int n = 0; n <= 10; ++n) {
        // The longest section, that of card 10, takes 104 characters, so 192 leaves room. snprintf
        // cuts off what does not fit, so a section that grows past the array would lose its last
        // settings without a word.
        char card[192];
        // The wiring is open, so the inputs read low except for the one held high by the mask 1 <<
        // n: card 3 gets 0x8 and card 10 gets 0x400.
        std::snprintf(card, sizeof card,
                      "[card.%d]\nwiring = open\nstuck_high = 0x%X\nserial = WIDE-CARD-%02d\n"
                      "eeprom_write_us = 0\neeprom_read_us = 0\n",
                      n, 1u << n, n);
        ini += card;
    }
    return ini;
}

// One numeric argument in one spelling. The exit code decides how the other fields are read: for 2
// the `expected` text is sought in the error message, otherwise the value at `pointer` must equal
// `expected`.
struct NumberCase {
    const char *name;
    std::vector<std::string> args; // run with --json
    int exitCode;
    // A JSON pointer, such as "/boards/0/remain" for the `remain` of the first board. Refusal rows
    // leave it empty because it is not used for them.
    std::string pointer; // where the document shows the value used
    // A json value, so that one table can hold numbers, arrays and strings. A braced list such as
    // {10, 11} becomes a JSON array, and characters in such a list become their numeric codes,
    // which is how '0' compares with a byte of the EEPROM.
    json expected;       // for a refusal: a part of "error"
};

std::ostream &operator<<(std::ostream &os, const NumberCase &c) { return os << c.name; }

// Takes the per-test folder and run() from ToolTest and the row from gtest's parameter interface,
// so rows cannot influence one another.
class NumberSyntax : public ToolTest, public ::testing::WithParamInterface<NumberCase> {};

// Every numeric argument: decimal, or hexadecimal with 0x; a leading zero is
// decimal; the value checked is the value used; anything else, however
// large, refused before a card is touched.
TEST_P(NumberSyntax, TheValueCheckedIsTheValueUsed)
{
    const NumberCase &c = GetParam();
    // Built once and kept for the whole program, since the text is the same for every row. run()
    // gets a pointer into it, which stays valid because the string is static and constant.
    static const std::string wide = wideStation();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const Result r = run(args, wide.c_str());
    // Fatal, because the steps below read the document by its kind: a refusal has "error", an
    // accepted command has the value under `pointer`.
    ASSERT_EQ(c.exitCode, r.exitCode) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    const json doc = json::parse(r.out);
    // Some refused numbers would look valid if they were cut to a smaller type. 4294967306 is 2^32
    // + 10 and would become card 10, which exists here; 0x100000001 would become a count of 1. So
    // the row checks both the message and that no register was touched.
    if (c.exitCode == 2) {
        EXPECT_NE(std::string::npos, doc["error"].get<std::string>().find(c.expected.get<std::string>())) << r.out;
        ASSERT_TRUE(r.counted);
        EXPECT_EQ(0u, r.accesses) << "a refused number reached a card";
    } else {
        // at() throws when the pointer leads nowhere, so a key that is absent fails the row
        // instead of being compared as null.
        EXPECT_EQ(c.expected, doc.at(json::json_pointer(c.pointer))) << r.out;
    }
}

// The accepted rows are chosen so that a wrong base shows. "di 010" on card 10 reads input 10,
// which is high; as octal it would read input 8, which is low. A count of "010" must give ten
// bytes, so /bytes/9 exists; eight bytes would end at /bytes/7. The selftest rows use card 1,
// whose open inputs fail the first round, so `remain` still shows the number of rounds as it was
// parsed: 10 for "010" and 16 for "0x10". Link 5 joins counters 10 and 11, hence the pair in those
// rows.
const NumberCase kNumbers[] = {
    // Accepted: card N's inputs read 1 << N.
    {"card_leading_zero", {"di", "-c", "010"}, 0, "/inputs", 0x400},
    {"card_hex", {"di", "--card", "0x0A"}, 0, "/inputs", 0x400},
    {"card_hex_upper", {"di", "-c", "0X9"}, 0, "/inputs", 0x200},
    {"card_eight", {"di", "-c", "08"}, 0, "/inputs", 0x100},
    {"bit_leading_zero", {"di", "010", "-c", "10"}, 0, "/state", 1},
    {"bit_hex", {"di", "0xa", "-c", "10"}, 0, "/state", 1},
    {"do_bit_leading_zero", {"do", "--bit", "010", "1"}, 0, "/outputs", 0x400},
    {"do_state_hex", {"do", "--bit", "3", "0x1"}, 0, "/outputs", 0x8},
    {"counters_leading_zero", {"counter", "start", "--counter", "010,011", "--link", "05"}, 0, "/started", {10, 11}},
    {"link_leading_zero", {"counter", "start", "--counter", "010,011", "--link", "05"}, 0, "/links", {5}},
    {"terminal_leading_zero", {"counter", "start", "--terminal", "010"}, 0, "/terminal", 10},
    {"terminal_hex_top", {"counter", "start", "--terminal", "0xFFFF"}, 0, "/terminal", 65535},
    {"filter_leading_zero", {"counter", "start", "--filter", "0100"}, 0, "/filter", 100},
    {"counter_read_leading_zero", {"counter", "read", "--counter", "015"}, 0, "/counters/0/counter", 15},
    {"rounds_leading_zero", {"selftest", "-c", "1", "--rounds", "010", "--log-dir", "logs"}, 1, "/boards/0/remain", 10},
    {"rounds_hex", {"selftest", "-c", "1", "--rounds", "0x10", "--log-dir", "logs"}, 1, "/boards/0/remain", 16},
    // "WIDE-CARD-00": bytes 10 and 11 are "00", byte 12 the record's end.
    {"address_leading_zero", {"eeprom", "read", "010", "03"}, 0, "/bytes", {'0', '0', 0}},
    {"count_leading_zero", {"eeprom", "read", "0x7F0", "010"}, 0, "/bytes/9", 0xFF},
    {"write_address_leading_zero", {"eeprom", "write", "0100", "ab"}, 0, "/address", 100},

    // Refused, however large.
    {"card_past_64_bits_hex",
     {"di", "-c", "0xFFFFFFFFFFFFFFFFF"},
     2,
     "",
     "--card: '0xFFFFFFFFFFFFFFFFF' is not in 0..49"},
    {"card_past_64_bits", {"di", "-c", "18446744073709551616"}, 2, "", "--card"},
    {"card_64_bits", {"di", "-c", "0xFFFFFFFFFFFFFFFF"}, 2, "", "--card"},
    {"card_past_32_bits", {"di", "-c", "4294967306"}, 2, "", "--card"},
    {"terminal_21_digits", {"counter", "start", "--terminal", "123456789012345678901"}, 2, "", "--terminal"},
    {"filter_20_digits", {"counter", "start", "--filter", "99999999999999999999"}, 2, "", "--filter"},
    {"rounds_past_int32",
     {"selftest", "--rounds", "2147483648"},
     2,
     "",
     "--rounds: '2147483648' is not in 1..2147483647"},
    {"address_past_64_bits", {"eeprom", "read", "0x10000000000000000", "1"}, 2, "", "ADDR"},
    {"count_past_32_bits", {"eeprom", "read", "0", "0x100000001"}, 2, "", "COUNT"},
    {"bit_past_32_bits", {"di", "4294967297"}, 2, "", "BIT"},
    {"do_bit_past_64_bits", {"do", "--bit", "99999999999999999999999", "1"}, 2, "", "--bit"},
    {"counter_past_64_bits", {"counter", "read", "--counter", "1,0x10000000000000001"}, 2, "", "--counter"},
    {"link_hex_out_of_range", {"counter", "start", "--link", "0x8"}, 2, "", "--link"},
    // Not numbers.
    {"card_negative", {"di", "-c", "-1"}, 2, "", "--card: '-1' is not a number"},
    {"card_empty", {"di", "-c", ""}, 2, "", "--card"},
    {"bit_blank", {"di", " 5"}, 2, "", "BIT: ' 5' is not a number"},
    {"bit_plus", {"di", "+5"}, 2, "", "is not a number"},
    {"bit_binary", {"di", "0b1"}, 2, "", "is not a number"},
    {"bit_octal_prefix", {"di", "0o7"}, 2, "", "is not a number"},
    {"bit_octal_digits", {"di", "09x"}, 2, "", "is not a number"},
    {"address_prefix_only", {"eeprom", "read", "0x", "1"}, 2, "", "ADDR: '0x' is not a number"},
    {"rounds_exponent", {"selftest", "--rounds", "1e3"}, 2, "", "--rounds: '1e3' is not a number"},
    {"rounds_fraction", {"selftest", "--rounds", "2.0"}, 2, "", "is not a number"},
    {"terminal_hex_without_prefix", {"counter", "start", "--terminal", "ff"}, 2, "", "is not a number"},
    {"do_state_two", {"do", "--bit", "3", "2"}, 2, "", "the state is 0 or 1, not '2'"},
};

// A separate instantiation may reuse the prefix "Table", because the fixture's name is part of the
// full test name.
INSTANTIATE_TEST_SUITE_P(Table, NumberSyntax, ::testing::ValuesIn(kNumbers),
                         [](const ::testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.name); });

// The card programmed is the card the command line named.
TEST_F(ToolTest, ALeadingZeroProgramsTheCardNamed)
{
    // The string must outlive the first run, which gets a pointer to its text. That run writes
    // cards.ini, so the later runs need no configuration: they find the file and use this station
    // again.
    const std::string wide = wideStation();
    ASSERT_EQ(0, run({"serial", "-c", "010", "X-TEN", "--log-dir", "logs"}, wide.c_str()).exitCode);
    EXPECT_EQ("X-TEN\n", run({"serial", "-c", "10"}).out);
    // Card 8 is what "010" would mean as octal, so its unchanged serial number shows that the
    // write did not go there.
    EXPECT_EQ("WIDE-CARD-08\n", run({"serial", "-c", "8"}).out);
    ASSERT_EQ(0, run({"name", "-c", "0x9", "NINE"}).exitCode);
    EXPECT_EQ("NINE\n", run({"name", "-c", "9"}).out);
}

// Every command line that names a command (or none, the tool itself).
const std::vector<std::vector<std::string>> kCommandLines = {{},
                                                             {"list"},
                                                             {"di"},
                                                             {"do"},
                                                             {"walk"},
                                                             {"selftest"},
                                                             {"counter"},
                                                             {"counter", "start"},
                                                             {"counter", "read"},
                                                             {"counter", "stop"},
                                                             {"eeprom"},
                                                             {"eeprom", "read"},
                                                             {"eeprom", "write"},
                                                             {"serial"},
                                                             {"name"},
                                                             {"records"},
                                                             {"records", "summary"},
                                                             {"records", "report"},
                                                             {"records", "push"}};

// Walks through kCommandLines, so a new command has to be added to that list before its help is
// checked here and its name in the manuals below.
TEST_F(ToolTest, EveryCommandHasHelp)
{
    // Ranges are written one way, lo..hi, never as CLI11's "INT in [0 - 31]".
    const std::regex otherRange(R"(\[[0-9]+ - [0-9]+\]|[0-9] to [0-9]|:INT|:UINT|TEXT:)");
    // A copy of each entry, because "--help" is appended to it and the list is shared with other
    // tests. After that the vector is never empty, even for the entry with no command, so front()
    // is valid.
    for (std::vector<std::string> args : kCommandLines) {
        args.push_back("--help");
        const Result r = run(args);
        EXPECT_EQ(0, r.exitCode) << args.front();
        EXPECT_NE(std::string::npos, r.out.find("Usage:")) << args.front();
        // The newline before --json makes sure that it starts a line of the help. Each command's
        // help must carry this text, because the option is accepted on both sides of the command.
        EXPECT_NE(std::string::npos, r.out.find("\n--json (before or after the command)")) << r.out;
        EXPECT_FALSE(std::regex_search(r.out, otherRange)) << r.out;
        EXPECT_TRUE(r.counted);
        // Asking for help must not touch a card; the check on `counted` before it shows that the
        // zero was reported and is not the default.
        EXPECT_EQ(0u, r.accesses);
    }
}

// ---- The man page and the manual ---------------------------------------------------

// A page of the manual (docs/) as one line: its prose is wrapped, so a phrase
// may run over a line end.
std::string docText(const std::string &page)
{
    // QDX_SOURCE_DIR comes from the build, so the page is read from the source tree and not from
    // the test's folder.
    const std::string text = tooltest::readFile(std::string(QDX_SOURCE_DIR) + "/docs/" + page);
    std::string joined;
    // Turns each run of whitespace into one blank and drops it at the start of the page. The cast
    // to unsigned char is needed because the pages may hold UTF-8, and isspace is undefined for
    // the negative values that such bytes have where char is signed.
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            joined += c;
        else if (!joined.empty() && joined.back() != ' ')
            joined += ' ';
    return joined;
}

// The man page's text without its escapes: "\-\-card" is "--card",
// "\(dqcard\(dq" is "\"card\"".
std::string manText()
{
    // Replaces one escape after another. "\e" comes last: done earlier, the backslash it leaves
    // could join the text behind it and be taken for one of the other escapes, as "\e-" would end
    // up as "-" instead of "\-". Each replacement is shorter than what it replaces, so the search
    // from the start of the text comes to an end. Line breaks stay, which the phrases sought in
    // the result rely on.
    std::string text = tooltest::readFile(QDX_MAN_PAGE);
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{{"\\-", "-"},
                                                                                   {"\\(dq", "\""},
                                                                                   {"\\(aq", "'"},
                                                                                   {"\\fB", ""},
                                                                                   {"\\fI", ""},
                                                                                   {"\\fR", ""},
                                                                                   {"\\fP", ""},
                                                                                   {"\\e", "\\"}})
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

// The text of a section, from its heading to the next one of its level.
std::string section(const std::string &text, const std::string &heading, const std::string &next)
{
    // A heading that is not found gives an empty string, so the checks made on the section fail
    // instead of searching the whole page.
    const size_t start = text.find(heading);
    if (start == std::string::npos)
        return {};
    // The search for `next` starts behind the heading, so the heading cannot end its own section.
    // When nothing follows, find returns npos, and the length npos - start is more than what is
    // left, so substr runs to the end of the text.
    return text.substr(start, text.find(next, start + heading.size()) - start);
}

// Takes the commands from kCommandLines and the options from the tool's own help, then looks for
// both in the man page and in docs/tool.md. An option added to the tool therefore fails this test
// until both texts name it.
TEST_F(ToolTest, ManPageAndManualNameEveryCommandAndOption)
{
    const std::string man = manText();
    const std::string readme = docText("tool.md");
    ASSERT_FALSE(readme.empty());

    // Every command and option that a --help lists.
    const std::regex option(R"((^|[ ,])(--?[a-zA-Z][a-z-]*)(?=[ ,\n]))");
    // A set, because options such as --json and --help come up in the help of many commands and
    // need to be looked up once.
    std::set<std::string> seen;
    for (std::vector<std::string> args : kCommandLines) {
        std::string name;
        // Joins the words with blanks, so {"counter", "start"} becomes "counter start". The man
        // page must hold that whole phrase, while docs/tool.md is searched for the last word
        // alone.
        for (const std::string &word : args)
            name += (name.empty() ? "" : " ") + word;
        if (!name.empty()) {
            EXPECT_NE(std::string::npos, man.find(name)) << "the man page lacks the command " << name;
            EXPECT_NE(std::string::npos, readme.find(args.back())) << "docs/tool.md lacks the command " << name;
        }
        args.push_back("--help");
        const std::string help = run(args).out;
        // From the "Options:" heading to the first empty line, so that words with dashes elsewhere
        // in the help are not collected as options.
        const std::string options = section(help, "Options:", "\n\n");
        // Group 2 is the option without the character in front of it. The pattern only looks ahead
        // at the separator behind an option and does not consume it, so in "-c,--card" the comma
        // is still there to introduce --card and both spellings are found.
        for (std::sregex_iterator it(options.begin(), options.end(), option), end; it != end; ++it)
            seen.insert((*it)[2]);
    }
    // Guards against an empty check: if the help's layout changed and the pattern matched nothing,
    // the loop below would pass without looking at a single option.
    EXPECT_GE(seen.size(), 18u);
    for (const std::string &name : seen) {
        EXPECT_NE(std::string::npos, man.find(name)) << "the man page lacks " << name;
        EXPECT_NE(std::string::npos, readme.find(name)) << "docs/tool.md lacks " << name;
    }
}

// Ties the man page to the rest of the documentation: variables named elsewhere must be listed in
// it, and certain promises must stand in it word for word.
TEST_F(ToolTest, ManPageSaysWhatAScriptNeeds)
{
    const std::string man = manText();
    // Every variable of the bridge that the README and the manual name.
    const std::string environment = section(man, ".SH ENVIRONMENT", "\n.SH ");
    // Collects the README and the Markdown pages directly in docs/ in one string. Pages in
    // subfolders are not read, because directory_iterator does not descend.
    std::string readme = tooltest::readFile(QDX_README);
    for (const auto &page : std::filesystem::directory_iterator(std::string(QDX_SOURCE_DIR) + "/docs"))
        if (page.path().extension() == ".md")
            readme += tooltest::readFile(page.path().string());
    const std::regex variable("CH365_[A-Z_]+");
    // A macro of the bridge's header (its calling convention) is no variable.
    const std::string header = tooltest::readFile(std::string(QDX_SOURCE_DIR) + "/bridge/include/ch365_bridge.h");
    std::set<std::string> variables;
    // The pattern matches any name that starts with CH365_, so a name that the bridge's header
    // defines as a macro is left out. The blank or the line end behind the name keeps a macro from
    // hiding a variable whose name merely begins the same way.
    for (std::sregex_iterator it(readme.begin(), readme.end(), variable), end; it != end; ++it)
        if (header.find("#define " + it->str() + " ") == std::string::npos &&
            header.find("#define " + it->str() + "\n") == std::string::npos)
            variables.insert(it->str());
    // If the pages stopped naming variables, or the pattern stopped matching, the loop below would
    // have nothing to check and would pass; the lower limit prevents that.
    EXPECT_GE(variables.size(), 6u);
    // The name must stand alone on a .B line, as the heading of an entry. A mention within a
    // sentence of the section does not count.
    for (const std::string &name : variables)
        EXPECT_NE(std::string::npos, environment.find("\n.B " + name + "\n")) << name << " is not in ENVIRONMENT";

    EXPECT_NE(std::string::npos, section(man, ".SH SEE ALSO", "\n.SH ").find(".BR QDX5120_VC (1)"));
    // The promise that scripts keep working, the number syntax, the EEPROM's
    // size and the identity records, the log paths.
    EXPECT_NE(std::string::npos, section(man, ".SH COMPATIBILITY", "\n.SH ").find("Within one major version"));
    // These phrases are matched in the page's source with its line breaks, as the "\n" in some of
    // them shows. Re-wrapping a paragraph of the man page can therefore fail this test although
    // the wording is unchanged.
    EXPECT_NE(std::string::npos, man.find("A leading zero is decimal, never octal."));
    EXPECT_NE(std::string::npos, man.find("a card's EEPROM may be smaller: its\naddresses then wrap at its size"));
    EXPECT_NE(std::string::npos, man.find("unless\n.B --force\nis given"));
    EXPECT_NE(std::string::npos, section(man, ".SH EXIT STATUS", "\n.SH ")
                                     .find("A serial number that cannot be read (an EEPROM that never answers"));
    EXPECT_NE(std::string::npos, man.find("turns any shown path back into the file's name"));
    EXPECT_NE(std::string::npos, docText("tool.md").find("Within a major version of the tool its commands, options, "
                                                         "exit codes and JSON keys stay compatible"));
}

// The program's page names what the tool's does for the station: its name
// in the records, the variables of the bridge that finds the cards, and the
// records file.
TEST(ManPages, BothNameTheStationTheCardVariablesAndTheRecords)
{
    // The tool's page sets the list, and the program's page is held against it. The program's page
    // is read without manText(), so its escapes are still in the text that is searched.
    const std::string tool = section(manText(), ".SH ENVIRONMENT", "\n.SH ");
    const std::string program = tooltest::readFile(std::string(QDX_SOURCE_DIR) + "/testapp/QDX5120_VC.1");
    const std::string programEnvironment = section(program, ".SH ENVIRONMENT", "\n.SH ");
    ASSERT_FALSE(programEnvironment.empty());
    EXPECT_NE(std::string::npos, tool.find("\n.B QDX5120_STATION\n"));
    EXPECT_NE(std::string::npos, programEnvironment.find("\n.B QDX5120_STATION\n"));
    const std::regex variable("CH365_[A-Z_]+");
    // Gathered from the tool's ENVIRONMENT section alone, so that a variable added there must be
    // named on the program's page as well.
    std::set<std::string> variables;
    for (std::sregex_iterator it(tool.begin(), tool.end(), variable), end; it != end; ++it)
        variables.insert(it->str());
    EXPECT_GE(variables.size(), 6u);
    // A mention anywhere in the section is enough here, unlike in the test of the tool's own page,
    // which asks for an entry of its own.
    for (const std::string &name : variables)
        EXPECT_NE(std::string::npos, programEnvironment.find(name)) << name << " is not in QDX5120_VC(1)";
    EXPECT_NE(std::string::npos, section(program, ".SH FILES", "\n.SH ").find("\n.I data/records.jsonl\n"));
}

// Exit status 5 is documented with the others: in the help, the man page,
// the tool's page of the manual and the tool's own header.
TEST_F(ToolTest, EveryExitCodeIsDocumented)
{
    // The same wording is kept in four places that cannot share one source, so a change to the
    // text of an exit code has to be made in all of them and here.
    const std::string source = QDX_SOURCE_DIR;
    const std::string help = run({"--help"}).out;
    const std::string man = tooltest::readFile(QDX_MAN_PAGE);
    const std::string readme = docText("tool.md");
    const std::string header = tooltest::readFile(source + "/tool/tool.h");
    // Each code must have its own tagged paragraph in the man page: .TP, then the number alone on
    // a .B line. The line end after the number keeps a longer number from matching.
    for (const char *code : {"0", "1", "2", "3", "4", "5", "6"}) {
        SCOPED_TRACE(code);
        EXPECT_NE(std::string::npos, man.find(std::string(".TP\n.B ") + code + "\n")) << "man page EXIT STATUS";
    }
    EXPECT_NE(std::string::npos, help.find("5 the record was not kept")) << help;
    EXPECT_NE(std::string::npos, man.find(".B 5\nThe record was not kept"));
    EXPECT_NE(std::string::npos, readme.find("5 the record was not kept"));
    EXPECT_NE(std::string::npos, header.find("5  the record was not kept"));
    EXPECT_NE(std::string::npos, help.find("6 the test records could not be read, or not pushed")) << help;
    EXPECT_NE(std::string::npos, man.find(".B 6\nThe test records could not be read, or not pushed"));
    EXPECT_NE(std::string::npos, readme.find("6 the test records could not be read, or not pushed"));
    EXPECT_NE(std::string::npos, header.find("6  the test records could not be read, or not pushed"));
}

// ---- JSON ----------------------------------------------------------------------

TEST_F(ToolTest, ListJsonNamesEveryCard)
{
    // Uses kStation, whose four cards cover a programmed board, a blank one, another model and one
    // with a faulty input.
    const json doc = runJson({"list"});
    ASSERT_EQ(4, doc["count"]);
    const json &cards = doc["cards"];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i, cards[i]["card"]);
        // The key is "card", as in the other documents; a second name for the same number must not
        // come back.
        EXPECT_FALSE(cards[i].contains("index"));
    }
    EXPECT_EQ(0x5120E6B1u, cards[0]["device_id"]);
    EXPECT_EQ(0xE000, cards[0]["base_address"]);
    EXPECT_EQ("TOOL0001", cards[0]["serial"]);
    EXPECT_EQ("BOARD0", cards[0]["name"]);
    // Card 1 has a blank EEPROM. Its serial number is reported as an empty string, while card 2,
    // which is another model, has no "serial" key at all. A script can thus tell "not programmed"
    // from "not read".
    EXPECT_EQ("", cards[1]["serial"]);
    EXPECT_FALSE(cards[2]["qdx5120"]);
    EXPECT_FALSE(cards[2].contains("serial"));
    EXPECT_EQ(3u, cards[2]["sub_device_id"]);
}

TEST_F(ToolTest, IoJsonGivesWordsAsNumbers)
{
    // The outputs start at 0 and the loop inverts them, so a healthy looped card reads all inputs
    // high. Card 1 in the next line is open and reads low.
    EXPECT_EQ(0xFFFFFFFFu, runJson({"di"})["inputs"]);
    EXPECT_EQ(0, runJson({"di", "4", "-c", "1"})["state"]);
    EXPECT_EQ(0x55AA00FFu, runJson({"do", "55AA00FF"})["outputs"]);
    // Each run is a new process, so the tool has to take the other 31 bits from the card. Setting
    // bit 31 in 0x55AA00FF gives 0xD5AA00FF; a tool that started from zero would give 0x80000000.
    EXPECT_EQ(0xD5AA00FFu, runJson({"do", "--bit", "31", "1"})["outputs"])
        << "the card kept the word of the call before";

    // Exit code 1 is the verdict of a board with a fault, and the document still comes. The mask
    // 0x20 in the configuration is bit 5, hence input 5.
    const json walk = runJson({"walk", "-c", "3"}, 1);
    EXPECT_FALSE(walk["passed"]);
    ASSERT_EQ(1u, walk["faults"].size());
    EXPECT_EQ(5, walk["faults"][0]["input"]);
    EXPECT_EQ("stuck high", walk["faults"][0]["fault"]);
}

TEST_F(ToolTest, CounterAndEepromJson)
{
    // A repeated --counter adds to the list and does not replace it, so two counters come back in
    // the order given. The table above covers the form with commas.
    const json read = runJson({"counter", "read", "--counter", "3", "--counter", "9", "--latch"});
    EXPECT_TRUE(read["latched"]);
    ASSERT_EQ(2u, read["counters"].size());
    EXPECT_EQ(9, read["counters"][1]["counter"]);

    // 0x14 is 20, the start of the name record, so the three bytes are the beginning of BOARD0.
    // The address is shown as a number and the bytes as their codes 66, 79 and 65.
    const json bytes = runJson({"eeprom", "read", "0x14", "3"});
    EXPECT_EQ(20, bytes["address"]);
    EXPECT_EQ(json::array({'B', 'O', 'A'}), bytes["bytes"]);
}

TEST_F(ToolTest, FailureJsonCarriesTheReasonAndTheCard)
{
    // Three kinds of failure must each name the card: another model, an index with no card, and a
    // library call that failed.
    json doc = runJson({"di", "-c", "2"}, 3);
    EXPECT_NE(std::string::npos, doc["error"].get<std::string>().find("not a QDX5120"));
    EXPECT_EQ(2, doc["card"]);
    doc = runJson({"serial", "-c", "7"}, 3);
    EXPECT_EQ("no card at index 7 (the library counts 4 cards)", doc["error"]);
    EXPECT_EQ(7, doc["card"]);
    // run() keeps an existing cards.ini, so it has to go before the next call can bring in the
    // station kRefusing.
    fs::remove(dir_ + "/cards.ini");
    EXPECT_EQ(0, runJson({"eeprom", "read", "0", "1"}, 4, kRefusing)["card"]); // the default card
}

// A command line that does not parse gets its JSON document too, naming the
// card when -c named a valid one.
TEST_F(ToolTest, RefusedCommandLinesGiveJson)
{
    // One refused command line. The error is compared in full, once as the first line on standard
    // error and once as the "error" of the document, so both must carry the same words.
    struct Refusal {
        std::vector<std::string> args;
        std::string error;
        json card; // null: not named
    };
    // The card is expected only where -c came after the command with a valid index. "di -c 3 40"
    // fails on the bit and still names card 3, and 0x1 is reported as the number 1. 0x32 is 50,
    // outside 0..49, so it names no card, and neither does a -c before the command.
    const Refusal refusals[] = {
        {{"--json", "di", "x"}, "BIT: 'x' is not a number (decimal, or hexadecimal with 0x)", nullptr},
        {{"di", "-c", "3", "40", "--json"}, "BIT: '40' is not in 0..31", 3},
        {{"counter", "--json"}, "counter needs start, read or stop", nullptr},
        {{"--json"}, "a command is needed", nullptr},
        {{"--json", "-c", "3", "serial"}, "-c goes after the command: qdx5120 serial -c INDEX", nullptr},
        {{"--json", "di", "-c", "0x32"}, "--card: '0x32' is not in 0..49", nullptr},
        {{"eeprom", "write", "-c", "0x1", "--json", "0", "ff"},
         "ADDR: the bytes reach the identity records at 0..39 (serial number and name); 'serial' and 'name' "
         "program them, --force writes them here",
         1},
    };
    for (const Refusal &refusal : refusals) {
        const Result r = run(refusal.args);
        EXPECT_EQ(2, r.exitCode) << refusal.error;
        // Comparing with 0 means that the message must stand at the very start, and the newline in
        // the text means that nothing may follow it on that line.
        EXPECT_EQ(0u, r.err.find("qdx5120: " + refusal.error + "\n")) << r.err;
        const json doc = json::parse(r.out);
        EXPECT_EQ(refusal.error, doc["error"]);
        EXPECT_EQ(1, doc["schema"]);
        // An absent "card" key is turned into null, so that rows with and without a card can be
        // compared in one expression.
        EXPECT_EQ(refusal.card, doc.contains("card") ? doc["card"] : json(nullptr)) << refusal.error;
        EXPECT_EQ(0u, r.accesses);
    }
}

// Every key of every document is in the man page, and every document
// carries the schema.
void collectKeys(const json &value, std::set<std::string> &keys)
{
    // Goes through objects and arrays to any depth and gathers the key names in one set. Plain
    // values end the recursion. Keys of the same name at different places count once.
    if (value.is_object()) {
        for (const auto &[key, inner] : value.items()) {
            keys.insert(key);
            collectKeys(inner, keys);
        }
    } else if (value.is_array()) {
        for (const json &inner : value)
            collectKeys(inner, keys);
    }
}

// The man page must describe the output format completely, so this runs commands that between them
// bring out as many keys as possible. A new key that appears only in some special case needs a row
// that provokes it.
TEST_F(ToolTest, EveryJsonKeyIsDocumented)
{
    // A folder where the log file belongs makes the write fail, which brings the keys about lost
    // log lines into the output.
    fs::create_directories(dir_ + "/lost/TOOL0001.txt"); // a log that cannot be written
    // Each command is paired with the station it runs on. The failing ones are there on purpose,
    // since error documents have keys that successful ones lack.
    const std::vector<std::pair<std::vector<std::string>, const char *>> commands = {
        {{"list"}, kStation},
        {{"list"}, kRefusing},
        {{"list"}, kNoCards},
        {{"di"}, kStation},
        {{"di", "3"}, kStation},
        {{"do", "--bit", "2", "1"}, kStation},
        {{"walk", "-c", "3"}, kStation},
        {{"selftest", "--all", "--rounds", "4", "--log-dir", "logs"}, kStation},
        {{"selftest", "--rounds", "2", "--log-dir", "lost"}, kStation},
        {{"selftest", "--rounds", "2", "--log-dir", "logs"}, kRefusedOutputs},
        {{"counter", "start", "--counter", "0,1", "--link", "0", "--filter", "3"}, kStation},
        {{"counter", "read", "--counter", "1"}, kStation},
        {{"counter", "stop"}, kStation},
        {{"eeprom", "read", "0", "4"}, kStation},
        {{"eeprom", "write", "64", "00"}, kStation},
        {{"serial"}, kStation},
        {{"name"}, kStation},
        {{"serial", "NEW1", "--log-dir", "logs"}, kRefusing},
        {{"di", "-c", "9"}, kStation},
        {{"di", "99"}, kStation}};
    const std::string man = manText();
    std::set<std::string> keys;
    for (const auto &[args, config] : commands) {
        std::error_code ec;
        // Rows use different stations, and run() would otherwise keep the file of the row before.
        // The form with an error_code does not throw, and its result is not needed.
        fs::remove(dir_ + "/cards.ini", ec);
        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        // The exit code is left unchecked, as several rows are meant to fail; what counts is that
        // each of them still prints a document.
        const Result r = run(withJson, config);
        const json doc = json::parse(r.out);
        EXPECT_EQ(1, doc["schema"]) << args.front();
        collectKeys(doc, keys);
    }
    // A lower limit, so that documents which came out nearly empty cannot make the check below
    // pass.
    EXPECT_GE(keys.size(), 45u);
    // The key is sought with its quotes, so "card" is not satisfied by "cards". manText() has
    // already turned the man page's \(dq into plain quotes.
    for (const std::string &key : keys)
        EXPECT_NE(std::string::npos, man.find("\"" + key + "\"")) << "the man page lacks the key " << key;
}

// ---- What stays on the card ------------------------------------------------------

TEST_F(ToolTest, EepromAndIdentityWritesLastOnTheCard)
{
    // Several arguments are joined into one run of bytes, and blanks within an argument and the
    // case of the digits make no difference. The read-back gives the same address in decimal, 256.
    Result r = run({"eeprom", "write", "0x100", "de ad", "BEEF"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    r = run({"eeprom", "read", "256", "4"});
    EXPECT_NE(std::string::npos, r.out.find("0100: de ad be ef")) << r.out;

    // Card 1 starts with a blank EEPROM, so what is read afterwards can only come from these
    // writes. Each step is a process of its own, which shows that the values stay with the card.
    r = run({"serial", "-c", "1", "QDX-0042"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    r = run({"name", "-c", "1", "LINE3"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("QDX-0042\n", run({"serial", "-c", "1"}).out);
    EXPECT_EQ("LINE3\n", run({"name", "-c", "1"}).out);
    r = run({"list"});
    // The blanks between the two fields are the padding of the serial number's column, so a change
    // of that column's width shows up here.
    EXPECT_NE(std::string::npos, r.out.find("QDX-0042             LINE3")) << r.out;
}

TEST_F(ToolTest, ForceWritesTheIdentityRecords)
{
    // The refused write comes first, and the serial number is read after it to show that nothing
    // reached the card.
    ASSERT_EQ(2, run({"eeprom", "write", "0", "41"}).exitCode);
    EXPECT_EQ("TOOL0001\n", run({"serial"}).out);
    const Result r = run({"eeprom", "write", "0", "41", "--force"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The forced write changes the one byte at address 0: 0x41 is 'A' and replaces the 'T'. The
    // rest of the record stays as it was.
    EXPECT_EQ("AOOL0001\n", run({"serial"}).out);
}

// A write that lands on the identity records through the EEPROM's wrap (2
// KiB here: 0x800 is address 0) is refused as one at 0..39 is, before the
// EEPROM is written; --force writes it, and what stays below the records
// past the wrap is written as before.
TEST_F(ToolTest, AWriteThatWrapsOntoTheIdentityRecordsNeedsForce)
{
    // The addresses sit at the edges of the 2048-byte EEPROM. 0x7FF is the last byte, so a second
    // byte lands on address 0. 0x827 wraps to 0x27, which is 39 and still in the records; 0x828
    // wraps to 40, the first address behind them. 0xFFFF wraps to 0x7FF. The cases share one card
    // and run in order, so the forced write, which changes the serial number for good, has to be
    // last.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        // Null for a write that is accepted, in which case standard error is not searched.
        const char *told; // in the refusal
        const char *serial;
    } cases[] = {
        {{"0x800", "41"}, 2, "holds 2048 bytes, so address 0x800 is address 0x0", "TOOL0001"},
        {{"0x7FF", "41", "42"}, 2, "so address 0x800 is address 0x0", "TOOL0001"},
        {{"0x827", "41"}, 2, "so address 0x827 is address 0x27", "TOOL0001"},
        {{"0x828", "41"}, 0, nullptr, "TOOL0001"},
        {{"0xFFFF", "41"}, 0, nullptr, "TOOL0001"},
        {{"0x800", "42", "--force"}, 0, nullptr, "BOOL0001"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"eeprom", "write"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0]);
        const Result r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        if (c.told != nullptr) {
            EXPECT_NE(std::string::npos, r.err.find("qdx5120: the bytes reach the identity records at 0..39")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.told)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("--force writes them here")) << r.err;
        }
        // Read after each case, so a refused write that had changed the record anyway would be
        // noticed at once.
        EXPECT_EQ(std::string(c.serial) + "\n", run({"serial"}).out);
    }
    // The fourth case wrote 0x41 there, and none of the cases after it reaches that address.
    EXPECT_EQ(0x41, runJson({"eeprom", "read", "0x28", "1"})["bytes"][0]) << "0x828 is 0x28, past the records";
}

// Installed, the program's "data" is a link into /var/lib/qdx5120: the log
// paths it prints and records are the files' own, not the ones through the
// link.
TEST_F(ToolTest, LogPathsAreTheFilesOwnBehindTheProgramsDataLink)
{
    // Copies the layout of an installed program into the test's folder, with the program and its
    // data in separate trees.
    const fs::path program = dir_ + "/usr/lib/qdx5120", data = dir_ + "/var/lib/qdx5120/data";
    fs::create_directories(program);
    fs::create_directories(data);
    const fs::path built = fs::path(QDX_TOOL_PATH).parent_path();
    for (const fs::directory_entry &entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        // Takes the tool and its two shared libraries; rfind(..., 0) == 0 means "begins with", so
        // versioned library names are included. Copying links as links keeps the chain of library
        // names as the build made it.
        if (name == "qdx5120" || name.rfind("libqdx5120.so", 0) == 0 || name.rfind("libCH365DLL.so", 0) == 0)
            fs::copy(entry.path(), program / name, fs::copy_options::copy_symlinks);
    }
    // Must be in place before the tool runs, as the run below names no log folder and relies on
    // "data" beside the program.
    fs::create_directory_symlink(data, program / "data");
    tooltest::writeFile(dir_ + "/cards.ini", kStation);
    // Goes through the shell and not through runTool, since the copied program has to run and not
    // the one in the build folder. The paths are put in single quotes for the shell.
    const std::string command = "cd '" + dir_ + "' && CH365_SIM_CONFIG='" + dir_ + "/cards.ini' '" +
                                (program / "qdx5120").string() + "' --json selftest --rounds 2 > out.json";
    ASSERT_EQ(0, std::system(command.c_str()));
    const json doc = json::parse(tooltest::readFile(dir_ + "/out.json"));
    // canonical() resolves links in the whole path. That matters when the temporary folder is
    // itself reached through a link, as the tool is expected to print the resolved path.
    const std::string log = (fs::canonical(data) / "TOOL0001.txt").string();
    EXPECT_EQ(log, doc["boards"][0]["log"]) << doc.dump();
    const std::string records = tooltest::readFile((data / "records.jsonl").string());
    EXPECT_NE(std::string::npos, records.find("\"log\":\"" + log + "\"")) << records;
}

TEST_F(ToolTest, ListShowsReadFailuresInPlace)
{
    // 'list' is meant to show what it can: a card whose serial number cannot be read keeps its
    // line, with the error code in that field, and the command still exits 0.
    const Result r = run({"list"}, kRefusing);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("0xE000  error:-3")) << r.out;
    EXPECT_EQ(-3, runJson({"list"}, 0, kRefusing)["cards"][0]["serial_error"]);
}

TEST_F(ToolTest, FailedLibraryCallExitsFourWithItsCode)
{
    // The same station as in the test above, but here reading the EEPROM is the whole command, so
    // the failure decides the exit code.
    const Result r = run({"eeprom", "read", "0", "1"}, kRefusing);
    EXPECT_EQ(4, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("QDX5120_RomReadBytes failed: -3")) << r.err;
    // The code as a number, for scripts, beside the message for people;
    // a failure that is no failed call has none.
    EXPECT_EQ(-3, runJson({"eeprom", "read", "0", "1"}, 4, kRefusing)["code"]);
    // Under --all a failed call belongs to one board, so the code stands in that board's entry and
    // not at the top of the document.
    EXPECT_EQ(-3, runJson({"selftest", "--all", "--log-dir", "logs"}, 4, kRefusing)["boards"][0]["code"]);
    EXPECT_FALSE(runJson({"di", "-c", "2"}, 3).contains("code"));
}

TEST_F(ToolTest, NoCardsSaysSo)
{
    // The first call writes cards.ini, and the 'di' below runs on the same empty station. Having
    // no card is a valid answer for 'list', but an error for a command that needs one.
    const Result r = run({"list"}, kNoCards);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("no cards")) << r.out;
    EXPECT_EQ(3, run({"di"}, kNoCards).exitCode);
}

TEST_F(ToolTest, NoCardsGivesTheBridgesReason)
{
    // The key is misspelt on purpose, and it stands on the second line, which is the ":2:" in the
    // expected message. With the file rejected the tool sees no cards at all.
    const char broken[] = "[card.0]\nwirng = open\n";
    const Result r = run({"list"}, broken);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("no cards\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("ch365sim: " + dir_ + "/cards.ini:2: unknown key")) << r.err;
    const Result d = run({"di", "--json"}, broken);
    EXPECT_EQ(3, d.exitCode);
    // Scripts read standard output, so the document repeats the bridge's reason under
    // "diagnostics".
    EXPECT_NE(std::string::npos, json::parse(d.out)["diagnostics"][0].get<std::string>().find("unknown key \"wirng\""));
    const Result all = run({"selftest", "--all", "--json"}, broken);
    EXPECT_EQ(3, all.exitCode);
    EXPECT_NE(std::string::npos, json::parse(all.out)["diagnostics"][0].get<std::string>().find("unknown key"));
}

// The bridge prints why it has no card on standard error; the tool does not
// say it a second time.
TEST_F(ToolTest, TheBridgesReasonIsPrintedOnce)
{
    const char broken[] = "[card.0]\nwirng = open\n";
    // Counts each place where the phrase begins. Moving on by one after a hit is what lets the
    // loop end.
    const auto count = [](const std::string &text) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find("unknown key", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"list"}, {"di"}, {"di", "-c", "4"}, {"walk", "--json"}}) {
        const Result r = run(args, broken);
        const bool json = args.back() == "--json"; // the document keeps it for scripts
        // For a text run both streams are added together, so the reason may stand in one of them
        // but not in both. For a --json run standard output is left out, because the document is
        // meant to repeat it.
        EXPECT_EQ(1u, count(r.err) + (json ? 0 : count(r.out))) << args.front() << "\nstdout:\n"
                                                                << r.out << "stderr:\n"
                                                                << r.err;
    }
    const Result list = run({"list"}, broken);
    EXPECT_EQ("no cards\n", list.out);
    const Result di = run({"di", "-c", "4"}, broken);
    // The tool's own message is still printed beside the bridge's; it must be a complete line and
    // give the count of 0 cards.
    EXPECT_NE(std::string::npos, di.err.find("qdx5120: no card at index 4 (the library counts 0 cards)\n")) << di.err;
}

// ---- The board's test log -------------------------------------------------------

// The lines of a log file, without their stamps; each must end in CR LF and
// start with "YYYY-MM-DD hh:mm:ss:mmm,".
std::vector<std::string> logLines(const std::string &path)
{
    // Read as raw bytes, since the log is GBK text and its callers compare bytes.
    const std::string bytes = tooltest::readFile(path);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        EXPECT_NE(std::string::npos, end) << "a line without CR LF in " << path;
        // EXPECT does not end the function, so the loop has to be left here; there is no line end
        // from which to go on.
        if (end == std::string::npos)
            break;
        const std::string line = bytes.substr(at, end - at);
        // The stamp takes 23 characters: 10 for the date, a blank, 8 for the time, a colon and 3
        // for the milliseconds. The comma is at index 23 and the text starts at 24. Index 19 is
        // the colon before the milliseconds, where one might expect a point.
        EXPECT_GE(line.size(), 24u);
        EXPECT_EQ(',', line[23]) << line;
        EXPECT_EQ(':', line[19]) << line;
        lines.push_back(line.substr(24));
        at = end + 2;
    }
    return lines;
}

// GBK bytes of the texts the test log holds.
const std::string kPassGbk = "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD"; // IO自动测试通过
// Ends with an ASCII colon; the number of remaining rounds follows it directly.
const std::string kRemainGbk =
    "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCA\xA3\xD3\xE0\xB4\xCE\xCA\xFD:"; // IO自动测试剩余次数:
const std::string kOutGbk = "\xCA\xE4\xB3\xF6";                            // 输出
// Starts with the two-byte full-width comma, A3 AC. The comma between the number of rounds and the
// output word is a plain ASCII one, so a failure line holds both kinds.
const std::string kCommaInGbk = "\xA3\xAC\xCA\xE4\xC8\xEB";                // ，输入

TEST_F(ToolTest, SelftestLogsAsTheProgramDoes)
{
    // Two runs on card 0 append to its log; the blank board 1 logs under the
    // byte its blank record reads as, as the test program does.
    ASSERT_EQ(0, run({"selftest", "--rounds", "4", "--log-dir", "logs"}).exitCode);
    // The same folder as in the first run, now given as a full path: a relative --log-dir counts
    // from the tool's current folder, which is dir_. Two lines in one file show that both runs met
    // there and that the second did not overwrite the first.
    ASSERT_EQ(0, run({"selftest", "--rounds", "4", "--log-dir", dir_ + "/logs"}).exitCode);
    EXPECT_EQ((std::vector<std::string>{kPassGbk, kPassGbk}), logLines(dir_ + "/logs/TOOL0001.txt"));

    ASSERT_EQ(1, run({"selftest", "-c", "1", "--rounds", "7", "--log-dir", "logs"}).exitCode);
    // Card 1 fails in the first round, so the line still gives all 7 rounds as remaining. The open
    // inputs read 00000000 while the first pattern, 55555555, is on the outputs.
    EXPECT_EQ((std::vector<std::string>{kRemainGbk + "7," + kOutGbk + "55555555" + kCommaInGbk + "00000000"}),
              logLines(dir_ + "/logs/\xFF.txt"));

    // The lines are the core's, which the test program writes as well.
    EXPECT_EQ(station::ToGbk(station::kPassText), kPassGbk);
    // Compares the core's own texts with the byte strings above, so that those constants cannot
    // drift away from what is really written.
    EXPECT_EQ(station::ToGbk(station::FailureText(7, station::kPattern55, 0)),
              logLines(dir_ + "/logs/\xFF.txt").front());
}

TEST_F(ToolTest, ProgressBarOnlyOnATerminal)
{
    const std::string ini = dir_ + "/cards.ini";
    tooltest::writeFile(ini, kStation);
    const Result piped = run({"selftest", "--rounds", "50", "--log-dir", "logs"});
    // runTool collects standard error, so it is no terminal and the bar must not appear there.
    EXPECT_EQ(std::string::npos, piped.err.find("] 50/50")) << piped.err;

    // The same command on a pseudo-terminal.
    int master = -1;
    // forkpty makes the new terminal the child's standard input, output and error, so whatever the
    // tool prints on either stream arrives at `master`.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("CH365_SIM_CONFIG", ini.c_str(), 1);
        // A full path, because this child does not change its folder as runTool does; "logs" would
        // end up wherever the test itself was started.
        const std::string logDir = dir_ + "/logs";
        execl(QDX_TOOL_PATH, QDX_TOOL_PATH, "selftest", "--rounds", "50", "--log-dir", logDir.c_str(), nullptr);
        // Reached only when the program could not be started. _exit leaves without running the
        // exit handlers that the child inherited from the test process.
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    // Reads before waiting: a tool that filled the terminal's buffer would block, and a waitpid
    // placed first would then wait for ever. On Linux the read fails once the child has closed its
    // side, which ends the loop just as a zero would.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, size_t(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The carriage return shows that the bar is redrawn in place instead of being printed as a new
    // line each time.
    EXPECT_NE(std::string::npos, screen.find("\rcard 0 [#")) << screen;
    EXPECT_NE(std::string::npos, screen.find("] 50/50")) << screen;
    EXPECT_NE(std::string::npos, screen.find("card 0 (TOOL0001): passed 50 rounds")) << screen;
}

TEST_F(ToolTest, DemoCardsPassFailAndSkip)
{
    // The demo configuration, with its EEPROM images in the test's folder.
    const std::string ini = dir_ + "/demo.ini";
    // Copied so that the simulated cards keep their files in this folder and leave the source tree
    // alone. runTool is called directly because the file is not the cards.ini that run() uses.
    tooltest::writeFile(ini, tooltest::readFile(QDX_DEMO_INI));
    const Result r = runTool({"selftest", "--all", "--log-dir", "logs"}, ini, dir_);
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("card 0 (SIM0001): passed 500 rounds")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("card 1 (no serial number): failed: IO自动测试剩余次数:500,输出55555555，输入00000000"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("card 2: skipped: not a QDX5120")) << r.out;
    // One run leaves exactly one line per tested board, for the board that passed as well as for
    // the one that failed.
    EXPECT_EQ(1u, logLines(dir_ + "/logs/SIM0001.txt").size());
    EXPECT_EQ(1u, logLines(dir_ + "/logs/\xFF.txt").size());
}

TEST_F(ToolTest, SelftestJsonGivesEveryVerdict)
{
    // Exit code 1, because boards 1 and 3 have faults; the skipped card 2 has an entry too, so
    // `boards` stays in step with the card numbers here.
    const json doc = runJson({"selftest", "--all", "--rounds", "6", "--log-dir", "logs"}, 1);
    EXPECT_FALSE(doc["passed"]);
    EXPECT_EQ(6, doc["rounds"]);
    const json &boards = doc["boards"];
    ASSERT_EQ(4u, boards.size());
    EXPECT_EQ("passed", boards[0]["verdict"]);
    EXPECT_EQ("IO自动测试通过", boards[0]["log_line"]);
    EXPECT_EQ(dir_ + "/logs/TOOL0001.txt", boards[0]["log"]);
    EXPECT_EQ("failed", boards[1]["verdict"]);
    EXPECT_EQ("IO自动测试剩余次数:6,输出55555555，输入00000000", boards[1]["log_line"]);
    EXPECT_EQ(0, boards[1]["input"]);
    EXPECT_EQ(0x55555555u, boards[1]["pattern"]); // a word is a number, as the input is
    EXPECT_EQ("skipped", boards[2]["verdict"]);
    EXPECT_EQ("failed", boards[3]["verdict"]);
    // The loop inverts the outputs. The first pattern, 55555555, reads back as AAAAAAAA, where bit
    // 5 is high anyway, so the stuck input passes unnoticed. The next pattern, AAAAAAAA, should
    // read 55555555, but bit 5 adds 0x20 and gives 55555575. One of the 6 rounds is done by then,
    // which leaves 5.
    EXPECT_EQ(0x55555575u, boards[3]["input"]);
    EXPECT_EQ(0xAAAAAAAAu, boards[3]["pattern"]);
    EXPECT_EQ(5, boards[3]["remain"]);
}

// A refused output write is a fault of the station, not of the board: exit 4
// naming the call, and the log names the call instead of failing the board.
TEST_F(ToolTest, RefusedOutputWriteIsAStationFault)
{
    // The output register refuses the write, so the board was never really tested and must not get
    // a verdict.
    const Result r = run({"selftest", "--rounds", "5", "--log-dir", "logs"}, kRefusedOutputs);
    EXPECT_EQ(4, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("QDX5120_DOAll failed: -3 (the bridge refused a register write)")) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("failed: IO自动测试")) << r.out;
    // The log still gets a line, with the call, its result and the last error, under the board's
    // serial number.
    EXPECT_EQ((std::vector<std::string>{"QDX5120_DOAll error:ret:-3,lastErr:0"}), logLines(dir_ + "/logs/OUTS1.txt"));
}

// A lost record is never a success: exit 5 whatever the verdict, which
// stands in the text and the JSON.
TEST_F(ToolTest, LostLogLineExitsFive)
{
    // The board's log file cannot be opened: a folder stands in its place.
    fs::create_directories(dir_ + "/logs/TOOL0001.txt");
    // The board passes and its verdict is printed, but the exit code is 5 because the log line
    // could not be kept.
    Result r = run({"selftest", "--rounds", "3", "--log-dir", "logs"});
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("TestLogFile error:write " + dir_ + "/logs/TOOL0001.txt:")) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("card 0 (TOOL0001): passed 3 rounds; IO自动测试通过, not logged: write " +
                                            dir_ + "/logs/TOOL0001.txt:Is a directory\n"))
        << r.out;

    // The log folder cannot be created.
    tooltest::writeFile(dir_ + "/plain-file", "");
    // A path that leads through a plain file cannot be created as a folder. Card 1 also fails its
    // test, so this shows that the lost line outranks the board fault, which alone would give 1.
    r = run({"selftest", "-c", "1", "--rounds", "3", "--log-dir", "plain-file/logs", "--json"});
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("TestLogFile error:create folder " + dir_ + "/plain-file/logs:")) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(1u, doc["log_errors"].size());
    EXPECT_FALSE(doc["passed"]);
    EXPECT_EQ("failed", doc["boards"][0]["verdict"]);
    // There is no log file to name, so the key is null; the folder that could not be created
    // stands in "log_error".
    EXPECT_TRUE(doc["boards"][0]["log"].is_null());
    EXPECT_EQ("create folder " + dir_ + "/plain-file/logs:Not a directory", doc["boards"][0]["log_error"]);

    // A board without a serial number has no log to keep its record.
    ASSERT_EQ(0, run({"eeprom", "write", "0", "00", "--force"}).exitCode);
    r = run({"selftest", "--rounds", "2", "--log-dir", "logs"});
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("not logged: the board has no serial number")) << r.out;
}

// A full file system (here: the file size limit, which cuts a write short
// as a full disk does): the line is not kept, and not left as a fragment.
TEST_F(ToolTest, FullFileSystemLosesTheLineWhole)
{
    const char config[] = "[card.0]\nserial = FULL01\neeprom_read_us = 0\n";
    fs::create_directories(dir_ + "/logs");
    // 4002 bytes are in the file already and the limit below is 4030, so 28 remain. The pass line
    // needs 40: 24 for the stamp and its comma, 14 for the text and 2 for the line end. The write
    // is therefore cut short in the middle of the line, and does not fail before its first byte.
    const std::string before = std::string(4000, 'x') + "\r\n";
    tooltest::writeFile(dir_ + "/logs/FULL01.txt", before);

    // The tool inherits the limit and the ignored SIGXFSZ.
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // Only the soft limit is lowered. The hard limit stays, since a process without privileges
    // could not raise it again afterwards.
    const rlimit limit{4030, saved.rlim_max};
    // The signal's default action would kill the tool at the limit. Ignored, it lets the write
    // fail with "File too large", and an ignored signal stays ignored across exec.
    void (*const handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    const Result r = run({"selftest", "--rounds", "2", "--log-dir", "logs"}, config);
    // Restored straight after the run, because both settings also apply to this test process and
    // to the tests that follow in it.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);

    EXPECT_EQ(5, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("passed 2 rounds; IO自动测试通过, not logged: write " + dir_ +
                                            "/logs/FULL01.txt:File too large"))
        << r.out;
    // Byte for byte the old content: neither part of the new line nor a change to the existing one
    // may remain.
    EXPECT_EQ(before, tooltest::readFile(dir_ + "/logs/FULL01.txt"));
}

// Under --all the exit code is the worst a board met: a lost record (5)
// before a failed library call (4) before a board fault (1).
TEST_F(ToolTest, AllRanksALostRecordFirst)
{
    // A card whose EEPROM answers at once, so a loaded machine cannot make the
    // library's EEPROM time limits run out.
    const auto board = [](int index, const std::string &lines) {
        return "[card." + std::to_string(index) + "]\neeprom_read_us = 0\neeprom_write_us = 0\n" + lines;
    };
    // The boards are ordered so that neither the last board nor the highest position decides. The
    // first case meets 5, 1 and 4 and must give 5; the second meets 1, 4 and 0 and must give 4. A
    // tool that returned the last board's code would give 4 and 0.
    const struct {
        const char *what;
        std::string ini;
        int exitCode;
    } cases[] = {
        {"lost, bad, fault",
         board(0, "serial = LOST01\n") + board(1, "serial = BAD01\nwiring = open\n") +
             board(2, "serial = FAULT02\nrefuse_write = 0x04\n"),
         5},
        {"bad, fault, good",
         board(0, "serial = BAD00\nwiring = open\n") + board(1, "serial = FAULT01\nrefuse_write = 0x04\n") +
             board(2, "serial = GOOD02\n"),
         4},
        {"good, bad", board(0, "serial = GOOD00\n") + board(1, "serial = BAD01\nwiring = open\n"), 1},
    };
    // Made once for all cases; only the first has a board with this serial number, so the others
    // can write their logs.
    fs::create_directories(dir_ + "/logs/LOST01.txt");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = dir_ + "/rank.ini";
        // Written anew for each case and passed to runTool directly, as run() would keep the
        // configuration of the first case.
        tooltest::writeFile(ini, c.ini);
        const Result r = runTool({"selftest", "--all", "--rounds", "2", "--log-dir", "logs", "--json"}, ini, dir_);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        const json doc = json::parse(r.out);
        EXPECT_FALSE(doc["passed"]);
        for (const json &board : doc["boards"]) {
            // value() gives an empty string when a board's entry has no such key, so the loop can
            // look at each entry without throwing.
            const std::string serial = board.value("serial", "");
            if (serial == "LOST01") {
                EXPECT_EQ("passed", board["verdict"]);
                EXPECT_NE(std::string::npos, board.value("log_error", "").find("Is a directory"));
            } else if (serial.rfind("FAULT", 0) == 0) {
                EXPECT_EQ("error", board["verdict"]);
                EXPECT_NE(std::string::npos, board.value("error", "").find("QDX5120_DOAll failed: -3"));
            }
        }
    }
}

// The exit code tells when standard output could not take the output.
TEST_F(ToolTest, UnwritableStandardOutputIsNotASuccess)
{
    const std::string ini = dir_ + "/cards.ini";
    tooltest::writeFile(ini, kStation);
    // Runs the tool with its standard output on `path`, or closed for "".
    auto runWithStdout = [&](const std::vector<std::string> &args, const std::string &path, std::string &err) {
        // Standard error goes to a file and is read after the tool has ended, so no pipe has to be
        // emptied while it runs.
        const std::string errPath = dir_ + "/stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            if (path.empty()) {
                close(1);
            } else {
                const int fd = open(path.c_str(), O_WRONLY);
                dup2(fd, 1);
                close(fd);
            }
            // With standard output closed, open() takes the lowest free descriptor, which is
            // normally 1. The dup2 then copies it to 2, and closing errFd closes 1 once more, so
            // the tool really starts without a standard output.
            const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errFd, 2);
            close(errFd);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            setenv("CH365_SIM_CONFIG", ini.c_str(), 1);
            // execv wants pointers to non-const characters but does not change the strings. They
            // belong to `args`, which lives on in the child until the program is replaced, and the
            // list must end with a null pointer.
            std::vector<char *> argv{const_cast<char *>(QDX_TOOL_PATH)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(QDX_TOOL_PATH, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        err = tooltest::readFile(errPath);
        // A tool that was ended by a signal gives -1, which matches no expected code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Writing to /dev/full fails as on a full disk. A closed standard output is an error only when
    // there was something to print: 'do' with a word prints nothing and exits 0. /dev/null is the
    // control case, which shows that the redirection itself does no harm.
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string stdoutPath;
        int exitCode;
    } cases[] = {
        {"full", {"list"}, "/dev/full", 5},
        {"closed", {"list"}, "", 5},
        {"full, json", {"di", "--json"}, "/dev/full", 5},
        {"full, help", {"--help"}, "/dev/full", 5},
        {"closed, test", {"selftest", "--rounds", "2", "--log-dir", "logs"}, "", 5},
        {"closed, nothing to say", {"do", "0"}, "", 0},
        {"writable", {"list"}, "/dev/null", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(c.exitCode, runWithStdout(c.args, c.stdoutPath, err)) << err;
        // Exit code 5 also stands for a lost test record, so the message has to say that it was
        // standard output which failed.
        if (c.exitCode == 5) {
            EXPECT_NE(std::string::npos, err.find("standard output")) << err;
        }
    }
    // Output meant for a closed standard output never lands in a file.
    EXPECT_EQ((std::vector<std::string>{kPassGbk}), logLines(dir_ + "/logs/TOOL0001.txt"));
}

// Under --all each board's verdict line is out as soon as the board is done,
// so a controller that ends a long run keeps the verdicts it saw.
TEST_F(ToolTest, AllGivesEachVerdictAsTheBoardEnds)
{
    const std::string ini = dir_ + "/cards.ini";
    // Card 0 is open and fails in its first round. Card 1 is looped and would go on for 2000000000
    // rounds, so the run is still busy with it when the first verdict is awaited.
    tooltest::writeFile(ini, "[card.0]\nserial = OPEN00\nwiring = open\neeprom_read_us = 0\n"
                             "[card.1]\nserial = LONG01\neeprom_read_us = 0\n");
    int out[2];
    // Close-on-exec applies to both ends of the pipe but not to the copy that dup2 puts on
    // descriptor 1. The tool therefore holds the write end as its standard output and nowhere
    // else.
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (chdir(dir_.c_str()) != 0)
            _exit(126);
        setenv("CH365_SIM_CONFIG", ini.c_str(), 1);
        execl(QDX_TOOL_PATH, QDX_TOOL_PATH, "selftest", "--all", "--rounds", "2000000000", "--log-dir", "logs",
              nullptr);
        _exit(127);
    }
    // The parent gives up its write end; otherwise read() would never report the end of the data
    // if the tool stopped early.
    close(out[1]);
    std::string seen;
    // Room for a slow machine; the loop ends as soon as a whole line has arrived, so a good run
    // does not wait for it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so that the deadline is looked at even when the tool
        // prints nothing.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, size_t(n));
    }
    // The long run is cut off on purpose, also when the line did not come. waitpid then clears up
    // the ended process.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    // Standard output is a pipe here, which is commonly buffered in blocks. Seeing the line while
    // the second board is still running shows that it was sent out at once.
    EXPECT_NE(std::string::npos, seen.find("card 0 (OPEN00): failed: IO自动测试剩余次数:2000000000,")) << seen;
}

// A shown log path back to its bytes, as printf '%b' reads it.
std::string unescapePath(const std::string &shown)
{
    std::string bytes;
    for (size_t at = 0; at < shown.size(); ++at) {
        // The doubled backslash is tested first. In the shown text \\xFF the first two characters
        // are one real backslash and "xFF" is plain text; testing for \x at the second backslash
        // would turn it into a byte.
        if (shown[at] == '\\' && at + 1 < shown.size() && shown[at + 1] == '\\') {
            bytes += '\\';
            ++at;
        } else if (shown[at] == '\\' && at + 3 < shown.size() && shown[at + 1] == 'x') {
            bytes += char(std::stoi(shown.substr(at + 2, 2), nullptr, 16));
            // Three here and one from the loop step over the four characters of \xHH.
            at += 3;
        } else {
            bytes += shown[at];
        }
    }
    return bytes;
}

// A log path is the same on standard output, standard error and in JSON, and
// names the file: a UTF-8 folder as given, any other byte escaped.
TEST_F(ToolTest, LogPathsNameTheFile)
{
    const std::string folder = dir_ + "/\xE6\x97\xA5\xE5\xBF\x97"; // 日志
    // The folder is given as a relative name, but the paths in the document must be full ones.
    json doc = runJson({"selftest", "--all", "--rounds", "2", "--log-dir", "\xE6\x97\xA5\xE5\xBF\x97"}, 1);
    EXPECT_EQ(folder + "/TOOL0001.txt", doc["boards"][0]["log"]);
    EXPECT_EQ(folder + "/\\xFF.txt", doc["boards"][1]["log"]);
    // Board 2 is another model and is skipped, so it has no log. For the others the shown path,
    // turned back into bytes, must lead to a file with one line.
    for (const int board : {0, 1, 3})
        EXPECT_EQ(1u, logLines(unescapePath(doc["boards"][board]["log"])).size()) << doc["boards"][board]["log"];

    Result r = run({"selftest", "-c", "1", "--rounds", "2", "--log-dir", folder});
    EXPECT_NE(std::string::npos, r.out.find(", logged in " + folder + "/\\xFF.txt\n")) << r.out;

    // A line that cannot be written: standard error and JSON name the same file.
    const std::string lost = dir_ + "/lost\\logs";
    fs::create_directories(lost + "/\xFF.txt");
    r = run({"selftest", "-c", "1", "--rounds", "2", "--log-dir", lost, "--json"});
    // What the tool should print for that path: the backslash doubled and the byte FF as four
    // visible characters, while the rest stays as it is.
    const std::string shown = dir_ + "/lost\\\\logs/\\xFF.txt";
    EXPECT_NE(std::string::npos, r.err.find("qdx5120: TestLogFile error:write " + shown + ":")) << r.err;
    doc = json::parse(r.out);
    EXPECT_EQ(shown, doc["boards"][0]["log"]);
    ASSERT_EQ(1u, doc["log_errors"].size());
    EXPECT_EQ(0u, doc["log_errors"][0].get<std::string>().find("TestLogFile error:write " + shown + ":"));
    // The way back: undoing the escapes must give the very folder that was created above in place
    // of the log.
    EXPECT_TRUE(fs::is_directory(unescapePath(shown)));

    // A folder that cannot be created, named in UTF-8.
    tooltest::writeFile(dir_ + "/plain", "");
    r = run({"selftest", "--rounds", "2", "--log-dir", "plain/\xE6\x97\xA5\xE5\xBF\x97"});
    EXPECT_NE(std::string::npos,
              r.err.find("TestLogFile error:create folder " + dir_ + "/plain/\xE6\x97\xA5\xE5\xBF\x97:"))
        << r.err;
}

TEST_F(ToolTest, RefusedSerialNumberIsLoggedUnderTheNewNumber)
{
    // Told with what the result means and the log that got the line.
    Result r = run({"serial", "NEW-0001", "--log-dir", "logs"}, kRefusing);
    // Exit code 4 and not 5, because the log line was kept; the test below covers the case where
    // it is lost.
    EXPECT_EQ(4, r.exitCode);
    EXPECT_NE(std::string::npos,
              r.err.find("qdx5120: QDX5120_WriteSerialNO error:ret:-3,lastErr:0 (the card did not take it: the bridge "
                         "refused a register write), logged in " +
                         dir_ + "/logs/NEW-0001.txt\n"))
        << r.err;
    // The file is named after the number that was to be programmed, not after the one the card
    // still holds.
    EXPECT_EQ((std::vector<std::string>{"QDX5120_WriteSerialNO error:ret:-3,lastErr:0"}),
              logLines(dir_ + "/logs/NEW-0001.txt"));

    // A refused name is told, not logged (only recorded, beside the logs).
    r = run({"name", "LINE3", "--json", "--log-dir", "logs"}, kRefusing);
    EXPECT_EQ(4, r.exitCode);
    const json named = json::parse(r.out);
    EXPECT_EQ("QDX5120_WriteName error:ret:-3,lastErr:0", named["log_line"]);
    EXPECT_EQ("QDX5120_WriteName error:ret:-3,lastErr:0 (the card did not take it: the bridge refused a register "
              "write), recorded in " +
                  dir_ + "/logs/records.jsonl",
              named["error"]);
    // The number from the message is also given as a value of its own, so that a script need not
    // take the text apart.
    EXPECT_EQ(-3, named["code"]);
    std::vector<std::string> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir_ + "/logs"))
        files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. The exact list shows that the refused name LINE3 did not get a log file;
    // NEW-0001.txt comes from the first run.
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"NEW-0001.txt", "records.jsonl", "records.seq"}), files);
}

// A refused serial number whose log line is lost: the record was not kept.
TEST_F(ToolTest, RefusedSerialNumberWithoutItsLogLineExitsFive)
{
    tooltest::writeFile(dir_ + "/plain-file", "");
    // Two things go wrong here: the card refuses the write, which alone would give 4, and the log
    // folder cannot be created. The lost record decides the exit code, and the message tells both.
    const Result r = run({"serial", "NEW-0002", "--log-dir", "plain-file/logs"}, kRefusing);
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos,
              r.err.find("QDX5120_WriteSerialNO error:ret:-3,lastErr:0 (the card did not take it: the "
                         "bridge refused a register write); not logged: create folder "))
        << r.err;
}

// A write the library took is read back: one that reads back otherwise is
// a failed write (exit 4), naming what the card holds now.
TEST_F(ToolTest, IdentityThatReadsBackOtherwiseExitsFour)
{
    // The command's name is also the JSON key under which the document gives the value, so one
    // column serves for both.
    const struct {
        const char *command;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"serial", {"serial", "NEW-01", "--log-dir", "logs", "--json"}, "QDX5120_WriteSerialNO error:read back \""},
        {"name", {"name", "NEW-01", "--json"}, "QDX5120_WriteName error:read back \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = run(c.args, kRefusedData);
        EXPECT_EQ(4, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("\" (the card does not hold the new value: its record reads back otherwise)"))
            << r.err;
        const json doc = json::parse(r.out);
        // Asks the card again in a separate run, so the value in the document is compared with
        // what is really stored and not with what the failing run believed.
        const std::string held = run({c.command}, kRefusedData).out;
        EXPECT_EQ(held, doc[c.command].get<std::string>() + "\n") << "what the card holds now";
        // Shows that the write did not take effect; otherwise the comparison above would also hold
        // for a value that had been stored.
        EXPECT_NE("NEW-01\n", held);
    }
    EXPECT_EQ(1u, logLines(dir_ + "/logs/NEW-01.txt").size()) << "the serial number's failure is logged";
}

// A name is GBK text: the tool writes what the test program writes and
// shows the whole record.
TEST_F(ToolTest, NameIsGbkTextShownWhole)
{
    Result r = run({"name", "-c", "1", "测试板"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The name record starts at address 20. Three characters of two GBK bytes each and the closing
    // zero make 7 bytes. The terminal side is UTF-8, so the tool converts in both directions.
    EXPECT_NE(std::string::npos, run({"eeprom", "read", "-c", "1", "20", "7"}).out.find("b2 e2 ca d4 b0 e5 00"));
    EXPECT_EQ("测试板\n", run({"name", "-c", "1"}).out);
    EXPECT_EQ("测试板", runJson({"name", "-c", "1"})["name"]);
    r = run({"list"});
    // The serial number of this card is still blank, so its field shows "(none)" and the name
    // stands in the next column.
    EXPECT_NE(std::string::npos, r.out.find("(none)               测试板")) << r.out;
    EXPECT_EQ("测试板", runJson({"list"})["cards"][1]["name"]);
}

// Boards whose serial numbers were programmed elsewhere as GBK text read
// alike through the card's reader; each keeps its own log all the same.
TEST_F(ToolTest, BoardsThatReadAlikeKeepTheirOwnLogs)
{
    // The bytes are GBK for 板卡01 and 板卡02, each with its closing zero, and differ only in the
    // sixth byte. 'serial' accepts printable ASCII alone, so they have to be written to the record
    // directly, which needs --force.
    ASSERT_EQ(0, run({"eeprom", "write", "-c", "0", "0", "b0e5bfa8303100", "--force"}).exitCode);
    ASSERT_EQ(0, run({"eeprom", "write", "-c", "3", "0", "b0e5bfa8303200", "--force"}).exitCode);
    EXPECT_EQ(0, run({"selftest", "-c", "0", "--rounds", "2", "--log-dir", "logs"}).exitCode);
    // Exit code 1 comes from card 3's stuck input and has nothing to do with its serial number.
    EXPECT_EQ(1, run({"selftest", "-c", "3", "--rounds", "2", "--log-dir", "logs"}).exitCode);
    // The literal is split before the digits because a hexadecimal escape takes in as many digits
    // as follow it: "\xA801" would be read as one escape and not as the byte A8 and "01".
    EXPECT_EQ((std::vector<std::string>{kPassGbk}), logLines(dir_ + "/logs/\xB0\xE5\xBF\xA8"
                                                                    "01.txt"));
    EXPECT_EQ(1u, logLines(dir_ + "/logs/\xB0\xE5\xBF\xA8"
                                  "02.txt")
                      .size());
    // A log named after the first byte alone would be the same file for both boards.
    EXPECT_FALSE(fs::exists(dir_ + "/logs/\xB0.txt"));
}

} // namespace
