// End to end: the unchanged card library qdx5120 on the simulated demo cards.
#include <chrono>
#include <cstring>
#include <thread>

#include "qdx5120.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

// Drives the simulated cards through the QDX5120 library calls and uses the ch365sim functions
// only to move time, inject faults and look behind the library. SetUp loads the demo configuration
// into the test's own folder and lets each register access advance the virtual clock, without
// which the library's polling would see no progress. Tests open cards through cards_, which keeps
// the handles so that closeAll can release them before a reload or at the end. Tests that need
// exact counts or real delays change the clock first.
class EndToEndTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        demo_ = readFile(QDX_DEMO_INI);
        ASSERT_FALSE(demo_.empty()) << QDX_DEMO_INI;
        loadDemo();
        // Each register access moves the virtual clock on, so the library's
        // EEPROM polling sees the write cycles end.
        ch365sim_set_clock_step_us(10);
    }
    void TearDown() override
    {
        // The handles are closed first, while the simulator set up by the base fixture is still in
        // place.
        cards_.closeAll();
        SimTest::TearDown();
    }
    // Loads sim/demo.ini with its state folder in the test's own folder.
    void loadDemo()
    {
        testing::internal::CaptureStderr();
        const int r = ch365sim_load_config_string(demo_.c_str(), dir().c_str());
        // The capture ends before the result is checked, so a failed load cannot leave stderr
        // redirected for the rest of the test.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, r) << ch365sim_last_error();
    }
    CardHandle open(uint32_t index) { return cards_.open(index); }
    void closeAll() { cards_.closeAll(); }
    // The buffer is zeroed and one byte larger than the library's size, and strnlen bounds the
    // length, so a text without a terminator cannot run past the end. The result code is passed
    // out rather than checked, because some callers expect a failure.
    static std::string readSerial(CardHandle h, int *result = nullptr)
    {
        char buf[QDX5120_IDSTR_BUFSIZE + 1] = {};
        int32_t len = -1;
        const int r = QDX5120_ReadSerialNO(h, &len, buf);
        if (result != nullptr)
            *result = r;
        return std::string(buf, strnlen(buf, QDX5120_IDSTR_BUFSIZE));
    }
    static std::string readName(CardHandle h)
    {
        char buf[QDX5120_IDSTR_BUFSIZE + 1] = {};
        int32_t len = -1;
        EXPECT_EQ(QDX5120_OK, QDX5120_ReadName(h, &len, buf));
        return std::string(buf, strnlen(buf, QDX5120_IDSTR_BUFSIZE));
    }

    // The text is kept so that a test can load the same cards a second time.
    std::string demo_;
    OpenCards cards_;
};

TEST_F(EndToEndTest, TheDemoCardsAreCountedIdentifiedAndOnlyTheQdx5120sOpen)
{
    EXPECT_EQ(3, QDX5120_GetCardCount());
    struct Expect {
        uint32_t deviceId, subDeviceId;
        bool opens;
        int base;
    };
    // The third card has another device id: it is counted and can be queried, but opening it must
    // give null and leave no trace in its write and open counts.
    const Expect expect[] = {{0x5120E6B1, 1, true, 0xE000}, {0x5120E6B1, 2, true, 0xDF00}, {0x5130E6B1, 3, false, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        uint32_t id = 0, sub = 0;
        ASSERT_EQ(QDX5120_OK, QDX5120_GetDeviceInfo(i, &id, &sub));
        EXPECT_EQ(expect[i].deviceId, id);
        EXPECT_EQ(expect[i].subDeviceId, sub);
        CardHandle h = open(i);
        EXPECT_EQ(expect[i].opens, h != nullptr);
        if (h != nullptr) {
            EXPECT_EQ(expect[i].base, QDX5120_GetBaseAddr(h));
        }
        // The library marks an opened card by writing 7 to 0xFA exactly once.
        EXPECT_EQ(expect[i].opens ? 1u : 0u, ch365sim_access_count(i, CH365SIM_WRITES, 0xFA));
        EXPECT_EQ(expect[i].opens ? 7u : 0u, peek(i, 0xFA, 1));
        EXPECT_EQ(expect[i].opens ? 1 : 0, ch365sim_open_count(i));
    }
    // Index 3 is one past the last demo card.
    EXPECT_EQ(QDX5120_ERR_PARAM, QDX5120_GetDeviceInfo(3, nullptr, nullptr));
    EXPECT_EQ(nullptr, open(3));
    closeAll();
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(0, ch365sim_open_count(i));
}

TEST_F(EndToEndTest, CountingStopsAtTheFirstGap)
{
    // Counting starts at index 0 and ends at the missing card 1, so the result is 1. Card 2 can
    // still be opened by its index.
    load("[card.0]\n[card.2]\n");
    EXPECT_EQ(1, QDX5120_GetCardCount());
    EXPECT_NE(nullptr, open(2));
    // Counting must not leave the card it probed open.
    EXPECT_EQ(0, ch365sim_open_count(0));
}

TEST_F(EndToEndTest, LoopbackWordsOnTheFixtureAndOnOpenInputs)
{
    CardHandle looped = open(0), unwired = open(1);
    ASSERT_NE(nullptr, looped);
    ASSERT_NE(nullptr, unwired);
    // The two patterns are complements, so each line is tested at both levels.
    for (uint32_t pattern : {0x55555555u, 0xAAAAAAAAu}) {
        uint32_t in = 0, out = 0;
        ASSERT_EQ(QDX5120_OK, QDX5120_DOAll(looped, pattern));
        ASSERT_EQ(QDX5120_OK, QDX5120_DIAll(looped, &in));
        EXPECT_EQ(~pattern, in);
        ASSERT_EQ(QDX5120_OK, QDX5120_GetLastDO(looped, &out));
        EXPECT_EQ(pattern, out);
        ASSERT_EQ(QDX5120_OK, QDX5120_DOAll(unwired, pattern));
        ASSERT_EQ(QDX5120_OK, QDX5120_DIAll(unwired, &in));
        EXPECT_EQ(0u, in);
    }
    // Setting bit 0 makes the outputs 0xAAAAAAAB, and the inverted inputs 0x55555554: bit 0 reads
    // 0 and bit 2 reads 1.
    ASSERT_EQ(QDX5120_OK, QDX5120_DOBit(looped, 0, 1)); // 0xAAAAAAAB
    EXPECT_EQ(0, QDX5120_DIBit(looped, 0));
    EXPECT_EQ(1, QDX5120_DIBit(looped, 2));

    // A stuck input makes the loopback comparison fail.
    ASSERT_EQ(0, ch365sim_set_inputs(0, CH365SIM_WIRING_LOOPBACK, 0x00020000, 0));
    uint32_t in = 0;
    ASSERT_EQ(QDX5120_OK, QDX5120_DOAll(looped, 0x55555555));
    ASSERT_EQ(QDX5120_OK, QDX5120_DIAll(looped, &in));
    EXPECT_EQ(0xAAAAAAAAu & ~0x00020000u, in);
    EXPECT_NE(~0x55555555u, in);
}

TEST_F(EndToEndTest, SerialNumberAndNameAreProgrammedAndSurviveAReload)
{
    CardHandle blank = open(1), demo = open(0);
    ASSERT_NE(nullptr, blank);
    ASSERT_NE(nullptr, demo);
    EXPECT_EQ("SIM0001", readSerial(demo));
    EXPECT_EQ("QDX5120", readName(demo));
    char buf[QDX5120_IDSTR_BUFSIZE] = {};
    int32_t len = -1;
    // A card without a serial number still reads successfully: the buffer shows the erased byte
    // 0xFF and the length is 0.
    ASSERT_EQ(QDX5120_OK, QDX5120_ReadSerialNO(blank, &len, buf));
    EXPECT_EQ('\xFF', buf[0]);
    EXPECT_EQ(0, len);

    // The length argument counts the characters without a terminator, 10 here and 8 for the name.
    ASSERT_EQ(QDX5120_OK, QDX5120_WriteSerialNO(blank, 10, "QDX2024-77"));
    ASSERT_EQ(QDX5120_OK, QDX5120_WriteName(blank, 8, "LINE3-B2"));
    EXPECT_EQ("QDX2024-77", readSerial(blank));
    EXPECT_EQ("LINE3-B2", readName(blank));

    // The reload builds the cards again from the same text, so the new serial number and name can
    // only come from the state folder. Card 0 must come back with its own serial number.
    closeAll();
    loadDemo();
    ch365sim_set_clock_step_us(10);
    CardHandle again = open(1);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ("QDX2024-77", readSerial(again));
    EXPECT_EQ("LINE3-B2", readName(again));
    EXPECT_EQ("SIM0001", readSerial(open(0)));
}

TEST_F(EndToEndTest, ProgrammingWorksOnTheRealClockToo)
{
    ch365sim_use_virtual_clock(0);
    CardHandle h = open(1);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(QDX5120_OK, QDX5120_WriteSerialNO(h, 4, "RT01")); // 5 bytes of 5 ms each
    EXPECT_EQ("RT01", readSerial(h));
}

// A read slower than the library's limit times out; when it ends later it
// must not leak into the next write: the serial number stored is the one
// written, or the write fails.
TEST_F(EndToEndTest, AReadAbandonedAfterItsTimeLimitDoesNotCorruptTheNextWrite)
{
    ch365sim_use_virtual_clock(0);
    // Each EEPROM read now takes 15 ms of real time, longer than the library waits.
    load("[card.0]\nserial = OLD\neeprom_read_us = 15000\n");
    CardHandle h = open(0);
    ASSERT_NE(nullptr, h);
    int r = 0;
    readSerial(h, &r);
    ASSERT_EQ(QDX5120_ERR_TIMEOUT, r);
    // The 20 ms pause outlasts the 15 ms read, so the abandoned read has ended before the write
    // begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(QDX5120_OK, QDX5120_WriteSerialNO(h, 3, "ABC"));
    // The bytes are taken from the EEPROM directly, including the terminator. The old text has the
    // same length, so any leftover of it would show.
    EXPECT_EQ((std::vector<uint8_t>{'A', 'B', 'C', 0}), eeprom(0, 0, 4));
}

TEST_F(EndToEndTest, ACounterSetUpReadsBackAfterVirtualTime)
{
    // Register accesses must not move the clock here, or the setup calls would add time and the
    // expected counts would no longer be exact.
    ch365sim_set_clock_step_us(0);
    CardHandle h = open(0);
    ASSERT_NE(nullptr, h);
    // The test program's two-second pulse: even counters 2000, odd 1000,
    // all pairs cascaded; counters 0..7 internal, 8..15 external (100 Hz).
    int32_t enable[16], source[16], terminal[16], outEnable[16];
    for (int i = 0; i < 16; ++i) {
        enable[i] = 1;
        source[i] = i >= 8;
        terminal[i] = i % 2 == 0 ? 2000 : 1000;
        outEnable[i] = 1;
    }
    const int32_t links[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(QDX5120_OK, QDX5120_CTUnlockAll(h));
    ASSERT_EQ(QDX5120_OK, QDX5120_CTSetLinkAll(h, links));
    ASSERT_EQ(QDX5120_OK, QDX5120_CTSetFilterInx(h, 3));
    ASSERT_EQ(QDX5120_OK, QDX5120_CTSetAll(h, enable, source, terminal, outEnable));
    EXPECT_EQ(3u, peek(0, 0x4C, 1));

    advanceMs(4500);
    // After 4500 ms counter 0 shows 4500 - 4002 = 498, and counter 1 has counted its two wraps.
    // Counter 8 gets 100 pulses a second, 450 in 4.5 s, and has not reached its terminal value, so
    // counter 9 stays at 0.
    uint32_t v = 0;
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 0, &v));
    EXPECT_EQ(4500u - 2 * 2001, v); // two wraps of 2001 ticks
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 1, &v));
    EXPECT_EQ(2u, v);
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 8, &v));
    EXPECT_EQ(450u, v);
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 9, &v));
    EXPECT_EQ(0u, v);
    ch365sim_counter_info info{};
    ASSERT_EQ(0, ch365sim_counter(0, 0, &info));
    EXPECT_EQ(0, info.output); // toggled twice

    // Locking freezes what is read, not the counting: the value stays 498 for 100 ms and jumps to
    // 598 once unlocked.
    ASSERT_EQ(QDX5120_OK, QDX5120_CTLockAll(h));
    advanceMs(100);
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 0, &v));
    EXPECT_EQ(498u, v);
    ASSERT_EQ(QDX5120_OK, QDX5120_CTUnlockAll(h));
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 0, &v));
    EXPECT_EQ(598u, v);

    // Stopping holds the last value instead of clearing it.
    ASSERT_EQ(QDX5120_OK, QDX5120_CTStopAll(h, 0));
    advanceMs(100);
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 0, &v));
    EXPECT_EQ(598u, v);
}

TEST_F(EndToEndTest, FaultSwitchesShowAsTimeOutsAndRefusedWrites)
{
    CardHandle h = open(0);
    ASSERT_NE(nullptr, h);

    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_NEVER_READY, 1));
    // The buffer and the length start with recognisable values, to show that a timed-out read
    // leaves both untouched.
    char buf[QDX5120_IDSTR_BUFSIZE] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
    int32_t len = 77;
    EXPECT_EQ(QDX5120_ERR_TIMEOUT, QDX5120_ReadSerialNO(h, &len, buf));
    EXPECT_EQ(77, len);
    EXPECT_EQ('u', buf[0]);
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_NEVER_READY, 0));

    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 1));
    EXPECT_EQ(QDX5120_ERR_TIMEOUT, QDX5120_WriteSerialNO(h, 3, "BAD"));
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 0));
    // With the fault removed the old serial number reads back, so the failed write changed
    // nothing.
    EXPECT_EQ("SIM0001", readSerial(h));

    // Setting the whole word and setting one bit both end in a write to 0x04, so refusing that
    // register fails both calls.
    ASSERT_EQ(0, ch365sim_refuse_write(0, 0x04, 1));
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOAll(h, 1));
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOBit(h, 3, 1));
    ASSERT_EQ(0, ch365sim_refuse_write(0, 0x14, 1));
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_WriteName(h, 3, "ABC"));

    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 1));
    EXPECT_EQ(0xFFFFFFFFu, QDX5120_ReadD(h, 0x40)); // what the bridge stores: all ones
    EXPECT_EQ(0xFFFFu, QDX5120_ReadW(h, 0x80));
    EXPECT_EQ(0xFFu, QDX5120_ReadB(h, 0x17));
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_CTLockAll(h));
    uint32_t v = 0;
    ASSERT_EQ(QDX5120_OK, QDX5120_CTRead(h, 0, &v)); // a failed read is not detected
    EXPECT_EQ(0xFFFFu, v);
    EXPECT_EQ(nullptr, open(0));
    // Cards 1 and 2 are still configured, but counting stops at the first index that does not
    // answer, which is now 0.
    EXPECT_EQ(0, QDX5120_GetCardCount());
}

} // namespace
} // namespace simtest
