// The tool's records as a real subprocess on simulated cards: each verdict
// leaves one line in records.jsonl beside the board logs, and a record that
// cannot be kept is told and exits 5.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "json_lines.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ToolRecords : public tooltest::FolderTest {
protected:
    ToolRecords() : FolderTest("qdx5120-records") {}
    void SetUp() override
    {
        FolderTest::SetUp();
        tooltest::writeFile(dir_ + "/cards.ini", tooltest::kStation);
    }
    tooltest::Result run(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--log-dir", "logs"});
        return tooltest::runTool(args, dir_ + "/cards.ini", dir_, {{"QDX5120_STATION", "bench-7"}});
    }
    std::vector<json> records() const
    {
        return testsupport::jsonLines(tooltest::readFile(dir_ + "/logs/records.jsonl"));
    }
};

} // namespace

// One selftest, one record, every field.
TEST_F(ToolRecords, SelftestLeavesOneRecordWithEveryField)
{
    const tooltest::Result r = run({"selftest", "--rounds", "3"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    const std::vector<json> lines = records();
    ASSERT_EQ(1u, lines.size());
    const json &rec = lines[0];
    EXPECT_EQ(18u, rec.size()) << rec.dump();
    EXPECT_EQ(1, rec["schema"]);
    EXPECT_TRUE(std::regex_match(rec["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(1, rec["seq"]);
    for (const char *key : {"time", "started"})
        EXPECT_TRUE(std::regex_match(rec[key].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
            << key;
    EXPECT_LE(rec["started"].get<std::string>(), rec["time"].get<std::string>());
    EXPECT_TRUE(rec["duration_ms"].is_number_unsigned()) << rec["duration_ms"];
    EXPECT_EQ("bench-7", rec["station"]);
    EXPECT_FALSE(rec["operator"].get<std::string>().empty());
    EXPECT_EQ("qdx5120", rec["program"]);
    const tooltest::Result version = tooltest::runTool({"--version"}, dir_ + "/cards.ini", dir_);
    EXPECT_EQ("qdx5120 " + rec["version"].get<std::string>() + "\n", version.out);
    EXPECT_EQ((json{{"index", 0}, {"address", "simulated"}}), rec["card"]);
    EXPECT_EQ("TOOL0001", rec["serial"]);
    EXPECT_EQ(nullptr, rec["serial_hex"]);
    EXPECT_EQ("BOARD0", rec["name"]);
    EXPECT_EQ("loopback", rec["kind"]);
    EXPECT_EQ("pass", rec["verdict"]);
    EXPECT_EQ((json{{"rounds", 3},
                    {"failed_round", nullptr},
                    {"output", 0x55555555},
                    {"input", 0xAAAAAAAA},
                    {"failed_inputs", json::array()}}),
              rec["details"]);
    EXPECT_EQ(dir_ + "/logs/TOOL0001.txt", rec["log"]);
}

// Every command that gives a verdict records it, and only those.
TEST_F(ToolRecords, EachVerdictIsRecordedOnce)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char *kind;
        const char *verdict;
    } cases[] = {
        {{"selftest", "-c", "1", "--rounds", "4"}, 1, "loopback", "fail"},
        {{"walk", "-c", "1"}, 1, "walk", "fail"},
        {{"walk"}, 0, "walk", "pass"},
        {{"serial", "-c", "1", "NEW-7"}, 0, "serial_number", "pass"},
        {{"name", "-c", "1", "板卡七"}, 0, "name", "pass"},
        {{"serial"}, 0, nullptr, nullptr}, // a read is no verdict
    };
    size_t expected = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        const tooltest::Result r = run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        if (c.kind == nullptr)
            continue;
        const std::vector<json> lines = records();
        ASSERT_EQ(++expected, lines.size());
        EXPECT_EQ(c.kind, lines.back()["kind"]);
        EXPECT_EQ(c.verdict, lines.back()["verdict"]);
    }
    const std::vector<json> lines = records();
    EXPECT_EQ((json{{"rounds", 4},
                    {"failed_round", 1},
                    {"output", 0x55555555},
                    {"input", 0},
                    {"failed_inputs", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}}}),
              lines[0]["details"]);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(i + 1, lines[i]["seq"]) << "one more than the record before, across runs";
    EXPECT_EQ("ff", lines[1]["serial_hex"]) << "card 1's EEPROM is blank";
    EXPECT_EQ("NEW-7", lines[3]["serial"]);
    EXPECT_EQ("NEW-7", lines[4]["serial"]) << "the name's record names the board by its new number";
    EXPECT_EQ("板卡七", lines[4]["name"]);
}

// A run that a station fault ends (a refused output write, an EEPROM that
// never answers, a card pulled) leaves a record with verdict "error" naming
// the call, before the fault is told with exit 4.  A failed programming
// names the board by the number it holds, the value tried in its details.
TEST_F(ToolRecords, StationFaultsAreRecordedAsErrors)
{
    tooltest::writeFile(dir_ + "/cards.ini", R"([sim]
state_dir = state
[card.0]
serial = OUT0
refuse_write = 0x04
[card.1]
serial = EE1
eeprom = never_ready
[card.2]
serial = BUSY2
eeprom = always_busy
eeprom_write_us = 0
eeprom_read_us = 0
[card.3]
serial = GONE3
vanish_after = 300
eeprom_read_us = 0
[card.4]
serial = BUSY4
eeprom = always_busy
eeprom_write_us = 0
eeprom_read_us = 0
)");
    const struct {
        std::vector<std::string> args;
        const char *kind;
        const char *serial;
        const char *call;
        json result;
    } cases[] = {
        {{"selftest", "--rounds", "3"}, "loopback", "OUT0", "QDX5120_DOAll", -3},
        {{"walk"}, "walk", "OUT0", "QDX5120_DOAll", -3},
        {{"selftest", "-c", "1", "--rounds", "3"}, "loopback", "", "QDX5120_ReadSerialNO", -2},
        {{"serial", "-c", "2", "NEW2"}, "serial_number", "BUSY2", "QDX5120_WriteSerialNO", -2},
        {{"name", "-c", "4", "N4"}, "name", "BUSY4", "QDX5120_WriteName", -2},
        {{"selftest", "-c", "3", "--rounds", "100"}, "loopback", "GONE3", "QDX5120_DIAll", nullptr},
    };
    size_t expected = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.call);
        const tooltest::Result r = run(c.args);
        EXPECT_EQ(4, r.exitCode) << r.err;
        const std::vector<json> lines = records();
        ASSERT_EQ(++expected, lines.size()) << r.err;
        const json &rec = lines.back();
        EXPECT_EQ(c.kind, rec["kind"]);
        EXPECT_EQ("error", rec["verdict"]);
        EXPECT_EQ(c.serial, rec["serial"]);
        EXPECT_EQ(expected, rec["seq"]);
        EXPECT_EQ(c.call, rec["details"]["call"]) << rec.dump();
        EXPECT_EQ(c.result, rec["details"]["result"]) << rec.dump();
        if (c.result.is_null()) {
            EXPECT_TRUE(rec["details"]["bridge"].is_string()) << "the bridge's line: " << rec.dump();
        }
        if (c.kind == std::string("loopback")) {
            EXPECT_TRUE(rec["details"].contains("round")) << rec.dump();
        }
        if (c.args.front() == "serial") {
            EXPECT_EQ("NEW2", rec["details"]["value"]);
        }
    }
    // The refused output write ended the run in its first round.
    EXPECT_EQ(1, records()[0]["details"]["round"]);
}

// A record that cannot be kept: the verdict is given, the loss is told on
// standard error and in the JSON document, and the exit code is 5.
TEST_F(ToolRecords, LostRecordExitsFive)
{
    fs::create_directories(dir_ + "/logs/records.jsonl"); // a folder where the file should be
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"selftest", "--rounds", "2", "--json"}, {"walk", "--json"}, {"name", "N2", "--json"}}) {
        SCOPED_TRACE(args.front());
        const tooltest::Result r = run(args);
        EXPECT_EQ(5, r.exitCode) << r.err;
        const std::string told = "Records error:write " + dir_ + "/logs/records.jsonl:Is a directory";
        EXPECT_NE(std::string::npos, r.err.find("qdx5120: " + told)) << r.err;
        const json doc = json::parse(r.out);
        EXPECT_EQ(json::array({told}), doc["record_errors"]);
        const json &where = args.front() == "selftest" ? doc["boards"][0] : doc;
        EXPECT_EQ("write " + dir_ + "/logs/records.jsonl:Is a directory", where["record_error"]);
    }
    // The board log got its line all the same.
    EXPECT_NE(std::string::npos, tooltest::readFile(dir_ + "/logs/TOOL0001.txt").find("IO"));
}

// A symbolic link planted in the shared folder, in place of a board's log or
// the records, is not written through: the verdict is given "not logged" or
// not recorded, with exit 5, and the link's target is untouched.
TEST_F(ToolRecords, PlantedLinkWritesNothingThroughIt)
{
    for (const char *name : {"TOOL0001.txt", "records.jsonl"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir_ + "/logs");
        fs::create_directories(dir_ + "/logs");
        tooltest::writeFile(dir_ + "/private", "mine\n");
        fs::create_symlink(dir_ + "/private", dir_ + "/logs/" + name);
        const tooltest::Result r = run({"selftest", "--rounds", "2", "--json"});
        EXPECT_EQ(5, r.exitCode) << r.err;
        const json board = json::parse(r.out)["boards"][0];
        EXPECT_EQ("passed", board["verdict"]);
        const std::string why = "write " + dir_ + "/logs/" + name + ":Too many levels of symbolic links";
        EXPECT_EQ(why, board[name == std::string("records.jsonl") ? "record_error" : "log_error"]) << r.out;
        EXPECT_EQ("mine\n", tooltest::readFile(dir_ + "/private"));
    }
}
