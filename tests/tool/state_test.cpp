// The demo cards keep their state from one tool call to the next, as
// plugged-in cards do, in the steps the README and sim/README.md show.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ch365sim.h"
#include "qdx5120.h"
#include "station/bridge_diagnostics.h"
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

// The process that holds a flock on the file at path, from the kernel's
// list of locks; 0 while none does.
pid_t flockHolder(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string number, kind, mode, access, pid, where;
        in >> number >> kind >> mode >> access >> pid >> where;
        if (kind == "FLOCK" && where.size() > 1 && std::stoull(where.substr(where.rfind(':') + 1)) == st.st_ino)
            return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

// The tool and another program on one card refuse each other, the one that
// came second meeting the "in use" line that names the holder.
TEST_F(StateTest, TheToolAndAnotherProgramRefuseEachOther)
{
    ASSERT_EQ(0, ch365sim_load_config_file(ini_.c_str())) << ch365sim_last_error();
    const std::string inUse = "ch365sim: card 0: " + dir_ + "/state/card0.state is in use by process ";

    // This process holds the card: the tool lists it and is refused the rest.
    CardHandle h = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(QDX5120_OK, QDX5120_DOAll(h, 0x0000FFFF));
    const Result di = runTool({"di"}, ini_, dir_);
    EXPECT_EQ(3, di.exitCode) << "no card to use";
    EXPECT_NE(std::string::npos, di.err.find(inUse + std::to_string(::getpid()) + " (")) << di.err;
    EXPECT_EQ(di.err.find(inUse), di.err.rfind(inUse)) << "the bridge's line once: " << di.err;
    EXPECT_NE(std::string::npos,
              di.err.find("qdx5120: card 0 cannot be used: held by process " + std::to_string(::getpid()) + " ("))
        << di.err;
    EXPECT_EQ(std::string::npos, di.out.find("FFFF0000")) << di.out;
    const std::string list = run({"list"}).out;
    EXPECT_NE(std::string::npos, list.find("0     0x5120E6B1  0x00000001  QDX5120"));
    EXPECT_NE(std::string::npos, list.find("in use by process " + std::to_string(::getpid()) + " (")) << list;
    // Scripts get the holder as a value of its own.
    const std::string holderText = "process " + std::to_string(::getpid()) + " (";
    const nlohmann::json listed = nlohmann::json::parse(run({"--json", "list"}).out);
    EXPECT_EQ(0u, listed["cards"][0].value("in_use_by", "").find(holderText)) << listed;
    const Result all = runTool({"--json", "selftest", "--all", "--log-dir", "logs"}, ini_, dir_);
    const nlohmann::json tested = nlohmann::json::parse(all.out);
    EXPECT_EQ("error", tested["boards"][0]["verdict"]) << all.out;
    EXPECT_EQ(0u, tested["boards"][0].value("in_use_by", "").find(holderText)) << all.out;
    QDX5120_CloseDevice(h);
    EXPECT_EQ("FFFF0000\n", run({"di"}).out) << "the tool takes the card once it is free";

    // The tool holds the card for its test: this process is refused.
    std::thread tool([&] { run({"selftest", "--rounds", "1500", "--log-dir", "logs"}); });
    pid_t holder = 0;
    for (int i = 0; i < 2000 && holder == 0; ++i) {
        holder = flockHolder(dir_ + "/state/card0.state");
        if (holder == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(0, holder);
    // The tool is held still while this process tries the card, so that on a
    // busy machine its test cannot end first.
    if (holder != 0)
        ::kill(holder, SIGSTOP);
    h = QDX5120_OpenDevice(0);
    EXPECT_NE(nullptr, h) << "the card opens and identifies";
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOAll(h, 0));
    const std::vector<std::string> lines = station::BridgeDiagnostics();
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(inUse + std::to_string(holder) + " (qdx5120); a card can be driven by one program at a time",
                  lines.back());
    }
    if (holder != 0)
        ::kill(holder, SIGCONT);
    tool.join();
    QDX5120_CloseDevice(h);
}

// The demo configuration as the packages install it, for everyone: each
// user's cards keep their state in that user's own folder, nothing is
// written beside the file, and the cards are those of sim/demo.ini.
TEST_F(StateTest, TheInstalledDemoKeepsEachUsersCardsInTheirOwnFolder)
{
    const std::string installed = QDX_INSTALLED_DEMO_INI;
    const auto asUser = [&](const std::string &user, const std::vector<std::string> &args) {
        const std::string home = dir_ + "/" + user;
        fs::create_directories(home);
        const Result r = runTool(args, installed, home, {{"HOME", home}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    };
    EXPECT_NE(std::string::npos, asUser("op1", {"list"}).find("SIM0001")) << "card 0 as in sim/demo.ini";
    asUser("op1", {"serial", "DEMO0002", "--log-dir", dir_ + "/op1/logs"});
    EXPECT_EQ("DEMO0002\n", asUser("op1", {"serial"})) << "kept from one call to the next";
    EXPECT_EQ("SIM0001\n", asUser("op2", {"serial"})) << "another user's cards are their own";
    for (const char *user : {"op1", "op2"})
        EXPECT_TRUE(fs::is_regular_file(dir_ + "/" + user + "/.cache/qdx5120/demo/card0.state")) << user;
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/op1/.cache/qdx5120/demo/card0.eeprom"));
    std::vector<std::string> beside;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(installed).parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"demo.ini"}, beside);
}

// A private mount namespace with a small tmpfs over `folder`; the mount
// ends with the test (and with its process, should the test fail hard).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string &folder) : folder_(folder)
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Takes every block that is left.
    void fill() const
    {
        std::ofstream filler(folder_ + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()).flush(); ++i) {
        }
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// The state folder on a full file system: a card whose state file finds no
// room is refused with a line that says so (exit 3), never ended by a SIGBUS
// at its first write into the mapped file.  A card that has its state file
// but whose EEPROM image cannot be saved keeps no write: the serial number's
// read-back fails (exit 4).
TEST_F(StateTest, AFullStateFolderRefusesTheCardAndKeepsNoWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const SmallFileSystem state(dir_ + "/state");
    ASSERT_TRUE(state.mounted()) << std::strerror(errno);
    run({"serial"}); // card 0's state file, made while there is room
    state.fill();

    const Result written = runTool({"serial", "FULL0002", "--log-dir", "logs"}, ini_, dir_);
    EXPECT_EQ(4, written.exitCode) << written.out << written.err;
    EXPECT_NE(std::string::npos, written.err.find("cannot save the EEPROM image " + dir_ + "/state/card0.eeprom"))
        << written.err;
    EXPECT_EQ("SIM0001\n", run({"serial"}).out) << "the card kept its serial number";

    const Result refused = runTool({"di", "--card", "1"}, ini_, dir_);
    EXPECT_EQ(3, refused.exitCode) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("ch365sim: card 1: no room for its state file " + dir_ +
                                                  "/state/card1.state (No space left on device)"))
        << refused.err;
}

// The tool's page and the simulator's README show these steps as separate
// calls.
TEST_F(StateTest, TheReadmesShowTheStateKeptBetweenCalls)
{
    for (const char *name : {"/docs/tool.md", "/sim/README.md"}) {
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
