// Card count, identification, open/close and raw register access.
#include <dlfcn.h>

#include "ch365_bridge.h"

#include <cstring>
#include <string>

#include "fixture.h"

using DeviceTest = LibraryTest;

// Guards the rest of the suite: if the linker picked another bridge library, the traces and
// register values set up through dbl would mean nothing.
TEST_F(DeviceTest, RunsOnTheBridgeDouble)
{
    Dl_info info{};
    // dladdr returns 0 when it finds no object for the address. The ASSERT stops the test then,
    // before a null dli_fname could reach the std::string constructor.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&CH365mOpenDevice), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("tests/double"), std::string::npos) << info.dli_fname;
}

TEST_F(DeviceTest, CardCountIsTheRunOfConsecutiveIndexesFromZero)
{
    struct Case {
        std::vector<uint32_t> present;
        int count;
    };
    // Counting stops at the first gap: {0, 2} gives 1 because index 1 is missing, and {1, 2} gives
    // 0 because index 0 is.
    const Case cases[] = {{{}, 0}, {{0}, 1}, {{0, 1, 2}, 3}, {{0, 2}, 1}, {{1, 2}, 0}};
    for (const Case &c : cases) {
        // Cards from the previous case would otherwise stay present and lengthen the run.
        dbl::reset();
        for (uint32_t i : c.present)
            dbl::addCard(i, 0x1000 * (i + 1), 0x12345678); // any model counts
        EXPECT_EQ(QDX5120_GetCardCount(), c.count) << "cards present: " << c.present.size();
    }
}

TEST_F(DeviceTest, CardCountStopsAtFifty)
{
    // Ten more cards than the limit, so the count ends at the limit and not at a missing card.
    for (uint32_t i = 0; i < 60; ++i)
        dbl::addCard(i, 0x100 * (i + 1));
    EXPECT_EQ(QDX5120_GetCardCount(), 50);
    // The returned count alone would not show a probe past the limit, so the trace is searched for
    // an open of index 50 or above.
    for (const Call &c : dbl::trace()) {
        if (c.fn == Fn::Open) {
            EXPECT_LT(c.index, 50u);
        }
    }
}

TEST_F(DeviceTest, CardCountOpensAndClosesEachIndex)
{
    dbl::addCard(0, 0xE000);
    EXPECT_EQ(QDX5120_GetCardCount(), 1);
    // The last entry is the probe of index 1, which finds no card. A failed open is followed by
    // neither a base query nor a close.
    const Trace expected = {
        {Fn::Open, 0, 0, 0}, {Fn::GetBase, 0, 0, 0xE000}, {Fn::Close, 0, 0, 0}, {Fn::Open, 1, 0, 0}};
    EXPECT_EQ(dbl::trace(), expected);
}

TEST_F(DeviceTest, DeviceInfoReadsBothIdRegisters)
{
    dbl::addCard(3, 0xD000, 0x5120E6B1, 0xABCD0001);
    uint32_t id = 0, sub = 0;
    EXPECT_EQ(QDX5120_GetDeviceInfo(3, &id, &sub), QDX5120_OK);
    EXPECT_EQ(id, 0x5120E6B1u);
    EXPECT_EQ(sub, 0xABCD0001u);
    // The registers are addressed as base plus offset: 0xD000 + 0x40 for the id and 0xD000 + 0x6C
    // for the second word. The card is closed again before the call returns.
    const Trace expected = {{Fn::Open, 3, 0, 0},
                            {Fn::GetBase, 3, 0, 0xD000},
                            {Fn::ReadD, 3, 0xD040, 0x5120E6B1},
                            {Fn::ReadD, 3, 0xD06C, 0xABCD0001},
                            {Fn::Close, 3, 0, 0}};
    EXPECT_EQ(dbl::trace(), expected);
}

// Both destinations are optional. With neither given the card is still opened and closed, so the
// result continues to tell whether it is present.
TEST_F(DeviceTest, DeviceInfoWithNullDestinationsReadsNothing)
{
    dbl::addCard(0, kBase);
    EXPECT_EQ(QDX5120_GetDeviceInfo(0, nullptr, nullptr), QDX5120_OK);
    const Trace expected = {{Fn::Open, 0, 0, 0}, {Fn::GetBase, 0, 0, kBase}, {Fn::Close, 0, 0, 0}};
    EXPECT_EQ(dbl::trace(), expected);
}

TEST_F(DeviceTest, BadIndexesAreRefusedWithoutABridgeCall)
{
    // Fills the indexes 0 to 49, so a refusal below comes from the range check and not from an
    // absent card.
    for (uint32_t i = 0; i < 50; ++i)
        dbl::addCard(i, 0x100 * (i + 1));
    // The negative values wrap to large unsigned numbers, -1 to 4294967295. A signed comparison
    // with 50 alone would let them through.
    for (uint32_t index : {50u, 51u, 1000u, static_cast<uint32_t>(-1), static_cast<uint32_t>(-50)}) {
        // Marker values show that a refused call leaves the destinations as they were.
        uint32_t id = 0xDEAD, sub = 0xBEEF;
        EXPECT_EQ(QDX5120_GetDeviceInfo(index, &id, &sub), QDX5120_ERR_PARAM);
        EXPECT_EQ(id, 0xDEADu);
        EXPECT_EQ(sub, 0xBEEFu);
        EXPECT_EQ(QDX5120_OpenDevice(index), nullptr);
    }
    EXPECT_TRUE(dbl::trace().empty());
}

TEST_F(DeviceTest, MissingCardIsRefusedAndDestinationsUntouched)
{
    uint32_t id = 7, sub = 8;
    EXPECT_EQ(QDX5120_GetDeviceInfo(4, &id, &sub), QDX5120_ERR_PARAM);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(sub, 8u);
    EXPECT_EQ(QDX5120_OpenDevice(4), nullptr);
}

// Opening takes two passes: the first identifies the card and closes it, the second opens it for
// use and writes 7 to offset 0xFA. Checking the id first keeps that write away from other models.
TEST_F(DeviceTest, OpenChecksTheDeviceIdThenOpensAgainAndWritesSeven)
{
    dbl::addCard(1, 0xC0, 0x5120E6B1, 5);
    CardHandle h = QDX5120_OpenDevice(1);
    ASSERT_NE(h, nullptr);
    const Trace expected = {{Fn::Open, 1, 0, 0},
                            {Fn::GetBase, 1, 0, 0xC0},
                            {Fn::ReadD, 1, 0xC0 + 0x40, 0x5120E6B1},
                            {Fn::ReadD, 1, 0xC0 + 0x6C, 5},
                            {Fn::Close, 1, 0, 0},
                            {Fn::Open, 1, 0, 0},
                            {Fn::GetBase, 1, 0, 0xC0},
                            {Fn::WriteB, 1, 0xC0 + 0xFA, 7}};
    EXPECT_EQ(dbl::trace(), expected);
    EXPECT_EQ(QDX5120_GetBaseAddr(h), 0xC0);
    // Drops the calls made by opening, so the comparison below sees the close alone.
    dbl::clearTrace();
    EXPECT_EQ(QDX5120_CloseDevice(h), QDX5120_OK);
    EXPECT_EQ(dbl::trace(), (Trace{{Fn::Close, 1, 0, 0}}));
}

TEST_F(DeviceTest, OpenRefusesOtherModelsAndWritesNothing)
{
    // Differs from the accepted id 0x5120E6B1 in the last digit, so a check of the upper half
    // alone would not pass this test.
    dbl::addCard(0, kBase, 0x5120E6B2);
    EXPECT_EQ(QDX5120_OpenDevice(0), nullptr);
    // Searches for writes of the three widths instead of comparing the whole trace, which leaves
    // the order of the identifying reads to the tests above.
    for (const Call &c : dbl::trace()) {
        EXPECT_NE(c.fn, Fn::WriteB);
        EXPECT_NE(c.fn, Fn::WriteW);
        EXPECT_NE(c.fn, Fn::WriteD);
    }
}

TEST_F(DeviceTest, TwoOpensOfOneIndexGiveTwoRecords)
{
    dbl::addCard(0, kBase);
    CardHandle a = QDX5120_OpenDevice(0);
    CardHandle b = QDX5120_OpenDevice(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Handles must be distinct because each is closed separately; a shared record would be gone
    // after the first close.
    EXPECT_NE(a, b);
    EXPECT_EQ(QDX5120_CloseDevice(a), QDX5120_OK);
    EXPECT_EQ(QDX5120_DOAll(b, 0x12), QDX5120_OK); // the other record stays usable
    EXPECT_EQ(QDX5120_CloseDevice(b), QDX5120_OK);
    // The value written on opening is still there after both closes, so closing does not reset
    // that register.
    EXPECT_EQ(dbl::reg(0, 0xFA, 8), 7u);
}

TEST_F(DeviceTest, RawAccessGoesToBasePlusOffsetWithItsWidth)
{
    CardHandle h = open();
    // Narrower reads at the same offset return the low part: 0x44 for 8 bits and 0x3344 for 16.
    dbl::setReg(0, 0x20, 32, 0x11223344);
    EXPECT_EQ(QDX5120_ReadB(h, 0x20), 0x44);
    EXPECT_EQ(QDX5120_ReadW(h, 0x20), 0x3344);
    EXPECT_EQ(QDX5120_ReadD(h, 0x20), 0x11223344u);
    // The value is wider than the access. The bridge is handed it unmasked, as the trace shows,
    // and the narrowing to 0xFF happens on storing.
    EXPECT_EQ(QDX5120_WriteB(h, 0x24, 0x1FF), QDX5120_OK);
    EXPECT_EQ(QDX5120_WriteW(h, 0x28, 0x12345678), QDX5120_OK);
    EXPECT_EQ(QDX5120_WriteD(h, 0x2C, -1), QDX5120_OK);
    const Trace expected = {rd(Fn::ReadB, 0x20, 0x44),        rd(Fn::ReadW, 0x20, 0x3344),
                            rd(Fn::ReadD, 0x20, 0x11223344),  wr(Fn::WriteB, 0x24, 0x1FF),
                            wr(Fn::WriteW, 0x28, 0x12345678), wr(Fn::WriteD, 0x2C, 0xFFFFFFFF)};
    EXPECT_EQ(dbl::trace(), expected);
    // Reading back 32 bits also shows that the bytes above the written one stayed zero.
    EXPECT_EQ(dbl::reg(0, 0x24, 32), 0xFFu); // only the low 8 bits are stored
    EXPECT_EQ(dbl::reg(0, 0x28, 32), 0x5678u);
    EXPECT_EQ(dbl::reg(0, 0x2C, 32), 0xFFFFFFFFu);
}

TEST_F(DeviceTest, RefusedWriteGivesMinusThreeAndLeavesTheRecordUsable)
{
    CardHandle h = open();
    // The refusal is tied to the offset and covers the three widths. The later write to 0x04
    // succeeds through the same handle, so a failure does not invalidate it.
    dbl::refuseWrite(0, 0x10);
    EXPECT_EQ(QDX5120_WriteB(h, 0x10, 1), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_WriteW(h, 0x10, 1), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_WriteD(h, 0x10, 1), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_WriteD(h, 0x04, 1), QDX5120_OK);
}

// A bridge that stores nothing on a failed read leaves the cleared
// destination; libCH365DLL stores all ones (tests/sim end to end).
TEST_F(DeviceTest, FailedBridgeReadThatStoresNothingReturnsZero)
{
    CardHandle h = open();
    // All ones in the register, so a zero result can't have come from the card.
    dbl::setReg(0, 0x00, 32, 0xFFFFFFFF);
    dbl::failReads(0);
    EXPECT_EQ(QDX5120_ReadB(h, 0), 0);
    EXPECT_EQ(QDX5120_ReadW(h, 0), 0);
    EXPECT_EQ(QDX5120_ReadD(h, 0), 0u);
    EXPECT_EQ(QDX5120_DIBit(h, 0), 0);
}

TEST_F(DeviceTest, LastErrorWordAlwaysReadsZero)
{
    EXPECT_EQ(QDX5120_GetLastErr(), 0);
    CardHandle h = open();
    // Three kinds of failure follow: a refused write, a missing card and a null handle. None of
    // them changes the word, so callers have to go by the returned values.
    dbl::refuseWrite(0, 0x04);
    EXPECT_EQ(QDX5120_DOAll(h, 1), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_OpenDevice(9), nullptr);
    EXPECT_EQ(QDX5120_DIBit(nullptr, 0), QDX5120_ERR_PARAM);
    EXPECT_EQ(QDX5120_GetLastErr(), 0);
    QDX5120_ClearLastErr();
    EXPECT_EQ(QDX5120_GetLastErr(), 0);
}

// Every operation that takes a handle refuses a null one before any bridge call.
TEST_F(DeviceTest, NullHandleIsRefusedByEveryOperationWithoutABridgeCall)
{
    // A card is present, so the refusals below are due to the null handle.
    dbl::addCard(0, kBase);
    int32_t arr[16] = {1};
    uint32_t word = 0;
    int32_t len = 0;
    char buf[20] = {};
    uint8_t bytes[4] = {};
    // The results are held as long so that int codes and the unsigned value of ReadD fit one
    // table.
    struct Case {
        const char *name;
        long result;
        long expected;
    };
    // The calls run while this table is being initialised, before the loop compares them. The raw
    // reads return the register value itself and give 0 for a null handle, where the others give
    // -4. The zero-count row shows that the handle is checked even when there is nothing to
    // transfer.
    const Case cases[] = {
        {"CloseDevice", QDX5120_CloseDevice(nullptr), -4},
        {"GetBaseAddr", QDX5120_GetBaseAddr(nullptr), -4},
        {"ReadB", QDX5120_ReadB(nullptr, 0), 0},
        {"ReadW", QDX5120_ReadW(nullptr, 0), 0},
        {"ReadD", static_cast<long>(QDX5120_ReadD(nullptr, 0)), 0},
        {"WriteB", QDX5120_WriteB(nullptr, 0, 1), -4},
        {"WriteW", QDX5120_WriteW(nullptr, 0, 1), -4},
        {"WriteD", QDX5120_WriteD(nullptr, 0, 1), -4},
        {"DIBit", QDX5120_DIBit(nullptr, 0), -4},
        {"DIAll", QDX5120_DIAll(nullptr, &word), -4},
        {"DOAll", QDX5120_DOAll(nullptr, 1), -4},
        {"GetLastDO", QDX5120_GetLastDO(nullptr, &word), -4},
        {"DOBit", QDX5120_DOBit(nullptr, 0, 1), -4},
        {"CTSetAll", QDX5120_CTSetAll(nullptr, arr, arr, arr, arr), -4},
        {"CTRead", QDX5120_CTRead(nullptr, 0, &word), -4},
        {"CTStopAll", QDX5120_CTStopAll(nullptr, 0), -4},
        {"CTLockAll", QDX5120_CTLockAll(nullptr), -4},
        {"CTUnlockAll", QDX5120_CTUnlockAll(nullptr), -4},
        {"CTSetFilterInx", QDX5120_CTSetFilterInx(nullptr, 1), -4},
        {"CTSetLinkAll", QDX5120_CTSetLinkAll(nullptr, arr), -4},
        {"RomWriteBytes", QDX5120_RomWriteBytes(nullptr, 0, 4, bytes), -4},
        {"RomReadBytes", QDX5120_RomReadBytes(nullptr, 0, 4, bytes), -4},
        {"RomWriteBytes count 0", QDX5120_RomWriteBytes(nullptr, 0, 0, bytes), -4},
        {"WriteSerialNO", QDX5120_WriteSerialNO(nullptr, 2, "AB"), -4},
        {"WriteName", QDX5120_WriteName(nullptr, 2, "AB"), -4},
        {"ReadSerialNO", QDX5120_ReadSerialNO(nullptr, &len, buf), -4},
        {"ReadName", QDX5120_ReadName(nullptr, &len, buf), -4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_TRUE(dbl::trace().empty());
}

// Null pointers and out-of-range numbers on a valid handle: -4, no register access.
TEST_F(DeviceTest, BadArgumentsOnAnOpenCardAreRefusedWithoutRegisterAccess)
{
    CardHandle h = open();
    // Valid companions for the bad arguments: in CTRead 16, for example, the destination is good,
    // so the channel number alone causes the refusal.
    int32_t arr[16] = {1};
    uint32_t word = 0;
    char buf[20] = {};
    struct Case {
        const char *name;
        int result;
    };
    // Bits run from 0 to 31 and counter channels from 0 to 15, so 32 and 16 are the first values
    // out of range. For CTSetAll the enable array is the required one; the other three may be
    // null.
    const Case cases[] = {
        {"DIBit 32", QDX5120_DIBit(h, 32)},
        {"DIBit -1", QDX5120_DIBit(h, static_cast<uint32_t>(-1))},
        {"DIAll null", QDX5120_DIAll(h, nullptr)},
        {"GetLastDO null", QDX5120_GetLastDO(h, nullptr)},
        {"DOBit 32", QDX5120_DOBit(h, 32, 1)},
        {"DOBit -1", QDX5120_DOBit(h, static_cast<uint32_t>(-1), 1)},
        {"CTSetAll null enable", QDX5120_CTSetAll(h, nullptr, arr, arr, arr)},
        {"CTRead 16", QDX5120_CTRead(h, 16, &word)},
        {"CTRead -1", QDX5120_CTRead(h, static_cast<uint32_t>(-1), &word)},
        {"CTRead null", QDX5120_CTRead(h, 0, nullptr)},
        {"CTSetLinkAll null", QDX5120_CTSetLinkAll(h, nullptr)},
        {"RomWriteBytes null data", QDX5120_RomWriteBytes(h, 0, 1, nullptr)},
        {"RomReadBytes null buffer", QDX5120_RomReadBytes(h, 0, 1, nullptr)},
        {"WriteSerialNO null", QDX5120_WriteSerialNO(h, 3, nullptr)},
        {"WriteName null", QDX5120_WriteName(h, 3, nullptr)},
        {"ReadSerialNO null", QDX5120_ReadSerialNO(h, nullptr, nullptr)},
        {"ReadName null", QDX5120_ReadName(h, nullptr, nullptr)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, QDX5120_ERR_PARAM) << c.name;
    // Checked once after the whole table, so a register access by any row would show here.
    EXPECT_TRUE(dbl::trace().empty());
    (void)buf;
}
