// The counter block over virtual time: the internal 1 kHz source, external
// pulse rates, terminal wrap, cascaded pairs, the latch and output toggling.
#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint32_t kSource = 0x2C, kEnable = 0x30, kLock = 0x34, kOutEn = 0x38, kLink = 0x3C;
uint32_t valueReg(uint32_t i) { return 0x80 + 2 * i; }

class CounterTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        load("[card.0]\nexternal_hz = 300\n");
        ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    }
    static void terminal(uint32_t i, uint32_t t) { ASSERT_TRUE(wr(0, valueReg(i), 2, t)); }
    static uint32_t count(uint32_t i) { return rd(0, valueReg(i), 2); }
    static ch365sim_counter_info info(uint32_t i)
    {
        ch365sim_counter_info in{};
        EXPECT_EQ(0, ch365sim_counter(0, i, &in));
        return in;
    }
};

TEST_F(CounterTest, InternalSourceCountsAtOneKilohertzOnlyWhenEnabled)
{
    terminal(0, 0xFFFF);
    terminal(1, 0xFFFF);
    ASSERT_TRUE(wr(0, kEnable, 2, 0x0001));
    advanceMs(25);
    EXPECT_EQ(25u, count(0));
    EXPECT_EQ(0u, count(1));
    advanceMs(1000);
    EXPECT_EQ(1025u, count(0));
}

// Every register access brings the counters up to date; accesses between
// and on the pulse edges of both sources give what one late read gives.
TEST_F(CounterTest, AccessesInBetweenChangeNothing)
{
    terminal(0, 9);
    terminal(1, 9);
    terminal(2, 0xFFFF);
    ASSERT_TRUE(wr(0, kSource, 2, 0x0002)); // counter 1 external, 300 Hz
    ASSERT_TRUE(wr(0, kEnable, 2, 0x0007));
    for (int step = 0; step < 2500; ++step) { // 25 ms in steps of 10 us
        ASSERT_EQ(0, ch365sim_advance_us(10));
        rd(0, 0x00, 4);
        if (step == 1200) {
            ASSERT_TRUE(wr(0, kSource, 2, 0x0000)); // counter 1 internal from 12.01 ms on
        }
    }
    EXPECT_EQ(25u % 10, count(0));
    EXPECT_EQ(2u, info(0).wraps);
    EXPECT_EQ(25u, count(2));
    // 3 external pulses by 12.01 ms (at 3.33, 6.67, 10 ms), then 13 internal ones (13..25 ms).
    EXPECT_EQ((3u + 13u) % 10, count(1));
}

TEST_F(CounterTest, TerminalValueTIsAPeriodOfTPlusOneTicks)
{
    struct Case {
        uint32_t terminal;
        uint64_t ms;
        uint32_t count;
        uint64_t wraps;
    };
    const Case cases[] = {
        {9, 9, 9, 0}, {9, 10, 0, 1}, {9, 25, 5, 2}, {0, 7, 0, 7}, {1, 5, 1, 2}, {0xFFFF, 70000, 70000 - 65536, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "terminal " << c.terminal << " after " << c.ms << " ms");
        ASSERT_TRUE(wr(0, kEnable, 2, 0));
        terminal(0, c.terminal);
        const uint64_t wrapsBefore = info(0).wraps;
        ASSERT_TRUE(wr(0, kEnable, 2, 1));
        advanceMs(c.ms);
        EXPECT_EQ(c.count, count(0));
        EXPECT_EQ(c.wraps, info(0).wraps - wrapsBefore);
    }
}

TEST_F(CounterTest, EnablingStartsFromZeroAndDisablingHolds)
{
    terminal(0, 1000);
    ASSERT_TRUE(wr(0, kEnable, 2, 1));
    advanceMs(10);
    ASSERT_TRUE(wr(0, kEnable, 2, 0));
    advanceMs(10);
    EXPECT_EQ(10u, count(0));
    ASSERT_TRUE(wr(0, kEnable, 2, 1));
    EXPECT_EQ(0u, count(0));
    advanceMs(3);
    EXPECT_EQ(3u, count(0));
    ASSERT_TRUE(wr(0, kEnable, 2, 1)); // still enabled: keeps counting
    EXPECT_EQ(3u, count(0));
}

TEST_F(CounterTest, LoweringTheTerminalBelowTheCountWrapsAtTheNextTick)
{
    terminal(0, 1000);
    ASSERT_TRUE(wr(0, kEnable, 2, 1));
    advanceMs(50);
    terminal(0, 20);
    EXPECT_EQ(50u, count(0));
    advanceMs(1);
    EXPECT_EQ(0u, count(0));
    EXPECT_EQ(1u, info(0).wraps);
    advanceMs(5);
    EXPECT_EQ(5u, count(0));
}

TEST_F(CounterTest, ExternalSourceCountsItsPulseRate)
{
    terminal(2, 0xFFFF);
    terminal(3, 0xFFFF);
    ASSERT_EQ(0, ch365sim_set_external_hz(0, 3, 0));
    ASSERT_TRUE(wr(0, kSource, 2, 0x000C));
    ASSERT_TRUE(wr(0, kEnable, 2, 0x000C));
    advanceMs(1000);
    EXPECT_EQ(300u, count(2));
    EXPECT_EQ(0u, count(3)); // no pulses on its input
    ASSERT_EQ(0, ch365sim_set_external_hz(0, 3, 50));
    advanceMs(2000);
    EXPECT_EQ(900u, count(2));
    EXPECT_EQ(100u, count(3));
    EXPECT_EQ(50u, info(3).external_hz);
    EXPECT_EQ(-1, ch365sim_set_external_hz(0, 16, 1));
    EXPECT_EQ(-1, ch365sim_set_external_hz(0, 0, 10000001));
}

TEST_F(CounterTest, CascadedOddCounterCountsTheWrapsOfItsEvenPartner)
{
    terminal(4, 9);
    terminal(5, 0xFFFF);
    terminal(6, 9);
    terminal(7, 0xFFFF);
    ASSERT_TRUE(wr(0, kLink, 1, 0x04)); // pair 2 (counters 4, 5) only
    ASSERT_TRUE(wr(0, kEnable, 2, 0x00F0));
    advanceMs(1000);
    EXPECT_EQ(0u, count(4));
    EXPECT_EQ(100u, count(5));
    EXPECT_EQ(1000u, count(7)); // not cascaded: its own 1 kHz
    EXPECT_EQ(1u, info(5).cascaded);
    EXPECT_EQ(0u, info(7).cascaded);

    ASSERT_TRUE(wr(0, kEnable, 2, 0x0010)); // the odd counter disabled: it holds
    advanceMs(1000);
    EXPECT_EQ(100u, count(5));
}

TEST_F(CounterTest, LatchFreezesTheReadsWhileTheCountersGoOn)
{
    terminal(0, 0xFFFF);
    terminal(1, 0xFFFF);
    ASSERT_TRUE(wr(0, kEnable, 2, 0x0003));
    advanceMs(100);
    ASSERT_TRUE(wr(0, kLock, 1, 0xFF));
    advanceMs(50);
    EXPECT_EQ(100u, count(0));
    EXPECT_EQ(100u, count(1));
    EXPECT_EQ(150u, info(0).count);
    EXPECT_EQ(1u, info(0).latched);
    ASSERT_TRUE(wr(0, kLock, 1, 0xFF)); // locking again keeps the first snapshot
    EXPECT_EQ(100u, count(0));
    ASSERT_TRUE(wr(0, kLock, 1, 0x00));
    EXPECT_EQ(150u, count(0));
    EXPECT_EQ(0u, info(0).latched);
}

TEST_F(CounterTest, EachWrapTogglesTheOutputWhileItIsEnabled)
{
    terminal(0, 4); // a wrap every 5 ms
    terminal(1, 4);
    ASSERT_TRUE(wr(0, kOutEn, 2, 0x0001));
    ASSERT_TRUE(wr(0, kEnable, 2, 0x0003));
    const int expected[] = {0, 1, 0, 1, 1, 0}; // after 4, 5, 10, 15, 17, 20 ms
    const uint64_t steps[] = {4, 1, 5, 5, 2, 3};
    for (size_t k = 0; k < 6; ++k) {
        advanceMs(steps[k]);
        EXPECT_EQ(expected[k], info(0).output) << "step " << k;
    }
    advanceMs(5);
    ASSERT_EQ(1, info(0).output);
    EXPECT_EQ(5u, info(1).wraps);
    EXPECT_EQ(0, info(1).output);          // its output is disabled
    ASSERT_TRUE(wr(0, kOutEn, 2, 0x0000)); // turning the output off drives it low
    EXPECT_EQ(0, info(0).output);
}

TEST_F(CounterTest, FilterIndexIsStored)
{
    ASSERT_TRUE(wr(0, 0x4C, 1, 0xA5));
    EXPECT_EQ(0xA5u, peek(0, 0x4C, 1));
}

} // namespace
} // namespace simtest
