// qdx5120 records and records summary as a subprocess on a data folder of
// test records: the filters, the table, JSON and CSV forms, the summary's
// numbers, a damaged file, and the command lines that are refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "tool_run.h"

namespace {

using nlohmann::json;
using tooltest::Result;
using tooltest::TestRecord;

namespace fs = std::filesystem;

// A record cut short by a power cut during its write.
const char kTorn[] = R"({"schema":1,"id":"0000000000000000000000000000000c","ti)";

class RecordsTest : public tooltest::FolderTest {
protected:
    RecordsTest() : FolderTest("qdx5120-records") {}
    void SetUp() override
    {
        FolderTest::SetUp();
        fs::create_directory(dir_ + "/data");
        tooltest::writeFile(dir_ + "/cards.ini", "[sim]\n");
    }
    Result run(std::vector<std::string> args)
    {
        const bool sub = args.size() > 1 && (args[1] == "summary" || args[1] == "push");
        args.insert(args.begin() + (sub ? 2 : 1), {"--data-dir", "data"});
        return tooltest::runTool(args, dir_ + "/cards.ini", dir_);
    }
    // The ids' numbers of the records that `records ARGS --json` lists.
    std::vector<int> listed(const std::vector<std::string> &args)
    {
        std::vector<std::string> command = {"records"};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back("--json");
        const Result r = run(command);
        EXPECT_EQ(0, r.exitCode) << r.err;
        std::vector<int> numbers;
        const json doc = json::parse(r.out);
        for (const json &record : doc["records"])
            numbers.push_back(std::stoi(record["id"].get<std::string>(), nullptr, 16));
        return numbers;
    }
};

TEST_F(RecordsTest, FiltersChooseTheRecords)
{
    // Record 12 is of a blank board, whose serial number reads as 0xFF.
    nlohmann::ordered_json blank = tooltest::makeRecord({12, "2026-12-16T10:00:00.000+01:00", "", "walk", "pass"});
    blank["serial"] = "\xEF\xBF\xBD";
    blank["serial_hex"] = "ff";
    const std::string whole = tooltest::recordLines(tooltest::kLineRecords) + blank.dump() + "\n";
    tooltest::writeFile(dir_ + "/data/records.jsonl", whole + kTorn);
    struct Case {
        std::vector<std::string> args;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{"--serial", "B1"}, {1, 2, 6}},
        // A date is a day of the station's calendar, as the time was written.
        {{"--since", "2026-12-16"}, {6, 7, 8, 9, 10, 11, 12}},
        {{"--until", "2026-12-15"}, {1, 2, 3, 4, 5}},
        // A time is an instant, whatever offset either side was written with.
        {{"--since", "2026-12-16T00:00:00Z"}, {7, 8, 9, 10, 11, 12}},
        {{"--until", "2026-12-15T23:59:59.999Z"}, {1, 2, 3, 4, 5, 6}},
        {{"--since", "2026-12-15T09:00:00+01:00", "--until", "2026-12-15T08:30:00Z"}, {3, 4}},
        {{"--verdict", "fail"}, {1, 4, 6, 7, 8, 9, 11}},
        {{"--kind", "walk"}, {4, 12}},
        {{"--station", "st-2"}, {4, 6}},
        {{"--serial", "B3", "--verdict", "pass"}, {5}},
        {{"--serial", "B9"}, {}},
        {{"--serial", "hex:ff"}, {12}},
        {{"--serial", "ff"}, {12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(c.ids, listed(c.args));
    }

    // The table and the torn line's warning.
    const Result r = run({"records", "--serial", "B4"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("TIME                           STATION  OPERATOR  PROGRAM  CARD  SERIAL  KIND      VERDICT  FAILURE\n"
              "2026-12-16T08:20:00.000+01:00  st-1     op1       qdx5120  0     B4      loopback  fail     "
              "loopback: output AAAAAAAA, input 00000000\n"
              "2026-12-16T08:30:00.000+01:00  st-1     op1       qdx5120  0     B4      loopback  pass\n",
              r.out);
    EXPECT_NE(std::string::npos, r.err.find("qdx5120: warning: " + dir_ + "/data/records.jsonl: byte " +
                                            std::to_string(whole.size()) + ": the last line is cut short (" +
                                            std::to_string(sizeof kTorn - 1) + " bytes without a line end), read past"))
        << r.err;
}

// RFC 4180: a header, CR LF line ends, fields with a comma, a quote or a line
// end quoted and their quotes doubled.
TEST_F(RecordsTest, CsvQuotesWhatNeedsIt)
{
    nlohmann::ordered_json record = tooltest::makeRecord(tooltest::kLineRecords[0]);
    record["name"] = "a,\"b\"\nc";
    tooltest::writeFile(dir_ + "/data/records.jsonl",
                        record.dump() + "\n" + tooltest::recordLines({tooltest::kLineRecords[1]}));
    const Result r = run({"records", "--serial", "B1", "--csv"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(
        "id,time,station,operator,program,version,card,address,serial,serial_hex,name,kind,verdict,details,log\r\n"
        "00000000000000000000000000000001,2026-12-15T08:00:00.000+01:00,st-1,op1,qdx5120,1.0.0,0,simulated,B1,,"
        "\"a,\"\"b\"\"\nc\",loopback,fail,"
        "\"{\"\"failed_round\"\":3,\"\"input\"\":\"\"00000000\"\",\"\"output\"\":\"\"55555555\"\",\"\"rounds\"\":500}\","
        "/var/lib/qdx5120/data/B1.txt\r\n"
        "00000000000000000000000000000002,2026-12-15T08:05:00.000+01:00,st-1,op1,qdx5120,1.0.0,0,simulated,B1,,"
        "QDX5120,loopback,pass,"
        "\"{\"\"failed_round\"\":null,\"\"input\"\":\"\"55555555\"\",\"\"output\"\":\"\"AAAAAAAA\"\",\"\"rounds\"\":500}\","
        "/var/lib/qdx5120/data/B1.txt\r\n",
        r.out);
}

// Per day a board counts once: its first test of the day for the first-pass
// yield, its last one for passed or failed.  Identity programming is no test.
TEST_F(RecordsTest, SummaryCountsBoardsPerDay)
{
    tooltest::writeFile(dir_ + "/data/records.jsonl", tooltest::recordLines(tooltest::kLineRecords));
    const char walkFailure[] = "walk: input 5 stuck high";
    const Result table = run({"records", "summary"});
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_EQ(std::string("DAY         TESTED  PASSED  FAILED  FIRST_PASS  YIELD  TOP_FAILURES\n"
                          "2026-12-15  2       1       1       1           50.0%  "
                          "loopback: output 55555555, input 00000000 (1); ") +
                  walkFailure +
                  " (1)\n"
                  "2026-12-16  3       1       2       0           0.0%   "
                  "loopback: output 55555555, input 00000000 (2); loopback: output AAAAAAAA, input 00000000 (2)\n",
              table.out);

    const Result byStation = run({"records", "summary", "--by", "station", "--json"});
    ASSERT_EQ(0, byStation.exitCode) << byStation.err;
    const json doc = json::parse(byStation.out);
    EXPECT_EQ("station", doc["by"]);
    ASSERT_EQ(2u, doc["groups"].size());
    const json &st1 = doc["groups"][0];
    EXPECT_EQ("st-1", st1["station"]);
    EXPECT_EQ(4, st1["tested"]);
    EXPECT_EQ(3, st1["passed"]);
    EXPECT_EQ(1, st1["failed"]);
    EXPECT_EQ(1, st1["first_pass"]);
    EXPECT_EQ(25.0, st1["first_pass_yield"]);
    EXPECT_EQ(json({{{"failure", "loopback: output 55555555, input 00000000"}, {"count", 3}},
                    {{"failure", "loopback: output AAAAAAAA, input 00000000"}, {"count", 1}}}),
              st1["failures"]);
    EXPECT_EQ(json({{"station", "st-2"},
                    {"tested", 2},
                    {"passed", 0},
                    {"failed", 2},
                    {"first_pass", 0},
                    {"first_pass_yield", 0.0},
                    {"failures",
                     {{{"failure", "loopback: output AAAAAAAA, input 00000000"}, {"count", 1}},
                      {{"failure", walkFailure}, {"count", 1}}}}}),
              doc["groups"][1]);

    const Result byOperator = run({"records", "summary", "--by", "operator", "--csv", "--since", "2026-12-16"});
    EXPECT_EQ(0, byOperator.exitCode) << byOperator.err;
    EXPECT_EQ("operator,tested,passed,failed,first_pass,first_pass_yield,top_failures\r\n"
              "op1,2,1,1,0,0.0,\"loopback: output 55555555, input 00000000 (2); loopback: output AAAAAAAA, input "
              "00000000 (1)\"\r\n"
              "op2,1,0,1,0,0.0,\"loopback: output AAAAAAAA, input 00000000 (1)\"\r\n",
              byOperator.out);
}

TEST_F(RecordsTest, AFolderWithoutRecordsHasNone)
{
    const Result list = run({"records"});
    EXPECT_EQ(0, list.exitCode);
    EXPECT_EQ("no records\n", list.out);
    const Result summary = run({"records", "summary", "--json"});
    EXPECT_EQ(0, summary.exitCode);
    EXPECT_EQ(json::array(), json::parse(summary.out)["groups"]);
}

TEST_F(RecordsTest, RefusedCommandLinesAndUnreadableRecords)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *err;
    };
    const std::vector<Case> cases = {
        {{"records", "--csv", "--json"}, 2, "--csv and --json exclude each other"},
        {{"records", "--since", "yesterday"}, 2, "'yesterday' is neither a date"},
        {{"records", "--until", "2026-02-30x"}, 2, "is neither a date"},
        {{"records", "--verdict", "passed"}, 2, "'passed' is not one of pass, fail"},
        {{"records", "summary", "--by", "week"}, 2, "'week' is not one of day, station, operator"},
        {{"records", "push"}, 2, "qdx5120: records push needs --db"},
        {{"records", "push", "--db", "host=/nowhere password=secret dbname=line"},
         2,
         "--db: the connection string holds a password; put it in ~/.pgpass or the file named by PGPASSFILE"},
        {{"records", "push", "--db", "postgresql://station:secret@db.example/line"}, 2, "holds a password"},
        {{"records", "push", "--db", "host=/nowhere sslpassword=secret dbname=line"}, 2, "holds a password"},
        {{"records", "push", "--db", "host='unterminated"}, 2, "--db: "},
        {{"records", "push", "--db", ""}, 2, "--db: the connection string is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result r = run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }

    // A records file that cannot be read: named, with the system's reason.
    fs::create_directory(dir_ + "/data/records.jsonl");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"records"}, {"records", "summary"}, {"records", "push", "--db", "host=/nowhere"}}) {
        const Result r = run(args);
        EXPECT_EQ(6, r.exitCode) << args.back();
        EXPECT_NE(std::string::npos, r.err.find("qdx5120: " + dir_ + "/data/records.jsonl: Is a directory")) << r.err;
    }
}

// How to switch the push timer on, and what the database's view gives.
TEST(RecordsDocs, TheTimerAndTheViewAreDocumented)
{
    const std::string readme = tooltest::readFile(QDX_README);
    const std::string source = QDX_SOURCE_DIR;
    for (const char *text :
         {"systemctl enable --now qdx5120-records-push.timer", "/etc/qdx5120/records-push.conf",
          "/etc/qdx5120/records-push.pgpass", "qdx5120_records_summary", "docs/records.sql", "ON CONFLICT DO NOTHING",
          "GRANT INSERT ON qdx5120_records", "qdx5120_records_gaps", "~/.pgpass", "PGPASSFILE"})
        EXPECT_NE(std::string::npos, readme.find(text)) << text;
    EXPECT_NE(std::string::npos,
              tooltest::readFile(source + "/docs/records.sql").find("CREATE OR REPLACE VIEW qdx5120_records_summary"));
    EXPECT_NE(std::string::npos, tooltest::readFile(source + "/debian/rules")
                                     .find("dh_installsystemd --name=qdx5120-records-push --no-enable --no-start"));
    EXPECT_NE(std::string::npos, tooltest::readFile(source + "/debian/qdx5120-tools.qdx5120-records-push.service")
                                     .find("EnvironmentFile=/etc/qdx5120/records-push.conf"));
}

} // namespace
