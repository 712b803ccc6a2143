// qdx5120 records and records summary as a subprocess on a data folder of
// test records: the filters, the table, JSON and CSV forms, the summary's
// numbers, a damaged file, and the command lines that are refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "station/gbk.h"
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

    // --json gives each record as written, its keys in the file's order.
    const Result asWritten = run({"records", "--serial", "B1", "--json"});
    EXPECT_NE(std::string::npos, asWritten.out.find(tooltest::makeRecord(tooltest::kLineRecords[0]).dump()))
        << asWritten.out;

    // The table and the torn line's warning.
    const Result r = run({"records", "--serial", "B4"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("TIME                           STATION  OPERATOR  PROGRAM  CARD  SERIAL  KIND      VERDICT  FAILURE\n"
              "2026-12-16T08:20:00.000+01:00  st-1     op1       qdx5120  0     B4      loopback  fail     "
              "loopback: output AAAAAAAA, input 00000000\n"
              "2026-12-16T08:30:00.000+01:00  st-1     op1       qdx5120  0     B4      loopback  pass\n",
              r.out);
    EXPECT_NE(std::string::npos,
              r.err.find("qdx5120: warning: " + tooltest::shownFolder(dir_ + "/data/records.jsonl") + ": byte " +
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
        "id,time,station,operator,program,version,card,address,serial,serial_hex,name,kind,verdict,details,log,seq,"
        "started,duration_ms\r\n"
        "00000000000000000000000000000001,2026-12-15T08:00:00.000+01:00,st-1,op1,qdx5120,1.0.0,0,simulated,B1,,"
        "\"a,\"\"b\"\"\nc\",loopback,fail,"
        "\"{\"\"rounds\"\":500,\"\"failed_round\"\":3,\"\"output\"\":\"\"55555555\"\",\"\"input\"\":\"\"00000000\"\"}\","
        "/var/lib/qdx5120/data/B1.txt,,,\r\n"
        "00000000000000000000000000000002,2026-12-15T08:05:00.000+01:00,st-1,op1,qdx5120,1.0.0,0,simulated,B1,,"
        "QDX5120,loopback,pass,"
        "\"{\"\"rounds\"\":500,\"\"failed_round\"\":null,\"\"output\"\":\"\"AAAAAAAA\"\",\"\"input\"\":\"\"55555555\"\"}\","
        "/var/lib/qdx5120/data/B1.txt,,,\r\n",
        r.out);
}

// A board counts once per group: its last test there for passed or failed,
// its first test in all the data for first-pass (a board that failed at
// its first test is never first-pass again).  A loopback failure counts
// each input that failed.  Identity programming is no test.
TEST_F(RecordsTest, SummaryCountsBoardsPerDay)
{
    tooltest::writeFile(dir_ + "/data/records.jsonl", tooltest::recordLines(tooltest::kLineRecords));
    const Result table = run({"records", "summary"});
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_EQ("DAY         TESTED  PASSED  FAILED  FIRST_PASS  YIELD  STATION_FAULTS  TOP_FAILURES\n"
              "2026-12-15  2       1       1       1           50.0%  0               "
              "loopback: input 1 (1); loopback: input 11 (1); loopback: input 13 (1)\n"
              "2026-12-16  3       1       2       0           0.0%   0               "
              "loopback: input 0 (2); loopback: input 1 (2); loopback: input 10 (2)\n",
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
    // Records 1, 7 and 8 read 0 for 55555555: the odd inputs failed thrice.
    EXPECT_EQ(json({{{"failure", "loopback: input 1"}, {"count", 3}},
                    {{"failure", "loopback: input 11"}, {"count", 3}},
                    {{"failure", "loopback: input 13"}, {"count", 3}}}),
              st1["failures"]);
    // B2 passed its first test (at st-1): first-pass wherever it is counted.
    EXPECT_EQ(json({{"station", "st-2"},
                    {"tested", 2},
                    {"passed", 0},
                    {"failed", 2},
                    {"first_pass", 1},
                    {"first_pass_yield", 50.0},
                    {"blank_tests", 0},
                    {"station_faults", 0},
                    {"failures",
                     {{{"failure", "loopback: input 0"}, {"count", 1}},
                      {{"failure", "loopback: input 10"}, {"count", 1}},
                      {{"failure", "loopback: input 12"}, {"count", 1}}}}}),
              doc["groups"][1]);

    const Result byOperator = run({"records", "summary", "--by", "operator", "--csv", "--since", "2026-12-16"});
    EXPECT_EQ(0, byOperator.exitCode) << byOperator.err;
    EXPECT_EQ("operator,tested,passed,failed,first_pass,first_pass_yield,blank_tests,station_faults,top_failures\r\n"
              "op1,2,1,1,0,0.0,0,0,loopback: input 1 (2); loopback: input 11 (2); loopback: input 13 (2)\r\n"
              "op2,1,0,1,0,0.0,0,0,loopback: input 0 (1); loopback: input 10 (1); loopback: input 12 (1)\r\n",
              byOperator.out);
}

// Each test of a blank board is a board of its own, a station fault is no
// board verdict, failing inputs count one by one, and a record read twice
// (from a merged copy, or from a folder and its copy) counts once.
TEST_F(RecordsTest, FiguresOfBlankBoardsFaultsAndCopies)
{
    tooltest::writeFile(dir_ + "/data/records.jsonl", tooltest::figureLines());
    fs::create_directory(dir_ + "/copy");
    fs::copy_file(dir_ + "/data/records.jsonl", dir_ + "/copy/records.jsonl");
    const json expected = {{{"station", "st-3"},
                            {"day", "2026-12-17"},
                            {"tested", 5},
                            {"passed", 3},
                            {"failed", 2},
                            {"first_pass", 3},
                            {"first_pass_yield", 60.0},
                            {"blank_tests", 4},
                            {"station_faults", 1},
                            {"failures",
                             {{{"failure", "loopback: input 0"}, {"count", 1}},
                              {{"failure", "loopback: input 3"}, {"count", 1}},
                              {{"failure", "loopback: input 4"}, {"count", 1}}}}},
                           {{"station", "st-3"},
                            {"day", "2026-12-18"},
                            {"tested", 2},
                            {"passed", 1},
                            {"failed", 1},
                            {"first_pass", 0},
                            {"first_pass_yield", 0.0},
                            {"blank_tests", 0},
                            {"station_faults", 0},
                            {"failures",
                             {{{"failure", "walk: input 3 stuck low"}, {"count", 1}},
                              {{"failure", "walk: input 4 stuck low"}, {"count", 1}}}}}};
    for (const std::vector<std::string> &dirs :
         {std::vector<std::string>{}, {"--data-dir", "copy"}, {"--data-dir", "copy", "--data-dir", "data"}}) {
        SCOPED_TRACE(::testing::PrintToString(dirs));
        std::vector<std::string> args = {"records", "summary", "--by", "station,day", "--json"};
        args.insert(args.end(), dirs.begin(), dirs.end());
        const Result r = run(args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(expected, json::parse(r.out)["groups"]);
    }
    const Result table = run({"records", "summary", "--by", "day"});
    EXPECT_NE(std::string::npos, table.out.find("2026-12-17: 4 tests of boards without a serial number")) << table.out;
    // Nine lines, eight records: each once, the blank boards named apart.
    const Result list = run({"records", "--data-dir", "copy", "--serial", "hex:ff"});
    EXPECT_EQ(0, list.exitCode) << list.err;
    EXPECT_EQ(5, std::count(list.out.begin(), list.out.end(), '\n')) << list.out;
    EXPECT_NE(std::string::npos,
              list.out.find("no serial number (station st-3, card 1, 2026-12-17T08:02:00.000+01:00)"))
        << list.out;
    EXPECT_EQ(8, json::parse(run({"records", "--json"}).out)["count"]);
    EXPECT_EQ(1, json::parse(run({"records", "--json", "--verdict", "error"}).out)["count"]);
}

// The filter cases that the Python package's reader passes too: the same
// file, the same records read past, the same records chosen.
TEST_F(RecordsTest, SharedFilterCases)
{
    const json table =
        json::parse(tooltest::readFile(std::string(QDX_SOURCE_DIR) + "/tests/records/filter_cases.json"));
    std::string lines;
    for (const json &line : table["lines"])
        lines += (lines.empty() ? "" : "\n") + line.get<std::string>();
    tooltest::writeFile(dir_ + "/data/records.jsonl", lines);
    for (const json &c : table["cases"]) {
        SCOPED_TRACE(c["filter"].dump());
        std::vector<std::string> args = {"records", "--json"};
        for (const auto &[key, value] : c["filter"].items())
            args.insert(args.end(), {"--" + key, value.get<std::string>()});
        const Result r = run(args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        const json doc = json::parse(r.out);
        std::vector<std::string> ids;
        for (const json &record : doc["records"])
            ids.push_back(record["id"]);
        EXPECT_EQ(c["ids"].get<std::vector<std::string>>(), ids);
    }
    for (const json &filter : table["refused"]) {
        std::vector<std::string> args = {"records"};
        for (const auto &[key, value] : filter.items())
            args.insert(args.end(), {"--" + key, value.get<std::string>()});
        EXPECT_EQ(2, run(args).exitCode) << filter.dump();
    }
}

// records verify against a folder of five records and their board logs,
// each case spoiling it in one way: what it finds, and exit 6 for anything.
TEST_F(RecordsTest, VerifyFindsWhatIsWrong)
{
    struct Folder {
        std::vector<std::string> records; // lines
        std::string refused;
        std::map<std::string, std::vector<std::string>> logs; // UTF-8 lines without the line end
    };
    const auto record = [](int n, const char *serial, const char *verdict, bool seq = true) {
        char time[40];
        std::snprintf(time, sizeof time, "2026-12-16T08:%02d:00.004+01:00", n);
        nlohmann::ordered_json r = tooltest::makeRecord({n, time, serial, "loopback", verdict});
        nlohmann::ordered_json withSeq;
        for (auto it = r.begin(); it != r.end(); ++it) {
            withSeq[it.key()] = it.value();
            if (it.key() == "id" && seq)
                withSeq["seq"] = n;
        }
        return withSeq.dump();
    };
    const auto line = [](int n, const char *text) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2026-12-16 08:%02d:00:000,", n);
        return stamp + std::string(text);
    };
    const char pass[] = "IO自动测试通过";
    const char fail[] = "IO自动测试剩余次数:498,输出55555555，输入00000000";
    const Folder whole = {{record(1, "B1", "pass"), record(2, "B1", "fail"), record(3, "B2", "pass"),
                           record(4, "B2", "pass"), record(5, "B2", "fail")},
                          "",
                          // B1's first line is older than any record: kept before records were.
                          {{"B1.txt", {"2025-01-01 10:00:00:000,IO自动测试通过", line(1, pass), line(2, fail)}},
                           {"B2.txt", {line(3, pass), line(4, pass), line(5, fail)}}}};
    struct Case {
        const char *what;
        std::function<void(Folder &)> spoil;
        std::vector<std::string> kinds; // what it finds, in order
        const char *text;               // in the findings
    };
    const std::vector<Case> cases = {
        {"nothing wrong", [](Folder &) {}, {}, "5 records, 5 verdict lines in the board logs: nothing wrong"},
        {"records written before seq",
         [&](Folder &f) {
             for (int n = 1; n <= 5; ++n)
                 f.records[size_t(n - 1)] = record(n, n < 3 ? "B1" : "B2", n % 3 == 2 ? "fail" : "pass", false);
         },
         {},
         "nothing wrong"},
        {"a record deleted",
         [](Folder &f) { f.records.erase(f.records.begin() + 2); },
         {"sequence_gap", "no_record"},
         "seq 3 is missing: the record at byte "},
        {"a record twice",
         [&](Folder &f) { f.records.push_back(record(2, "B1", "fail")); },
         {"duplicate_id"},
         "record 00000000000000000000000000000002 is there again"},
        {"a damaged line",
         [](Folder &f) { f.records.insert(f.records.begin() + 1, "{\"id\":\"x\",\"ki"); },
         {"damaged_line"},
         "records.jsonl: byte "},
        {"a refused record",
         [](Folder &f) {
             f.refused =
                 R"({"id":"00000000000000000000000000000009","target":"host=db dbname=line table=qdx5120_records",)"
                 R"("reason":"ERROR: invalid byte sequence","time":"2026-12-16T09:00:00.000+01:00","record":"{}"})"
                 "\n";
         },
         {"refused"},
         "record 00000000000000000000000000000009 was refused by host=db dbname=line"},
        {"a log line lost",
         [](Folder &f) { f.logs["B1.txt"].erase(f.logs["B1.txt"].begin() + 2); },
         {"no_log_line"},
         "record 00000000000000000000000000000002 (2026-12-16T08:02:00.004+01:00) has no line in B1.txt"},
        {"a log line without its record",
         [&](Folder &f) { f.logs["B2.txt"].push_back(line(9, pass)); },
         {"no_record"},
         "B2.txt: byte "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder = whole;
        c.spoil(folder);
        fs::remove_all(dir_ + "/data");
        fs::create_directory(dir_ + "/data");
        std::string lines;
        for (const std::string &l : folder.records)
            lines += l + "\n";
        tooltest::writeFile(dir_ + "/data/records.jsonl", lines);
        if (!folder.refused.empty())
            tooltest::writeFile(dir_ + "/data/records.refused", folder.refused);
        for (const auto &[name, logLines] : folder.logs) {
            std::string gbk;
            for (const std::string &l : logLines)
                gbk += station::ToGbk(l) + "\r\n";
            tooltest::writeFile(dir_ + "/data/" + name, gbk);
        }
        const Result text = run({"records", "verify"});
        EXPECT_EQ(c.kinds.empty() ? 0 : 6, text.exitCode) << text.err;
        EXPECT_NE(std::string::npos, text.out.find(c.text)) << text.out;
        const Result r = run({"records", "verify", "--json"});
        EXPECT_EQ(c.kinds.empty() ? 0 : 6, r.exitCode);
        const json doc = json::parse(r.out);
        std::vector<std::string> kinds;
        for (const json &f : doc["folders"][0]["findings"])
            kinds.push_back(f["kind"]);
        EXPECT_EQ(c.kinds, kinds) << r.out;
        EXPECT_EQ(c.kinds.empty(), doc["ok"]);
    }
}

// A line nested far deeper, or far longer, than any record is a damaged
// line to every reader, not a crash.
TEST_F(RecordsTest, DeepAndLongLinesAreReadPast)
{
    const std::string good = tooltest::recordLines({tooltest::kLineRecords[0]});
    tooltest::writeFile(dir_ + "/data/records.jsonl", std::string(1000000, '[') + std::string(1000000, ']') + "\n" +
                                                          R"({"id":"x","details":)" + std::string(10000, '[') +
                                                          std::string(10000, ']') + "}\n" + good);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"records", "--json"}, {"records", "--csv"}, {"records", "summary", "--json"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("records.jsonl: byte 0: longer than any record")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("records.jsonl: byte 2000001: nested deeper than any record")) << r.err;
    }
    EXPECT_EQ(1, json::parse(run({"records", "--json"}).out)["count"]);
    EXPECT_EQ(6, run({"records", "verify"}).exitCode);
}

TEST_F(RecordsTest, AFolderWithoutRecordsHasNone)
{
    const Result list = run({"records"});
    EXPECT_EQ(0, list.exitCode);
    EXPECT_EQ("no records\n", list.out);
    const Result summary = run({"records", "summary", "--json"});
    EXPECT_EQ(0, summary.exitCode);
    EXPECT_EQ(json::array(), json::parse(summary.out)["groups"]);

    // A folder that is not there is no folder without records.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"records", "--data-dir", "nowhere"},
                                                 {"records", "summary", "--data-dir", "nowhere"}}) {
        const Result r = run(args);
        EXPECT_EQ(6, r.exitCode) << r.out;
        EXPECT_NE(std::string::npos,
                  r.err.find("--data-dir " + tooltest::shownFolder(dir_ + "/nowhere") + ": No such file or directory"))
            << r.err;
    }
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
        {{"records", "--verdict", "passed"}, 2, "'passed' is not one of pass, fail, error"},
        {{"records", "summary", "--by", "week"}, 2, "'week' is not day, station, operator or a combination"},
        {{"records", "summary", "--by", "day,day"}, 2, "'day,day' is not day, station, operator or a combination"},
        {{"records", "push"}, 2, "qdx5120: records push needs --db"},
        {{"records", "push", "--db", "host=/nowhere password=secret dbname=line"},
         2,
         "--db: the connection string holds a password; put it in ~/.pgpass or the file named by PGPASSFILE"},
        {{"records", "push", "--db", "postgresql://station:secret@db.example/line"}, 2, "holds a password"},
        {{"records", "push", "--db", "host=/nowhere sslpassword=secret dbname=line"}, 2, "holds a password"},
        {{"records", "push", "--db", "host='unterminated"}, 2, "--db: "},
        {{"records", "push", "--db", ""}, 2, "--db: the connection string is empty"},
    };
    // Where the tool has no push, its own answer is tested apart.
    const auto pushless = [](const std::vector<std::string> &args) {
        return !tooltest::toolPushes() && args.size() > 1 && args[1] == "push";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (pushless(c.args))
            continue;
        const Result r = run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }

    // A records file that cannot be read: named, with the system's reason.
    fs::create_directory(dir_ + "/data/records.jsonl");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"records"},
                                                 {"records", "--json"},
                                                 {"records", "summary"},
                                                 {"records", "push", "--db", "host=/nowhere"}}) {
        if (pushless(args))
            continue;
        const Result r = run(args);
        EXPECT_EQ(6, r.exitCode) << args.back();
        EXPECT_NE(std::string::npos,
                  r.err.find("qdx5120: " + tooltest::shownFolder(dir_ + "/data/records.jsonl") + ": Is a directory"))
            << r.err;
        // A listing printed as it is read is still one JSON document.
        if (args.back() == "--json") {
            EXPECT_EQ(json::array(), json::parse(r.out).at("records")) << r.out;
        }
    }
}

// How to switch the push timer on, and what the database's view gives.
TEST(RecordsDocs, TheTimerAndTheViewAreDocumented)
{
    const std::string source = QDX_SOURCE_DIR;
    // The page's prose is wrapped: a phrase may run over a line end.
    std::string readme;
    for (char c : tooltest::readFile(source + "/docs/records.md"))
        if (!std::isspace(static_cast<unsigned char>(c)))
            readme += c;
        else if (!readme.empty() && readme.back() != ' ')
            readme += ' ';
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
