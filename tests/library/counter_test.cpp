// The counter block.
#include <array>

#include "fixture.h"

using CounterTest = LibraryTest;

namespace {
// Gives sixteen channels the same value, so one array can stand in for the arguments of CTSetAll.
std::array<int32_t, 16> filled(int32_t v)
{
    std::array<int32_t, 16> a{};
    a.fill(v);
    return a;
}
} // namespace

// CTSetAll packs flag arrays into 16-bit masks, element i becoming bit i. The exact trace
// comparison fixes the order, so the enable mask goes out after the terminals, output enable and
// source are in place.
TEST_F(CounterTest, SetAllWritesTerminalsThenOutputEnableSourceAndEnableLast)
{
    CardHandle h = open();
    std::array<int32_t, 16> enable{}, source{}, terminal{}, outEnable{};
    for (int i = 0; i < 16; ++i) {
        enable[i] = (i == 0 || i == 15) ? 5 : 0; // any non-zero value sets the bit
        // Odd channels are set, which packs to 0xAAAA.
        source[i] = i % 2;
        terminal[i] = i == 3 ? 0x12345 : 1000 + i; // wider than 16 bits: low 16 bits stored
        outEnable[i] = i < 4;
    }
    EXPECT_EQ(QDX5120_CTSetAll(h, enable.data(), source.data(), terminal.data(), outEnable.data()), QDX5120_OK);
    Trace expected;
    // Terminal registers are two bytes apart, so channel 3 lands at 0x80 + 2 * 3 = 0x86. The trace
    // holds the value as passed, 0x12345, while the register keeps 0x2345.
    for (uint32_t i = 0; i < 16; ++i)
        expected.push_back(wr(Fn::WriteW, 0x80 + 2 * i, static_cast<uint32_t>(terminal[i])));
    expected.push_back(wr(Fn::WriteW, 0x38, 0x000F));
    expected.push_back(wr(Fn::WriteW, 0x2C, 0xAAAA));
    expected.push_back(wr(Fn::WriteW, 0x30, 0x8001));
    EXPECT_EQ(dbl::trace(), expected);
    EXPECT_EQ(dbl::reg(0, 0x86, 16), 0x2345u);
}

TEST_F(CounterTest, SetAllWithOnlyEnableWritesTheEnableMaskAlone)
{
    CardHandle h = open();
    auto enable = filled(1);
    EXPECT_EQ(QDX5120_CTSetAll(h, enable.data(), nullptr, nullptr, nullptr), QDX5120_OK);
    EXPECT_EQ(dbl::trace(), (Trace{wr(Fn::WriteW, 0x30, 0xFFFF)}));
}

TEST_F(CounterTest, SetAllReportsOnlyTheEnableWrite)
{
    CardHandle h = open();
    auto a = filled(1);
    dbl::refuseWrite(0, 0x38);
    EXPECT_EQ(QDX5120_CTSetAll(h, a.data(), a.data(), a.data(), a.data()), QDX5120_OK);
    // Sixteen terminal writes plus three masks make 19.
    EXPECT_EQ(dbl::trace().size(), 19u); // goes on after the refused write
    dbl::refuseWrite(0, 0x30);
    // The null arrays skip their registers, so the enable write is the one that fails here.
    EXPECT_EQ(QDX5120_CTSetAll(h, a.data(), nullptr, nullptr, nullptr), QDX5120_ERR_WRITE);
}

TEST_F(CounterTest, ReadDeliversTheCountZeroExtended)
{
    CardHandle h = open();
    // Channel 15 is at 0x80 + 2 * 15 = 0x9E. Sign extension would turn 0xFFFE into 0xFFFFFFFE, and
    // the filled destination shows that the upper half is overwritten too.
    dbl::setReg(0, 0x9E, 16, 0xFFFE);
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(QDX5120_CTRead(h, 15, &v), QDX5120_OK);
    EXPECT_EQ(v, 0xFFFEu);
    EXPECT_EQ(dbl::trace(), (Trace{rd(Fn::ReadW, 0x9E, 0xFFFE)}));
}

TEST_F(CounterTest, SingleRegisterOperations)
{
    CardHandle h = open();
    const int32_t flags[8] = {1, 0, 0, 0, 0, 0, 0, 7};
    // The second argument does not reach the register: the trace expects 0.
    EXPECT_EQ(QDX5120_CTStopAll(h, 12345), QDX5120_OK);
    EXPECT_EQ(QDX5120_CTLockAll(h), QDX5120_OK);
    EXPECT_EQ(QDX5120_CTUnlockAll(h), QDX5120_OK);
    EXPECT_EQ(QDX5120_CTSetFilterInx(h, 0x1FF), QDX5120_OK);
    // Elements 0 and 7 are non-zero, giving 0x01 + 0x80 = 0x81.
    EXPECT_EQ(QDX5120_CTSetLinkAll(h, flags), QDX5120_OK);
    EXPECT_EQ(dbl::trace(), (Trace{wr(Fn::WriteW, 0x30, 0), wr(Fn::WriteB, 0x34, 0xFF), wr(Fn::WriteB, 0x34, 0x00),
                                   wr(Fn::WriteB, 0x4C, 0x1FF), wr(Fn::WriteB, 0x3C, 0x81)}));
    EXPECT_EQ(dbl::reg(0, 0x4C, 8), 0xFFu);
}

TEST_F(CounterTest, RefusedSingleWritesGiveMinusThree)
{
    CardHandle h = open();
    const int32_t flags[8] = {};
    // Lock and unlock share 0x34, so four refused offsets cover five operations.
    for (uint32_t off : {0x30u, 0x34u, 0x3Cu, 0x4Cu})
        dbl::refuseWrite(0, off);
    EXPECT_EQ(QDX5120_CTStopAll(h, 0), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_CTLockAll(h), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_CTUnlockAll(h), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_CTSetFilterInx(h, 3), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_CTSetLinkAll(h, flags), QDX5120_ERR_WRITE);
}
