// The qdx5120 tool as a subprocess on simulated cards: each command line of
// the table runs in a fresh folder with fresh EEPROM images, and its exit
// code, its output and - for refused arguments - the absence of any register
// access are checked.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using nlohmann::json;
using tooltest::Result;
using tooltest::runTool;

namespace fs = std::filesystem;

// card 0: looped board; 1: open inputs, blank EEPROM; 2: another model;
// 3: looped, input 5 stuck high.
const char kStation[] = R"([sim]
state_dir = state
[card.0]
serial = TOOL0001
name = BOARD0
eeprom_write_us = 100
[card.1]
wiring = open
eeprom_write_us = 100
[card.2]
device_id = 0x5130E6B1
sub_device_id = 3
[card.3]
serial = STUCK01
stuck_high = 0x20
eeprom_write_us = 100
)";

// card 0: a board whose EEPROM address register refuses every write.
const char kRefusing[] = R"([sim]
state_dir = state
[card.0]
serial = REFUSE1
refuse_write = 0x14
)";

const char kNoCards[] = "[sim]\n";

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qdx5120-tool-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(templ.data()));
        dir_ = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Result run(const std::vector<std::string> &args, const char *config = kStation)
    {
        const std::string ini = dir_ + "/cards.ini";
        if (!fs::exists(ini))
            tooltest::writeFile(ini, config);
        return runTool(args, ini, dir_);
    }
    json runJson(const std::vector<std::string> &args, int exitCode = 0, const char *config = kStation)
    {
        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        const Result r = run(withJson, config);
        EXPECT_EQ(exitCode, r.exitCode) << r.err;
        return json::parse(r.out);
    }

    std::string dir_;
};

// ---- The table ---------------------------------------------------------------

struct Case {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> out; // each must appear in standard output
    std::vector<std::string> err; // each must appear in standard error
    bool untouched;               // no register access on any card
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class ToolCase : public ToolTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ToolCase, ExitCodeOutputAndAccess)
{
    const Case &c = GetParam();
    const Result r = run(c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    for (const std::string &text : c.out)
        EXPECT_NE(std::string::npos, r.out.find(text)) << "missing '" << text << "' in stdout:\n" << r.out;
    for (const std::string &text : c.err)
        EXPECT_NE(std::string::npos, r.err.find(text)) << "missing '" << text << "' in stderr:\n" << r.err;
    if (c.untouched) {
        ASSERT_TRUE(r.counted) << "the access counts were not reported";
        EXPECT_EQ(0u, r.accesses) << "a refused command reached a card";
    }
}

const Case kCases[] = {
    // Main paths.
    {"list", {"list"}, 0, {"TOOL0001", "BOARD0", "0xE000", "(none)", "0x5130E6B1  0x00000003  other", "STUCK01"}, {}, false},
    {"di_word_looped", {"di"}, 0, {"FFFFFFFF\n"}, {}, false},
    {"di_bit_open", {"di", "7", "-c", "1"}, 0, {"0\n"}, {}, false},
    {"do_word", {"do", "0x55555555"}, 0, {}, {}, false},
    {"do_plain_hex", {"do", "aaaaaaaa", "-c", "1"}, 0, {}, {}, false},
    {"do_read_back", {"do"}, 0, {"00000000\n"}, {}, false},
    {"do_bit", {"do", "--bit", "31", "1"}, 0, {}, {}, false},
    {"walk_looped", {"walk"}, 0, {"walk: all 32 inputs follow their outputs"}, {}, false},
    {"walk_stuck_high", {"walk", "--card", "3"}, 1, {"input 5: stuck high", "walk: 1 of 32 inputs"}, {}, false},
    {"walk_open", {"walk", "-c", "1"}, 1, {"input 0: stuck low", "input 31: stuck low", "32 of 32"}, {}, false},
    {"counter_start", {"counter", "start", "--counter", "0,1", "--link", "0", "--terminal", "0x10", "--output"}, 0, {}, {}, false},
    {"counter_read_one", {"counter", "read", "--counter", "4", "--latch"}, 0, {"0\n"}, {}, false},
    {"counter_read_all", {"counter", "read"}, 0, {"counter 0: 0\n", "counter 15: 0\n"}, {}, false},
    {"counter_stop", {"counter", "stop"}, 0, {}, {}, false},
    {"eeprom_read", {"eeprom", "read", "0", "24"}, 0, {"0000: 54 4f 4f 4c 30 30 30 31 00 ff", "TOOL0001", "0010: ff ff ff ff 42 4f"}, {}, false},
    {"serial_read", {"serial"}, 0, {"TOOL0001\n"}, {}, false},
    {"name_read", {"name", "-c", "3"}, 0, {"\n"}, {}, false},
    {"serial_blank", {"serial", "-c", "1"}, 0, {"\n"}, {}, false},
    {"version", {"--version"}, 0, {"qdx5120 "}, {}, true},
    {"help", {"walk", "--help"}, 0, {"--card"}, {}, true},

    // Bad arguments: refused before the library is called.
    {"bit_out_of_range", {"di", "32"}, 2, {}, {"BIT", "0 to 31"}, true},
    {"do_bit_out_of_range", {"do", "--bit", "32", "1"}, 2, {}, {"--bit"}, true},
    {"do_bit_bad_state", {"do", "--bit", "3", "2"}, 2, {}, {"0 or 1"}, true},
    {"word_not_hex", {"do", "5555555G"}, 2, {}, {"WORD", "not a hex word"}, true},
    {"word_too_long", {"do", "0x123456789"}, 2, {}, {"1 to 8 hex digits"}, true},
    {"word_signed", {"do", "-1"}, 2, {}, {}, true},
    {"counter_16", {"counter", "read", "--counter", "16"}, 2, {}, {"--counter", "0 to 15"}, true},
    {"counter_start_16", {"counter", "start", "--counter", "3,16"}, 2, {}, {"--counter"}, true},
    {"terminal_too_big", {"counter", "start", "--terminal", "65536"}, 2, {}, {"--terminal", "0..65535"}, true},
    {"source_unknown", {"counter", "start", "--source", "clock"}, 2, {}, {"--source"}, true},
    {"link_without_pair", {"counter", "start", "--counter", "2", "--link", "1"}, 2, {}, {"--link", "counters 2 and 3"}, true},
    {"filter_too_big", {"counter", "start", "--filter", "256"}, 2, {}, {"--filter"}, true},
    {"counter_no_action", {"counter"}, 2, {}, {}, true},
    {"serial_20_bytes", {"serial", "ABCDEFGHIJ0123456789"}, 2, {}, {"NEW", "20 bytes", "at most 19"}, true},
    {"serial_empty", {"serial", ""}, 2, {}, {"cannot be empty"}, true},
    {"serial_blank_inside", {"serial", "SN 01"}, 2, {}, {"printable ASCII"}, true},
    {"name_20_bytes", {"name", "ABCDEFGHIJ0123456789"}, 2, {}, {"at most 19"}, true},
    {"eeprom_past_end", {"eeprom", "read", "0xFFFF", "2"}, 2, {}, {"COUNT", "0xFFFF"}, true},
    {"eeprom_count_0", {"eeprom", "read", "0", "0"}, 2, {}, {"COUNT"}, true},
    {"eeprom_odd_hex", {"eeprom", "write", "16", "abc"}, 2, {}, {"HEXBYTES"}, true},
    {"eeprom_address_word", {"eeprom", "write", "ten", "ab"}, 2, {}, {"ADDR"}, true},
    {"card_50", {"di", "-c", "50"}, 2, {}, {"--card", "0..49"}, true},
    {"card_not_number", {"walk", "-c", "one"}, 2, {}, {"--card"}, true},
    {"unknown_command", {"flash"}, 2, {}, {"flash"}, true},
    {"no_command", {}, 2, {}, {}, true},

    // Cards that are not there or not ours.
    {"unknown_card", {"di", "-c", "7"}, 3, {}, {"no card at index 7 (the library counts 4 cards)"}, true},
    {"other_model", {"do", "-c", "2"}, 3, {}, {"card 2 is not a QDX5120 (Device ID 0x5130E6B1)"}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ToolCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- JSON ----------------------------------------------------------------------

TEST_F(ToolTest, ListJsonNamesEveryCard)
{
    const json doc = runJson({"list"});
    ASSERT_EQ(4, doc["count"]);
    const json &cards = doc["cards"];
    EXPECT_EQ(0x5120E6B1u, cards[0]["device_id"]);
    EXPECT_EQ(0xE000, cards[0]["base_address"]);
    EXPECT_EQ("TOOL0001", cards[0]["serial"]);
    EXPECT_EQ("BOARD0", cards[0]["name"]);
    EXPECT_EQ("", cards[1]["serial"]);
    EXPECT_FALSE(cards[2]["qdx5120"]);
    EXPECT_FALSE(cards[2].contains("serial"));
    EXPECT_EQ(3u, cards[2]["sub_device_id"]);
}

TEST_F(ToolTest, IoJsonGivesWordsAsNumbers)
{
    EXPECT_EQ(0xFFFFFFFFu, runJson({"di"})["inputs"]);
    EXPECT_EQ(0, runJson({"di", "4", "-c", "1"})["state"]);
    EXPECT_EQ(0x55AA00FFu, runJson({"do", "55AA00FF"})["outputs"]);
    EXPECT_EQ(0x80000000u, runJson({"do", "--bit", "31", "1"})["outputs"]);

    const json walk = runJson({"walk", "-c", "3"}, 1);
    EXPECT_FALSE(walk["passed"]);
    ASSERT_EQ(1u, walk["faults"].size());
    EXPECT_EQ(5, walk["faults"][0]["input"]);
    EXPECT_EQ("stuck high", walk["faults"][0]["fault"]);
}

TEST_F(ToolTest, CounterAndEepromJson)
{
    const json read = runJson({"counter", "read", "--counter", "3", "--counter", "9", "--latch"});
    EXPECT_TRUE(read["latched"]);
    ASSERT_EQ(2u, read["counters"].size());
    EXPECT_EQ(9, read["counters"][1]["counter"]);

    const json bytes = runJson({"eeprom", "read", "0x14", "3"});
    EXPECT_EQ(20, bytes["address"]);
    EXPECT_EQ(json::array({'B', 'O', 'A'}), bytes["bytes"]);
}

TEST_F(ToolTest, FailureJsonCarriesTheReason)
{
    const json doc = runJson({"di", "-c", "2"}, 3);
    EXPECT_NE(std::string::npos, doc["error"].get<std::string>().find("not a QDX5120"));
}

// ---- What stays on the card ------------------------------------------------------

TEST_F(ToolTest, EepromAndIdentityWritesLastOnTheCard)
{
    Result r = run({"eeprom", "write", "0x100", "de ad", "BEEF"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    r = run({"eeprom", "read", "256", "4"});
    EXPECT_NE(std::string::npos, r.out.find("0100: de ad be ef")) << r.out;

    r = run({"serial", "-c", "1", "QDX-0042"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    r = run({"name", "-c", "1", "LINE3"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("QDX-0042\n", run({"serial", "-c", "1"}).out);
    EXPECT_EQ("LINE3\n", run({"name", "-c", "1"}).out);
    r = run({"list"});
    EXPECT_NE(std::string::npos, r.out.find("QDX-0042             LINE3")) << r.out;
}

TEST_F(ToolTest, ListShowsReadFailuresInPlace)
{
    const Result r = run({"list"}, kRefusing);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("0xE000  error:-3")) << r.out;
    EXPECT_EQ(-3, runJson({"list"}, 0, kRefusing)["cards"][0]["serial_error"]);
}

TEST_F(ToolTest, FailedLibraryCallExitsFourWithItsCode)
{
    const Result r = run({"eeprom", "read", "0", "1"}, kRefusing);
    EXPECT_EQ(4, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("QDX5120_RomReadBytes failed: -3")) << r.err;
}

TEST_F(ToolTest, NoCardsSaysSo)
{
    const Result r = run({"list"}, kNoCards);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("no cards")) << r.out;
    EXPECT_EQ(3, run({"di"}, kNoCards).exitCode);
}

} // namespace
