// The records of the verdicts: one JSON line each in data/records.jsonl, the
// fields filled in, whole lines from several processes at once, a cut last
// line mended, a lost record told - and the board logs unchanged beside them.
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "station/identity.h"
#include "station/loopback.h"
#include "station/records.h"
#include "station/walk.h"
#include "json_lines.h"

using namespace stationtest;
using nlohmann::json;

namespace {

const std::string kStamp = "2024-03-07 08:05:09:042,";

// Sets an environment variable for the scope, or unsets it for nullptr.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = ::getenv(name))
            m_old = old;
        m_had = ::getenv(name) != nullptr;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

class Records : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        load("[card.1]\nwiring = open\neeprom_read_us = 0\neeprom_write_us = 0\n");
    }
    // The lines of data/records.jsonl, each parsed.
    std::vector<json> records() const { return testsupport::jsonLines(contents("data/records.jsonl")); }

    station::RecordBook m_book{"station_tests"};
    ScopedEnv m_station{station::kStationVariable, "line-2/station-7"};
};

std::string login()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

} // namespace

// A loopback verdict, as the program and the tool record it: every field, in
// the agreed order, and the board's log byte for byte as without records.
TEST_F(Records, LoopbackRecordHasEveryFieldAndTheLogKeepsItsBytes)
{
    std::unique_ptr<station::TestLogFile> log = station::OpenBoardLog("SN0");
    log->SetClock([] { return station::LocalTime{2024, 3, 7, 8, 5, 9, 42}; });
    station::LoopbackRun run(m_card, 4, log.get(), station::Settle());
    run.SetRecords(&m_book, {0, "SN0", "BOARD0"});
    ASSERT_TRUE(station::RunLoopbackTest(run));
    EXPECT_TRUE(run.Recorded().kept) << run.Recorded().error;

    // "IO自动测试通过" in GBK, the line the log has always had.
    EXPECT_EQ(contents("data/SN0.txt"), kStamp + "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n");

    const std::vector<json> lines = records();
    ASSERT_EQ(lines.size(), 1u);
    const json &r = lines[0];
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys.push_back(it.key());
    // nlohmann::json sorts keys; the order on the line is checked on the text.
    const std::string text = contents("data/records.jsonl");
    const char *order[] = {"schema",     "id",       "seq",     "time",    "started", "duration_ms",
                           "station",    "operator", "program", "version", "card",    "serial",
                           "serial_hex", "name",     "kind",    "verdict", "details", "log"};
    size_t at = 0;
    for (const char *key : order) {
        const size_t found = text.find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
        at = found;
    }
    EXPECT_EQ(keys.size(), std::size(order));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

    EXPECT_EQ(r["schema"], 1);
    EXPECT_TRUE(std::regex_match(r["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(r["seq"], 1);
    for (const char *key : {"time", "started"})
        EXPECT_TRUE(std::regex_match(r[key].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
            << r[key];
    EXPECT_LE(r["started"].get<std::string>(), r["time"].get<std::string>());
    EXPECT_GE(r["duration_ms"].get<int64_t>(), 0);
    EXPECT_EQ(r["station"], "line-2/station-7");
    EXPECT_EQ(r["operator"], login());
    EXPECT_EQ(r["program"], "station_tests");
    EXPECT_FALSE(r["version"].get<std::string>().empty());
    EXPECT_EQ(r["card"], (json{{"index", 0}, {"address", "simulated"}}));
    EXPECT_EQ(r["serial"], "SN0");
    EXPECT_EQ(r["serial_hex"], nullptr);
    EXPECT_EQ(r["name"], "BOARD0");
    EXPECT_EQ(r["kind"], "loopback");
    EXPECT_EQ(r["verdict"], "pass");
    EXPECT_EQ(r["details"], (json{{"rounds", 4},
                                  {"failed_round", nullptr},
                                  {"output", 0xAAAAAAAA},
                                  {"input", 0x55555555},
                                  {"failed_inputs", json::array()}}));
    EXPECT_EQ(r["log"], m_program + "/data/SN0.txt");
}

// The verdicts of each kind and their details; a failed round names its
// number and its failing inputs; a run without rounds leaves no record; a
// walk whose call failed, a refused programming, a loopback ended by a
// refused output write are station faults (verdict error) naming the call,
// and a failed programming names the board by what it held.
TEST_F(Records, EachKindOfVerdict)
{
    CardHandle open = QDX5120_OpenDevice(1);
    ASSERT_NE(open, nullptr);

    station::LoopbackRun failed(open, 5, nullptr, station::Settle());
    failed.SetRecords(&m_book, {1, "\xFF", ""});
    EXPECT_FALSE(station::RunLoopbackTest(failed));

    station::LoopbackRun empty(m_card, 0, nullptr, station::Settle());
    empty.SetRecords(&m_book, {0, "SN0", "BOARD0"});
    station::RunLoopbackTest(empty);
    empty.LogVerdict();

    const station::Walk walk = station::RunWalk(open, station::Settle());
    EXPECT_TRUE(station::RecordWalk(&m_book, {1, "\xFF", ""}, walk).kept);
    station::Walk broken;
    broken.failedCall = {"QDX5120_DOAll", -3, std::string()};
    station::RecordWalk(&m_book, {1, "\xFF", ""}, broken);

    ch365sim_refuse_write(0, QDX5120_REG_ROM_ADDR, 1);
    const station::SerialNumberWrite refused =
        station::ProgramSerialNumber(m_card, "SN9", {}, station::kLogFolder, &m_book, {0, "SN0", "BOARD0"});
    EXPECT_FALSE(refused.result.ok());
    ch365sim_refuse_write(0, QDX5120_REG_ROM_ADDR, 0);
    // "板卡" in GBK
    EXPECT_TRUE(station::WriteName(m_card, "\xB0\xE5\xBF\xA8", &m_book, {0, "SN0", "BOARD0"}).ok());

    // A refused output write ends a run that takes failed calls as station
    // faults, in its second round.
    station::LoopbackRun cut(m_card, 5, nullptr, station::Settle());
    cut.EndOnCallFailure();
    cut.SetRecords(&m_book, {0, "SN0", "BOARD0"});
    cut.Step();
    ch365sim_refuse_write(0, QDX5120_REG_DO, 1);
    EXPECT_FALSE(station::RunLoopbackTest(cut));
    ch365sim_refuse_write(0, QDX5120_REG_DO, 0);
    QDX5120_CloseDevice(open);

    const std::vector<json> lines = records();
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i]["seq"], i + 1);

    EXPECT_EQ(lines[0]["kind"], "loopback");
    EXPECT_EQ(lines[0]["verdict"], "fail");
    EXPECT_EQ(lines[0]["serial"], "");
    EXPECT_EQ(lines[0]["serial_hex"], "ff");
    EXPECT_EQ(lines[0]["log"], nullptr);
    EXPECT_EQ(lines[0]["details"],
              (json{{"rounds", 5},
                    {"failed_round", 1},
                    {"output", 0x55555555},
                    {"input", 0},
                    {"failed_inputs", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}}}));

    EXPECT_EQ(lines[1]["kind"], "walk");
    EXPECT_EQ(lines[1]["verdict"], "fail");
    EXPECT_EQ(lines[1]["details"]["faults"].size(), 32u);
    EXPECT_EQ(lines[1]["details"]["faults"][31], (json{{"input", 31}, {"fault", "stuck low"}}));

    EXPECT_EQ(lines[2]["kind"], "walk");
    EXPECT_EQ(lines[2]["verdict"], "error");
    EXPECT_EQ(lines[2]["details"], (json{{"call", "QDX5120_DOAll"}, {"result", -3}, {"bridge", nullptr}}));

    EXPECT_EQ(lines[3]["kind"], "serial_number");
    EXPECT_EQ(lines[3]["verdict"], "error");
    EXPECT_EQ(lines[3]["serial"], "SN0") << "the number the board still holds";
    EXPECT_EQ(lines[3]["details"], (json{{"value", "SN9"},
                                         {"call", "QDX5120_WriteSerialNO"},
                                         {"result", refused.result.ret},
                                         {"bridge", nullptr},
                                         {"last_error", refused.result.lastErr},
                                         {"message", refused.result.message}}));
    EXPECT_EQ(lines[3]["log"], m_program + "/data/SN9.txt") << "its line went into the new number's log";

    EXPECT_EQ(lines[4]["kind"], "name");
    EXPECT_EQ(lines[4]["verdict"], "pass");
    EXPECT_EQ(lines[4]["name"], "板卡");
    EXPECT_EQ(lines[4]["details"], (json{{"value", "板卡"}, {"result", 0}, {"last_error", 0}, {"message", nullptr}}));

    EXPECT_EQ(lines[5]["kind"], "loopback");
    EXPECT_EQ(lines[5]["verdict"], "error");
    EXPECT_EQ(lines[5]["details"], (json{{"rounds", 5},
                                         {"round", 2},
                                         {"call", "QDX5120_DOAll"},
                                         {"result", QDX5120_ERR_WRITE},
                                         {"bridge", nullptr}}));
}

// A programming whose record reads back otherwise (its data writes refused
// unseen by the library) is the board's fault, verdict fail: the board
// named by what it held, the value tried in the details.
TEST_F(Records, ProgrammingThatReadsBackOtherwiseFails)
{
    ch365sim_refuse_write(0, QDX5120_REG_ROM_DATA, 1);
    const station::IdentityWrite w = station::WriteName(m_card, "NEW", &m_book, {0, "SN0", "BOARD0"});
    ch365sim_refuse_write(0, QDX5120_REG_ROM_DATA, 0);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.ret, 0);
    const std::vector<json> lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["verdict"], "fail") << lines[0].dump();
    EXPECT_EQ(lines[0]["name"], "BOARD0");
    EXPECT_EQ(lines[0]["serial"], "SN0");
    EXPECT_EQ(lines[0]["details"]["value"], "NEW");
    EXPECT_EQ(lines[0]["details"]["message"], w.message);
}

// A serial number that is no printable ASCII is also given as its bytes.
TEST(RecordFields, SerialHexAndStation)
{
    station::RecordBook book("p", "/nonexistent-folder");
    const struct {
        std::string bytes;
        const char *text;
        json hex;
    } serials[] = {
        {"SIM0001", "SIM0001", nullptr},
        {"\xB0\xE5", "板", "b0e5"},
        {"A B", "A B", "412042"},
        {"\xFF", "", "ff"},
        {"", "", nullptr},
    };
    for (const auto &s : serials) {
        SCOPED_TRACE(s.text);
        station::Record record;
        record.board.serial = s.bytes;
        const json r = json::parse(book.Make(record).dump());
        EXPECT_EQ(r["serial"], s.text);
        EXPECT_EQ(r["serial_hex"], s.hex);
        EXPECT_EQ(r["card"]["address"], nullptr) << "no card at index 0 without cards";
    }
    EXPECT_NE(station::NewRecordId(), station::NewRecordId());

    {
        ScopedEnv set(station::kStationVariable, "  bench 3 ");
        EXPECT_EQ(station::StationName(), "bench 3");
    }
    ScopedEnv blank(station::kStationVariable, "");
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    if (!std::filesystem::exists(station::kStationFile)) {
        EXPECT_EQ(station::StationName(), host);
    }
}

// Two processes appending many records at once: every line whole, and one
// numbering for both, 1..N in file order without a gap or a repeat.
TEST_F(Records, ProcessesAtOnceNeverInterleave)
{
    constexpr int kEach = 400;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            station::RecordBook book("writer" + std::to_string(p));
            station::Record record;
            record.kind = "walk";
            // A long detail, so that a torn write would show.
            record.details = {{"pad", std::string(3000, char('a' + p))}};
            int lost = 0;
            for (int i = 0; i < kEach; ++i)
                lost += book.Append(record).kept ? 0 : 1;
            ::_exit(lost == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<json> lines;
    ASSERT_NO_THROW(lines = records());
    ASSERT_EQ(lines.size(), 2u * kEach);
    int first = 0;
    for (const json &r : lines)
        first += r["program"] == "writer0" ? 1 : 0;
    EXPECT_EQ(first, kEach);
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i]["seq"], i + 1);
    EXPECT_EQ(contents("data/records.seq"), std::to_string(2 * kEach) + "\n");
}

// A file whose last line was cut short: the next record starts on a line of
// its own, and the cut line stays for readers to skip.
TEST_F(Records, RecordAfterACutLineStartsOnItsOwnLine)
{
    ASSERT_TRUE(std::filesystem::create_directory(m_program + "/data"));
    put("data/records.jsonl", "{\"schema\":1,\"id\":\"ab\"}\n{\"schema\":1,\"id\":\"cd");
    station::Record record;
    record.kind = "walk";
    record.verdict = station::Verdict::Pass;
    ASSERT_TRUE(m_book.Append(record).kept);
    const std::string text = contents("data/records.jsonl");
    const size_t cut = text.find("\"cd") + 3;
    ASSERT_EQ(text.substr(cut, 2), "\n{");
    EXPECT_EQ(json::parse(text.substr(cut + 1))["kind"], "walk");
}

// A record that cannot be written: told to the reporter each time, and the
// outcome says why.
TEST_F(Records, LostRecordIsTold)
{
    put("data", ""); // a file where the folder should be
    std::vector<std::string> told;
    m_book.SetErrorReporter([&told](const std::string &line) { told.push_back(line); });
    station::Record record;
    const station::LogOutcome first = m_book.Append(record);
    const station::LogOutcome second = m_book.Append(record);
    EXPECT_FALSE(first.kept);
    EXPECT_FALSE(second.kept);
    const std::string line = "Records error:write " + m_program + "/data/records.jsonl:Not a directory";
    EXPECT_EQ(told, (std::vector<std::string>{line, line}));
    EXPECT_EQ(first.error, line.substr(std::string("Records error:").size()));
}
