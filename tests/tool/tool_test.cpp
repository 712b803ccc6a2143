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

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// card 0: looped board; 1: open inputs, blank EEPROM; 2: another model;
// 3: looped, input 5 stuck high.  The EEPROMs answer at once, so a busy
// machine cannot make the library's EEPROM time limits run out.
const char kStation[] = R"([sim]
state_dir = state
[card.0]
serial = TOOL0001
name = BOARD0
eeprom_write_us = 0
eeprom_read_us = 0
[card.1]
wiring = open
eeprom_write_us = 0
eeprom_read_us = 0
[card.2]
device_id = 0x5130E6B1
sub_device_id = 3
[card.3]
serial = STUCK01
stuck_high = 0x20
eeprom_write_us = 0
eeprom_read_us = 0
)";

// card 0: a board whose EEPROM address register refuses every write.
const char kRefusing[] = R"([sim]
state_dir = state
[card.0]
serial = REFUSE1
refuse_write = 0x14
)";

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

    {"selftest_passes", {"selftest", "--rounds", "20", "--log-dir", "logs"}, 0, {"card 0 (TOOL0001): passed 20 rounds; IO自动测试通过"}, {}, false},
    {"selftest_open_inputs", {"selftest", "-c", "1", "--rounds", "20", "--log-dir", "logs"}, 1, {"card 1 (no serial number): failed: IO自动测试剩余次数:20,输出55555555，输入00000000, logged in ", "/logs/\\xFF.txt\n"}, {}, false},
    {"selftest_stuck_bit", {"selftest", "-c", "3", "--rounds", "20", "--log-dir", "logs"}, 1, {"failed: IO自动测试剩余次数:19,输出AAAAAAAA，输入55555575"}, {}, false},
    {"selftest_all", {"selftest", "--all", "--rounds", "10", "--log-dir", "logs"}, 1, {"card 0 (TOOL0001): passed", "card 1 (no serial number): failed", "card 2: skipped: not a QDX5120 (Device ID 0x5130E6B1)", "card 3 (STUCK01): failed"}, {}, false},
    {"selftest_other_model", {"selftest", "-c", "2"}, 3, {}, {"not a QDX5120"}, false},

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
    {"serial_gbk", {"serial", "板卡01"}, 2, {}, {"printable ASCII"}, true},
    {"name_gbk_20_bytes", {"name", "测试板卡名称一二三四"}, 2, {}, {"20 bytes", "at most 19"}, true},
    {"name_not_gbk", {"name", "한국"}, 2, {}, {"GBK"}, true},
    {"eeprom_past_end", {"eeprom", "read", "0xFFFF", "2"}, 2, {}, {"COUNT", "0xFFFF"}, true},
    {"eeprom_count_0", {"eeprom", "read", "0", "0"}, 2, {}, {"COUNT"}, true},
    {"eeprom_odd_hex", {"eeprom", "write", "16", "abc"}, 2, {}, {"HEXBYTES"}, true},
    {"eeprom_address_word", {"eeprom", "write", "ten", "ab"}, 2, {}, {"ADDR"}, true},
    {"card_50", {"di", "-c", "50"}, 2, {}, {"--card", "0..49"}, true},
    {"rounds_0", {"selftest", "--rounds", "0"}, 2, {}, {"--rounds"}, true},
    {"rounds_word", {"selftest", "--rounds", "many"}, 2, {}, {"--rounds"}, true},
    {"all_and_card", {"selftest", "--all", "-c", "1"}, 2, {}, {"excludes"}, true},
    {"card_not_number", {"walk", "-c", "one"}, 2, {}, {"--card"}, true},
    {"unknown_command", {"flash"}, 2, {}, {"flash"}, true},
    {"no_command", {}, 2, {}, {}, true},

    // Cards that are not there or not ours.
    {"unknown_card", {"di", "-c", "7"}, 3, {}, {"no card at index 7 (the library counts 4 cards)"}, true},
    {"unknown_card_selftest", {"selftest", "-c", "4"}, 3, {}, {"no card at index 4"}, true},
    {"other_model", {"do", "-c", "2"}, 3, {}, {"card 2 is not a QDX5120 (Device ID 0x5130E6B1)"}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ToolCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(ToolTest, EveryCommandHasHelp)
{
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"di"}, {"do"}, {"walk"}, {"selftest"}, {"counter"}, {"counter", "start"}, {"counter", "read"},
        {"counter", "stop"}, {"eeprom"}, {"eeprom", "read"}, {"eeprom", "write"}, {"serial"}, {"name"}, {}};
    for (std::vector<std::string> args : commands) {
        args.push_back("--help");
        const Result r = run(args);
        EXPECT_EQ(0, r.exitCode) << args.front();
        EXPECT_NE(std::string::npos, r.out.find("Usage:")) << args.front();
        EXPECT_TRUE(r.counted);
        EXPECT_EQ(0u, r.accesses);
    }
}

// Exit status 5 is documented with the others: in the help, the man page,
// the README and the tool's own header.
TEST_F(ToolTest, EveryExitCodeIsDocumented)
{
    const std::string source = QDX_SOURCE_DIR;
    const std::string help = run({"--help"}).out;
    const std::string man = tooltest::readFile(source + "/tool/qdx5120.1");
    const std::string readme = tooltest::readFile(source + "/README.md");
    const std::string header = tooltest::readFile(source + "/tool/tool.h");
    for (const char *code : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(code);
        EXPECT_NE(std::string::npos, man.find(std::string(".TP\n.B ") + code + "\n")) << "man page EXIT STATUS";
    }
    EXPECT_NE(std::string::npos, help.find("5 the record was not kept")) << help;
    EXPECT_NE(std::string::npos, man.find(".B 5\nThe record was not kept"));
    EXPECT_NE(std::string::npos, readme.find("5 the record was not kept"));
    EXPECT_NE(std::string::npos, header.find("5  the record was not kept"));
}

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

TEST_F(ToolTest, NoCardsGivesTheBridgesReason)
{
    const char broken[] = "[card.0]\nwirng = open\n";
    const Result r = run({"list"}, broken);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("no cards\n  ch365sim: " + dir_ + "/cards.ini:2: unknown key")) << r.out;
    const Result d = run({"di", "--json"}, broken);
    EXPECT_EQ(3, d.exitCode);
    EXPECT_NE(std::string::npos, json::parse(d.out)["error"].get<std::string>().find("unknown key \"wirng\""));
}

// ---- The board's test log -------------------------------------------------------

// The lines of a log file, without their stamps; each must end in CR LF and
// start with "YYYY-MM-DD hh:mm:ss:mmm,".
std::vector<std::string> logLines(const std::string &path)
{
    const std::string bytes = tooltest::readFile(path);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        EXPECT_NE(std::string::npos, end) << "a line without CR LF in " << path;
        if (end == std::string::npos)
            break;
        const std::string line = bytes.substr(at, end - at);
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
const std::string kRemainGbk = "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCA\xA3\xD3\xE0\xB4\xCE\xCA\xFD:"; // IO自动测试剩余次数:
const std::string kOutGbk = "\xCA\xE4\xB3\xF6";        // 输出
const std::string kCommaInGbk = "\xA3\xAC\xCA\xE4\xC8\xEB"; // ，输入

TEST_F(ToolTest, SelftestLogsAsTheProgramDoes)
{
    // Two runs on card 0 append to its log; the blank board 1 logs under the
    // byte its blank record reads as, as the test program does.
    ASSERT_EQ(0, run({"selftest", "--rounds", "4", "--log-dir", "logs"}).exitCode);
    ASSERT_EQ(0, run({"selftest", "--rounds", "4", "--log-dir", dir_ + "/logs"}).exitCode);
    EXPECT_EQ((std::vector<std::string>{kPassGbk, kPassGbk}), logLines(dir_ + "/logs/TOOL0001.txt"));

    ASSERT_EQ(1, run({"selftest", "-c", "1", "--rounds", "7", "--log-dir", "logs"}).exitCode);
    EXPECT_EQ((std::vector<std::string>{kRemainGbk + "7," + kOutGbk + "55555555" + kCommaInGbk + "00000000"}),
              logLines(dir_ + "/logs/\xFF.txt"));

    // The lines are the core's, which the test program writes as well.
    EXPECT_EQ(station::ToGbk(station::kPassText), kPassGbk);
    EXPECT_EQ(station::ToGbk(station::FailureText(7, station::kPattern55, 0)),
              logLines(dir_ + "/logs/\xFF.txt").front());
}

TEST_F(ToolTest, ProgressBarOnlyOnATerminal)
{
    const std::string ini = dir_ + "/cards.ini";
    tooltest::writeFile(ini, kStation);
    const Result piped = run({"selftest", "--rounds", "50", "--log-dir", "logs"});
    EXPECT_EQ(std::string::npos, piped.err.find("] 50/50")) << piped.err;

    // The same command on a pseudo-terminal.
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("CH365_SIM_CONFIG", ini.c_str(), 1);
        const std::string logDir = dir_ + "/logs";
        execl(QDX_TOOL_PATH, QDX_TOOL_PATH, "selftest", "--rounds", "50", "--log-dir", logDir.c_str(), nullptr);
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, size_t(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(std::string::npos, screen.find("\rcard 0 [#")) << screen;
    EXPECT_NE(std::string::npos, screen.find("] 50/50")) << screen;
    EXPECT_NE(std::string::npos, screen.find("card 0 (TOOL0001): passed 50 rounds")) << screen;
}

TEST_F(ToolTest, DemoCardsPassFailAndSkip)
{
    // The demo configuration, with its EEPROM images in the test's folder.
    const std::string ini = dir_ + "/demo.ini";
    tooltest::writeFile(ini, tooltest::readFile(QDX_DEMO_INI));
    const Result r = runTool({"selftest", "--all", "--log-dir", "logs"}, ini, dir_);
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("card 0 (SIM0001): passed 500 rounds")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("card 1 (no serial number): failed: IO自动测试剩余次数:500,输出55555555，输入00000000")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("card 2: skipped: not a QDX5120")) << r.out;
    EXPECT_EQ(1u, logLines(dir_ + "/logs/SIM0001.txt").size());
    EXPECT_EQ(1u, logLines(dir_ + "/logs/\xFF.txt").size());
}

TEST_F(ToolTest, SelftestJsonGivesEveryVerdict)
{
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
    EXPECT_EQ("skipped", boards[2]["verdict"]);
    EXPECT_EQ("failed", boards[3]["verdict"]);
    EXPECT_EQ(0x55555575u, boards[3]["input"]);
    EXPECT_EQ(5, boards[3]["remain"]);
}

// A refused output write is a fault of the station, not of the board: exit 4
// naming the call, and the log names the call instead of failing the board.
TEST_F(ToolTest, RefusedOutputWriteIsAStationFault)
{
    const Result r = run({"selftest", "--rounds", "5", "--log-dir", "logs"}, kRefusedOutputs);
    EXPECT_EQ(4, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("QDX5120_DOAll failed: -3 (the bridge refused a register write)")) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("failed: IO自动测试")) << r.out;
    EXPECT_EQ((std::vector<std::string>{"QDX5120_DOAll error:ret:-3,lastErr:0"}), logLines(dir_ + "/logs/OUTS1.txt"));
}

// A lost record is never a success: exit 5 whatever the verdict, which
// stands in the text and the JSON.
TEST_F(ToolTest, LostLogLineExitsFive)
{
    // The board's log file cannot be opened: a folder stands in its place.
    fs::create_directories(dir_ + "/logs/TOOL0001.txt");
    Result r = run({"selftest", "--rounds", "3", "--log-dir", "logs"});
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("TestLogFile error:write " + dir_ + "/logs/TOOL0001.txt:")) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("card 0 (TOOL0001): passed 3 rounds; IO自动测试通过, not logged: write " +
                                            dir_ + "/logs/TOOL0001.txt:Is a directory\n"))
        << r.out;

    // The log folder cannot be created.
    tooltest::writeFile(dir_ + "/plain-file", "");
    r = run({"selftest", "-c", "1", "--rounds", "3", "--log-dir", "plain-file/logs", "--json"});
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("TestLogFile error:create folder " + dir_ + "/plain-file/logs:")) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(1u, doc["log_errors"].size());
    EXPECT_FALSE(doc["passed"]);
    EXPECT_EQ("failed", doc["boards"][0]["verdict"]);
    EXPECT_TRUE(doc["boards"][0]["log"].is_null());
    EXPECT_EQ("create folder " + dir_ + "/plain-file/logs:Not a directory", doc["boards"][0]["log_error"]);

    // A board without a serial number has no log to keep its record.
    ASSERT_EQ(0, run({"eeprom", "write", "0", "00"}).exitCode);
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
    const std::string before = std::string(4000, 'x') + "\r\n";
    tooltest::writeFile(dir_ + "/logs/FULL01.txt", before);

    // The tool inherits the limit and the ignored SIGXFSZ.
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    const rlimit limit{4030, saved.rlim_max};
    void (*const handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    const Result r = run({"selftest", "--rounds", "2", "--log-dir", "logs"}, config);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);

    EXPECT_EQ(5, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("passed 2 rounds; IO自动测试通过, not logged: write " + dir_ +
                                            "/logs/FULL01.txt:File too large"))
        << r.out;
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
    fs::create_directories(dir_ + "/logs/LOST01.txt");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = dir_ + "/rank.ini";
        tooltest::writeFile(ini, c.ini);
        const Result r = runTool({"selftest", "--all", "--rounds", "2", "--log-dir", "logs", "--json"}, ini, dir_);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        const json doc = json::parse(r.out);
        EXPECT_FALSE(doc["passed"]);
        for (const json &board : doc["boards"]) {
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
            const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errFd, 2);
            close(errFd);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            setenv("CH365_SIM_CONFIG", ini.c_str(), 1);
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
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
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
        if (c.exitCode == 5)
            EXPECT_NE(std::string::npos, err.find("standard output")) << err;
    }
    // Output meant for a closed standard output never lands in a file.
    EXPECT_EQ((std::vector<std::string>{kPassGbk}), logLines(dir_ + "/logs/TOOL0001.txt"));
}

// Under --all each board's verdict line is out as soon as the board is done,
// so a controller that ends a long run keeps the verdicts it saw.
TEST_F(ToolTest, AllGivesEachVerdictAsTheBoardEnds)
{
    const std::string ini = dir_ + "/cards.ini";
    tooltest::writeFile(ini, "[card.0]\nserial = OPEN00\nwiring = open\neeprom_read_us = 0\n"
                             "[card.1]\nserial = LONG01\neeprom_read_us = 0\n");
    int out[2];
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
    close(out[1]);
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, size_t(n));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    EXPECT_NE(std::string::npos, seen.find("card 0 (OPEN00): failed: IO自动测试剩余次数:2000000000,")) << seen;
}

TEST_F(ToolTest, RefusedSerialNumberIsLoggedUnderTheNewNumber)
{
    Result r = run({"serial", "NEW-0001", "--log-dir", "logs"}, kRefusing);
    EXPECT_EQ(4, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("QDX5120_WriteSerialNO error:ret:-3,lastErr:0")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"QDX5120_WriteSerialNO error:ret:-3,lastErr:0"}),
              logLines(dir_ + "/logs/NEW-0001.txt"));

    // A refused name is told, not logged.
    r = run({"name", "LINE3", "--json"}, kRefusing);
    EXPECT_EQ(4, r.exitCode);
    EXPECT_EQ("QDX5120_WriteName error:ret:-3,lastErr:0", json::parse(r.out)["log_line"]);
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(dir_ + "/logs"), fs::directory_iterator()));
}

// A refused serial number whose log line is lost: the record was not kept.
TEST_F(ToolTest, RefusedSerialNumberWithoutItsLogLineExitsFive)
{
    tooltest::writeFile(dir_ + "/plain-file", "");
    const Result r = run({"serial", "NEW-0002", "--log-dir", "plain-file/logs"}, kRefusing);
    EXPECT_EQ(5, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("QDX5120_WriteSerialNO error:ret:-3,lastErr:0; not logged: create folder "))
        << r.err;
}

// A write the library took is read back: one that reads back otherwise is
// a failed write (exit 4), naming what the card holds now.
TEST_F(ToolTest, IdentityThatReadsBackOtherwiseExitsFour)
{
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
        const json doc = json::parse(r.out);
        const std::string held = run({c.command}, kRefusedData).out;
        EXPECT_EQ(held, doc[c.command].get<std::string>() + "\n") << "what the card holds now";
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
    EXPECT_NE(std::string::npos, run({"eeprom", "read", "-c", "1", "20", "7"}).out.find("b2 e2 ca d4 b0 e5 00"));
    EXPECT_EQ("测试板\n", run({"name", "-c", "1"}).out);
    EXPECT_EQ("测试板", runJson({"name", "-c", "1"})["name"]);
    r = run({"list"});
    EXPECT_NE(std::string::npos, r.out.find("(none)               测试板")) << r.out;
    EXPECT_EQ("测试板", runJson({"list"})["cards"][1]["name"]);
}

// Boards whose serial numbers were programmed elsewhere as GBK text read
// alike through the card's reader; each keeps its own log all the same.
TEST_F(ToolTest, BoardsThatReadAlikeKeepTheirOwnLogs)
{
    ASSERT_EQ(0, run({"eeprom", "write", "-c", "0", "0", "b0e5bfa8303100"}).exitCode);
    ASSERT_EQ(0, run({"eeprom", "write", "-c", "3", "0", "b0e5bfa8303200"}).exitCode);
    EXPECT_EQ(0, run({"selftest", "-c", "0", "--rounds", "2", "--log-dir", "logs"}).exitCode);
    EXPECT_EQ(1, run({"selftest", "-c", "3", "--rounds", "2", "--log-dir", "logs"}).exitCode);
    EXPECT_EQ((std::vector<std::string>{kPassGbk}), logLines(dir_ + "/logs/\xB0\xE5\xBF\xA8" "01.txt"));
    EXPECT_EQ(1u, logLines(dir_ + "/logs/\xB0\xE5\xBF\xA8" "02.txt").size());
    EXPECT_FALSE(fs::exists(dir_ + "/logs/\xB0.txt"));
}

} // namespace
