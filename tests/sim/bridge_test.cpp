// The bridge functions: opening by index, the I/O base, the 256-byte window
// and the dispatch of accesses by offset and width.
#include "sim_fixture.h"

namespace simtest {
namespace {

// Card 0 runs on the defaults, card 2 sets its own base and identity, and index 1 stays empty. The
// tests use that gap as the case of a missing card.
class BridgeTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        load("[card.0]\n[card.2]\nio_base = 0x9000\ndevice_id = 0x12345678\nsub_device_id = 0xCAFE\n");
    }
};

// Opening an empty slot or an index too large for any card gives -1. The base query signals
// failure differently, by returning 0.
TEST_F(BridgeTest, OpensOnlyWhereACardSitsWithAPositiveHandle)
{
    EXPECT_GT(CH365mOpenDevice(0, 0, 0), 0);
    EXPECT_EQ(-1, CH365mOpenDevice(1, 0, 0)); // the gap
    EXPECT_GT(CH365mOpenDevice(2, 0, 0), 0);
    EXPECT_EQ(-1, CH365mOpenDevice(49, 0, 0));
    EXPECT_EQ(-1, CH365mOpenDevice(50, 0, 0));
    EXPECT_EQ(-1, CH365mOpenDevice(0xFFFFFFFFu, 0, 0));

    uint32_t base = 0;
    EXPECT_NE(0, CH365mGetIoBaseAddr(0, &base));
    EXPECT_EQ(0xE000u, base);
    EXPECT_NE(0, CH365mGetIoBaseAddr(2, &base));
    EXPECT_EQ(0x9000u, base);
    EXPECT_EQ(0, CH365mGetIoBaseAddr(1, &base));
}

// Each close takes back one open, so after two opens and one close the read still succeeds. A
// close with no open left returns 0. The open count tells a closed card (0) from an empty slot
// (-1).
TEST_F(BridgeTest, OpensAreCountedSoOneCloseLeavesTheOtherOpenUsable)
{
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    EXPECT_EQ(2, ch365sim_open_count(0));
    EXPECT_NE(0, CH365mCloseDevice(0));
    bool ok = false;
    EXPECT_EQ(0x5120E6B1u, rd(0, 0x40, 4, &ok));
    EXPECT_TRUE(ok);
    EXPECT_NE(0, CH365mCloseDevice(0));
    EXPECT_EQ(0, CH365mCloseDevice(0)); // nothing left to close
    EXPECT_EQ(0, ch365sim_open_count(0));
    EXPECT_EQ(-1, ch365sim_open_count(1));
}

// A refused read still fills in a value, all ones at the access width, so only the success flag
// tells it from real data. Closing does not reset the registers: the 1 written while open is still
// there afterwards.
TEST_F(BridgeTest, AccessesNeedTheCardOpen)
{
    bool ok = true;
    EXPECT_EQ(0xFFFFFFFFu, rd(0, 0x40, 4, &ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(wr(0, 0x04, 4, 1));
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    EXPECT_TRUE(wr(0, 0x04, 4, 1));
    CH365mCloseDevice(0);
    EXPECT_EQ(0xFFFFu, rd(0, 0x80, 2, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(1u, peek(0, 0x04, 4));
}

// The whole access must fit into the 256 bytes, not just its first byte: a word at 0xFE ends
// exactly at the limit, while one at 0xFF would need a byte at 0x100. Address 0xFFFFFFFF covers
// the wrap, since adding 4 gives 3 in 32 bits and could slip past a careless range check.
TEST_F(BridgeTest, OutsideTheWindowReadsAllOnesAndWritesAreRefused)
{
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    // Card 2 is opened as well, so the refusal at 0x9000 comes from using index 0 and not from a
    // closed card.
    ASSERT_GT(CH365mOpenDevice(2, 0, 0), 0);
    struct Case {
        uint32_t address;
        uint32_t width;
        bool inside;
    };
    const Case cases[] = {
        {0xE000 - 1, 1, false},    {0xE000 + 0x100, 1, false}, {0xE000 + 0xFF, 1, true},
        {0xE000 + 0xFF, 2, false}, {0xE000 + 0xFE, 2, true},   {0xE000 + 0xFD, 4, false},
        {0xE000 + 0xFC, 4, true},  {0x9000, 4, false}, // card 2's window, through index 0
        {0xFFFFFFFF, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address << " width " << c.width);
        uint32_t v = 0;
        int32_t r;
        if (c.width == 1) {
            uint8_t b = 0;
            r = CH365mReadIoByte(0, c.address, &b);
            v = b;
            EXPECT_EQ(c.inside, CH365mWriteIoByte(0, c.address, 0) != 0);
        } else if (c.width == 2) {
            uint16_t w = 0;
            r = CH365mReadIoWord(0, c.address, &w);
            v = w;
            EXPECT_EQ(c.inside, CH365mWriteIoWord(0, c.address, 0) != 0);
        } else {
            r = CH365mReadIoDword(0, c.address, &v);
            EXPECT_EQ(c.inside, CH365mWriteIoDword(0, c.address, 0) != 0);
        }
        EXPECT_EQ(c.inside, r != 0);
        if (!c.inside) {
            // For widths 1 and 2 the shift gives 0xFF and 0xFFFF. Width 4 is handled apart because
            // shifting a 32-bit value by 32 is undefined.
            EXPECT_EQ(c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1, v);
        }
    }
}

// The result must have the width of the access even when there is no card to ask, for the gap as
// well as for indexes beyond the range.
TEST_F(BridgeTest, AReadWhereNoCardSitsGivesAllOnes)
{
    for (const uint32_t index : {1u, 49u, 50u, 0xFFFFFFFFu}) {
        for (const uint32_t width : {1u, 2u, 4u}) {
            SCOPED_TRACE(testing::Message() << "index " << index << " width " << width);
            bool ok = true;
            EXPECT_EQ(width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1, rd(index, 0x40, width, &ok));
            EXPECT_FALSE(ok);
        }
    }
}

// A register is found by offset and width together. Inside the window a mismatch is no failure:
// the read succeeds with 0 and the write is accepted but changes nothing, unlike an access outside
// the window, which is refused.
TEST_F(BridgeTest, RegistersAnswerOnlyAtTheirWidth)
{
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    ASSERT_GT(CH365mOpenDevice(2, 0, 0), 0);
    EXPECT_EQ(0x5120E6B1u, rd(0, 0x40, 4));
    EXPECT_EQ(0x00000001u, rd(0, 0x6C, 4));
    uint32_t id = 0;
    // The bridge calls take absolute I/O addresses, so card 2's registers are reached from its
    // configured base.
    CH365mReadIoDword(2, 0x9000 + 0x40, &id);
    EXPECT_EQ(0x12345678u, id);
    CH365mReadIoDword(2, 0x9000 + 0x6C, &id);
    EXPECT_EQ(0xCAFEu, id);

    ASSERT_TRUE(wr(0, 0x04, 4, 0x89ABCDEF));
    EXPECT_EQ(0x89ABCDEFu, rd(0, 0x04, 4));
    EXPECT_EQ(0u, rd(0, 0x04, 2)); // not a 16-bit register
    EXPECT_EQ(0u, rd(0, 0x40, 1));
    EXPECT_TRUE(wr(0, 0x04, 2, 0)); // accepted, no effect
    EXPECT_EQ(0x89ABCDEFu, rd(0, 0x04, 4));
    EXPECT_EQ(0u, rd(0, 0x10, 4)); // no register there
    EXPECT_TRUE(wr(0, 0x10, 4, 5));
}

// The bus read gives 0 while the peek shows the stored value, so a test can check what the library
// wrote even where the card would not tell it.
TEST_F(BridgeTest, WriteOnlyRegistersReadZeroButKeepTheirValue)
{
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    struct Case {
        uint32_t off, width, value;
    };
    const Case cases[] = {{0x14, 2, 0x1234}, {0x2C, 2, 0x00F0}, {0x30, 2, 0x0000}, {0x38, 2, 0x8001},
                          {0x34, 1, 0x00},   {0x3C, 1, 0x81},   {0x4C, 1, 0x7F},   {0xFA, 1, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "offset 0x" << c.off);
        ASSERT_TRUE(wr(0, c.off, c.width, c.value));
        EXPECT_EQ(0u, rd(0, c.off, c.width));
        EXPECT_EQ(c.value, peek(0, c.off, c.width));
    }
}

// The value parameter is wider than the register. 0x1FF is stored as 0xFF, and 0x12345 reaches
// counter 0 as the terminal value 0x2345.
TEST_F(BridgeTest, WritesStoreTheLowBitsOfTheirArgument)
{
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    ASSERT_NE(0, CH365mWriteIoByte(0, 0xE000 + 0x4C, 0x1FF));
    EXPECT_EQ(0xFFu, peek(0, 0x4C, 1));
    ASSERT_NE(0, CH365mWriteIoWord(0, 0xE000 + 0x80, 0x12345));
    ch365sim_counter_info info{};
    ASSERT_EQ(0, ch365sim_counter(0, 0, &info));
    EXPECT_EQ(0x2345u, info.terminal);
}

// Refused reads count too: three at 0x00 and one outside the window make a total of 4. An index
// without a card reports 0 rather than an error, and clearing resets reads and writes together.
TEST_F(BridgeTest, AccessCountsPerOffsetAndInTotal)
{
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    wr(0, 0xFA, 1, 7);
    wr(0, 0xFA, 1, 7);
    rd(0, 0x00, 4);
    rd(0, 0x00, 4);
    rd(0, 0x00, 4);
    rd(0, 0x300, 4); // outside the window: counted in the total only
    EXPECT_EQ(2u, ch365sim_access_count(0, CH365SIM_WRITES, 0xFA));
    EXPECT_EQ(3u, ch365sim_access_count(0, CH365SIM_READS, 0x00));
    EXPECT_EQ(4u, ch365sim_access_count(0, CH365SIM_READS, CH365SIM_ALL));
    EXPECT_EQ(2u, ch365sim_access_count(0, CH365SIM_WRITES, CH365SIM_ALL));
    EXPECT_EQ(0u, ch365sim_access_count(0, CH365SIM_READS, 0xFA));
    EXPECT_EQ(0u, ch365sim_access_count(1, CH365SIM_READS, CH365SIM_ALL));
    uint32_t peeked = 0;
    ch365sim_reg_peek(0, 0x00, 4, &peeked); // the control API is not counted
    EXPECT_EQ(3u, ch365sim_access_count(0, CH365SIM_READS, 0x00));
    ASSERT_EQ(0, ch365sim_clear_access_counts(0));
    EXPECT_EQ(0u, ch365sim_access_count(0, CH365SIM_WRITES, 0xFA));
    EXPECT_EQ(0u, ch365sim_access_count(0, CH365SIM_READS, CH365SIM_ALL));
}

// Each failing call breaks one rule: a card must exist, the width cannot be 3, the access must fit
// the window (0xFE plus 4 does not), and the result pointer must not be null.
TEST_F(BridgeTest, PeekAndPokeCheckTheirArguments)
{
    uint32_t v = 0;
    EXPECT_EQ(-1, ch365sim_reg_peek(1, 0x00, 4, &v));
    EXPECT_EQ(-1, ch365sim_reg_peek(0, 0x00, 3, &v));
    EXPECT_EQ(-1, ch365sim_reg_peek(0, 0xFE, 4, &v));
    EXPECT_EQ(-1, ch365sim_reg_peek(0, 0x00, 4, nullptr));
    EXPECT_EQ(-1, ch365sim_reg_poke(0, 0x100, 1, 0));
    EXPECT_EQ(0, ch365sim_reg_poke(0, 0x04, 4, 0x5A5A5A5A)); // the card need not be open
    EXPECT_EQ(0x5A5A5A5Au, peek(0, 0x04, 4));
    // The inputs follow the complement of the output word, so poking 0x5A5A5A5A at 0x04 shows up
    // as 0xA5A5A5A5 at 0x00.
    EXPECT_EQ(0xA5A5A5A5u, peek(0, 0x00, 4));
}

} // namespace
} // namespace simtest
