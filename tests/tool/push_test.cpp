// qdx5120 records push against a real PostgreSQL server (with_postgres.sh
// starts it and gives PGHOST, PGUSER and QDX_PG_SERVER): every record
// arrives once however often it is pushed, a server that is down or refuses
// leaves the records local for a later push, pushes at once double nothing,
// and the database's summary view agrees with `records summary`.  Each test
// has a database of its own on the one server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <libpq-fe.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records_fixture.h"
#include "tool_run.h"

namespace {

using nlohmann::json;
using tooltest::Result;
using tooltest::TestRecord;
using Rows = std::vector<std::vector<std::string>>;

namespace fs = std::filesystem;

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The rows of a query on database `name` as text ("" for NULL); a failure
// fails the test.
Rows query(const std::string &name, const std::string &sql)
{
    PGconn *db = PQconnectdb(("dbname=" + name + " options='-c client_min_messages=warning'").c_str());
    Rows rows;
    if (PQstatus(db) != CONNECTION_OK) {
        ADD_FAILURE() << PQerrorMessage(db);
    } else {
        PGresult *r = PQexec(db, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            ADD_FAILURE() << sql << ": " << PQerrorMessage(db);
        else
            for (int i = 0; i < PQntuples(r); ++i) {
                rows.emplace_back();
                for (int j = 0; j < PQnfields(r); ++j)
                    rows.back().push_back(PQgetvalue(r, i, j));
            }
        PQclear(r);
    }
    PQfinish(db);
    return rows;
}

void server(const char *action)
{
    const std::string command = env("QDX_PG_SERVER") + " " + action + " '" + env("PGHOST") + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// Records numbered first..last, one a minute on 16 December, of board
// B<number % 7>: every fifth fails.
std::string numbered(int first, int last)
{
    std::vector<std::string> times;
    std::vector<TestRecord> records;
    times.reserve(size_t(last - first + 1));
    static const char *boards[] = {"B0", "B1", "B2", "B3", "B4", "B5", "B6"};
    for (int n = first; n <= last; ++n) {
        char time[40];
        std::snprintf(time, sizeof time, "2026-12-16T%02d:%02d:00.000+01:00", 8 + n / 60, n % 60);
        times.push_back(time);
    }
    for (int n = first; n <= last; ++n)
        records.push_back(
            {n, times[size_t(n - first)].c_str(), boards[n % 7], "loopback", n % 5 == 0 ? "fail" : "pass"});
    return tooltest::recordLines(records);
}

class PushTest : public tooltest::FolderTest {
protected:
    PushTest() : FolderTest("qdx5120-push") {}
    void SetUp() override
    {
        ASSERT_FALSE(env("PGHOST").empty()) << "run by with_postgres.sh";
        FolderTest::SetUp();
        fs::create_directory(dir_ + "/data");
        tooltest::writeFile(dir_ + "/cards.ini", "[sim]\n");
        static int databases = 0;
        db_ = "push" + std::to_string(++databases);
        query("postgres", "CREATE DATABASE " + db_);
    }
    void TearDown() override
    {
        FolderTest::TearDown();
        query("postgres", "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    }

    std::string conninfo() const { return "host=" + env("PGHOST") + " user=qdx dbname=" + db_; }
    Result push(const std::string &folder = "data", const std::string &db = "")
    {
        return tooltest::runTool({"records", "push", "--db", db.empty() ? conninfo() : db, "--data-dir", folder},
                                 dir_ + "/cards.ini", dir_);
    }
    int64_t count() { return std::stoll(query(db_, "SELECT count(*) FROM qdx5120_records").at(0).at(0)); }
    std::string records() const { return dir_ + "/data/records.jsonl"; }
    void append(const std::string &bytes) { tooltest::writeFile(records(), tooltest::readFile(records()) + bytes); }

    std::string db_;
};

TEST_F(PushTest, EveryRecordArrivesOnceHoweverOftenItIsPushed)
{
    tooltest::writeFile(records(), numbered(1, 11) + R"({"schema":1,"id":"0000)");
    Result r = push();
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 11 records of " + records() + ": 11 new, 0 stored before\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("the last line is cut short")) << r.err;
    Rows ids = query(db_, "SELECT id FROM qdx5120_records ORDER BY id");
    ASSERT_EQ(11u, ids.size());
    for (int n = 1; n <= 11; ++n)
        EXPECT_EQ(tooltest::recordId(n), ids[size_t(n - 1)][0]);
    // The record whole, and the columns taken from it.
    const std::string first = numbered(5, 5);
    EXPECT_EQ(
        Rows({{"t", "2026-12-16", "B5", "fail", "loopback: output 55555555, input 00000000", "0", "simulated", "t"}}),
        query(db_, "SELECT time = '2026-12-16T07:05:00Z', day, board, verdict, failure, card_index, "
                   "card_address, record = '" +
                       first.substr(0, first.size() - 1) + "'::jsonb FROM qdx5120_records WHERE id = '" +
                       tooltest::recordId(5) + "'"));

    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("nothing to push: every record of " + records() + " is stored\n", r.out);

    // A push that crashed after its commit, before it could remember so.
    fs::remove(dir_ + "/data/records.pushed");
    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 11 records of " + records() + ": 0 new, 11 stored before\n", r.out);

    // The next record starts on a line of its own after the torn one.
    append("\n" + numbered(12, 12));
    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 1 records of " + records() + ": 1 new, 0 stored before\n", r.out);

    // A file put in the place of the one pushed is sent from its start.
    tooltest::writeFile(records() + ".new", numbered(1, 13));
    fs::rename(records() + ".new", records());
    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 13 records of " + records() + ": 1 new, 12 stored before\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("is not the file pushed before")) << r.err;
    EXPECT_EQ(13, count());
}

TEST_F(PushTest, AServerThatIsDownOrRefusesLeavesTheRecordsForALaterPush)
{
    tooltest::writeFile(records(), numbered(1, 5));
    ASSERT_EQ(0, push().exitCode);
    const std::string remembered = tooltest::readFile(dir_ + "/data/records.pushed");
    append(numbered(6, 8));

    server("stop");
    Result r = push();
    server("start");
    EXPECT_EQ(6, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("qdx5120: cannot reach the database: connection to server on socket"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("; the records stay here, and a later push sends them\n")) << r.err;
    EXPECT_EQ(remembered, tooltest::readFile(dir_ + "/data/records.pushed"));

    // A database that is not there; a role that may not insert.
    r = push("data", "host=" + env("PGHOST") + " dbname=nosuchdb");
    EXPECT_EQ(6, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("database \"nosuchdb\" does not exist")) << r.err;
    query(db_, "DROP ROLE IF EXISTS reader; CREATE ROLE reader LOGIN");
    r = push("data", "postgresql:///" + db_ + "?user=reader&host=" + env("PGHOST"));
    EXPECT_EQ(6, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("the database refused record " + tooltest::recordId(6) +
                                            ": ERROR: permission denied for table qdx5120_records"))
        << r.err;
    EXPECT_EQ(remembered, tooltest::readFile(dir_ + "/data/records.pushed"));
    EXPECT_EQ(5, count());

    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 3 records of " + records() + ": 3 new, 0 stored before\n", r.out);
    EXPECT_EQ(8, count());
    query(db_, "DROP OWNED BY reader; DROP ROLE reader");
}

// Two stations with a copy of the same records and one station pushing
// twice at once, into a database without the table yet: each record once.
TEST_F(PushTest, PushesAtOnceDoubleNothing)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        query(db_, "DROP TABLE IF EXISTS qdx5120_records CASCADE");
        fs::create_directories(dir_ + "/a");
        fs::create_directories(dir_ + "/b");
        tooltest::writeFile(dir_ + "/a/records.jsonl", numbered(1, 40));
        tooltest::writeFile(dir_ + "/b/records.jsonl", numbered(20, 60));
        fs::remove(dir_ + "/a/records.pushed");
        fs::remove(dir_ + "/b/records.pushed");
        const std::vector<std::string> folders = {"a", "a", "b"};
        std::vector<Result> results(folders.size());
        std::vector<std::thread> pushes;
        for (size_t i = 0; i < folders.size(); ++i)
            pushes.emplace_back([&, i] {
                const std::string work = dir_ + "/w" + std::to_string(i);
                fs::create_directories(work);
                results[i] = tooltest::runTool(
                    {"records", "push", "--json", "--db", conninfo(), "--data-dir", dir_ + "/" + folders[i]},
                    dir_ + "/cards.ini", work);
            });
        for (std::thread &t : pushes)
            t.join();
        int64_t sent = 0;
        for (const Result &r : results) {
            EXPECT_EQ(0, r.exitCode) << r.err;
            if (r.exitCode == 0)
                sent += json::parse(r.out)["sent"].get<int64_t>();
        }
        EXPECT_EQ(60, sent);
        EXPECT_EQ(60, count());
        EXPECT_EQ(
            Rows({{"0"}}),
            query(db_, "SELECT count(*) FROM (SELECT id FROM qdx5120_records GROUP BY id HAVING count(*) > 1) d"));
    }
}

// The view qdx5120_records_summary gives, per day, what `records summary`
// gives for the same records.
void expectViewAsSummary(const std::string &db, const std::string &dir, size_t days)
{
    const Result r = tooltest::runTool({"records", "summary", "--json", "--data-dir", "data"}, dir + "/cards.ini", dir);
    ASSERT_EQ(0, r.exitCode) << r.err;
    Rows fromTool;
    const json summary = json::parse(r.out);
    for (const json &group : summary["groups"]) {
        std::string failures;
        for (const json &f : group["failures"])
            failures += (failures.empty() ? "" : "; ") + f["failure"].get<std::string>() + " (" +
                        std::to_string(f["count"].get<int>()) + ")";
        char yield[16];
        std::snprintf(yield, sizeof yield, "%.1f", group["first_pass_yield"].get<double>());
        fromTool.push_back({group["day"], std::to_string(group["tested"].get<int>()),
                            std::to_string(group["passed"].get<int>()), std::to_string(group["failed"].get<int>()),
                            std::to_string(group["first_pass"].get<int>()), yield, failures});
    }
    EXPECT_EQ(days, fromTool.size());
    EXPECT_EQ(fromTool, query(db, "SELECT day, tested, passed, failed, first_pass, first_pass_yield, "
                                  "coalesce(top_failures, '') FROM qdx5120_records_summary"));
}

TEST_F(PushTest, TheViewSumsUpAsTheToolDoes)
{
    tooltest::writeFile(records(), tooltest::recordLines(tooltest::kLineRecords) + numbered(100, 160));
    ASSERT_EQ(0, push().exitCode);
    expectViewAsSummary(db_, dir_, 2);
}

// Records that the tool writes on simulated cards, of every kind, arrive as
// written.
TEST_F(PushTest, RecordsOfTheToolOnSimulatedCardsArriveAsWritten)
{
    const std::string ini = dir_ + "/sim.ini";
    tooltest::writeFile(ini, "[sim]\nstate_dir = state\n"
                             "[card.0]\nserial = SIM0001\neeprom_write_us = 0\neeprom_read_us = 0\n"
                             "[card.1]\nwiring = open\neeprom_write_us = 0\neeprom_read_us = 0\n");
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } runs[] = {
        {{"selftest", "--all", "--rounds", "3"}, 1},
        {{"walk", "-c", "1"}, 1},
        {{"serial", "-c", "1", "NEW01"}, 0},
        {{"selftest", "-c", "1", "--rounds", "2"}, 1},
    };
    for (const auto &run : runs) {
        std::vector<std::string> args = run.args;
        args.insert(args.end(), {"--log-dir", "data"});
        const Result r = tooltest::runTool(args, ini, dir_);
        EXPECT_EQ(run.exitCode, r.exitCode) << args.front() << ": " << r.err;
    }
    Result r = push();
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 5 records of " + records() + ": 5 new, 0 stored before\n", r.out);
    EXPECT_EQ(
        Rows({{"SIM0001", "qdx5120", "0", "simulated", "loopback", "pass", ""},
              {"hex:ff", "qdx5120", "1", "simulated", "loopback", "fail", "loopback: output 55555555, input 00000000"},
              {"hex:ff", "qdx5120", "1", "simulated", "walk", "fail", "walk: inputs 0-31 stuck low"},
              {"NEW01", "qdx5120", "1", "simulated", "serial_number", "pass", ""},
              {"NEW01", "qdx5120", "1", "simulated", "loopback", "fail", "loopback: output 55555555, input 00000000"}}),
        query(db_, "SELECT board, program, card_index, card_address, kind, verdict, coalesce(failure, '') "
                   "FROM qdx5120_records ORDER BY card_index, time, id"));
    // Each record whole, as its line in the file.
    std::string lines = tooltest::readFile(records());
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
        const json record = json::parse(lines.substr(at, end - at));
        std::string line = lines.substr(at, end - at);
        for (size_t quote = 0; (quote = line.find('\'', quote)) != std::string::npos; quote += 2)
            line.insert(quote, "'");
        EXPECT_EQ(Rows({{"t"}}), query(db_, "SELECT record = '" + line + "'::jsonb FROM qdx5120_records WHERE id = '" +
                                                record["id"].get<std::string>() + "'"));
    }
    expectViewAsSummary(db_, dir_, 1);

    r = tooltest::runTool({"records", "--serial", "SIM0001", "--csv", "--data-dir", "data"}, ini, dir_);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(2, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(",qdx5120,1.0.0,0,simulated,SIM0001,,,loopback,pass,")) << r.out;
}

} // namespace
