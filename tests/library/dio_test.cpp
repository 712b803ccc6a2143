// Digital inputs and outputs.
#include "fixture.h"

using DioTest = LibraryTest;

// Every call must fetch the word afresh, hence one 32-bit read per bit. 0x80000005 has bits 0, 2
// and 31 set, so bits 1 and 30 give 0, and bit 31 must come back as plain 1 despite being the sign
// bit.
TEST_F(DioTest, DIBitReadsTheWholeWordOncePerBit)
{
    CardHandle h = open();
    dbl::setReg(0, 0x00, 32, 0x80000005);
    const struct {
        uint32_t bit;
        int value;
    } cases[] = {{0, 1}, {1, 0}, {2, 1}, {30, 0}, {31, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(QDX5120_DIBit(h, c.bit), c.value) << "bit " << c.bit;
    const Trace t = dbl::trace();
    ASSERT_EQ(t.size(), 5u);
    for (const Call &c : t)
        EXPECT_EQ(c, rd(Fn::ReadD, 0x00, 0x80000005));
}

TEST_F(DioTest, DIAllAndGetLastDODeliverTheirRegisters)
{
    CardHandle h = open();
    dbl::setReg(0, 0x00, 32, 0xCAFEF00D);
    dbl::setReg(0, 0x04, 32, 0x0000FFFF);
    uint32_t in = 0, out = 0;
    EXPECT_EQ(QDX5120_DIAll(h, &in), QDX5120_OK);
    EXPECT_EQ(QDX5120_GetLastDO(h, &out), QDX5120_OK);
    EXPECT_EQ(in, 0xCAFEF00Du);
    EXPECT_EQ(out, 0x0000FFFFu);
    EXPECT_EQ(dbl::trace(), (Trace{rd(Fn::ReadD, 0x00, 0xCAFEF00D), rd(Fn::ReadD, 0x04, 0xFFFF)}));
}

TEST_F(DioTest, DOAllWritesTheWordAndReadsBack)
{
    CardHandle h = open();
    EXPECT_EQ(QDX5120_DOAll(h, 0xFFFFFFFF), QDX5120_OK);
    uint32_t out = 0;
    EXPECT_EQ(QDX5120_GetLastDO(h, &out), QDX5120_OK);
    EXPECT_EQ(out, 0xFFFFFFFFu);
    EXPECT_EQ(dbl::trace(), (Trace{wr(Fn::WriteD, 0x04, 0xFFFFFFFF), rd(Fn::ReadD, 0x04, 0xFFFFFFFF)}));
}

// Any non-zero state sets the bit, so 2 and -1 act like 1. From 0xF, clearing bit 1 gives 0xD and
// setting bit 4 gives 0x1F; the other outputs must survive.
TEST_F(DioTest, DOBitIsAReadModifyWriteOfTheOutputWord)
{
    const struct {
        uint32_t bit;
        int32_t state;
        uint32_t written;
    } cases[] = {
        {1, 0, 0xD}, {31, 2, 0x8000000F}, {0, 1, 0xF}, {4, -1, 0x1F}, {3, 0, 0x7},
    };
    CardHandle h = open();
    for (const auto &c : cases) {
        // Restores the starting word, since the previous case's write would otherwise feed the
        // next read.
        dbl::setReg(0, 0x04, 32, 0xF);
        dbl::clearTrace();
        EXPECT_EQ(QDX5120_DOBit(h, c.bit, c.state), QDX5120_OK);
        EXPECT_EQ(dbl::trace(), (Trace{rd(Fn::ReadD, 0x04, 0xF), wr(Fn::WriteD, 0x04, c.written)}))
            << "bit " << c.bit << " state " << c.state;
    }
}

TEST_F(DioTest, RefusedOutputWriteIsReported)
{
    CardHandle h = open();
    // The refusal stays in force for both calls, so the single-bit path must pass on its write
    // failure too.
    dbl::refuseWrite(0, 0x04);
    EXPECT_EQ(QDX5120_DOAll(h, 1), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_DOBit(h, 1, 1), QDX5120_ERR_WRITE);
}
