// A card with a state folder, driven by several processes in turn as a
// plugged-in card is: what it holds outlives the process that set it, a
// reboot or another configuration powers it up afresh, one process at a time
// reaches it, a process killed at any point leaves it sound, and EEPROM
// saves of processes running at once never meet.  The other processes are
// children of the test, on the real clock that all processes share.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "ch365hw.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

const char kIni[] = "[sim]\nstate_dir = state\n[card.0]\neeprom_write_us = 0\n[card.1]\n";

int64_t bootMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

std::string diagnostics()
{
    std::string text(ch365hw_diagnostics(nullptr, 0) + 1, '\0');
    text.resize(ch365hw_diagnostics(text.data(), text.size()));
    return text;
}

// A child process running body(), which it ends with body's result as its
// exit code.  It talks with the test through two pipes: ready() tells the
// test it got so far, waitForGo() waits until the test says go (or ends).
class Child {
public:
    explicit Child(const std::function<int(Child &)> &body)
    {
        if (::pipe(up_) != 0 || ::pipe(down_) != 0)
            throw std::runtime_error("pipe");
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up_[0]);
            ::close(down_[1]);
            ::_exit(body(*this));
        }
        ::close(up_[1]);
        ::close(down_[0]);
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        ::close(up_[0]);
        ::close(down_[1]);
    }
    pid_t pid() const { return pid_; }

    // In the child.
    void ready() const { (void)!::write(up_[1], "r", 1); }
    void waitForGo() const
    {
        char c;
        (void)!::read(down_[0], &c, 1);
    }

    // In the test: true when the child got to ready().
    bool awaitReady() const
    {
        char c;
        return ::read(up_[0], &c, 1) == 1;
    }
    void go() const { (void)!::write(down_[1], "g", 1); }
    // The exit code, or 128 + the signal that ended it.
    int reap()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int kill()
    {
        ::kill(pid_, SIGKILL);
        return reap();
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int up_[2] = {-1, -1}, down_[2] = {-1, -1};
};

// A child's body: it opens card 0, sets its outputs to word and holds it
// until the test says go.
std::function<int(Child &)> holdCard0(uint32_t word)
{
    return [word](Child &self) {
        CardHandle h = QDX5120_OpenDevice(0);
        if (h == nullptr || QDX5120_DOAll(h, word) != 0)
            return 1;
        self.ready();
        self.waitForGo();
        QDX5120_CloseDevice(h);
        return 0;
    };
}

class SharedStateTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ch365sim_use_virtual_clock(0);
    }
    void TearDown() override
    {
        cards_.closeAll();
        SimTest::TearDown();
    }
    CardHandle open(uint32_t index) { return cards_.open(index); }
    void closeAll() { cards_.closeAll(); }
    // In a child: the simulator afresh, on the configuration the test loaded.
    int reload(const std::string &ini = kIni) const
    {
        ch365sim_reset();
        return ch365sim_load_config_string(ini.c_str(), dir().c_str());
    }
    std::string stateFile(uint32_t index) const { return dir() + "/state/card" + std::to_string(index) + ".state"; }
    static uint32_t inputs(CardHandle h)
    {
        uint32_t word = 0;
        EXPECT_EQ(QDX5120_OK, QDX5120_DIAll(h, &word));
        return word;
    }

    OpenCards cards_;
};

// Another process sets the outputs and the counter block and ends; the next
// finds them, and the counter has counted on at its rate meanwhile.
TEST_F(SharedStateTest, TheNextProcessFindsTheCardAsTheLastOneLeftIt)
{
    load(kIni);
    const int64_t started = bootMs();
    Child setter([&](Child &) {
        CardHandle h = QDX5120_OpenDevice(0);
        const int32_t enable[16] = {1, 0, 1}, terminal[16] = {60000, 0, 99}, output[16] = {0, 0, 1};
        const int32_t link[8] = {0, 0, 0, 1};
        if (h == nullptr || QDX5120_DOAll(h, 0x12345678) != 0 ||
            QDX5120_CTSetAll(h, enable, nullptr, terminal, output) != 0 || QDX5120_CTSetFilterInx(h, 0x5A) != 0 ||
            QDX5120_CTSetLinkAll(h, link) != 0)
            return 1;
        QDX5120_CloseDevice(h);
        return 0;
    });
    ASSERT_EQ(0, setter.reap());
    const int64_t setUp = bootMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    CardHandle h = open(0);
    ASSERT_NE(nullptr, h);
    const int64_t before = bootMs();
    uint32_t count = 0;
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 0, &count));
    const int64_t after = bootMs();
    EXPECT_EQ(0xEDCBA987u, inputs(h));
    uint32_t last = 0;
    EXPECT_EQ(QDX5120_OK, QDX5120_GetLastDO(h, &last));
    EXPECT_EQ(0x12345678u, last);
    // 1 kHz: one count per millisecond since the counter started.
    EXPECT_GE(int64_t{count}, before - setUp - 1);
    EXPECT_LE(int64_t{count}, after - started + 1);
    EXPECT_EQ(0x5u, peek(0, 0x30, 2));
    EXPECT_EQ(0x4u, peek(0, 0x38, 2));
    EXPECT_EQ(0x08u, peek(0, 0x3C, 1));
    EXPECT_EQ(0x5Au, peek(0, 0x4C, 1));
    EXPECT_EQ(7u, peek(0, 0xFA, 1));
    ch365sim_counter_info info{};
    ASSERT_EQ(0, ch365sim_counter(0, 2, &info));
    EXPECT_EQ(99u, info.terminal);
    EXPECT_GE(info.wraps, 1u) << "counted through its terminal value while no process had the card";
}

// A reboot is a power cycle: the card's state starts afresh and the EEPROM
// keeps what it holds; so does another model or wiring in the
// configuration, while a new serial number for a blank EEPROM changes
// nothing that is powered.
struct PowerCase {
    const char *name;
    std::string ini; // the configuration loaded afterwards
    bool otherBoot;  // the state file is from another boot
    bool afresh;     // the card starts afresh
};

std::ostream &operator<<(std::ostream &os, const PowerCase &c) { return os << c.name; }

class PowerCycle : public SharedStateTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerCycle, ARebootOrAnotherCardStartsAfreshWithItsEeprom)
{
    const PowerCase &c = GetParam();
    load(kIni);
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    ASSERT_TRUE(wr(0, 0x04, 4, 0x12345678));
    ASSERT_TRUE(wr(0, 0x30, 2, 0x0001));
    const uint8_t byte = 0x5A;
    ASSERT_EQ(0, ch365sim_eeprom_poke(0, 100, &byte, 1));
    CH365mCloseDevice(0);

    if (c.otherBoot) {
        std::string bootId = readFile("/proc/sys/kernel/random/boot_id");
        bootId.resize(36);
        std::string state = readFile(stateFile(0));
        const size_t at = state.find(bootId);
        ASSERT_NE(std::string::npos, at);
        state.replace(at, bootId.size(), "00000000-0000-4000-8000-000000000000");
        writeFile(stateFile(0), state);
    }
    testing::internal::CaptureStderr();
    load(c.ini);
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "a power cycle is nothing to tell";
    EXPECT_EQ(c.afresh ? 0u : 0x12345678u, rd(0, 0x04, 4));
    EXPECT_EQ(c.afresh ? 0u : 1u, peek(0, 0x30, 2));
    EXPECT_EQ(0x5Au, eeprom(0, 100, 1)[0]);
    CH365mCloseDevice(0);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, PowerCycle,
    ::testing::Values(
        PowerCase{"reboot", kIni, true, true},
        PowerCase{"wiring", "[sim]\nstate_dir = state\n[card.0]\neeprom_write_us = 0\nwiring = open\n", false, true},
        PowerCase{"model", "[sim]\nstate_dir = state\n[card.0]\neeprom_write_us = 0\nsub_device_id = 9\n", false, true},
        PowerCase{"serial", "[sim]\nstate_dir = state\n[card.0]\neeprom_write_us = 0\nserial = X1\n", false, false},
        PowerCase{"same", kIni, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// While one process has the card open, another counts and identifies it
// and reaches nothing else, with the hardware's "in use" line naming the
// holder; the card is free again when the holder closes it or is killed.
// A link planted in the state folder in place of a card's state file: the
// card does not open and says why, and the link's target stays as it was.
TEST_F(SharedStateTest, APlantedStateFileLinkIsNotFollowed)
{
    fs::create_directories(dir() + "/state");
    writeFile(dir() + "/private", "mine");
    fs::create_symlink(dir() + "/private", dir() + "/state/card0.state");
    load(kIni);
    EXPECT_EQ(nullptr, open(0));
    EXPECT_NE(std::string::npos, diagnostics().find("cannot open its state file " + dir() +
                                                    "/state/card0.state: Too many levels of symbolic links"))
        << diagnostics();
    EXPECT_EQ("mine", readFile(dir() + "/private"));
}

// Anything but a regular file in place of a state file (a folder, a FIFO
// that a plain open would wait on) keeps the card shut, and says why.
TEST_F(SharedStateTest, AStateFileThatIsNoRegularFileKeepsTheCardShut)
{
    const struct {
        const char *what;
        std::function<void(const std::string &)> plant;
        const char *told; // after "card 0: " and the file's name
    } cases[] = {
        {"folder", [](const std::string &path) { fs::create_directory(path); }, ": Is a directory"},
        {"fifo", [](const std::string &path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)); }, " is not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir() + "/state");
        fs::create_directories(dir() + "/state");
        c.plant(stateFile(0));
        load(kIni);
        EXPECT_EQ(nullptr, open(0));
        EXPECT_NE(std::string::npos, diagnostics().find("state file " + stateFile(0) + c.told)) << diagnostics();
        ASSERT_NE(nullptr, open(1)) << "the other card opens";
        closeAll();
    }
}

TEST_F(SharedStateTest, OneProcessAtATimeDrivesACard)
{
    load(kIni);
    Child holder(holdCard0(0x0000FFFF));
    ASSERT_TRUE(holder.awaitReady());

    testing::internal::CaptureStderr();
    EXPECT_EQ(2, QDX5120_GetCardCount());
    uint32_t id = 0, sub = 0;
    EXPECT_EQ(QDX5120_OK, QDX5120_GetDeviceInfo(0, &id, &sub));
    EXPECT_EQ(0x5120E6B1u, id);
    EXPECT_EQ(1u, sub);
    CardHandle h = open(0);
    ASSERT_NE(nullptr, h) << "it opens, as a real card in use does";
    uint32_t word = 0;
    EXPECT_EQ(QDX5120_OK, QDX5120_DIAll(h, &word));
    EXPECT_EQ(0xFFFFFFFFu, word);
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOAll(h, 1));
    uint32_t count = 0;
    QDX5120_CTRead(h, 0, &count);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string comm = readFile("/proc/" + std::to_string(holder.pid()) + "/comm");
    const std::string line = "ch365sim: card 0: " + stateFile(0) + " is in use by process " +
                             std::to_string(holder.pid()) + " (" + comm.substr(0, comm.find('\n')) +
                             "); a card can be driven by one program at a time\n";
    EXPECT_EQ(line, diagnostics()) << "one line for the card";
    EXPECT_EQ(line, err);
    EXPECT_EQ(-1, ch365sim_reg_peek(0, 0x04, 4, &word)) << "nor do the test functions reach it";

    CardHandle other = open(1);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(QDX5120_OK, QDX5120_DOAll(other, 0x0F));
    EXPECT_EQ(0xFFFFFFF0u, inputs(other)) << "the other card is free";

    holder.go();
    EXPECT_EQ(0, holder.reap());
    EXPECT_EQ(0xFFFF0000u, inputs(h)) << "taken once the holder closed it, as the holder left it";

    // Now this process holds it, through nested opens until the last close.
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    closeAll();
    const auto refusedInAChild = [&] {
        Child c([&](Child &) {
            if (reload() != 0)
                return 2;
            CardHandle mine = QDX5120_OpenDevice(0);
            return mine != nullptr && QDX5120_DOAll(mine, 0) == QDX5120_ERR_WRITE ? 0 : 1;
        });
        return c.reap() == 0;
    };
    EXPECT_TRUE(refusedInAChild());
    CH365mCloseDevice(0);
    EXPECT_FALSE(refusedInAChild());

    // A holder that is killed frees the card.
    Child killed([&](Child &self) {
        if (reload() != 0 || QDX5120_OpenDevice(0) == nullptr)
            return 1;
        self.ready();
        for (;;)
            ::pause();
    });
    ASSERT_TRUE(killed.awaitReady());
    h = open(0);
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOAll(h, 0x55));
    EXPECT_EQ(128 + SIGKILL, killed.kill());
    EXPECT_EQ(QDX5120_OK, QDX5120_DOAll(h, 0x55));
    EXPECT_EQ(0xFFFFFFAAu, inputs(h));
}

// Who holds a card is told as data too, to the program that has it open,
// before any access is refused: the holder's process and name while
// another process holds it, nothing once the card is this program's.
TEST_F(SharedStateTest, TheHolderOfACardIsToldAsData)
{
    load(kIni);
    const auto holderOf = [](uint32_t index) {
        std::string text(ch365hw_card_holder(index, nullptr, 0) + 1, '\0');
        text.resize(ch365hw_card_holder(index, text.data(), text.size()));
        return text;
    };
    Child holder(holdCard0(0x0000FFFF));
    ASSERT_TRUE(holder.awaitReady());
    const std::string comm = readFile("/proc/" + std::to_string(holder.pid()) + "/comm");
    const std::string who = "process " + std::to_string(holder.pid()) + " (" + comm.substr(0, comm.find('\n')) + ")";

    EXPECT_EQ("", holderOf(0)) << "not asked of a card this program has not opened";
    CardHandle h = open(0);
    ASSERT_NE(nullptr, h);
    ASSERT_NE(nullptr, open(1));
    EXPECT_EQ(who, holderOf(0));
    EXPECT_EQ("", holderOf(1)) << "the other card is free";
    EXPECT_EQ("", holderOf(7)) << "no card";
    EXPECT_EQ("", holderOf(4000000000u));
    char shortBuf[9];
    std::memset(shortBuf, 'x', sizeof shortBuf);
    EXPECT_EQ(who.size(), ch365hw_card_holder(0, shortBuf, sizeof shortBuf)) << "the whole length, as snprintf";
    EXPECT_EQ(who.substr(0, 8), std::string(shortBuf)) << "cut to the buffer, with its zero";
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOAll(h, 1)) << "asking took nothing";

    holder.go();
    EXPECT_EQ(0, holder.reap());
    EXPECT_EQ("", holderOf(0)) << "the card is this program's once the holder let go";
    EXPECT_EQ(QDX5120_OK, QDX5120_DOAll(h, 0x0F));
    EXPECT_EQ(0xFFFFFFF0u, inputs(h));
}

// Without a state folder, and on a test's virtual clock, every process has
// a card of its own, as before.
TEST_F(SharedStateTest, WithoutAStateFolderOrOnAVirtualClockEachProcessHasItsOwnCard)
{
    for (const bool virtualClock : {false, true}) {
        SCOPED_TRACE(virtualClock ? "virtual clock" : "no state folder");
        ch365sim_reset();
        ch365sim_use_virtual_clock(virtualClock ? 1 : 0);
        load(virtualClock ? kIni : "[card.0]\n");
        Child other(holdCard0(0x12345678));
        ASSERT_TRUE(other.awaitReady());
        CardHandle h = open(0);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(0xFFFFFFFFu, inputs(h)) << "its own outputs, all off";
        EXPECT_EQ(QDX5120_OK, QDX5120_DOAll(h, 0x1));
        other.go();
        EXPECT_EQ(0, other.reap());
        closeAll();
        EXPECT_FALSE(fs::exists(stateFile(0)));
    }
}

// A process killed anywhere in its accesses leaves a card the next process
// reads right: all sixteen counters, started together on one source with one
// terminal value, hold one count whatever update the kill cut short.
TEST_F(SharedStateTest, AProcessKilledInTheMiddleOfItsAccessesLeavesASoundCard)
{
    const std::string ini = "[sim]\nstate_dir = state\n[card.0]\nexternal_hz = 10000000\n";
    load(ini);
    const std::string restored = "ch365sim: card 0: the program that drove it last ended in the middle of an update "
                                 "of its state (" +
                                 stateFile(0) + "); it goes on from its last consistent state, before that update\n";
    std::mt19937 random(20);
    int restorations = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child driver([&](Child &self) {
            if (reload(ini) != 0 || CH365mOpenDevice(0, 0, 0) <= 0)
                return 1;
            for (uint32_t i = 0; i < 16; ++i)
                wr(0, 0x80 + 2 * i, 2, 40000);
            wr(0, 0x2C, 2, 0xFFFF);
            self.ready();
            for (uint32_t n = 0;; ++n) {
                wr(0, 0x30, 2, n % 3 == 0 ? 0 : 0xFFFF);
                wr(0, 0x04, 4, n);
                wr(0, 0x38, 2, n & 0xFFFF);
                for (uint32_t i = 0; i < 16; ++i)
                    rd(0, 0x80 + 2 * i, 2);
            }
        });
        ASSERT_TRUE(driver.awaitReady());
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 3000));
        ASSERT_EQ(128 + SIGKILL, driver.kill());

        testing::internal::CaptureStderr();
        ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!err.empty()) {
            EXPECT_EQ(restored, err);
            ++restorations;
        }
        const uint32_t enable = peek(0, 0x30, 2);
        EXPECT_TRUE(enable == 0 || enable == 0xFFFF) << enable;
        ASSERT_TRUE(wr(0, 0x34, 1, 0xFF)); // the counts of one instant
        ch365sim_counter_info first{};
        ASSERT_EQ(0, ch365sim_counter(0, 0, &first));
        for (uint32_t i = 1; i < 16; ++i) {
            ch365sim_counter_info info{};
            ASSERT_EQ(0, ch365sim_counter(0, i, &info));
            EXPECT_EQ(first.latched_count, info.latched_count) << "counter " << i;
        }
        ASSERT_TRUE(wr(0, 0x34, 1, 0x00));
        EXPECT_TRUE(wr(0, 0x04, 4, 0xA5A5A5A5));
        EXPECT_EQ(0x5A5A5A5Au, rd(0, 0x00, 4));
        CH365mCloseDevice(0);
    }
    std::printf("%d of 20 kills cut an update short\n", restorations);
}

// Two processes saving one card's EEPROM image at the same time each save
// through a file of their own: every save succeeds and the image stays whole.
TEST_F(SharedStateTest, SavesOfTwoProcessesAtOnceNeverMeet)
{
    ch365sim_use_virtual_clock(1); // no lock keeps them apart
    load(kIni);
    std::vector<std::unique_ptr<Child>> savers;
    for (uint8_t who = 1; who <= 2; ++who) {
        const std::string err = dir() + "/err" + std::to_string(who);
        savers.push_back(std::make_unique<Child>([&, who, err](Child &self) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 2) != 2)
                return 2;
            self.ready();
            self.waitForGo();
            for (int i = 0; i < 40; ++i) {
                const uint8_t bytes[2] = {who, static_cast<uint8_t>(i)};
                if (ch365sim_eeprom_poke(0, 200, bytes, 2) != 0)
                    return 1;
            }
            return 0;
        }));
    }
    for (auto &s : savers)
        ASSERT_TRUE(s->awaitReady());
    for (auto &s : savers)
        s->go();
    for (uint8_t who = 1; who <= 2; ++who) {
        EXPECT_EQ(0, savers[who - 1]->reap());
        EXPECT_EQ("", readFile(dir() + "/err" + std::to_string(who)));
    }
    testing::internal::CaptureStderr();
    load(kIni);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    const std::vector<uint8_t> saved = eeprom(0, 200, 2);
    EXPECT_TRUE((saved[0] == 1 || saved[0] == 2) && saved[1] == 39) << int(saved[0]) << " " << int(saved[1]);
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir() + "/state"))
        files += e.path().filename() != "card0.eeprom";
    EXPECT_EQ(0u, files) << "no temporary file is left";
}

} // namespace
} // namespace simtest
