// The demo cards keep their state from one tool call to the next, as
// plugged-in cards do, in the steps the README and sim/README.md show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using tooltest::Result;
using tooltest::runTool;

class StateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qdx5120-state-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(templ.data()));
        dir_ = templ;
        // The demo configuration, with its state folder in the test's folder.
        ini_ = dir_ + "/demo.ini";
        tooltest::writeFile(ini_, tooltest::readFile(QDX_DEMO_INI));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Result run(const std::vector<std::string> &args)
    {
        const Result r = runTool(args, ini_, dir_);
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r;
    }

    std::string dir_, ini_;
};

int64_t msSince(steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - t).count();
}

TEST_F(StateTest, OutputsSetByOneCallAreReadByTheNext)
{
    run({"do", "0x12345678"});
    EXPECT_EQ("EDCBA987\n", run({"di"}).out);
    EXPECT_EQ("12345678\n", run({"do"}).out);
    EXPECT_EQ("00000000\n", run({"di", "-c", "1"}).out) << "card 1's inputs are open";
}

TEST_F(StateTest, ACounterStartedByOneCallCountsOnForTheNext)
{
    const auto before = steady_clock::now();
    run({"counter", "start", "--counter", "0", "--terminal", "60000"});
    const auto started = steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t least = msSince(started);
    const Result r = run({"counter", "read", "--counter", "0"});
    const int64_t most = msSince(before);
    const long count = std::strtol(r.out.c_str(), nullptr, 10);
    // The internal clock: one count per millisecond since the start.
    EXPECT_GE(count, least - 1) << r.out;
    EXPECT_LE(count, most + 1) << r.out;
}

// Both READMEs show these steps as separate calls.
TEST_F(StateTest, TheReadmesShowTheStateKeptBetweenCalls)
{
    for (const char *name : {"/README.md", "/sim/README.md"}) {
        SCOPED_TRACE(name);
        const std::string text = tooltest::readFile(std::string(QDX_SOURCE_DIR) + name);
        const size_t doAt = text.find("qdx5120 do 0x12345678\n");
        ASSERT_NE(std::string::npos, doAt);
        EXPECT_EQ(text.find("qdx5120 di\n    EDCBA987\n", doAt), text.find("qdx5120 di\n", doAt));
        EXPECT_NE(std::string::npos, text.find("qdx5120 di\n    EDCBA987\n", doAt));
        const size_t startAt = text.find("qdx5120 counter start", doAt);
        ASSERT_NE(std::string::npos, startAt);
        EXPECT_NE(std::string::npos, text.find("qdx5120 counter read", startAt));
    }
}

} // namespace
