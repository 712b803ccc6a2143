// qdx5120 records push against a real PostgreSQL server (with_postgres.sh
// starts it and gives PGHOST, PGUSER and QDX_PG_SERVER): every record
// arrives once however often it is pushed and wherever to (another
// database, a table made again, a file cut short and grown again), a record
// the database refuses is set aside while the others are stored, a role with
// INSERT only can push, a server that is down, refuses or stalls leaves the
// records local for a later push, pushes at once double nothing, and the
// database's views agree with `records summary` and the records' sequence
// numbers.  Each test has a database of its own on the one server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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

// An unset variable and an empty one both come back as "", so callers need only test for empty.
std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The rows of a query on database `name` as text ("" for NULL); a failure
// fails the test.
Rows query(const std::string &name, const std::string &sql)
{
    // Host and user are not in the string; libpq takes them from PGHOST and PGUSER. The raised
    // message level keeps notices, such as the one for DROP IF EXISTS on a missing table, out of
    // the test output.
    PGconn *db = PQconnectdb(("dbname=" + name + " options='-c client_min_messages=warning'").c_str());
    Rows rows;
    if (PQstatus(db) != CONNECTION_OK) {
        ADD_FAILURE() << PQerrorMessage(db);
    } else {
        // The text may hold several statements split by semicolons: PQexec runs them as one
        // transaction and returns the result of the last.
        PGresult *r = PQexec(db, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        // Statements without rows end in PGRES_COMMAND_OK. They count as success and give an empty
        // list.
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
    // PQconnectdb returns a connection object even when connecting fails, and it has to be freed
    // on that path too.
    PQfinish(db);
    return rows;
}

// Runs the server script through the shell with "stop" or "start". A failed ASSERT leaves only
// this function; the calling test goes on, marked as failed.
void server(const char *action)
{
    const std::string command = env("QDX_PG_SERVER") + " " + action + " '" + env("PGHOST") + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// Records numbered first..last, one a minute on 16 December, of board
// B<number % 7>: every fifth fails.
std::string numbered(int first, int last)
{
    // The time strings are all in place before the second loop takes their c_str(), so no later
    // push_back can move the text those pointers refer to.
    std::vector<std::string> times;
    std::vector<TestRecord> records;
    times.reserve(size_t(last - first + 1));
    static const char *boards[] = {"B0", "B1", "B2", "B3", "B4", "B5", "B6"};
    for (int n = first; n <= last; ++n) {
        char time[40];
        // Number 5 becomes 08:05 and number 160 becomes 10:40. The hour stays valid up to number
        // 959, which is 23:59.
        std::snprintf(time, sizeof time, "2026-12-16T%02d:%02d:00.000+01:00", 8 + n / 60, n % 60);
        times.push_back(time);
    }
    // Number 5 goes to board B5 and fails; number 12 goes to B5 again and passes.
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
        // Counts the tests run in this process, giving push1, push2 and so on. CREATE DATABASE
        // fails on a name in use, so TearDown has to drop each one before another process can
        // start again at push1.
        static int databases = 0;
        db_ = "push" + std::to_string(++databases);
        query("postgres", "CREATE DATABASE " + db_);
    }
    void TearDown() override
    {
        FolderTest::TearDown();
        // PostgreSQL cannot drop the database a session is connected to, hence the connection to
        // `postgres`. FORCE ends sessions that a push may have left open, which would otherwise
        // block the drop.
        query("postgres", "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    }

    std::string conninfo() const { return "host=" + env("PGHOST") + " user=qdx dbname=" + db_; }
    Result push(const std::string &folder = "data", const std::string &db = "", std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"records", "push", "--db", db.empty() ? conninfo() : db, "--data-dir", folder};
        args.insert(args.end(), more.begin(), more.end());
        return tooltest::runTool(args, dir_ + "/cards.ini", dir_);
    }
    int64_t count() { return std::stoll(query(db_, "SELECT count(*) FROM qdx5120_records").at(0).at(0)); }
    // The ids stored in database `name`, each as often as it is there.
    std::multiset<std::string> ids(const std::string &name)
    {
        std::multiset<std::string> stored;
        for (const auto &row : query(name, "SELECT id FROM qdx5120_records"))
            stored.insert(row.at(0));
        return stored;
    }
    std::string records() const { return dir_ + "/data/records.jsonl"; }
    void append(const std::string &bytes) { tooltest::writeFile(records(), tooltest::readFile(records()) + bytes); }

    std::string db_;
};

TEST_F(PushTest, EveryRecordArrivesOnceHoweverOftenItIsPushed)
{
    // Eleven whole lines, then the start of a twelfth without its newline, as a write cut off
    // midway would leave it.
    tooltest::writeFile(records(), numbered(1, 11) + R"({"schema":1,"id":"0000)");
    Result r = push();
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 11 records of " + records() + ": 11 new, 0 stored before\n", r.out);
    // The torn line brings a warning on stderr, but the push still succeeds with the whole lines.
    EXPECT_NE(std::string::npos, r.err.find("the last line is cut short")) << r.err;
    Rows ids = query(db_, "SELECT id FROM qdx5120_records ORDER BY id");
    ASSERT_EQ(11u, ids.size());
    for (int n = 1; n <= 11; ++n)
        EXPECT_EQ(tooltest::recordId(n), ids[size_t(n - 1)][0]);
    // The record whole, and the columns taken from it.
    const std::string first = numbered(5, 5);
    // Record 5 is stamped 08:05 at +01:00, which is 07:05 UTC. The last column compares as jsonb,
    // so key order and spacing do not matter; substr cuts off the newline that ends the line.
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
    // The rename puts another file under the old name, so the remembered position no longer
    // applies. All 13 are offered: 1 to 12 are known by id, and 13 is new.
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
    EXPECT_NE(std::string::npos,
              r.err.find("the database refused the records: ERROR: permission denied for table qdx5120_records"))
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
    // A single run may happen to miss a race, so the pushes meet three times.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // CASCADE takes the summary view along with the table. Each round then starts with none,
        // and the three pushes also compete to create it.
        query(db_, "DROP TABLE IF EXISTS qdx5120_records CASCADE");
        fs::create_directories(dir_ + "/a");
        fs::create_directories(dir_ + "/b");
        tooltest::writeFile(dir_ + "/a/records.jsonl", numbered(1, 40));
        // Folder a holds 1 to 40 and folder b 20 to 60. They share 21 records, and together they
        // make 60 different ones.
        tooltest::writeFile(dir_ + "/b/records.jsonl", numbered(20, 60));
        // Records remembered from the round before would make these pushes skip lines although the
        // table is gone.
        fs::remove(dir_ + "/a/records.pushed");
        fs::remove(dir_ + "/b/records.pushed");
        const std::vector<std::string> folders = {"a", "a", "b"};
        // Sized before the threads start, so each one writes an element of its own and no lock is
        // needed.
        std::vector<Result> results(folders.size());
        std::vector<std::thread> pushes;
        for (size_t i = 0; i < folders.size(); ++i)
            pushes.emplace_back([&, i] {
                // Each run gets its own working directory; what they share is the database and,
                // for the first two, folder a.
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
        // A record offered by several pushes has to be counted by exactly one of them, so the sum
        // is 60 although the folders given to the three pushes hold 40, 40 and 41 lines.
        EXPECT_EQ(60, sent);
        EXPECT_EQ(60, count());
        EXPECT_EQ(
            Rows({{"0"}}),
            query(db_, "SELECT count(*) FROM (SELECT id FROM qdx5120_records GROUP BY id HAVING count(*) > 1) d"));
    }
}

// The view qdx5120_records_summary gives, per station and day, what
// `records summary --by station,day` gives for the same records.
void expectViewAsSummary(const std::string &db, const std::string &dir, size_t groups)
{
    const Result r = tooltest::runTool({"records", "summary", "--by", "station,day", "--json", "--data-dir", "data"},
                                       dir + "/cards.ini", dir);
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
        fromTool.push_back({group["station"], group["day"], std::to_string(group["tested"].get<int>()),
                            std::to_string(group["passed"].get<int>()), std::to_string(group["failed"].get<int>()),
                            std::to_string(group["first_pass"].get<int>()), yield,
                            std::to_string(group["blank_tests"].get<int>()),
                            std::to_string(group["station_faults"].get<int>()), failures});
    }
    EXPECT_EQ(groups, fromTool.size());
    EXPECT_EQ(fromTool, query(db, "SELECT station, day, tested, passed, failed, first_pass, first_pass_yield, "
                                  "blank_tests, station_faults, coalesce(top_failures, '') "
                                  "FROM qdx5120_records_summary"));
}

TEST_F(PushTest, TheViewSumsUpAsTheToolDoes)
{
    tooltest::writeFile(records(),
                        tooltest::recordLines(tooltest::kLineRecords) + numbered(100, 160) + tooltest::figureLines());
    ASSERT_EQ(0, push().exitCode);
    expectViewAsSummary(db_, dir_, 6);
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

// The ids of records first..last, each once.
std::multiset<std::string> idsOf(int first, int last)
{
    std::multiset<std::string> wanted;
    for (int n = first; n <= last; ++n)
        wanted.insert(tooltest::recordId(n));
    return wanted;
}

// What a push remembers is the target's: another database, a table made
// again, a file emptied or cut short and grown again past where the last
// push got to - each time every record arrives, once.
TEST_F(PushTest, APushNeverSkipsARecord)
{
    const std::string second = db_ + "b";
    query("postgres", "CREATE DATABASE " + second);
    const struct {
        const char *what;
        std::function<void()> change; // after records 1..10 were pushed
        std::string db;               // pushed to next
        const char *why;              // said on standard error
        std::multiset<std::string> ids;
    } cases[] = {
        {"a second database", [] {}, second, "nothing was pushed from here to this target before", idsOf(1, 10)},
        {"a table made again", [this] { query(db_, "DROP TABLE qdx5120_records CASCADE"); }, db_,
         "the table qdx5120_records was made again", idsOf(1, 10)},
        // In place: a power cut's shorter file that grew again.
        {"cut short and grown again", [this] { tooltest::writeFile(records(), numbered(1, 4) + numbered(11, 30)); },
         db_, "is no longer the last one pushed", idsOf(1, 30)},
        {"emptied and grown again", [this] { tooltest::writeFile(records(), numbered(31, 60)); }, db_,
         "is no longer the last one pushed",
         [] {
             std::multiset<std::string> both = idsOf(1, 10), later = idsOf(31, 60);
             both.insert(later.begin(), later.end());
             return both;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        query(db_, "DROP TABLE IF EXISTS qdx5120_records CASCADE");
        fs::remove(dir_ + "/data/records.pushed");
        tooltest::writeFile(records(), numbered(1, 10));
        ASSERT_EQ(0, push().exitCode);
        c.change();
        const Result r = push("data", "host=" + env("PGHOST") + " user=qdx dbname=" + c.db);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
        EXPECT_EQ(c.ids, ids(c.db));
    }
    // --all sends everything again, and the database keeps one of each.
    Result r = push("data", "", {"--all"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 30 records of " + records() + ": 0 new, 30 stored before\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("--all sends every record")) << r.err;

    // Each target goes on from its own mark.
    r = push("data", "host=" + env("PGHOST") + " user=qdx dbname=" + second);
    EXPECT_EQ(0, r.exitCode) << r.err;
    append(numbered(61, 62));
    for (const std::string &db : {db_, second}) {
        r = push("data", "host=" + env("PGHOST") + " user=qdx dbname=" + db);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("pushed 2 records of " + records() + ": 2 new, 0 stored before\n", r.out);
        EXPECT_EQ("", r.err);
    }
    query("postgres", "DROP DATABASE IF EXISTS " + second + " WITH (FORCE)");
}

// The line of record `n` of numbered(), changed by `edit`.
std::string editedLine(int n, const std::function<void(nlohmann::ordered_json &)> &edit)
{
    std::string line = numbered(n, n);
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    edit(record);
    return record.dump() + '\n';
}

// A record the database cannot take is set aside with the server's reason,
// once per target, and every other record is stored; the push says so with
// status 6.  A planted link in the place of records.refused is not
// followed: the batch stays local.
TEST_F(PushTest, ARefusedRecordIsSetAsideAndTheOthersAreStored)
{
    const std::string tooLarge = editedLine(7, [](auto &r) { r["card"]["index"] = 99999999999LL; });
    const std::string withNul = editedLine(23, [](auto &r) { r["station"] = std::string("st\0-1", 5); });
    tooltest::writeFile(records(), numbered(1, 6) + tooLarge + numbered(8, 22) + withNul + numbered(24, 30));
    const std::string refused = dir_ + "/data/records.refused";

    tooltest::writeFile(dir_ + "/victim", "");
    fs::create_symlink(dir_ + "/victim", refused);
    Result r = push();
    EXPECT_EQ(6, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("the refused records cannot be set aside (a symbolic link, not followed)"))
        << r.err;
    EXPECT_EQ("", tooltest::readFile(dir_ + "/victim"));
    EXPECT_EQ(0, count());
    EXPECT_FALSE(fs::exists(dir_ + "/data/records.pushed"));
    fs::remove(refused);

    std::multiset<std::string> good = idsOf(1, 30);
    good.erase(tooltest::recordId(7));
    good.erase(tooltest::recordId(23));
    for (const char *again : {"", "--all"}) {
        SCOPED_TRACE(again);
        r = push("data", "", *again ? std::vector<std::string>{again} : std::vector<std::string>{});
        EXPECT_EQ(6, r.exitCode);
        EXPECT_EQ("pushed 30 records of " + records() + ": " + (*again ? "0" : "28") + " new, " +
                      (*again ? "28" : "0") + " stored before, 2 refused (set aside in " + refused + ")\n",
                  r.out);
        EXPECT_NE(std::string::npos, r.err.find("the database refused record " + tooltest::recordId(7) +
                                                ": ERROR: value \"99999999999\" is out of range for type integer"))
            << r.err;
        EXPECT_EQ(good, ids(db_));
        // Each refused record once, with its target, reason and line.
        std::istringstream lines(tooltest::readFile(refused));
        std::vector<json> entries;
        for (std::string line; std::getline(lines, line);)
            entries.push_back(json::parse(line));
        ASSERT_EQ(2u, entries.size());
        for (size_t i = 0; i < 2; ++i) {
            const json &e = entries[i];
            EXPECT_EQ(tooltest::recordId(i == 0 ? 7 : 23), e["id"]);
            EXPECT_NE(std::string::npos, e["target"].get<std::string>().find("dbname=" + db_)) << e;
            EXPECT_NE(std::string::npos, e["reason"].get<std::string>().find("ERROR: ")) << e;
            EXPECT_EQ(json::parse(i == 0 ? tooLarge : withNul), json::parse(e["record"].get<std::string>()));
            EXPECT_TRUE(e["time"].is_string());
        }
    }
    // Past the refused records: nothing left to push.
    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("nothing to push: every record of " + records() + " is stored\n", r.out);
}

// The set-up that docs/records.sql documents: the table made by its owner,
// the stations' role given INSERT and nothing more.
TEST_F(PushTest, AnInsertOnlyRoleStoresEveryRecordOnce)
{
    query(db_, tooltest::readFile(QDX_SOURCE_DIR "/docs/records.sql"));
    const std::string role = "station_" + db_;
    query(db_, "CREATE ROLE " + role + " LOGIN; GRANT INSERT ON qdx5120_records TO " + role);
    const std::string asStation = "host=" + env("PGHOST") + " user=" + role + " dbname=" + db_;
    tooltest::writeFile(records(), numbered(1, 20));
    Result r = push("data", asStation);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 20 records of " + records() + ": 20 new, 0 stored before\n", r.out);
    r = push("data", asStation, {"--all"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("pushed 20 records of " + records() + ": 0 new, 20 stored before\n", r.out);
    EXPECT_EQ(idsOf(1, 20), ids(db_));
    query(db_, "DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// A TCP port that passes one connection on to the server's socket until the
// client has sent `stallAt`; from then on nothing passes either way, as on a
// network that stalled.
class StallingLink {
public:
    StallingLink(const std::string &socketPath, std::string stallAt) : stallAt_(std::move(stallAt))
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "no port for the link";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, socketPath] { pass(socketPath); });
    }
    ~StallingLink()
    {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }

private:
    void pass(const std::string &socketPath)
    {
        int client = -1, server = -1;
        std::string sent;
        bool stalled = false;
        while (!stop_) {
            if (client < 0) {
                pollfd p{listen_, POLLIN, 0};
                if (poll(&p, 1, 100) == 1) {
                    client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                    server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un unixAddress{};
                    unixAddress.sun_family = AF_UNIX;
                    std::snprintf(unixAddress.sun_path, sizeof unixAddress.sun_path, "%s", socketPath.c_str());
                    if (connect(server, reinterpret_cast<sockaddr *>(&unixAddress), sizeof unixAddress) != 0)
                        ADD_FAILURE() << "the link cannot reach " << socketPath;
                }
                continue;
            }
            pollfd p[2] = {{client, short(stalled ? 0 : POLLIN), 0}, {server, short(stalled ? 0 : POLLIN), 0}};
            if (poll(p, 2, 100) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buffer[65536];
                const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    stop_ = true;
                    break;
                }
                if (i == 0) {
                    sent.append(buffer, size_t(n));
                    stalled = sent.find(stallAt_) != std::string::npos;
                    if (stalled)
                        break; // what holds it is never passed on
                }
                if (write(i == 0 ? server : client, buffer, size_t(n)) != n)
                    stop_ = true;
            }
        }
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }

    std::string stallAt_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A network that stalls in the middle of a push ends it with status 6 once
// --timeout has passed, and the records stay for the next push.
TEST_F(PushTest, AStalledNetworkEndsThePush)
{
    tooltest::writeFile(records(), numbered(1, 5));
    Result r;
    {
        StallingLink link(env("PGHOST") + "/.s.PGSQL.5432", "COPY pg_temp.qdx5120_push");
        r = push("data", "host=127.0.0.1 port=" + std::to_string(link.port()) + " user=qdx dbname=" + db_,
                 {"--timeout", "1"});
    }
    EXPECT_EQ(6, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("the database did not answer within 1 s (a stalled network or server); "
                                            "the records stay here"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ + "/data/records.pushed"));
    r = push();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(5, count());
}

// Each record's sequence number, start and duration go into columns of
// their own (NULL for older records without them), also into a table made
// before those columns were; the gaps view lists each station's missing
// numbers.
TEST_F(PushTest, SequenceNumbersAndTheirGaps)
{
    const auto withSeq = [](int n, const char *station, int seq) {
        return editedLine(n, [&](auto &r) {
            r["station"] = station;
            nlohmann::ordered_json copy;
            for (auto it = r.begin(); it != r.end(); ++it) {
                copy[it.key()] = it.value();
                if (it.key() == "id")
                    copy["seq"] = seq;
                if (it.key() == "time") {
                    copy["started"] = "2026-12-16T07:59:59.500+01:00";
                    copy["duration_ms"] = 1500;
                }
            }
            r = copy;
        });
    };
    // A table of an older push, without the new columns: they are added.
    tooltest::writeFile(records(), numbered(1, 1));
    ASSERT_EQ(0, push().exitCode);
    query(db_, "ALTER TABLE qdx5120_records DROP COLUMN seq CASCADE, DROP COLUMN started, DROP COLUMN duration_ms");
    // A run a station fault ended is a record like any other.
    const std::string error = editedLine(8, [](auto &r) { r["verdict"] = "error"; });
    append(withSeq(2, "A", 1) + withSeq(3, "A", 2) + withSeq(4, "B", 1) + withSeq(5, "A", 4) + withSeq(6, "A", 7) +
           withSeq(7, "B", 2) + error);
    const Result r = push();
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(Rows({{"", "", "", "st-1"}, {"1", "true", "1500", "A"}}),
              query(db_, "SELECT coalesce(seq::text, ''), coalesce((started = '2026-12-16T06:59:59.5Z')::text, ''), "
                         "coalesce(duration_ms::text, ''), station FROM qdx5120_records WHERE id IN ('" +
                             tooltest::recordId(1) + "', '" + tooltest::recordId(2) + "') ORDER BY id"));
    EXPECT_EQ(Rows({{"A", "3", "3", "1"}, {"A", "5", "6", "2"}}),
              query(db_, "SELECT station, first_missing, last_missing, missing FROM qdx5120_records_gaps"));
    EXPECT_EQ(Rows({{tooltest::recordId(8)}}), query(db_, "SELECT id FROM qdx5120_records WHERE verdict = 'error'"));
}

// Only the push loads libpq: the other commands start without it and the
// libraries it brings.
TEST_F(PushTest, OnlyThePushLoadsLibpq)
{
    tooltest::writeFile(records(), numbered(1, 1));
    const std::map<std::string, std::string> traced = {{"LD_DEBUG", "files"}};
    Result r = tooltest::runTool({"list"}, dir_ + "/cards.ini", dir_, traced);
    EXPECT_EQ(std::string::npos, r.err.find("libpq")) << r.err;
    r = tooltest::runTool({"records", "push", "--db", conninfo(), "--data-dir", "data"}, dir_ + "/cards.ini", dir_,
                          traced);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("libpq.so")) << r.err;
}

} // namespace
