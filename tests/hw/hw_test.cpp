// The hardware backend of libCH365DLL against the fake PCI tree that the
// fixture mounts (fake_sysfs): discovery, the nine bridge functions as port
// accesses through the resource files, the problems a station meets
// (permissions, lockdown, a pulled card, a card in use) and the programs
// end to end.  Every case runs the programs as subprocesses, since the
// backend discovers the cards once per process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using testsupport::readFile;

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

const std::string kDir = QDX_FAKE_DIR;
const std::string kRoot = kDir + "/mnt";     // the fake's sysfs root
const std::string kMnt = kRoot + "/bus/pci"; // its PCI folder, CH365_PCI_SYSFS
constexpr uid_t kNobody = 65534;

// A subprocess with its stdin on a pipe and its output in files.
struct Child {
    // -1 means that there is no process to wait for, either because start failed or because the
    // test has already waited itself.
    pid_t pid = -1;
    // The write end of the child's stdin pipe. Closing it gives the child the end of file that
    // "hold" waits for.
    int in = -1;
    std::string outPath, errPath;
    // The raw status from waitpid, not the exit code: 0 is a normal exit with code 0, but any
    // other code has to be taken out with WEXITSTATUS. It stays -1 if nothing was waited for.
    int status = -1;
    // Filled by finish. While the child still runs, its output has to be read from outPath.
    std::string out, err;
};

// Environment changes: "NAME=value" sets, "NAME" unsets.
Child start(const Strings &argv, const Strings &env)
{
    // With the process ID it makes the file names unique, such as run1234-1.out and run1234-2.out,
    // so children that run at the same time, also from other test processes, don't share a file.
    static int serial = 0;
    Child c;
    const std::string base = kDir + "/run" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    c.outPath = base + ".out";
    c.errPath = base + ".err";
    int pipefd[2];
    // Without O_CLOEXEC the program would inherit the write end of its own stdin pipe, and "hold"
    // would never see the end of file. The copy that dup2 makes as descriptor 0 does not carry the
    // flag and stays open.
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return c;
    c.pid = ::fork();
    if (c.pid == 0) {
        // Applied after the fork, so the test's own environment stays as it was. The entries take
        // effect in their order, and a later one for the same name wins.
        for (const std::string &e : env) {
            // Only the first "=" splits, so a value may contain others.
            const auto eq = e.find('=');
            if (eq == std::string::npos)
                ::unsetenv(e.c_str());
            else
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        ::dup2(pipefd[0], 0);
        // The child creates these files, so for a short time after start returns they may not
        // exist yet.
        const int out = ::open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // The list must end in a null pointer. execvp comes back only if it fails; the _exit after
        // it then ends the forked copy with 127, before it could go on as a second test process.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[0]);
    c.in = pipefd[1];
    return c;
}

// Lets the child go on past "hold", waits for it and collects its output.
void finish(Child &c)
{
    // Must come before the wait: a child in "hold" ends only after its stdin is closed, so the
    // other order would block for ever.
    if (c.in >= 0)
        ::close(c.in);
    c.in = -1;
    // waitpid with -1 would wait for any child of the test, hence the check.
    if (c.pid > 0)
        ::waitpid(c.pid, &c.status, 0);
    // Read only after the wait, when the child has written all it will. The files are then
    // removed, so outPath is of no use afterwards.
    c.out = readFile(c.outPath);
    c.err = readFile(c.errPath);
    fs::remove(c.outPath);
    fs::remove(c.errPath);
}

// Waits until the child has printed text (at most 20 s).
bool waitFor(const Child &c, const std::string &text)
{
    // The whole file is read again in each round, so a text that arrives in two writes is still
    // found. So is one printed long ago: wait for a text that the child has not printed earlier.
    // On false the child is left running.
    for (int i = 0; i < 2000; ++i) {
        if (readFile(c.outPath).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Child run(const Strings &argv, const Strings &env)
{
    // finish closes stdin right after the start, so a "hold" among the arguments would not stop
    // the program. Tests that need the pause use start, waitFor and finish themselves.
    Child c = start(argv, env);
    finish(c);
    return c;
}

// The environment of a program on real cards: the fake tree, and none of
// the settings that the calling shell may have.
Strings hwEnv(const Strings &extra = {})
{
    Strings env = {"CH365_BACKEND=hw", "CH365_PCI_SYSFS=" + kMnt, "CH365_SIM_CONFIG",
                   "CH365_PCI_IDS",    "CH365_PCI_SLOTS",         "CH365_DEBUG"};
    // The extra entries come last so that they override the defaults: "CH365_DEBUG=1" sets again
    // what the bare "CH365_DEBUG" has just unset.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The same program on the simulated cards behind the fake tree, directly.
Strings simEnv()
{
    // No backend is forced here; naming a simulator configuration is enough to get the simulator.
    // The bare names clear what the calling shell may have set.
    return {"CH365_BACKEND", "CH365_PCI_SYSFS", "CH365_SIM_CONFIG=" QDX_CARDS_INI,
            "CH365_PCI_IDS", "CH365_PCI_SLOTS", "CH365_DEBUG"};
}

// Everything a test needs of the fake tree.  Cards by default: 0 at
// 0000:03:00.0 (BAR0, ports 0xE000), 1 at 0000:05:00.0 (BAR1, 0xD000).
class Hw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip file holds the reason why there is no tree. It is looked at first so that such
        // a machine skips the tests instead of failing on the missing mount.
        const std::string skip = readFile(kDir + "/skip");
        if (!skip.empty())
            GTEST_SKIP() << "no fake PCI tree: " << skip;
        ASSERT_TRUE(fs::is_directory(kMnt + "/devices")) << "the fixture hw.fixture.start has not mounted " << kMnt;
        // Undoes what an earlier test left behind, such as a lockdown, a pulled card or lines in
        // the trace. Tests that expect an empty trace depend on it.
        ASSERT_TRUE(control("reset"));
    }

    static bool control(const std::string &command)
    {
        const int fd = ::open((kRoot + "/control").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
        ::close(fd);
        return ok;
    }

    static std::string trace() { return readFile(kRoot + "/trace"); }

    static Child probe(const Strings &args, const Strings &env = hwEnv(), const Strings &prefix = {})
    {
        // The prefix goes before the program, so a wrapper such as setpriv with its options can
        // start the probe as another user.
        Strings argv = prefix;
        argv.push_back(QDX_HW_PROBE);
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, env);
    }
};

// ---------------------------------------------------------------------------
// The backend's choice, and the diagnostics with the simulator

TEST(HwBackendChoice, TheDiagnosticsOfTheSimulatorAreItsConfigurationProblem)
{
    struct Case {
        Strings env;
        std::string out;
    };
    // Builds what the probe prints for "diag": the length of the text, then the text itself. An
    // empty text gives just "diag 0".
    const auto diag = [](const std::string &text) { return "diag " + std::to_string(text.size()) + "\n" + text; };
    const std::string missing = kDir + "/missing.ini";
    // The third case sets both a good simulator configuration and CH365_BACKEND=hw, and the forced
    // backend wins. The last one has a simulator without a configuration, which means no cards but
    // also no complaint.
    const Case cases[] = {
        {{"CH365_SIM_CONFIG=" QDX_CARDS_INI, "CH365_BACKEND"}, "count 3\n" + diag("")},
        {{"CH365_SIM_CONFIG=" + missing, "CH365_BACKEND"},
         "count 0\n" + diag("ch365sim: " + missing + ": cannot read: No such file or directory; no simulated cards\n")},
        {{"CH365_SIM_CONFIG=" QDX_CARDS_INI, "CH365_BACKEND=hw", "CH365_PCI_SYSFS=" + kDir + "/nowhere"},
         "count 0\n" + diag("ch365hw: no card: cannot open " + kDir + "/nowhere/devices: No such file or directory\n")},
        {{"CH365_SIM_CONFIG", "CH365_BACKEND=sim"}, "count 0\n" + diag("")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.env[0] + " " + k.env[1]);
        const Child c = run({QDX_HW_PROBE, "count", "diag"}, k.env);
        EXPECT_EQ(c.out, k.out);
    }
}

// Setting the simulator up (ch365sim_reset, the loaders) before the first
// bridge call chooses it; asking it something chooses nothing.
TEST(HwBackendChoice, OnlyTheSimulatorsSetUpChoosesIt)
{
    struct Case {
        Strings args;
        Strings env;
        std::string out;
    };
    const std::string nowhere = kDir + "/nowhere";
    // Pointing the hardware backend at a folder that does not exist gives it a message of its own.
    // Every case counts 0 cards, so this text is what tells which backend was chosen.
    const std::string hwDiag = "ch365hw: no card: cannot open " + nowhere + "/devices: No such file or directory\n";
    const auto diag = [](const std::string &text) { return "diag " + std::to_string(text.size()) + "\n" + text; };
    const Strings noConfig = {"CH365_SIM_CONFIG", "CH365_BACKEND", "CH365_PCI_SYSFS=" + nowhere};
    const Strings forcedHw = {"CH365_SIM_CONFIG", "CH365_BACKEND=hw", "CH365_PCI_SYSFS=" + nowhere};
    // In order: a question leaves the default, hardware; a reset before the first bridge call
    // brings the simulator; CH365_BACKEND=hw outranks the reset; and after "count" the choice is
    // made, so a reset comes too late.
    const Case cases[] = {
        {{"sim-ask", "count", "diag"}, noConfig, "sim-ask 0\ncount 0\n" + diag(hwDiag)},
        {{"sim-reset", "count", "diag"}, noConfig, "sim-reset\ncount 0\n" + diag("")},
        {{"sim-reset", "count", "diag"}, forcedHw, "sim-reset\ncount 0\n" + diag(hwDiag)},
        {{"count", "sim-reset", "diag"}, noConfig, "count 0\nsim-reset\n" + diag(hwDiag)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.args[1] + " " + k.env[1]);
        Strings argv = {QDX_HW_PROBE};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        const Child c = run(argv, k.env);
        EXPECT_EQ(c.out, k.out);
    }
}

// A page of the manual (docs/) as one line: its prose is wrapped, so a phrase
// may run over a line end.
std::string docText(const std::string &page)
{
    std::string joined;
    for (char c : readFile(std::string(QDX_DOCS_DIR) + "/" + page))
        if (!std::isspace(static_cast<unsigned char>(c)))
            joined += c;
        else if (!joined.empty() && joined.back() != ' ')
            joined += ' ';
    return joined;
}

// The manual tells a station what a card in use and a pinned slot do, in the
// station's page and in the tool's.
TEST(HwReadme, SaysWhatACardInUseAndAnEmptyPinnedSlotDo)
{
    const std::string real = docText("station.md"), tool = docText("tool.md");
    for (const char *text :
         {"\"in use by process N (name)\": another program drives the card", "The card still counts and identifies",
          "entry *i* is card *i*", "so no board ever moves to another index", "list it as `does not open`",
          "an entry that cannot be read is left out with one line",
          "the line names the lockdown (only when that file shows a mode other than `[none]`)"})
        EXPECT_NE(real.find(text), std::string::npos) << "docs/station.md lacks: " << text;
    for (const char *text : {"or `in use by process N (name)` when another program holds it",
                             "every other command on it exits 3: the bridge's line comes once"})
        EXPECT_NE(tool.find(text), std::string::npos) << "docs/tool.md lacks: " << text;
}

// ---------------------------------------------------------------------------
// Discovery

TEST_F(Hw, FindsTheMatchingCardsInPciAddressOrderAndSkipsOneWithoutIoPorts)
{
    // Number 2 is refused because the card at 0000:06:00.0 has no ports and gets no number.
    const Child c = probe({"count", "base", "0", "base", "1", "open", "2", "base", "2"});
    EXPECT_EQ(c.out, "count 2\nbase 0 1 0xE000\nbase 1 1 0xD000\nopen 2 -1\nbase 2 0 0x0\n");
    // Exactly one line, although several bridge calls follow each other: the cards are discovered
    // once per process.
    EXPECT_EQ(occurrences(c.err, "0000:06:00.0: the card has no I/O port range assigned"), 1u) << c.err;
    // A device with another ID is passed over without a word.
    EXPECT_EQ(c.err.find("0000:04:00.0"), std::string::npos) << c.err;
    // "count" has opened and closed both cards by now, so an empty trace shows that opening makes
    // no port access either.
    EXPECT_TRUE(trace().empty()) << "discovery touches no card";
}

// Where each card sits, for the records: its PCI address, nothing past the
// last card.
TEST_F(Hw, EachCardTellsItsPciAddress)
{
    // 4000000000 does not fit a signed 32-bit number, so a range check that took the index as
    // signed would let it through as negative. The 12 in the output is the length of an address
    // such as 0000:03:00.0.
    const Child c = probe({"addr", "0", "addr", "1", "addr", "2", "addr", "4000000000"});
    EXPECT_EQ(c.out, "addr 0 12 0000:03:00.0\naddr 1 12 0000:05:00.0\naddr 2 0 \naddr 4000000000 0 \n");
}

TEST_F(Hw, DebugPrintsTheEnumeration)
{
    const Child c = probe({"count"}, hwEnv({"CH365_DEBUG=1"}));
    EXPECT_EQ(c.out, "count 2\n");
    for (const char *line :
         {"ch365hw: 5 PCI devices in " QDX_FAKE_DIR "/mnt/bus/pci/devices; cards have ID 4348:5049\n",
          "ch365hw:   0000:04:00.0 1c00:3253\n", "ch365hw:   0000:05:00.0 4348:5049 card\n",
          "ch365hw: card 0: 0000:03:00.0 4348:5049 BAR0 I/O ports 0xe000-0xe0ff ",
          "ch365hw: card 1: 0000:05:00.0 4348:5049 BAR1 I/O ports 0xd000-0xd0ff "})
        EXPECT_NE(c.err.find(line), std::string::npos) << line << "\nin:\n" << c.err;
}

TEST_F(Hw, TheIdAndSlotListsChooseAndOrderTheCards)
{
    struct Case {
        Strings env;
        std::string out;
        Strings messages;
    };
    const Case cases[] = {
        {{"CH365_PCI_IDS=1c00:3253"},
         "count 1\nbase 0 1 0xDF00\nbase 1 0 0x0\n",
         {"0000:04:00.0: kernel driver \"parport_pc\" is bound to the card and may drive it too; unbind it: echo "
          "0000:04:00.0 > /sys/bus/pci/drivers/parport_pc/unbind"}},
        {{"CH365_PCI_IDS=4348:5049, 1C00:3253"}, "count 3\nbase 0 1 0xE000\nbase 1 1 0xDF00\n", {}},
        {{"CH365_PCI_SLOTS=0000:05:00.0,03:00.0"}, "count 2\nbase 0 1 0xD000\nbase 1 1 0xE000\n", {}},
        // Entry i is card i: a slot where no card can be used stays an
        // index that does not open, and the board after it keeps its index.
        {{"CH365_PCI_SLOTS=0000:04:00.0,0000:03:00.0,0000:09:00.0,3:0"},
         "count 0\nbase 0 0 0x0\nbase 1 1 0xE000\n",
         {"CH365_PCI_SLOTS: 0000:04:00.0 has ID 1c00:3253, not one of CH365_PCI_IDS (4348:5049); card 0 stays empty",
          "CH365_PCI_SLOTS: no PCI device 0000:09:00.0 in " + kMnt + "/devices; card 2 stays empty",
          "CH365_PCI_SLOTS: \"3:0\" is not a PCI address DDDD:BB:DD.F; card 3 stays empty"}},
        {{"CH365_PCI_SLOTS=0000:03:00.0,3:00.0"},
         "count 1\nbase 0 1 0xE000\nbase 1 0 0x0\n",
         {"CH365_PCI_SLOTS: 0000:03:00.0 is named twice; card 1 stays empty"}},
        {{"CH365_PCI_IDS=-1:5049,4348:+5049,0x4348:5049, 1c00:3253"},
         "count 1\nbase 0 1 0xDF00\nbase 1 0 0x0\n",
         {"CH365_PCI_IDS: \"-1:5049\" is not vendor:device in hexadecimal (4348:5049); ignored",
          "CH365_PCI_IDS: \"4348:+5049\" is not vendor:device in hexadecimal (4348:5049); ignored",
          "CH365_PCI_IDS: \"0x4348:5049\" is not vendor:device in hexadecimal (4348:5049); ignored"}},
        {{"CH365_PCI_SLOTS=+03:00.0,0000:03:00.0"},
         "count 0\nbase 0 0 0x0\nbase 1 1 0xE000\n",
         {"CH365_PCI_SLOTS: \"+03:00.0\" is not a PCI address DDDD:BB:DD.F; card 0 stays empty"}},
        {{"CH365_PCI_IDS=4348"},
         "count 0\nbase 0 0 0x0\nbase 1 0 0x0\n",
         {"CH365_PCI_IDS: \"4348\" is not vendor:device in hexadecimal (4348:5049); ignored",
          "no card: no PCI device with ID none in " + kMnt + "/devices"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.env[0]);
        const Child c = probe({"count", "base", "0", "base", "1"}, hwEnv(k.env));
        EXPECT_EQ(c.out, k.out);
        for (const std::string &m : k.messages)
            EXPECT_EQ(occurrences(c.err, "ch365hw: " + m), 1u) << m << "\nin:\n" << c.err;
    }
}

// Thousands of bad entries in CH365_PCI_IDS or CH365_PCI_SLOTS give a few
// lines and a count of the rest, and the good entries still choose the cards
// (a good slot first: each slot entry is the index of its card).
TEST_F(Hw, ThousandsOfBadEntriesGiveABoundedNumberOfLines)
{
    std::string ids, slots;
    for (int i = 0; i < 2000; ++i) {
        ids += "g" + std::to_string(i) + ":1,";
        slots += "x" + std::to_string(i) + ",";
    }
    struct Case {
        std::string env;
        std::string variable;
        std::string out;
    };
    const Case cases[] = {
        {"CH365_PCI_IDS=" + ids + "4348:5049", "CH365_PCI_IDS", "count 2\n"},
        {"CH365_PCI_SLOTS=0000:03:00.0," + slots, "CH365_PCI_SLOTS", "count 1\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.variable);
        const Child c = probe({"count"}, hwEnv({k.env}));
        EXPECT_EQ(c.out, k.out);
        EXPECT_EQ(occurrences(c.err, "ch365hw: " + k.variable + ": \""), 10u) << c.err.substr(0, 2000);
        EXPECT_EQ(occurrences(c.err, "ch365hw: " + k.variable + ": 1990 more entries like these left out"), 1u);
        EXPECT_LT(occurrences(c.err, "\n"), 20u);
    }
}

TEST_F(Hw, WithoutACardOneLineSaysWhyAndTheDiagnosticsRepeatIt)
{
    const Child c = probe({"count", "open", "0", "count", "diag"}, hwEnv({"CH365_PCI_IDS=dead:beef"}));
    const std::string line = "ch365hw: no card: no PCI device with ID dead:beef in " + kMnt +
                             "/devices (confirm the card's ID with lspci -nn and set CH365_PCI_IDS=vvvv:dddd if it "
                             "differs)\n";
    // Compared as a whole: two counts and an open on an empty machine must not print the reason
    // again.
    EXPECT_EQ(c.err, line);
    EXPECT_EQ(c.out, "count 0\nopen 0 -1\ncount 0\ndiag " + std::to_string(line.size()) + "\n" + line);
}

// An entry of the PCI tree that can't be read is left out with one line;
// the cards in the others are found all the same.
TEST_F(Hw, OneBadEntryDoesNotHideTheGoodCards)
{
    struct Case {
        const char *what;
        std::string device; // a line of the tree, added to it
        std::string line;   // what the bridge says about it
    };
    const std::string entry = kMnt + "/devices/0000:02:00.0";
    const std::string card = " 4348:5049 bar0=io:0xc000:0x100 fault=";
    const Case cases[] = {
        {"no vendor file", "0000:02:00.0" + card + "novendor",
         "0000:02:00.0 in " + kMnt + "/devices: cannot read " + entry + "/vendor: No such file or directory; left out"},
        {"an unreadable vendor file", "0000:02:00.0" + card + "unreadable",
         "0000:02:00.0 in " + kMnt + "/devices: cannot read " + entry + "/vendor: Permission denied; left out"},
        {"a symbolic link loop", "0000:02:00.0" + card + "loop",
         "0000:02:00.0 in " + kMnt + "/devices: cannot read " + entry +
             "/vendor: Too many levels of symbolic links; left out"},
        {"a device gone during the scan", "0000:02:00.0" + card + "vanished",
         "0000:02:00.0 in " + kMnt + "/devices: cannot read " + entry + "/vendor: No such file or directory; left out"},
        {"an entry that is no PCI address", "stray 4348:5049",
         "stray in " + kMnt + "/devices: not a PCI address; left out"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(control("reset"));
        ASSERT_TRUE(control("add " + k.device));
        const Child c = probe({"count", "base", "0", "base", "1"});
        EXPECT_EQ(c.out, "count 2\nbase 0 1 0xE000\nbase 1 1 0xD000\n");
        EXPECT_EQ(occurrences(c.err, "ch365hw: " + k.line + "\n"), 1u) << c.err;
    }
}

// A card's I/O port range that the bridge can't use (above 32 bits, or too
// small for the card's 256 registers) is told, not taken for a card of
// another model whose reads give all ones.
TEST_F(Hw, AnIoRangeTheBridgeCannotUseIsToldAndTheCardSkipped)
{
    ASSERT_TRUE(control("add 0000:07:00.0 4348:5049 bar0=mem:0xfe000000:0x1000 bar2=io:0x100000000:0x100"));
    ASSERT_TRUE(control("add 0000:08:00.0 4348:5049 bar0=io:0xc000:0x10"));
    const Child c = probe({"count", "lib"});
    EXPECT_EQ(c.out.substr(0, c.out.find("info 2")), "count 2\ncards 2\ninfo 0: 0 5120E6B1 00000001\n"
                                                     "info 1: 0 5120E6B1 00000001\n");
    EXPECT_EQ(occurrences(c.err, "ch365hw: 0000:07:00.0: the card's I/O port range 0x100000000-0x1000000ff (BAR2) "
                                 "lies above 32 bits, where the bridge's 32-bit port addresses do not reach; "
                                 "skipped\n"),
              1u)
        << c.err;
    EXPECT_EQ(occurrences(c.err, "ch365hw: 0000:08:00.0: the card's I/O port range 0xc000-0xc00f (BAR0) has 16 ports, "
                                 "fewer than the card's 256; skipped. Check that CH365_PCI_IDS names the card's "
                                 "bridge (lspci -nn)\n"),
              1u)
        << c.err;
}

// ---------------------------------------------------------------------------
// The bridge functions as port accesses

TEST_F(Hw, EachAccessIsOneTransferOfItsWidthAtItsOffset)
{
    struct Case {
        Strings call;
        std::string out;   // the probe's line, "" to take the value from the trace
        std::string trace; // the fake's line, up to the value when out is ""
    };
    // The offset in the file is the port less the card's base: 0xE004 - 0xE000 = 0x4. Card 1 goes
    // through resource1 because its ports are in BAR1. Values are cut to the width of the access,
    // so 0x1BEEF arrives as 0xbeef. The order matters, as the second case reads back what the
    // first has written.
    const Case cases[] = {
        {{"wd", "0", "0xE004", "0x12345678"},
         "wd 0 0xE004 0x12345678 1",
         "W 0000:03:00.0 resource0 0x4 4 0x12345678 ok"},
        {{"rd", "0", "0xE004"}, "rd 0 0xE004 1 0x12345678", "R 0000:03:00.0 resource0 0x4 4 0x12345678 ok"},
        {{"rd", "0", "0xE040"}, "rd 0 0xE040 1 0x5120E6B1", "R 0000:03:00.0 resource0 0x40 4 0x5120e6b1 ok"},
        {{"ww", "0", "0xE080", "0x1BEEF"}, "ww 0 0xE080 0x1BEEF 1", "W 0000:03:00.0 resource0 0x80 2 0xbeef ok"},
        {{"rw", "0", "0xE082"}, "", "R 0000:03:00.0 resource0 0x82 2 "},
        {{"wb", "0", "0xE0FA", "0x107"}, "wb 0 0xE0FA 0x107 1", "W 0000:03:00.0 resource0 0xfa 1 0x7 ok"},
        {{"rb", "0", "0xE017"}, "", "R 0000:03:00.0 resource0 0x17 1 "},
        {{"rd", "1", "0xD040"}, "rd 1 0xD040 1 0x5120E6B1", "R 0000:05:00.0 resource1 0x40 4 0x5120e6b1 ok"},
        {{"rd", "1", "0xD0FC"}, "", "R 0000:05:00.0 resource1 0xfc 4 "},
    };
    // One run makes all the calls, so line n of the output belongs to line n of the trace. The two
    // opens come first and leave nothing in the trace, so only their output lines are taken off
    // before the loop.
    Strings args = {"open", "0", "open", "1"};
    for (const Case &k : cases)
        args.insert(args.end(), k.call.begin(), k.call.end());
    const Child c = probe(args);
    std::istringstream out(c.out), traced(trace());
    std::string line;
    std::getline(out, line);
    // A successful open gives the card number plus one, here 1 for card 0 and 2 for card 1; a
    // refused one gives -1.
    EXPECT_EQ(line, "open 0 1");
    std::getline(out, line);
    EXPECT_EQ(line, "open 1 2");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.call[0] + " " + k.call[2]);
        std::string o, t;
        std::getline(out, o);
        std::getline(traced, t);
        if (!k.out.empty()) {
            EXPECT_EQ(o, k.out);
            EXPECT_EQ(t, k.trace);
        } else {
            // The value the program got is the one the card gave.
            ASSERT_EQ(t.rfind(k.trace, 0), 0u) << t;
            // k.trace ends with the space before the value, so the value runs from there to the
            // next space. In "R 0000:03:00.0 resource0 0x82 2 0xab ok" that is "0xab".
            const std::string value = t.substr(k.trace.size(), t.find(' ', k.trace.size()) - k.trace.size());
            EXPECT_EQ(t.substr(t.rfind(' ')), " ok");
            // Compared as numbers, since the probe prints hexadecimal digits in upper case and the
            // trace has them in lower case.
            EXPECT_EQ(std::stoul(o.substr(o.rfind(' ') + 1), nullptr, 16), std::stoul(value, nullptr, 16)) << o;
            EXPECT_EQ(o.substr(0, o.rfind(' ')), k.call[0] + " " + k.call[1] + " " + k.call[2] + " 1");
        }
    }
    EXPECT_FALSE(std::getline(traced, line)) << "one transfer per access; extra: " << line;
}

TEST_F(Hw, AccessesOutsideTheWindowOrOnAClosedCardTouchNoFile)
{
    // The window of card 0 is 0xE000 to 0xE0FF. A dword at 0xE0FD would reach 0xE100, so 0xE0FC is
    // the last that fits, and a word at 0xE0FF crosses the end too. For 0xFFFFFFFF, address plus
    // width wraps to 0 in 32 bits. Card 1 is never opened, and card 0 is also read before its open
    // and after its close.
    const Child c = probe({"rd",     "0",  "0xE040", "open",       "0",  "rd", "0",      "0xE0FD", "rw", "0",
                           "0xE0FF", "rb", "0",      "0xDFFF",     "rb", "0",  "0xE100", "wd",     "0",  "0xE0FE",
                           "1",      "wb", "0",      "0xFFFFFFFF", "1",  "rb", "1",      "0xD000", "wb", "1",
                           "0xD000", "1",  "close",  "0",          "rd", "0",  "0xE040"});
    // A refused read gives all ones of its own width, and a refused write gives 0.
    EXPECT_EQ(c.out, "rd 0 0xE040 0 0xFFFFFFFF\nopen 0 1\nrd 0 0xE0FD 0 0xFFFFFFFF\nrw 0 0xE0FF 0 0xFFFF\n"
                     "rb 0 0xDFFF 0 0xFF\nrb 0 0xE100 0 0xFF\nwd 0 0xE0FE 0x1 0\nwb 0 0xFFFFFFFF 0x1 0\n"
                     "rb 1 0xD000 0 0xFF\nwb 1 0xD000 0x1 0\nclose 0 1\nrd 0 0xE040 0 0xFFFFFFFF\n");
    EXPECT_EQ(trace(), "");
    // Equality shows that the refused accesses themselves print nothing; the only line comes from
    // discovery.
    EXPECT_EQ(c.err, "ch365hw: 0000:06:00.0: the card has no I/O port range assigned (no I/O BAR in " + kMnt +
                         "/devices/0000:06:00.0/resource); skipped. Check the firmware's PCI settings and the kernel "
                         "log (dmesg)\n");
}

TEST_F(Hw, OpensAreCountedAndTheLastCloseReleasesTheCard)
{
    // After two opens the first close leaves one, and the read still works. The second close
    // releases the card, so the next read fails, and a third close has nothing left to close and
    // gives 0.
    const Child c = probe(
        {"open", "0", "open", "0", "close", "0", "rd", "0", "0xE040", "close", "0", "rd", "0", "0xE040", "close", "0"});
    EXPECT_EQ(c.out, "open 0 1\nopen 0 1\nclose 0 1\nrd 0 0xE040 1 0x5120E6B1\nclose 0 1\nrd 0 0xE040 0 "
                     "0xFFFFFFFF\nclose 0 0\n");
}

// ---------------------------------------------------------------------------
// What a station meets

// A card that another program holds still opens, tells its base and answers
// its identity reads, so it counts and identifies; every other access is
// refused with one line naming the holder.  Once the holder has let go, the
// next access takes the card.
TEST_F(Hw, ACardInUseCountsAndIdentifiesAndNothingElseReachesIt)
{
    Child holder = start({QDX_HW_PROBE, "open", "0", "hold", "close", "0"}, hwEnv());
    ASSERT_TRUE(waitFor(holder, "held"));
    ASSERT_TRUE(control("clear"));
    Child second = start({QDX_HW_PROBE, "count", "open",   "0",  "base",   "0",      "rd",   "0",  "0xE040",
                          "rd",         "0",     "0xE06C", "rd", "0",      "0xE000", "rw",   "0",  "0xE040",
                          "wd",         "0",     "0xE004", "1",  "open",   "1",      "hold", "wd", "0",
                          "0xE004",     "2",     "rd",     "0",  "0xE004", "close",  "0"},
                         hwEnv());
    ASSERT_TRUE(waitFor(second, "held"));
    EXPECT_EQ(trace(), "R 0000:03:00.0 resource0 0x40 4 0x5120e6b1 ok\nR 0000:03:00.0 resource0 0x6c 4 0x1 ok\n")
        << "only the identity reads reach the card";
    const Child lib = probe({"lib"});
    EXPECT_EQ(lib.out.substr(0, lib.out.find("info 2")), "cards 2\ninfo 0: 0 5120E6B1 00000001\n"
                                                         "info 1: 0 5120E6B1 00000001\n");
    EXPECT_NE(lib.out.find("open ok base E000\nDOAll -3\n"), std::string::npos) << lib.out;
    const Child again = probe(
        {"open", "0", "wd", "0", "0xE004", "1", "close", "0", "open", "0", "wd", "0", "0xE004", "1", "close", "0"});
    EXPECT_EQ(occurrences(again.err, " is in use by process "), 2u)
        << "each opening that meets the holder is told, so a program can tell it each time:\n"
        << again.err;

    finish(holder);
    EXPECT_EQ(holder.out, "open 0 1\nheld\nclose 0 1\n");
    finish(second);
    EXPECT_EQ(second.out, "count 2\nopen 0 1\nbase 0 1 0xE000\nrd 0 0xE040 1 0x5120E6B1\nrd 0 0xE06C 1 0x1\n"
                          "rd 0 0xE000 0 0xFFFFFFFF\nrw 0 0xE040 0 0xFFFF\nwd 0 0xE004 0x1 0\nopen 1 2\nheld\n"
                          "wd 0 0xE004 0x2 1\nrd 0 0xE004 1 0x2\nclose 0 1\n");
    const std::string line = "ch365hw: 0000:03:00.0: " + kMnt +
                             "/devices/0000:03:00.0/resource0 is in use by process " + std::to_string(holder.pid) +
                             " (hw_probe); a card can be driven by one program at a time\n";
    EXPECT_EQ(occurrences(second.err, line), 1u) << second.err;
    EXPECT_EQ(occurrences(second.err, "in use"), 1u) << "one line per card:\n" << second.err;
    EXPECT_NE(lib.err.find(line), std::string::npos) << lib.err;
    EXPECT_EQ(probe({"open", "0", "wd", "0", "0xE004", "3"}).out, "open 0 1\nwd 0 0xE004 0x3 1\n")
        << "free again once both have closed it";
}

// The program that opens a card another one holds is told the holder as
// data, without a refused access; once the holder has let go, asking takes
// the card.
TEST_F(Hw, TheHolderOfACardInUseIsToldAsData)
{
    Child holder = start({QDX_HW_PROBE, "open", "0", "hold", "close", "0"}, hwEnv());
    ASSERT_TRUE(waitFor(holder, "held"));
    ASSERT_TRUE(control("clear"));
    Child second = start({QDX_HW_PROBE, "holder", "0", "open", "0",      "open", "1",  "holder", "0",      "holder",
                          "1",          "holder", "2", "hold", "holder", "0",    "wd", "0",      "0xE004", "5"},
                         hwEnv());
    const bool held = waitFor(second, "held");
    EXPECT_EQ(trace(), "") << "asking reaches no port";
    finish(holder);
    finish(second);
    ASSERT_TRUE(held);
    const std::string who = "process " + std::to_string(holder.pid) + " (hw_probe)";
    EXPECT_EQ(second.out, "holder 0 0 \nopen 0 1\nopen 1 2\nholder 0 " + std::to_string(who.size()) + " " + who +
                              "\nholder 1 0 \nholder 2 0 \nheld\nholder 0 0 \nwd 0 0xE004 0x5 1\n");
    EXPECT_EQ(second.err.find("in use"), std::string::npos) << "asking tells no line:\n" << second.err;
}

// A program that forks keeps the card in the child, and the parent ends: the
// "in use" line names the child, which holds the card, not the parent the
// kernel's lock list still names.
TEST_F(Hw, AfterAForkTheInUseLineNamesTheChildThatHoldsTheCard)
{
    Child holder = start({QDX_HW_PROBE, "open", "0", "fork", "hold", "close", "0"}, hwEnv());
    ASSERT_TRUE(waitFor(holder, "held"));
    ::waitpid(holder.pid, &holder.status, 0); // the parent has ended
    const std::string out = readFile(holder.outPath);
    const size_t at = out.find("forked ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string child = out.substr(at + 7, out.find('\n', at) - at - 7);
    const Child second = probe({"open", "0", "rd", "0", "0xE000"});
    EXPECT_EQ(second.out, "open 0 1\nrd 0 0xE000 0 0xFFFFFFFF\n");
    EXPECT_NE(second.err.find("is in use by process " + child + " (hw_probe)"), std::string::npos)
        << "holder " << child << ", parent " << holder.pid << "\n"
        << second.err;
    // Let the child go on and close the card before the next test.
    ::close(holder.in);
    holder.in = -1;
    EXPECT_TRUE(waitFor(holder, "close 0 1"));
    holder.pid = -1;
    finish(holder);
}

TEST_F(Hw, UnderLockdownWritesFailReadsWorkAndTheLibrarySaysMinus3)
{
    ASSERT_TRUE(control("lockdown 1"));
    const Child c = probe({"open", "0", "rd", "0", "0xE040", "wd", "0", "0xE004", "5", "wb", "0", "0xE0FA", "7"});
    EXPECT_EQ(c.out, "open 0 1\nrd 0 0xE040 1 0x5120E6B1\nwd 0 0xE004 0x5 0\nwb 0 0xE0FA 0x7 0\n");
    EXPECT_EQ(occurrences(c.err, "ch365hw: 0000:03:00.0: write of " + kMnt +
                                     "/devices/0000:03:00.0/resource0 failed: "
                                     "Operation not permitted: the kernel is locked down (" +
                                     kRoot + "/kernel/security/lockdown says integrity;"),
              1u)
        << c.err;
    const Child lib = probe({"lib"});
    EXPECT_NE(lib.out.find("open ok base E000\nDOAll -3\n"), std::string::npos) << lib.out;
    EXPECT_NE(lib.out.find("DIAll 0 "), std::string::npos) << lib.out;
}

// A refused port access is told for what it is: EPERM names the lockdown
// only when the kernel's lockdown file says the kernel is locked down, and
// EIO says what the kernel could not do.
TEST_F(Hw, ARefusedAccessIsToldForWhatItIs)
{
    struct Case {
        const char *control;
        Strings calls;
        std::string out;
        std::string line; // after "<file> failed: "
    };
    const std::string lockdown = kRoot + "/kernel/security/lockdown";
    const Case cases[] = {
        {"lockdown 1",
         {"wd", "0", "0xE004", "5"},
         "wd 0 0xE004 0x5 0\n",
         "Operation not permitted: the kernel is locked down (" + lockdown +
             " says integrity; Secure Boot turns it on) and refuses port writes from programs; reads still work; a "
             "Secure Boot station drives the card through VFIO instead, which the lockdown allows: bind it to "
             "vfio-pci (README, \"Real cards\")"},
        {"refuse EPERM",
         {"wd", "0", "0xE004", "5"},
         "wd 0 0xE004 0x5 0\n",
         "Operation not permitted: the kernel does not let this program write the card's ports (" + lockdown +
             " says none)"},
        {"refuse EIO",
         {"rd", "0", "0xE000", "wd", "0", "0xE004", "5"},
         "rd 0 0xE000 0 0xFFFFFFFF\nwd 0 0xE004 0x5 0\n",
         "Input/output error: the kernel could not make the port access (the file is not one it reads and writes "
         "port by port, or the device did not answer); check the kernel log (dmesg) and lspci -v -s 0000:03:00.0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.control);
        ASSERT_TRUE(control("reset"));
        ASSERT_TRUE(control(k.control));
        Strings args = {"open", "0"};
        args.insert(args.end(), k.calls.begin(), k.calls.end());
        const Child c = probe(args);
        EXPECT_EQ(c.out, "open 0 1\n" + k.out);
        const std::string what = k.calls[0][0] == 'r' ? "read" : "write"; // the first access refused
        EXPECT_EQ(occurrences(c.err, "ch365hw: 0000:03:00.0: " + what + " of " + kMnt +
                                         "/devices/0000:03:00.0/resource0 failed: " + k.line + "\n"),
                  1u)
            << c.err;
        EXPECT_EQ(occurrences(c.err, "locked down"), std::string(k.control) == "lockdown 1" ? 1u : 0u) << c.err;
    }
}

// The fake's port file answers as the kernel's does: the rows of
// port_file.cases, which tests/vm checks against Linux in a virtual machine
// (widths 1, 2 and 4 at any alignment, end of file at or past the end for a
// read and EFBIG for a write, also under lockdown, a short transfer for an
// access that crosses the end, EPERM for a write under lockdown).  Card 0's
// BAR is 256 ports.
TEST_F(Hw, ThePortFileAnswersAsTheKernelsDoes)
{
    const std::map<std::string, int> errors = {{"EINVAL", EINVAL}, {"EFBIG", EFBIG}, {"EPERM", EPERM}};
    std::istringstream rows(readFile(QDX_PORT_FILE_CASES));
    const std::string file = kMnt + "/devices/0000:03:00.0/resource0";
    int cases = 0;
    for (std::string row; std::getline(rows, row);) {
        if (row.empty() || row[0] == '#')
            continue;
        std::istringstream fields(row);
        int lockdown = 0;
        std::string access, offset, result, what;
        size_t size = 0;
        fields >> lockdown >> access >> offset >> size >> result;
        std::getline(fields >> std::ws, what);
        SCOPED_TRACE(what);
        ++cases;
        const ssize_t expected = errors.count(result) != 0 ? -errors.at(result) : std::stol(result);
        ASSERT_TRUE(control(lockdown != 0 ? "lockdown 1" : "lockdown 0"));
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        unsigned char bytes[8] = {};
        const off_t at = static_cast<off_t>(std::stoul(offset, nullptr, 0));
        const ssize_t n = access == "w" ? ::pwrite(fd, bytes, size, at) : ::pread(fd, bytes, size, at);
        const ssize_t got = n < 0 ? -errno : n;
        ::close(fd);
        EXPECT_EQ(expected, got) << (got < 0 ? std::strerror(int(-got)) : "");
    }
    EXPECT_EQ(cases, 16);
}

// The bridge answers the faults alike here and on the real kernel: the same
// commands and lines (faults.sh) run in tests/vm.
TEST_F(Hw, TheFaultsAnswerAsOnTheRealKernel)
{
    const std::string control = "> " + kRoot + "/control";
    for (const char *fault : {"range", "lockdown", "inuse", "removal"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(Hw::control("reset"));
        const Child c = run({"sh", QDX_FAULTS_SH, QDX_HW_PROBE, kMnt + "/devices/0000:03:00.0/resource0", fault},
                            {"QDX_LOCKDOWN=echo lockdown 1 " + control, "QDX_PULL=echo pull 0000:03:00.0 " + control});
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        EXPECT_EQ(c.out.find("FAIL"), std::string::npos) << c.out;
    }
}

TEST_F(Hw, APulledCardFailsEveryAccessAndIsGoneAtTheNextStart)
{
    // "hold" splits the run: the first read is made with the card in place, and the commands after
    // it run once the test has pulled the card.
    Strings argv = {QDX_HW_PROBE, "open", "0", "rd",     "0", "0xE040", "hold", "rd",   "0",
                    "0xE040",     "wd",   "0", "0xE004", "1", "close",  "0",    "open", "0"};
    Child c = start(argv, hwEnv());
    ASSERT_TRUE(waitFor(c, "held"));
    ASSERT_TRUE(control("pull 0000:03:00.0"));
    finish(c);
    // The close still succeeds on a card that is gone, so the program can let go of it; opening it
    // again is refused.
    EXPECT_EQ(c.out, "open 0 1\nrd 0 0xE040 1 0x5120E6B1\nheld\nrd 0 0xE040 0 0xFFFFFFFF\nwd 0 0xE004 0x1 0\n"
                     "close 0 1\nopen 0 -1\n");
    EXPECT_EQ(occurrences(c.err, "ch365hw: 0000:03:00.0: read of " + kMnt +
                                     "/devices/0000:03:00.0/resource0 failed: "
                                     "No such device: the card is no longer there (removed or powered off)\n"),
              1u)
        << c.err;
    EXPECT_EQ(occurrences(c.err, "no longer there"), 1u) << "one line per card and cause:\n" << c.err;
    // A new process discovers afresh, and the card at 0000:05:00.0 moves up from number 1 to 0.
    EXPECT_EQ(probe({"count", "base", "0"}).out, "count 1\nbase 0 1 0xD000\n");
}

// Permissions: an ordinary user is refused and told the remedy; the udev
// rule's own commands, run on the fake tree, let the group in.
class HwPermissions : public Hw {
protected:
    void SetUp() override
    {
        Hw::SetUp();
        // A skip or a fatal failure in Hw::SetUp returns only from that function, so it has to be
        // asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run programs as another user";
        if (::access(QDX_HW_PROBE, X_OK) != 0)
            GTEST_SKIP() << "no hw_probe";
        // Without arguments the probe does nothing and exits with 0, so any other status means
        // that this user can't start it. Without this trial the tests below would fail for a
        // reason that has nothing to do with the card's files.
        if (run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QDX_HW_PROBE}, {}).status != 0)
            GTEST_SKIP() << "can't run " QDX_HW_PROBE " as user 65534 (setpriv, or the build folder is not readable)";
    }
    static Strings asNobody(const std::string &groups = "")
    {
        // Both forms replace the supplementary groups that root has, so access can come only from
        // the group given, if any.
        return {"setpriv", "--reuid=65534", "--regid=65534", groups.empty() ? "--clear-groups" : "--groups=" + groups};
    }
    // The rule's RUN commands for each device that it matches, as udev
    // would run them (%S%p: the device's folder; $$: $).  The group is the
    // rule's if this machine has it, else a number for the test.
    static std::string applyRule(gid_t *gid)
    {
        const std::string rule = readFile(QDX_UDEV_RULE);
        std::smatch m;
        // Takes the text between the quotes after the first RUN+=. An empty return value stands
        // for success, and any other says what went wrong.
        if (!std::regex_search(rule, m, std::regex("RUN\\+=\"([^\"]*)\"")))
            return "no RUN+= in the rule";
        std::string command = m[1];
        const group *g = ::getgrnam("qdx5120");
        *gid = g != nullptr ? g->gr_gid : 54321;
        // chgrp would fail on a name that the machine doesn't know, so the number is put into the
        // command in its place.
        if (g == nullptr)
            command = std::regex_replace(command, std::regex("chgrp qdx5120 "), "chgrp 54321 ");
        command = std::regex_replace(command, std::regex("\\$\\$"), "$$"); // "$$" puts one "$"
        for (const auto &entry : fs::directory_iterator(kMnt + "/devices")) {
            const std::string folder = entry.path().string();
            // Files in sysfs end with a newline, hence the "\n" in both comparisons. Devices with
            // another ID keep their permissions.
            if (readFile(folder + "/vendor") != "0x4348\n" || readFile(folder + "/device") != "0x5049\n")
                continue;
            // The path without the mount point, such as /devices/0000:03:00.0, so that %S followed
            // by %p gives the device's folder again.
            const std::string devpath = folder.substr(kMnt.size());
            std::string c = std::regex_replace(command, std::regex("%S"), kMnt);
            c = std::regex_replace(c, std::regex("%p"), devpath);
            if (std::system(c.c_str()) != 0)
                return "failed: " + c;
        }
        return "";
    }
};

TEST_F(HwPermissions, AnOrdinaryUserIsToldTheFileAndTheRemedy)
{
    const Child c = probe({"open", "0", "diag"}, hwEnv(), asNobody());
    const std::string line = "ch365hw: 0000:03:00.0: no permission to use " + kMnt +
                             "/devices/0000:03:00.0/resource0: Permission denied; install the udev rule "
                             "60-qdx5120.rules, add the user to group qdx5120 and log in again (README, \"Real "
                             "cards\")\n";
    EXPECT_EQ(occurrences(c.err, line), 1u) << c.err;
    // "open 0 -1" and its newline are the first 10 characters; what follows is the output of
    // "diag".
    EXPECT_EQ(c.out.substr(0, 10), "open 0 -1\n");
    EXPECT_NE(c.out.find(line), std::string::npos) << "the diagnostics give the line too:\n" << c.out;
}

TEST_F(HwPermissions, TheUdevRuleLetsTheGroupInAndNobodyElse)
{
    gid_t gid = 0;
    ASSERT_EQ(applyRule(&gid), "");
    struct stat io {
    }, mem{};
    ASSERT_EQ(::stat((kMnt + "/devices/0000:03:00.0/resource0").c_str(), &io), 0);
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(io.st_mode & 07777, 0660u);
    EXPECT_EQ(io.st_gid, gid);
    // The ports of card 1 are in BAR1, so its resource0 is the file that the rule must leave
    // alone.
    ASSERT_EQ(::stat((kMnt + "/devices/0000:05:00.0/resource0").c_str(), &mem), 0);
    EXPECT_EQ(mem.st_mode & 07777, 0600u) << "a memory range stays root's";

    const Child member = probe({"open", "0", "rd", "0", "0xE040", "wb", "0", "0xE0FA", "7", "open", "1"}, hwEnv(),
                               asNobody(std::to_string(gid)));
    EXPECT_EQ(member.out, "open 0 1\nrd 0 0xE040 1 0x5120E6B1\nwb 0 0xE0FA 0x7 1\nopen 1 2\n");
    EXPECT_EQ(member.err.find("permission"), std::string::npos) << member.err;
    // The same user without the group, after the rule has run: the files must not have been opened
    // to everyone.
    EXPECT_EQ(probe({"open", "0"}, hwEnv(), asNobody()).out, "open 0 -1\n") << "others stay out";
}

// ---------------------------------------------------------------------------
// VFIO, as far as the fake goes: which cards take it, and every step before
// the kernel's ioctls (those the fake does not take) that can fail with its
// line.  Card 0 (0000:03:00.0) has IOMMU group 3 to itself; card 1
// (0000:05:00.0) shares group 5 with 0000:04:00.0, which parport_pc holds.

class HwVfio : public HwPermissions {
protected:
    static Strings vfioEnv(const Strings &extra = {})
    {
        Strings env = hwEnv(
            {"CH365_VFIO_DEV=" + kRoot + "/vfio", "CH365_HW_ACCESS", "CH365_PCI_SLOTS=0000:03:00.0,0000:05:00.0"});
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    static std::string groupFile(int group) { return kRoot + "/vfio/" + std::to_string(group); }
};

TEST_F(HwVfio, EachStepThatFailsSaysWhyNamingTheCardTheFileAndTheRemedy)
{
    const std::string card0 = "ch365hw: 0000:03:00.0: ";
    const std::string remedyBind = "bind it: driverctl set-override 0000:03:00.0 vfio-pci (README, \"Real cards\")";
    struct Case {
        const char *what;
        Strings controls;
        Strings env;
        bool asOperator; // user 65534, not in the file's group
        std::string line;
    };
    const Case cases[] = {
        {"no IOMMU",
         {"driver 0000:03:00.0 vfio-pci", "iommu 0"},
         {},
         false,
         card0 + "the card has no IOMMU group (no " + kMnt +
             "/devices/0000:03:00.0/iommu_group; /sys/kernel/iommu_groups is empty when the kernel runs without an "
             "IOMMU): VFIO needs one: turn on VT-d (Intel) or AMD-Vi (AMD) in the firmware's settings and start the "
             "kernel with intel_iommu=on (Intel)\n"},
        {"no permission",
         {"driver 0000:03:00.0 vfio-pci"},
         {},
         true,
         card0 + "no permission to use " + groupFile(3) +
             ": Permission denied; install the udev rule 60-qdx5120.rules, add the user to group qdx5120 and log in "
             "again (README, \"Real cards\")\n"},
        {"the group file opens: the fake takes no ioctl",
         {"driver 0000:03:00.0 vfio-pci"},
         {},
         false,
         card0 + "VFIO_GET_API_VERSION on " + kRoot + "/vfio/vfio failed: Inappropriate ioctl for device\n"},
        {"forced, but no driver",
         {},
         {"CH365_HW_ACCESS=vfio"},
         false,
         card0 + "CH365_HW_ACCESS=vfio, but the card is not bound to vfio-pci (no driver is bound); " + remedyBind +
             "\n"},
        {"forced, another driver",
         {"driver 0000:03:00.0 parport_pc"},
         {"CH365_HW_ACCESS=vfio"},
         false,
         card0 + "CH365_HW_ACCESS=vfio, but the card is not bound to vfio-pci (driver \"parport_pc\" is bound); " +
             remedyBind + "\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(control("reset"));
        for (const std::string &command : k.controls)
            ASSERT_TRUE(control(command)) << command;
        const Child c = probe({"open", "0", "diag"}, vfioEnv(k.env), k.asOperator ? asNobody() : Strings{});
        EXPECT_EQ(c.out.substr(0, 10), "open 0 -1\n") << c.out;
        EXPECT_EQ(occurrences(c.err, k.line), 1u) << c.err;
        EXPECT_NE(c.out.find(k.line), std::string::npos) << "the diagnostics give the line too:\n" << c.out;
        EXPECT_EQ(c.err.find("kernel driver \"vfio-pci\""), std::string::npos) << c.err;
        EXPECT_EQ(trace(), "") << "no port file touched";
    }
}

// A card whose VFIO group another process has open: its holder is that
// process, as data.
TEST_F(HwVfio, TheHolderOfAGroupInUseIsToldAsData)
{
    ASSERT_TRUE(control("driver 0000:03:00.0 vfio-pci"));
    const int held = ::open(groupFile(3).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const Child c = probe({"open", "0", "holder", "0"}, vfioEnv());
    ::close(held);
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    const std::string who = "process " + std::to_string(::getpid()) + " (" + self + ")";
    EXPECT_EQ(c.out, "open 0 1\nholder 0 " + std::to_string(who.size()) + " " + who + "\n");
    EXPECT_EQ(c.err, "");
}

// A group that a host driver shares with the card is named with the driver;
// the kernel would give it to no program.
TEST_F(HwVfio, AGroupThatIsNotViableNamesTheDevicesThatHostDriversHold)
{
    ASSERT_TRUE(control("driver 0000:05:00.0 vfio-pci"));
    const Child c = probe({"open", "1", "open", "0"}, vfioEnv());
    EXPECT_EQ(c.out, "open 1 -1\nopen 0 1\n");
    EXPECT_EQ(c.err, "ch365hw: 0000:05:00.0: IOMMU group 5 of the card is not viable for VFIO: other devices of the "
                     "group are bound to host drivers: 0000:04:00.0 (parport_pc); bind them to vfio-pci too, or put "
                     "the card in a slot of its own IOMMU group\n");
}

// The kernel lets one process open a group.  The card still opens in the
// next program and identifies, through its port file; any other access is
// refused with the line naming the process that has the group, until that
// one lets it go: then the access takes the group (here up to the fake's
// end, the kernel's VFIO calls).
TEST_F(HwVfio, AGroupAnotherProcessHasOpenIsInUseNamingTheProcess)
{
    ASSERT_TRUE(control("driver 0000:03:00.0 vfio-pci"));
    int held = ::open(groupFile(3).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    Child c = start({QDX_HW_PROBE, "open", "0", "rd", "0", "0xE040", "rd", "0", "0xE004", "wd", "0", "0xE004", "1",
                     "hold", "rd", "0", "0xE004"},
                    vfioEnv());
    const bool waited = waitFor(c, "held");
    ::close(held);
    finish(c);
    ASSERT_TRUE(waited);
    EXPECT_EQ(c.out, "open 0 1\nrd 0 0xE040 1 0x5120E6B1\nrd 0 0xE004 0 0xFFFFFFFF\nwd 0 0xE004 0x1 0\nheld\n"
                     "rd 0 0xE004 0 0xFFFFFFFF\n");
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    EXPECT_EQ(c.err, "ch365hw: 0000:03:00.0: " + groupFile(3) + " is in use by process " + std::to_string(::getpid()) +
                         " (" + self +
                         "); a card can be driven by one program at a time\n"
                         "ch365hw: 0000:03:00.0: VFIO_GET_API_VERSION on " +
                         kRoot + "/vfio/vfio failed: Inappropriate ioctl for device\n");
    EXPECT_EQ(trace(), "R 0000:03:00.0 resource0 0x40 4 0x5120e6b1 ok\n") << "only the identity read reached the card";
}

// Which method drives a card: VFIO for a card bound to vfio-pci, else the
// port file, unless CH365_HW_ACCESS names one; a card unbound from vfio-pci
// after the program found it says so.
TEST_F(HwVfio, TheCardsDriverChoosesTheMethodUnlessCH365HwAccessDoes)
{
    ASSERT_TRUE(control("driver 0000:03:00.0 vfio-pci"));
    const Child forced = probe({"open", "0", "rd", "0", "0xE040"}, vfioEnv({"CH365_HW_ACCESS=sysfs"}));
    EXPECT_EQ(forced.out, "open 0 1\nrd 0 0xE040 1 0x5120E6B1\n");
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(trace(), "R 0000:03:00.0 resource0 0x40 4 0x5120e6b1 ok\n");

    const Child bad = probe({"open", "1", "open", "0"}, vfioEnv({"CH365_HW_ACCESS=pci"}));
    EXPECT_EQ(bad.out, "open 1 2\nopen 0 -1\n") << "card 1 through its port file, card 0 through VFIO";
    EXPECT_EQ(occurrences(bad.err, "ch365hw: CH365_HW_ACCESS: \"pci\" is neither sysfs nor vfio; ignored\n"), 1u)
        << bad.err;
    EXPECT_NE(bad.err.find("ch365hw: 0000:03:00.0: VFIO_GET_API_VERSION"), std::string::npos) << bad.err;

    Child unbound = start({QDX_HW_PROBE, "base", "0", "hold", "open", "0"}, vfioEnv());
    ASSERT_TRUE(waitFor(unbound, "held"));
    ASSERT_TRUE(control("driver 0000:03:00.0 -"));
    finish(unbound);
    EXPECT_EQ(unbound.out, "base 0 1 0xE000\nheld\nopen 0 -1\n");
    EXPECT_EQ(unbound.err, "ch365hw: 0000:03:00.0: cannot open " + groupFile(3) +
                               ": No such file or directory: the card is no longer bound to vfio-pci; bind it: "
                               "driverctl set-override 0000:03:00.0 vfio-pci (README, \"Real cards\")\n");
}

TEST_F(HwVfio, UnderLockdownTheLineOfARefusedPortWritePointsToVfio)
{
    ASSERT_TRUE(control("lockdown 1"));
    const Child c = probe({"open", "0", "wb", "0", "0xE0FA", "7"}, vfioEnv());
    EXPECT_EQ(c.out, "open 0 1\nwb 0 0xE0FA 0x7 0\n");
    EXPECT_NE(c.err.find("reads still work; a Secure Boot station drives the card through VFIO instead, which the "
                         "lockdown allows: bind it to vfio-pci (README, \"Real cards\")\n"),
              std::string::npos)
        << c.err;
}

// The rule's second line gives the group the VFIO group file of an IOMMU
// group that holds cards (and bridges) only: its PROGRAM, run on the fake's
// groups as udev would (%k: the group; $$ and %%: $ and %), says which.
TEST_F(HwVfio, TheUdevRuleGivesTheGroupOnlyVfioGroupsOfCards)
{
    const std::string rule = readFile(QDX_UDEV_RULE);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rule, m,
                                  std::regex("SUBSYSTEM==\"vfio\", KERNEL==\"\\[0-9\\]\\*\", "
                                             "PROGRAM=\"([^\"]*)\", GROUP=\"qdx5120\", MODE=\"0660\"")))
        << rule;
    std::string program = std::regex_replace(std::string(m[1]), std::regex("/sys/"), kRoot + "/");
    program = std::regex_replace(program, std::regex("\\$\\$"), "$$"); // "$$" puts one "$"
    program = std::regex_replace(program, std::regex("%%"), "%");
    const struct {
        int group;
        int status;
    } cases[] = {{3, 0}, {5, 1}, {0, 1}, {6, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE("group " + std::to_string(k.group));
        const std::string command = std::regex_replace(program, std::regex("%k"), std::to_string(k.group));
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), k.status) << command;
    }

    // What the rule's GROUP and MODE do: the operator gets the group file.
    ASSERT_TRUE(control("driver 0000:03:00.0 vfio-pci"));
    ASSERT_EQ(::chown(groupFile(3).c_str(), 0, 54321), 0);
    ASSERT_EQ(::chmod(groupFile(3).c_str(), 0660), 0);
    const Child member = probe({"open", "0"}, vfioEnv(), asNobody("54321"));
    EXPECT_NE(member.err.find("VFIO_GET_API_VERSION on " + kRoot + "/vfio/vfio failed"), std::string::npos)
        << "the group file opened:\n"
        << member.err;
    EXPECT_NE(probe({"open", "0"}, vfioEnv(), asNobody()).err.find("no permission"), std::string::npos);
}

// The launcher and the tool show a VFIO line as any other reason why there
// is no card; the station's page of the manual tells the remedy of each such
// line.
TEST_F(HwVfio, TheLauncherTheToolAndTheReadmeTellTheVfioCauses)
{
    ASSERT_TRUE(control("driver 0000:03:00.0 vfio-pci"));
    ASSERT_TRUE(control("iommu 0"));
    const Strings env = vfioEnv({"CH365_PCI_SLOTS=0000:03:00.0"});
    const std::string line = "ch365hw: 0000:03:00.0: the card has no IOMMU group (no " + kMnt +
                             "/devices/0000:03:00.0/iommu_group; /sys/kernel/iommu_groups is empty when the kernel "
                             "runs without an IOMMU): VFIO needs one: turn on VT-d (Intel) or AMD-Vi (AMD) in the "
                             "firmware's settings and start the kernel with intel_iommu=on (Intel)";
    if (!std::string(QDX_HW_LAUNCHER).empty()) {
        const std::string folder = kDir + "/program";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const Child launcher = run({QDX_HW_LAUNCHER, folder}, env);
        fs::remove_all(folder);
        EXPECT_EQ(launcher.out, "pane: No Card!\npane: " + line + "\n");
    }
    if (!std::string(QDX_TOOL).empty()) {
        const Child tool = run({QDX_TOOL, "--json", "list"}, env);
        EXPECT_NE(tool.out.find("\"diagnostics\": [\n    \"" + line + "\"\n  ]"), std::string::npos) << tool.out;
    }
    const std::string readme = docText("station.md");
    for (const char *text :
         {"has no IOMMU group", "is not viable", "no permission to use /dev/vfio/N",
          "/dev/vfio/N is in use by process N", "not bound to vfio-pci", "no longer bound to vfio-pci",
          "driverctl set-override 0000:03:00.0 vfio-pci", "intel_iommu=on", "CH365_HW_ACCESS=vfio"})
        EXPECT_NE(readme.find(text), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// End to end: the same programs over real (fake) cards and over the
// simulator directly show the same.

class HwEndToEnd : public Hw {
protected:
    // All three simulated cards, in the simulator's order.
    static Strings allCards() { return hwEnv({"CH365_PCI_IDS=4348:5049,1c00:3253"}); }
};

TEST_F(HwEndToEnd, TheCardLibraryGivesTheSameResults)
{
    // "lib" writes a new serial number and name to card 0. The run still has to start from the
    // original ones to match the simulator, which the reset in SetUp provides.
    const Child hw = probe({"lib"}, allCards());
    const Child sim = probe({"lib"}, simEnv());
    EXPECT_EQ(hw.status, 0);
    EXPECT_EQ(hw.out, sim.out);
    // Since both outputs are equal, checking one is enough. It rules out that they agree only
    // because both are empty or full of errors.
    for (const char *line : {"cards 3\n", "info 1: 0 5120E6B1 00000002\n", "open ok base E000\n", "DOAll 0\n",
                             "ReadName 0 QDX-A\n", "ReadSerialNO 0 SN4711\n", "ReadName 0 BRD2\n"})
        EXPECT_NE(sim.out.find(line), std::string::npos) << line << " in:\n" << sim.out;
}

TEST_F(HwEndToEnd, ListCardsShowsTheSameAndWithoutCardsSaysWhy)
{
    const Child hw = run({QDX_LIST_CARDS}, allCards());
    const Child sim = run({QDX_LIST_CARDS}, simEnv());
    EXPECT_EQ(hw.out, sim.out);
    EXPECT_NE(sim.out.find("cards: 3\n"), std::string::npos) << sim.out;

    const Child none = run({QDX_LIST_CARDS}, hwEnv({"CH365_PCI_IDS=dead:beef"}));
    EXPECT_EQ(none.out, "cards: 0\ncard 0: not opened\n");
    EXPECT_EQ(none.err, "ch365hw: no card: no PCI device with ID dead:beef in " + kMnt +
                            "/devices (confirm the card's ID with lspci -nn and set CH365_PCI_IDS=vvvv:dddd if it "
                            "differs)\n");
}

TEST_F(HwEndToEnd, TheLauncherShowsTheSameAndWithoutCardsShowsWhy)
{
    const std::string launcher = QDX_HW_LAUNCHER;
    // An empty path means that the launcher was not part of the build.
    if (launcher.empty())
        GTEST_SKIP() << "the test program is not built";
    const std::string folder = kDir + "/program";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Child hw = run({launcher, folder}, allCards());
    // Emptied again so that the second run can't pick up files that the first may have left in the
    // program folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Child sim = run({launcher, folder}, simEnv());
    EXPECT_EQ(hw.out, sim.out);
    EXPECT_NE(sim.out.find("pane: Card NO:2,Device ID:5120E6B1, Sub DeviceID:1\n"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find("card 0: open base E000 serial \"SN0001\" name \"QDX-A\"\n"), std::string::npos) << sim.out;

    const Child none = run({launcher, folder}, hwEnv({"CH365_PCI_IDS=dead:beef"}));
    // This is the whole output, so without a card no "card" line is printed, which means that no
    // card window was opened.
    EXPECT_EQ(none.out, "pane: No Card!\npane: ch365hw: no card: no PCI device with ID dead:beef in " + kMnt +
                            "/devices (confirm the card's ID with lspci -nn and set CH365_PCI_IDS=vvvv:dddd if it "
                            "differs)\n");
    fs::remove_all(folder);
}

// ---------------------------------------------------------------------------
// The tool on a card that goes away while it works: a read that the bridge
// could not make gives all ones through the card library, and a write fails.
// Either is a fault of the station (exit 4 with the bridge's line), never
// data or a board fault.

class HwTool : public Hw {
protected:
    void SetUp() override
    {
        Hw::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (std::string(QDX_TOOL).empty())
            GTEST_SKIP() << "the tool is not built";
    }
    static Child tool(const Strings &args, const Strings &env = {})
    {
        Strings argv = {QDX_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, hwEnv(env));
    }
    // The trace's lines: one per port access.
    static Strings accesses()
    {
        Strings lines;
        std::istringstream in(trace());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Card 0 fresh, to be pulled at port access `at` (from 0) from now on.
    static bool pullAt(size_t at)
    {
        return control("reset") && control("pull 0000:03:00.0 after " + std::to_string(at));
    }
    static const std::string &gone()
    {
        static const std::string line = "ch365hw: 0000:03:00.0: read of " + kMnt +
                                        "/devices/0000:03:00.0/resource0 failed: No such device: the card is no "
                                        "longer there (removed or powered off)";
        return line;
    }
};

// Another program holds card 0: the tool lists it as in use by that
// program, selftest --all reports it and tests the other card, and every
// other command on it exits 3 with the bridge's line, told once, and the
// tool's line naming the holder.  Nothing but the card's identity reads
// reaches it.
TEST_F(HwTool, ACardInUseIsListedAsSuchAndEveryOtherCommandOnItExits3)
{
    Child holder = start({QDX_HW_PROBE, "open", "0", "hold", "close", "0"}, hwEnv());
    ASSERT_TRUE(waitFor(holder, "held"));
    ASSERT_TRUE(control("clear"));
    const std::string who = "process " + std::to_string(holder.pid) + " (hw_probe)";
    const std::string line = "ch365hw: 0000:03:00.0: " + kMnt + "/devices/0000:03:00.0/resource0 is in use by " + who +
                             "; a card can be driven by one program at a time";

    const Child list = tool({"list"});
    EXPECT_EQ(WEXITSTATUS(list.status), 0) << list.err;
    EXPECT_NE(list.out.find("\n0     0x5120E6B1  0x00000001  QDX5120  0xE000  in use by " + who + "\n1     "),
              std::string::npos)
        << list.out;
    const Child json = tool({"list", "--json"});
    EXPECT_NE(json.out.find("\"in_use_by\": \"" + who + "\""), std::string::npos) << json.out;

    const std::string logs = kDir + "/tool-logs";
    const Child all = tool({"selftest", "--all", "--rounds", "1", "--log-dir", logs});
    fs::remove_all(logs);
    EXPECT_EQ(WEXITSTATUS(all.status), 3) << all.out << all.err;
    EXPECT_NE(all.out.find("card 0: not tested: card 0 cannot be used: held by " + who +
                           "\ncard 1 (no serial number): failed: "),
              std::string::npos)
        << all.out;

    const Strings commands[] = {
        {"di", "-c", "0"},   {"do", "0x1"}, {"serial"}, {"name", "BOARD"}, {"eeprom", "read", "0", "4"},
        {"counter", "read"}, {"selftest"},  {"walk"}};
    for (const Strings &args : commands) {
        SCOPED_TRACE(args[0]);
        const Child c = tool(args);
        EXPECT_EQ(WEXITSTATUS(c.status), 3) << c.out << c.err;
        EXPECT_EQ(c.err.find(line), c.err.rfind(line)) << "the line once: " << c.err;
        EXPECT_NE(c.err.find(line + "\n"), std::string::npos) << c.err;
        EXPECT_NE(c.err.find("qdx5120: card 0 cannot be used: held by " + who + "\n"), std::string::npos) << c.err;
        EXPECT_EQ(c.out, "");
    }
    std::istringstream traced(trace());
    for (std::string access; std::getline(traced, access);) {
        if (access.find(" 0000:03:00.0 ") == std::string::npos)
            continue;
        EXPECT_TRUE(access.rfind("R 0000:03:00.0 resource0 0x40 4 ", 0) == 0 ||
                    access.rfind("R 0000:03:00.0 resource0 0x6c 4 ", 0) == 0)
            << access;
    }
    finish(holder);
}

// CH365_PCI_SLOTS=A,B with nothing in slot A: index 0 is slot A and does not
// open (a line names the slot), index 1 drives the board in slot B.  The
// library counts 0 cards (the indexes that open one after the other), and
// list shows the board at its index all the same.
TEST_F(HwTool, PinnedSlotsKeepTheirIndexes)
{
    const Strings slots = {"CH365_PCI_SLOTS=0000:09:00.0,0000:05:00.0"};
    const std::string line =
        "ch365hw: CH365_PCI_SLOTS: no PCI device 0000:09:00.0 in " + kMnt + "/devices; card 0 stays empty\n";
    const Child first = tool({"di", "-c", "0"}, slots);
    EXPECT_EQ(WEXITSTATUS(first.status), 3);
    EXPECT_NE(first.err.find(line), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("qdx5120: no card at index 0 (the library counts 0 cards)\n"), std::string::npos)
        << first.err;

    ASSERT_TRUE(control("clear"));
    const Child second = tool({"do", "0x0000FFFF", "-c", "1"}, slots);
    EXPECT_EQ(WEXITSTATUS(second.status), 0) << second.err;
    EXPECT_NE(trace().find("W 0000:05:00.0 resource1 0x4 4 0xffff ok\n"), std::string::npos) << trace();

    const Child list = tool({"list"}, slots);
    EXPECT_EQ(WEXITSTATUS(list.status), 0) << list.err;
    EXPECT_NE(list.out.find("\n0     does not open\n1     0x5120E6B1  0x00000001  QDX5120  0xD000  "),
              std::string::npos)
        << list.out;
    const Child json = tool({"list", "--json"}, slots);
    EXPECT_NE(json.out.find("\"count\": 0,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"error\": \"does not open\""), std::string::npos) << json.out;
    EXPECT_EQ(probe({"count", "open", "1"}, hwEnv(slots)).out, "count 0\nopen 1 2\n");
}

TEST_F(HwTool, AReadWhoseTransferFailedIsNoData)
{
    const Strings commands[] = {
        {"di"}, {"di", "3"}, {"serial"}, {"name"}, {"eeprom", "read", "0", "8"}, {"counter", "read"}};
    for (const Strings &args : commands) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
        // The same command on the card left in place: its last access is the
        // read whose data it prints.
        ASSERT_TRUE(control("reset"));
        // This run succeeds and serves to learn how many accesses the command makes. The index is
        // good for the second run only if the tool makes the same accesses each time.
        const Child clean = tool(args);
        ASSERT_EQ(WEXITSTATUS(clean.status), 0) << clean.err;
        const Strings done = accesses();
        ASSERT_FALSE(done.empty());
        ASSERT_EQ(done.back().rfind("R 0000:03:00.0 ", 0), 0u) << done.back();

        // With 9 accesses in the clean run this is "after 8": the first eight succeed and the
        // last, the read that brings the data, is lost.
        ASSERT_TRUE(pullAt(done.size() - 1));
        const Child c = tool(args);
        EXPECT_EQ(WEXITSTATUS(c.status), 4) << c.out;
        EXPECT_EQ(c.out, "") << "no data from a lost read";
        EXPECT_NE(c.err.find(" failed: " + gone() + "\n"), std::string::npos) << c.err;
        // "R <address> resource0 <offset> <size> <value> <result>": the same
        // read, lost.
        std::istringstream fields(done.back());
        std::string lost, field;
        // Keeps the first five fields, up to the size, and drops the value and result, which
        // differ when the read is lost: the fake then records 0x0 and ENODEV.
        for (int i = 0; i < 5 && fields >> field; ++i)
            lost += field + " ";
        EXPECT_EQ(accesses().back(), lost + "0x0 ENODEV") << "the last read was the one lost";
    }
}

TEST_F(HwTool, ACardPulledDuringTheSelftestIsAStationFault)
{
    const std::string logs = kDir + "/tool-logs";
    const auto logged = [&] {
        // The log file bears the serial number of card 0, SN0001.
        const std::string text = readFile(logs + "/SN0001.txt");
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            if (end == std::string::npos)
                break;
            // Each line must begin with a stamp of 24 characters, which is cut off because it
            // changes from run to run. Text after the last line end is not returned.
            lines.push_back(text.substr(at + 24, end - at - 24)); // without the stamp
            at = end + 2;
        }
        return lines;
    };
    // Enough rounds that each kind of access below comes up at least 20 times; the assertion after
    // the search checks it.
    const Strings args = {"selftest", "--rounds", "40", "--log-dir", logs};
    fs::remove_all(logs);
    ASSERT_TRUE(control("reset"));
    const Child clean = tool(args);
    ASSERT_EQ(WEXITSTATUS(clean.status), 0) << clean.err;
    // The trace of a run without a fault, in which the loop below looks up the access to fail.
    const Strings done = accesses();

    const struct {
        const char *what;
        std::string access;  // the kind of access to fail, its 20th in the run
        std::string message; // in standard error
        std::string line;    // in the board's log
    } cases[] = {
        {"output write", "W 0000:03:00.0 resource0 0x4 4 ",
         "QDX5120_DOAll failed: -3 (the bridge refused a register write)\n", "QDX5120_DOAll error:ret:-3,lastErr:0"},
        {"input read", "R 0000:03:00.0 resource0 0x0 4 ", "QDX5120_DIAll failed: " + gone() + "\n",
         "QDX5120_DIAll error:" + gone()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t at = 0;
        // seen goes up only on accesses of the wanted kind, as && skips it for the others. The
        // loop stops with at on the 20th; with fewer than 20 it runs to the end and the assertion
        // fails.
        for (int seen = 0; at < done.size(); ++at)
            if (done[at].rfind(c.access, 0) == 0 && ++seen == 20)
                break;
        ASSERT_LT(at, done.size());
        // Removes the log of the run before, so that the comparison below sees the lines of this
        // run alone.
        fs::remove_all(logs);
        ASSERT_TRUE(pullAt(at));
        const Child pulled = tool(args);
        EXPECT_EQ(WEXITSTATUS(pulled.status), 4) << pulled.out << pulled.err;
        EXPECT_NE(pulled.err.find(c.message), std::string::npos) << pulled.err;
        EXPECT_EQ(pulled.out.find("failed: IO"), std::string::npos) << "no board fault: " << pulled.out;
        // Exactly one line: the fault is logged once, and no result for the board is written next
        // to it.
        EXPECT_EQ(logged(), Strings{c.line});
    }
    fs::remove_all(logs);
}

} // namespace
