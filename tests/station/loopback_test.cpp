// The automatic loopback test of the core on simulated cards: the pattern
// sequence, write - settle - read - compare, the texts and the log lines.
#include <cstdio>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "fixture.h"
#include "station/loopback.h"
#include "station/gbk.h"
#include "station/testlog.h"

using namespace stationtest;
using station::LoopbackRun;
using station::Round;

namespace {

const std::string kStamp = "2024-03-07 08:05:09:042,";
// "IO自动测试通过" in GBK
const std::string kPassLine = kStamp + "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n";

class Loopback : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        load();
        m_log = station::OpenBoardLog("SN0");
        ASSERT_NE(m_log, nullptr);
        m_log->SetClock([] { return station::LocalTime{2024, 3, 7, 8, 5, 9, 42}; });
    }
    std::string logged() const { return contents("data/SN0.txt"); }

    std::unique_ptr<station::TestLogFile> m_log;
};

} // namespace

TEST(LoopbackTexts, PatternsAndTexts)
{
    const struct {
        std::string previous;
        const char *next;
    } patterns[] = {
        {"", "55555555"},         {"00000000", "55555555"},  {"55555555", "AAAAAAAA"},  {"AAAAAAAA", "55555555"},
        {"aaaaaaaa", "55555555"}, {"55555555 ", "55555555"}, {" 55555555", "55555555"}, {"0x55555555", "55555555"},
    };
    for (const auto &p : patterns) {
        SCOPED_TRACE(p.previous);
        EXPECT_STREQ(station::NextPattern(p.previous), p.next);
    }
    EXPECT_EQ(station::CountdownText(499), "IO自动测试剩余次数:499");
    EXPECT_EQ(station::CountdownText(0), "IO自动测试剩余次数:0");
    EXPECT_EQ(station::FailureText(500, "55555555", 0), "IO自动测试剩余次数:500,输出55555555，输入00000000");
    EXPECT_EQ(station::FailureText(1, "AAAAAAAA", 0x5555555Du), "IO自动测试剩余次数:1,输出AAAAAAAA，输入5555555D");
}

// One round writes the pattern, settles, then reads: the settle step sees
// the new outputs and no input read yet.
TEST_F(Loopback, RoundWritesSettlesReadsCompares)
{
    for (const char *previous : {"00000000", "55555555"}) {
        SCOPED_TRACE(previous);
        ch365sim_clear_access_counts(0);
        int settled = 0;
        LoopbackRun run(m_card, 7, nullptr, [&] {
            ++settled;
            EXPECT_EQ(outputs(), station::NextPattern(previous) == std::string("55555555") ? 0x55555555u : 0xAAAAAAAAu);
            EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, QDX5120_REG_DI), 0u);
        });
        const Round r = run.Step(previous);
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(r.pattern, station::NextPattern(previous));
        EXPECT_EQ(r.output, outputs());
        EXPECT_EQ(r.input, ~r.output);
        EXPECT_EQ(r.writeResult, 0);
        EXPECT_EQ(r.remain, 7);
        EXPECT_TRUE(r.passed);
        EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, QDX5120_REG_DI), 1u);
    }
}

// Boards that fail: every input bit must follow its output.
TEST_F(Loopback, RoundFailsOnEveryWrongBit)
{
    const struct {
        const char *what;
        int wiring;
        uint32_t low, high;
        uint32_t input; // after 0x55555555
    } cases[] = {
        {"open inputs", CH365SIM_WIRING_OPEN, 0, 0, 0x00000000u},
        {"one bit stuck high", CH365SIM_WIRING_LOOPBACK, 0, 1u << 4, 0xAAAAAABAu},
        {"one bit stuck low", CH365SIM_WIRING_LOOPBACK, 1u << 31, 0, 0x2AAAAAAAu},
        {"bit 0 stuck high", CH365SIM_WIRING_LOOPBACK, 0, 1u, 0xAAAAAAABu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ch365sim_set_inputs(0, c.wiring, c.low, c.high), 0);
        const Round r = LoopbackRun(m_card, 500, nullptr, nullptr).Step("");
        EXPECT_FALSE(r.passed);
        EXPECT_EQ(r.input, c.input);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", c.input);
        EXPECT_EQ(r.FailureText(), std::string("IO自动测试剩余次数:500,输出55555555，输入") + hex);
    }
}

// A refused output write does not end the round: it reads and compares.
TEST_F(Loopback, RefusedWriteAndMissingCard)
{
    ASSERT_EQ(ch365sim_refuse_write(0, QDX5120_REG_DO, 1), 0);
    Round r = LoopbackRun(m_card, 3, nullptr, nullptr).Step("");
    EXPECT_EQ(r.writeResult, QDX5120_ERR_WRITE);
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, QDX5120_REG_DI), 1u);
    EXPECT_FALSE(r.passed); // the outputs stayed 0, the inputs read all ones
    EXPECT_EQ(r.input, 0xFFFFFFFFu);

    r = LoopbackRun(nullptr, 3, nullptr, nullptr).Step("");
    EXPECT_EQ(r.writeResult, QDX5120_ERR_PARAM);
    EXPECT_EQ(r.input, 0u);
    EXPECT_FALSE(r.passed);
}

TEST_F(Loopback, PassingRunAlternatesAndLogsThePassLine)
{
    LoopbackRun run(m_card, 500, m_log.get(), nullptr);
    std::vector<uint32_t> written;
    int progress = 0;
    EXPECT_TRUE(station::RunLoopbackTest(run, [&](const LoopbackRun &r) {
        ++progress;
        written.push_back(outputs());
        EXPECT_EQ(r.Remaining(), 500 - progress);
        EXPECT_EQ(logged().empty(), r.Remaining() > 0) << "the pass line comes with the last round";
    }));
    ASSERT_EQ(written.size(), 500u);
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], i % 2 == 0 ? 0x55555555u : 0xAAAAAAAAu) << i;
    EXPECT_TRUE(run.Finished());
    EXPECT_TRUE(run.Passed());
    EXPECT_EQ(run.Failure(), nullptr);
    EXPECT_EQ(run.Remaining(), 0);
    EXPECT_EQ(logged(), kPassLine);
}

// The first failing round ends the run with its line; the rounds after it
// are not run.
TEST_F(Loopback, FailingRoundEndsTheRunWithItsLine)
{
    for (int32_t failAt : {1, 4, 5}) { // the last of 5 rounds too
        SCOPED_TRACE(failAt);
        std::remove((m_program + "/data/SN0.txt").c_str());
        ASSERT_EQ(ch365sim_set_inputs(0, CH365SIM_WIRING_LOOPBACK, 0, 0), 0);
        int round = 0;
        LoopbackRun run(m_card, 5, m_log.get(), [&] {
            if (++round == failAt)
                ch365sim_set_inputs(0, CH365SIM_WIRING_OPEN, 0, 0);
        });
        EXPECT_FALSE(station::RunLoopbackTest(run));
        EXPECT_EQ(round, failAt);
        ASSERT_NE(run.Failure(), nullptr);
        EXPECT_EQ(run.Failure()->remain, 6 - failAt);
        EXPECT_EQ(run.Remaining(), 5 - failAt);
        EXPECT_TRUE(run.Finished());
        EXPECT_FALSE(run.Passed());
        const std::string pattern = failAt % 2 == 1 ? "55555555" : "AAAAAAAA";
        EXPECT_EQ(logged(), kStamp + station::ToGbk(station::FailureText(6 - failAt, pattern, 0)) + "\r\n");
        run.Step(); // nothing more
        EXPECT_EQ(round, failAt);
    }
}

TEST_F(Loopback, RunWithoutRoundsOrLogHasNoVerdictOrLine)
{
    for (int32_t rounds : {0, -1}) {
        ch365sim_clear_access_counts(0);
        LoopbackRun run(m_card, rounds, m_log.get(), nullptr);
        EXPECT_TRUE(run.Finished());
        EXPECT_FALSE(station::RunLoopbackTest(run));
        EXPECT_EQ(run.Last(), nullptr);
        EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, CH365SIM_ALL) +
                      ch365sim_access_count(0, CH365SIM_WRITES, CH365SIM_ALL),
                  0u);
    }
    LoopbackRun unlogged(m_card, 2, nullptr, nullptr);
    EXPECT_TRUE(station::RunLoopbackTest(unlogged));
    EXPECT_TRUE(entries("data").empty());
    EXPECT_FALSE(unlogged.Logged().kept);
}

// A run told to end on a failed call takes a refused output write as a fault
// of the station: no verdict, and the log gets the call's line instead of a
// failure line.  Without the option the round goes on as the test window's
// does.
TEST_F(Loopback, FailedCallEndsARunThatIsToldSo)
{
    ASSERT_EQ(ch365sim_refuse_write(0, QDX5120_REG_DO, 1), 0);
    LoopbackRun told(m_card, 5, m_log.get(), nullptr);
    told.EndOnCallFailure();
    EXPECT_FALSE(station::RunLoopbackTest(told));
    EXPECT_TRUE(told.Finished());
    EXPECT_EQ(told.Remaining(), 4);
    EXPECT_EQ(told.Failure(), nullptr) << "no board fault";
    ASSERT_NE(told.FailedCall(), nullptr);
    EXPECT_EQ(told.FailedCall()->call, "QDX5120_DOAll");
    EXPECT_EQ(told.FailedCall()->ret, QDX5120_ERR_WRITE);
    EXPECT_EQ(told.FailedCall()->LogText(), "QDX5120_DOAll error:ret:-3,lastErr:0");
    EXPECT_TRUE(told.Logged().kept);
    EXPECT_EQ(logged(), kStamp + "QDX5120_DOAll error:ret:-3,lastErr:0\r\n");

    std::remove((m_program + "/data/SN0.txt").c_str());
    LoopbackRun asTheWindow(m_card, 5, m_log.get(), nullptr);
    EXPECT_FALSE(station::RunLoopbackTest(asTheWindow));
    EXPECT_EQ(asTheWindow.FailedCall(), nullptr);
    ASSERT_NE(asTheWindow.Failure(), nullptr);
    EXPECT_EQ(logged(), kStamp + station::ToGbk(station::FailureText(5, "55555555", 0xFFFFFFFF)) + "\r\n");

    // A passing run with the option is the same as without.
    ASSERT_EQ(ch365sim_refuse_write(0, QDX5120_REG_DO, 0), 0);
    std::remove((m_program + "/data/SN0.txt").c_str());
    LoopbackRun passing(m_card, 4, m_log.get(), nullptr);
    passing.EndOnCallFailure();
    EXPECT_TRUE(station::RunLoopbackTest(passing));
    EXPECT_EQ(passing.FailedCall(), nullptr);
    EXPECT_EQ(logged(), kPassLine);
}

// The line that ends a run is kept or lost, and the run tells which and why.
TEST_F(Loopback, RunTellsWhetherItsLineWasKept)
{
    LoopbackRun kept(m_card, 2, m_log.get(), nullptr);
    EXPECT_TRUE(station::RunLoopbackTest(kept));
    EXPECT_TRUE(kept.Logged().kept);
    EXPECT_EQ(kept.Logged().error, "");

    LoopbackRun noLog(m_card, 2, nullptr, nullptr);
    EXPECT_TRUE(station::RunLoopbackTest(noLog));
    EXPECT_FALSE(noLog.Logged().kept);
    EXPECT_EQ(noLog.Logged().error, "the board has no serial number");

    // The log file cannot be opened: a folder stands in its place.
    std::remove((m_program + "/data/SN0.txt").c_str());
    ASSERT_EQ(::mkdir((m_program + "/data/SN0.txt").c_str(), 0777), 0);
    ASSERT_EQ(ch365sim_set_inputs(0, CH365SIM_WIRING_OPEN, 0, 0), 0);
    LoopbackRun lost(m_card, 2, m_log.get(), nullptr);
    EXPECT_FALSE(station::RunLoopbackTest(lost));
    EXPECT_FALSE(lost.Logged().kept);
    EXPECT_EQ(lost.Logged().error, "write " + m_program + "/data/SN0.txt:Is a directory");
}

// A program that tells its operator first steps with the output word it
// shows and logs afterwards: Step(previous) leaves the line to LogVerdict(),
// which writes it once, into the log the run was last given.
TEST_F(Loopback, LineWaitsForLogVerdict)
{
    const struct {
        const char *what;
        int wiring;
        int32_t rounds;
        const char *previous; // shown before each round
        std::vector<uint32_t> written;
        std::string line;
    } cases[] = {
        {"passing", CH365SIM_WIRING_LOOPBACK, 3, "55555555", {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu}, kPassLine},
        {"failing",
         CH365SIM_WIRING_OPEN,
         3,
         "AAAAAAAA",
         {0x55555555u},
         kStamp + station::ToGbk(station::FailureText(3, "55555555", 0)) + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((m_program + "/data/SN0.txt").c_str());
        ASSERT_EQ(ch365sim_set_inputs(0, c.wiring, 0, 0), 0);
        LoopbackRun run(m_card, c.rounds, nullptr, nullptr);
        run.SetLog(m_log.get());
        std::vector<uint32_t> written;
        while (!run.Finished()) {
            EXPECT_FALSE(run.LogVerdict().kept) << "no line while the run goes on";
            run.Step(c.previous);
            written.push_back(outputs());
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(logged(), "");
        EXPECT_TRUE(run.LogVerdict().kept);
        EXPECT_TRUE(run.LogVerdict().kept);
        EXPECT_EQ(logged(), c.line) << "one line";
    }

    LoopbackRun noLog(m_card, 1, m_log.get(), nullptr);
    noLog.SetLog(nullptr);
    noLog.Step("");
    EXPECT_EQ(noLog.LogVerdict().error, "the board has no serial number");
}
