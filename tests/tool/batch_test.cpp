// `qdx5120 selftest --all` and `--cards LIST` as a subprocess on a station of
// simulated cards: the boards run side by side, and each keeps its own
// verdict, log line, record and place in the exit code.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ch365sim.h"
#include "qdx5120.h"
#include "station/gbk.h"
#include "tool_run.h"
#include "json_lines.h"

namespace {

using nlohmann::json;

// card 0 and 4 pass; 1 has input 5 stuck high, which fails the second
// round; 2 refuses its output writes (a station fault in the first round);
// 3 is pulled in the middle of its rounds (a station fault later on).
const char kBatch[] = R"([sim]
state_dir = state
[card.0]
serial = GOOD0
eeprom_read_us = 0
[card.1]
serial = STUCK1
stuck_high = 0x20
eeprom_read_us = 0
[card.2]
serial = REFUSE2
refuse_write = 0x04
eeprom_read_us = 0
[card.3]
serial = GONE3
vanish_after = 300
eeprom_read_us = 0
[card.4]
serial = GOOD4
eeprom_read_us = 0
)";

constexpr int kRounds = 200;

// What each board of kBatch comes to.
struct Expected {
    const char *serial;
    const char *verdict; // the JSON verdict
    const char *line;    // in standard output, after "card N (SERIAL): "
    const char *logLine; // the last line of its log (UTF-8)
    const char *record;  // the record's verdict
    const char *call;    // a station fault's call, or null
};
const std::map<uint32_t, Expected> kBoards = {
    {0, {"GOOD0", "passed", "passed 200 rounds; IO自动测试通过", "IO自动测试通过", "pass", nullptr}},
    {1,
     {"STUCK1", "failed", "failed: IO自动测试剩余次数:199,输出AAAAAAAA，输入55555575",
      "IO自动测试剩余次数:199,输出AAAAAAAA，输入55555575", "fail", nullptr}},
    {2,
     {"REFUSE2", "error", "not tested: QDX5120_DOAll failed: -3", "QDX5120_DOAll error:ret:-3,lastErr:0", "error",
      "QDX5120_DOAll"}},
    {3, {"GONE3", "error", "not tested: QDX5120_DIAll failed: ", "QDX5120_DIAll error:", "error", "QDX5120_DIAll"}},
    {4, {"GOOD4", "passed", "passed 200 rounds; IO自动测试通过", "IO自动测试通过", "pass", nullptr}},
};

class Batch : public tooltest::FolderTest {
protected:
    Batch() : FolderTest("qdx5120-batch") {}
    void SetUp() override
    {
        FolderTest::SetUp();
        tooltest::writeFile(dir_ + "/cards.ini", kBatch);
    }
    tooltest::Result run(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--log-dir", "logs"});
        return tooltest::runTool(args, dir_ + "/cards.ini", dir_);
    }
    std::vector<json> records() const
    {
        return testsupport::jsonLines(tooltest::readFile(dir_ + "/logs/records.jsonl"));
    }
    // The last line of a board's log, without its stamp, as UTF-8.
    std::string lastLogLine(const std::string &serial) const
    {
        std::string bytes = tooltest::readFile(dir_ + "/logs/" + serial + ".txt");
        if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
            return std::string();
        bytes.resize(bytes.size() - 2);
        const size_t start = bytes.rfind("\r\n");
        const std::string line = bytes.substr(start == std::string::npos ? 0 : start + 2);
        return line.size() > 24 ? station::FromGbk(line.substr(24)) : std::string();
    }
};

} // namespace

TEST_F(Batch, EachBoardKeepsItsVerdictLogLineRecordAndRank)
{
    const struct {
        std::vector<std::string> select;
        std::vector<uint32_t> cards;
        int exitCode;
    } cases[] = {
        {{"--all"}, {0, 1, 2, 3, 4}, 4},
        {{"--cards", "0,1,4"}, {0, 1, 4}, 1},
        {{"--cards", "3-4,0"}, {0, 3, 4}, 4},
        {{"--cards", "0x4,0"}, {0, 4}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select.back());
        std::filesystem::remove_all(dir_ + "/logs");
        std::filesystem::remove_all(dir_ + "/state");
        std::vector<std::string> args = {"selftest", "--rounds", std::to_string(kRounds)};
        args.insert(args.end(), c.select.begin(), c.select.end());
        const tooltest::Result text = run(args);
        EXPECT_EQ(c.exitCode, text.exitCode) << text.err;

        // One record per board, about that board, each with its own number.
        std::map<uint32_t, json> byCard;
        std::vector<uint64_t> seqs;
        for (const json &rec : records()) {
            const uint32_t index = rec["card"]["index"];
            EXPECT_EQ(0u, byCard.count(index)) << "two records of card " << index;
            byCard[index] = rec;
            seqs.push_back(rec["seq"]);
        }
        ASSERT_EQ(c.cards.size(), byCard.size()) << text.out;
        for (size_t i = 0; i < seqs.size(); ++i)
            EXPECT_EQ(i + 1, seqs[i]);
        for (uint32_t index : c.cards) {
            SCOPED_TRACE("card " + std::to_string(index));
            const Expected &e = kBoards.at(index);
            const std::string who = e.verdict == std::string("error")
                                        ? "card " + std::to_string(index) + ": "
                                        : "card " + std::to_string(index) + " (" + e.serial + "): ";
            EXPECT_NE(std::string::npos, text.out.find(who + e.line)) << text.out;
            EXPECT_EQ(0u, lastLogLine(e.serial).find(e.logLine)) << lastLogLine(e.serial);
            const json &rec = byCard[index];
            EXPECT_EQ(e.serial, rec["serial"]);
            EXPECT_EQ(e.record, rec["verdict"]);
            EXPECT_EQ(kRounds, rec["details"]["rounds"]);
            if (e.call != nullptr) {
                EXPECT_EQ(e.call, rec["details"]["call"]) << rec.dump();
            } else {
                EXPECT_EQ(index == 1 ? json(2) : json(nullptr), rec["details"]["failed_round"]) << rec.dump();
            }
        }
        for (const auto &[index, e] : kBoards)
            if (std::find(c.cards.begin(), c.cards.end(), index) == c.cards.end()) {
                EXPECT_EQ(std::string::npos, text.out.find("card " + std::to_string(index))) << text.out;
            }

        // The boards ran side by side: every board started before any board
        // that passed had ended.
        std::string lastStart;
        std::string firstPassEnd = "9";
        for (const auto &[index, rec] : byCard) {
            lastStart = std::max(lastStart, rec["started"].get<std::string>());
            if (rec["verdict"] == "pass")
                firstPassEnd = std::min(firstPassEnd, rec["time"].get<std::string>());
        }
        EXPECT_LT(lastStart, firstPassEnd);
    }

    // The JSON document keeps the cards' order, whatever order they ended in.
    std::filesystem::remove_all(dir_ + "/logs");
    const tooltest::Result r = run({"selftest", "--rounds", std::to_string(kRounds), "--all", "--json"});
    EXPECT_EQ(4, r.exitCode);
    const json doc = json::parse(r.out);
    EXPECT_FALSE(doc["passed"]);
    ASSERT_EQ(kBoards.size(), doc["boards"].size());
    for (const auto &[index, e] : kBoards) {
        const json &board = doc["boards"][index];
        EXPECT_EQ(index, board["card"]);
        EXPECT_EQ(e.verdict, board["verdict"]) << board.dump();
        EXPECT_EQ(e.serial, board["serial"]) << board.dump();
    }
}

// Boards that end in the same round lose their records together: each
// board says so, and the loss of each is told.
TEST_F(Batch, LostRecordsAreEachBoardsOwn)
{
    std::filesystem::create_directories(dir_ + "/logs/records.jsonl");
    const tooltest::Result r = run({"selftest", "--cards", "0,4", "--rounds", "3", "--json"});
    EXPECT_EQ(5, r.exitCode) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(2u, doc["boards"].size());
    for (const json &board : doc["boards"]) {
        EXPECT_EQ("passed", board["verdict"]) << board.dump();
        EXPECT_NE(std::string::npos, board.value("record_error", "").find("records.jsonl")) << board.dump();
    }
    EXPECT_EQ(2u, doc["record_errors"].size()) << r.out;
    EXPECT_EQ("IO自动测试通过", lastLogLine("GOOD0"));
    EXPECT_EQ("IO自动测试通过", lastLogLine("GOOD4"));
}

// A card that another program holds is not tested, and the bridge's line
// about it is no fault of the boards that are.
TEST_F(Batch, ACardInUseIsNoOtherBoardsFault)
{
    ASSERT_EQ(0, ch365sim_load_config_file((dir_ + "/cards.ini").c_str())) << ch365sim_last_error();
    CardHandle held = QDX5120_OpenDevice(4);
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(QDX5120_OK, QDX5120_DOAll(held, 0));
    const tooltest::Result r = run({"selftest", "--cards", "0,4", "--rounds", "3"});
    QDX5120_CloseDevice(held);
    ch365sim_reset();
    EXPECT_EQ(3, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("card 0 (GOOD0): passed 3 rounds")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("card 4: not tested: ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("held by process " + std::to_string(getpid()))) << r.out;
}

// On a terminal the bar names the boards still in their rounds.
TEST_F(Batch, ProgressBarShowsTheBoardsStillRunning)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("CH365_SIM_CONFIG", (dir_ + "/cards.ini").c_str(), 1);
        const std::string logDir = dir_ + "/logs";
        execl(QDX_TOOL_PATH, QDX_TOOL_PATH, "selftest", "--cards", "0-1,4", "--rounds", "50", "--log-dir",
              logDir.c_str(), nullptr);
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, size_t(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // Card 1 fails in its second round and drops out; 0 and 4 run on.
    const size_t all = screen.find("\rcards 0,1,4 [");
    const size_t failed = screen.find("card 1 (STUCK1): failed");
    const size_t rest = screen.find("\rcards 0,4 [", failed);
    EXPECT_NE(std::string::npos, all) << screen;
    EXPECT_LT(all, failed) << screen;
    EXPECT_NE(std::string::npos, rest) << screen;
    EXPECT_NE(std::string::npos, screen.find("] 50/50", rest)) << screen;
    EXPECT_NE(std::string::npos, screen.find("card 4 (GOOD4): passed 50 rounds", rest)) << screen;
}

TEST_F(Batch, CardListsAreCheckedBeforeAnyCardIsTouched)
{
    const struct {
        const char *list;
        const char *why;
    } cases[] = {
        {"50", "'50' is not in 0..49"},     {"1,x", "'x' is not a number"}, {"3-1", "'3-1' is not a range"},
        {"1,0-2", "card 1 is named twice"}, {"1,", "'' is not a number"},   {"-2", "'' is not a number"},
        {"0-", "'' is not a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        const tooltest::Result r = run({"selftest", "--cards", c.list});
        EXPECT_EQ(2, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
        EXPECT_TRUE(r.counted && r.accesses == 0) << r.accesses << " register accesses";
    }
    for (const std::vector<std::string> &both :
         {std::vector<std::string>{"--cards", "1", "--all"}, std::vector<std::string>{"--cards", "1", "-c", "2"}}) {
        std::vector<std::string> args = {"selftest"};
        args.insert(args.end(), both.begin(), both.end());
        const tooltest::Result r = run(args);
        EXPECT_EQ(2, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("excludes")) << r.err;
    }
    // A card named that is not there is not tested; the others are.
    const tooltest::Result r = run({"selftest", "--cards", "0,7", "--rounds", "3"});
    EXPECT_EQ(3, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("card 0 (GOOD0): passed 3 rounds")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("card 7: not tested: no card at index 7")) << r.out;
}
