// EEPROM byte transfers and the identity records.
#include <chrono>
#include <cstring>
#include <string>

#include "fixture.h"

using EepromTest = LibraryTest;

namespace {
// Copies by iterator, so zeros inside the string are kept.
std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }

// Looks straight into the double's memory, so a check of what was stored does not rely on the
// library's own read path.
std::vector<uint8_t> romRange(uint32_t start, uint32_t n)
{
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(dbl::eeprom(0, start + i));
    return v;
}
} // namespace

// The address goes to 0x14 first, then the data to 0x16, and only then does 0x00 at 0x17 start the
// write. The library then polls 0x17 until bit 0x02 drops: two busy polls give 0x02 twice and then
// 0x00.
TEST_F(EepromTest, WriteByteHandshakeOrder)
{
    CardHandle h = open();
    dbl::setEepromTiming(0, 2, 0); // busy for two status polls
    const uint8_t data[] = {0x5A};
    EXPECT_EQ(QDX5120_RomWriteBytes(h, 0x123, 1, data), QDX5120_OK);
    const Trace expected = {wr(Fn::WriteW, 0x14, 0x123), wr(Fn::WriteB, 0x16, 0x5A), wr(Fn::WriteB, 0x17, 0x00),
                            rd(Fn::ReadB, 0x17, 0x02),   rd(Fn::ReadB, 0x17, 0x02),  rd(Fn::ReadB, 0x17, 0x00)};
    EXPECT_EQ(dbl::trace(), expected);
    EXPECT_EQ(dbl::eeprom(0, 0x123), 0x5A);
}

// Reading sends the address, then command 0x01, polls 0x17 until bit 0x01 rises and only then
// takes the data from 0x16. The address is sent again for every byte, so after 0xFFFF the second
// byte comes from 0x0000, with its own unready poll.
TEST_F(EepromTest, ReadByteHandshakeOrderAndAddressWrap)
{
    CardHandle h = open();
    dbl::setEeprom(0, 0xFFFF, {0x11});
    dbl::setEeprom(0, 0x0000, {0x22});
    dbl::setEepromTiming(0, 0, 1); // not ready on the first poll
    uint8_t buf[2] = {};
    EXPECT_EQ(QDX5120_RomReadBytes(h, 0xFFFF, 2, buf), QDX5120_OK);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[1], 0x22);
    const Trace expected = {wr(Fn::WriteW, 0x14, 0xFFFF), wr(Fn::WriteB, 0x17, 0x01), rd(Fn::ReadB, 0x17, 0x00),
                            rd(Fn::ReadB, 0x17, 0x01),    rd(Fn::ReadB, 0x16, 0x11),  wr(Fn::WriteW, 0x14, 0x0000),
                            wr(Fn::WriteB, 0x17, 0x01),   rd(Fn::ReadB, 0x17, 0x00),  rd(Fn::ReadB, 0x17, 0x01),
                            rd(Fn::ReadB, 0x16, 0x22)};
    EXPECT_EQ(dbl::trace(), expected);
}

// Only the low 16 bits of the start count: 0x1FFFF becomes 0xFFFF, and the second byte lands at 0.
// A start of -1 also reduces to 0xFFFF, so the read returns the 1 stored there.
TEST_F(EepromTest, StartAddressIsTakenModulo65536)
{
    CardHandle h = open();
    const uint8_t data[] = {1, 2};
    EXPECT_EQ(QDX5120_RomWriteBytes(h, 0x1FFFF, 2, data), QDX5120_OK);
    EXPECT_EQ(dbl::trace()[0], wr(Fn::WriteW, 0x14, 0xFFFF));
    EXPECT_EQ(dbl::eeprom(0, 0xFFFF), 1);
    EXPECT_EQ(dbl::eeprom(0, 0x0000), 2);
    dbl::clearTrace();
    uint8_t b = 0;
    EXPECT_EQ(QDX5120_RomReadBytes(h, -1, 1, &b), QDX5120_OK);
    EXPECT_EQ(b, 1);
}

// With nothing to transfer a null buffer is accepted, and not even the address is written.
TEST_F(EepromTest, CountZeroTouchesNothing)
{
    CardHandle h = open();
    EXPECT_EQ(QDX5120_RomWriteBytes(h, 0, 0, nullptr), QDX5120_OK);
    EXPECT_EQ(QDX5120_RomReadBytes(h, 0, 0, nullptr), QDX5120_OK);
    EXPECT_TRUE(dbl::trace().empty());
}

// A refused address write ends the transfer before any data, command or poll, and the remaining
// bytes are not tried. The trace therefore holds one write per call, and the read buffer keeps its
// 9s.
TEST_F(EepromTest, RefusedAddressWriteStopsAtOnce)
{
    CardHandle h = open();
    dbl::refuseWrite(0, 0x14);
    const uint8_t data[] = {1, 2, 3};
    uint8_t buf[3] = {9, 9, 9};
    EXPECT_EQ(QDX5120_RomWriteBytes(h, 0, 3, data), QDX5120_ERR_WRITE);
    EXPECT_EQ(QDX5120_RomReadBytes(h, 0, 3, buf), QDX5120_ERR_WRITE);
    EXPECT_EQ(dbl::trace(), (Trace{wr(Fn::WriteW, 0x14, 0), wr(Fn::WriteW, 0x14, 0)}));
    EXPECT_EQ(buf[0], 9);
}

// A refused data write at 0x16 does not change the result, so QDX5120_OK alone does not prove that
// the byte was stored.
TEST_F(EepromTest, RefusedDataAndCommandWritesAreNotReported)
{
    CardHandle h = open();
    dbl::refuseWrite(0, 0x16);
    const uint8_t data[] = {1};
    EXPECT_EQ(QDX5120_RomWriteBytes(h, 0, 1, data), QDX5120_OK);
}

// The limits are at least 100 ms for a write and 10 ms for a read. Only lower bounds are checked,
// because a loaded machine can stretch the wait by an unknown amount.
TEST_F(EepromTest, TimeOutsAfterTheirLimits)
{
    CardHandle h = open();
    const uint8_t data[] = {1, 2};
    uint8_t buf[2] = {7, 7};

    dbl::holdBusy(0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QDX5120_RomWriteBytes(h, 0, 2, data), QDX5120_ERR_TIMEOUT);
    auto writeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(writeMs, 100.0);
    // Releases the busy state so that the read below fails on the missing ready bit alone.
    dbl::holdBusy(0, false);

    dbl::holdUnready(0);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QDX5120_RomReadBytes(h, 0, 2, buf), QDX5120_ERR_TIMEOUT);
    auto readMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(readMs, 10.0);
    EXPECT_EQ(buf[0], 7);

    // Each failed at its first byte: one address write each.
    int addressWrites = 0;
    // The address is the only word-wide write in either handshake, so counting WriteW counts the
    // bytes attempted.
    for (const Call &c : dbl::trace())
        if (c.fn == Fn::WriteW)
            ++addressWrites;
    EXPECT_EQ(addressWrites, 2);
    // A string reader leaves the caller's buffer and length alone.
    char s[20] = "keep";
    // The unready hold is still on, so this reader times out as well. The preset values show that
    // nothing is handed over unless the fetch succeeds.
    int32_t len = 42;
    EXPECT_EQ(QDX5120_ReadSerialNO(h, &len, s), QDX5120_ERR_TIMEOUT);
    EXPECT_STREQ(s, "keep");
    EXPECT_EQ(len, 42);
}

// A byte that completes while the process is held up between its status
// read and its look at the clock (a loaded machine) is done, not timed out:
// at the limit the status is read once more.
TEST_F(EepromTest, AByteDoneDuringAPauseAtTheLimitIsNotATimeOut)
{
    CardHandle h = open();
    const struct {
        const char *name;
        bool write;
        uint32_t pauseMs; // longer than the limit of the transfer
    } cases[] = {
        {"write", true, 120},
        {"read", false, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dbl::setEeprom(0, 0x40, {0x33});
        dbl::setEepromTiming(0, c.write ? 1 : 0, c.write ? 0 : 1); // pending at the first poll only
        // The pause is longer than the limit (120 ms against 100, 20 against 10), so the clock has
        // already run out when the library looks at it.
        dbl::pauseAfterPendingStatus(0, c.pauseMs);
        dbl::clearTrace();
        const uint8_t data[] = {0x5A};
        uint8_t byte = 0;
        EXPECT_EQ(c.write ? QDX5120_RomWriteBytes(h, 0x40, 1, data) : QDX5120_RomReadBytes(h, 0x40, 1, &byte),
                  QDX5120_OK);
        // Two reads are expected: the pending one before the pause and the final one that finds
        // the byte done. Giving up on the clock alone would leave just one.
        int statusReads = 0;
        for (const Call &call : dbl::trace())
            if (call.fn == Fn::ReadB && call.address == kBase + 0x17)
                ++statusReads;
        EXPECT_EQ(statusReads, 2);
        EXPECT_EQ(c.write ? dbl::eeprom(0, 0x40) : byte, c.write ? 0x5A : 0x33);
    }
}

// Each record has room for 19 characters and a zero: the serial starts at 0, the name at 20. The
// 25-byte name is cut to 19, and so is the length -1, which arrives as 4294967295. Its source text
// has 22 characters, enough for the 19 that are stored.
TEST_F(EepromTest, StringWritersStoreTextAndOneZero)
{
    CardHandle h = open();
    const struct {
        const char *name;
        bool serial;
        std::string text;
        uint32_t length;
        uint32_t start;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"empty serial", true, "", 0, 0, {0}},
        {"name of 25 bytes", false, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25, 20,
         bytes(std::string("ABCDEFGHIJKLMNOPQRS") + '\0')},
        {"negative length", true, "0123456789012345678901", static_cast<uint32_t>(-1), 0,
         bytes(std::string("0123456789012345678") + '\0')},
        {"bytes kept as they are", true, std::string("a\xB0 z", 4), 4, 0, {'a', 0xB0, ' ', 'z', 0}},
    };
    for (const auto &c : cases) {
        // The 0xEE fill makes the byte behind the terminator a witness: it must survive, which
        // shows that the rest of the record is not padded.
        dbl::setEeprom(0, 0, std::vector<uint8_t>(64, 0xEE));
        dbl::clearTrace();
        const int r = c.serial ? QDX5120_WriteSerialNO(h, c.length, c.text.data())
                               : QDX5120_WriteName(h, c.length, c.text.data());
        EXPECT_EQ(r, QDX5120_OK) << c.name;
        EXPECT_EQ(romRange(c.start, static_cast<uint32_t>(c.stored.size())), c.stored) << c.name;
        EXPECT_EQ(dbl::eeprom(0, c.start + static_cast<uint32_t>(c.stored.size())), 0xEE) << c.name;
        EXPECT_EQ(dbl::trace()[0], wr(Fn::WriteW, 0x14, c.start)) << c.name;
    }
}

// The second write covers three bytes only, so "ABCDEFG" followed by "AB" leaves A, B, 0, D, E, F,
// G, 0. The reader must stop at the first zero and not deliver the old tail.
TEST_F(EepromTest, ShorterSerialLeavesTheOldTailBehindTheZero)
{
    CardHandle h = open();
    ASSERT_EQ(QDX5120_WriteSerialNO(h, 7, "ABCDEFG"), QDX5120_OK);
    ASSERT_EQ(QDX5120_WriteSerialNO(h, 2, "AB"), QDX5120_OK);
    EXPECT_EQ(romRange(0, 8), bytes(std::string("AB\0DEFG\0", 8)));
    char buf[20];
    std::memset(buf, 'x', sizeof buf);
    int32_t len = -1;
    EXPECT_EQ(QDX5120_ReadSerialNO(h, &len, buf), QDX5120_OK);
    EXPECT_EQ(std::string(buf, 4), std::string("AB\0x", 4));
    // The length is the index of the last character, not the count: "AB" gives 1.
    EXPECT_EQ(len, 1);
}

// The stop byte itself is stored, and nothing after it. Space, 0x7F and 0xB0 stop the copy just as
// zero does. The length is the number of graphic bytes minus one, but not below 0: "ABC" gives 2,
// while "A" and an empty record both give 0. With 20 graphic bytes there is no stop byte, so the
// buffer ends up without a terminator.
TEST_F(EepromTest, StringReadersStopAtTheFirstNonGraphicByte)
{
    CardHandle h = open();
    const struct {
        const char *name;
        std::vector<uint8_t> record; // 20 bytes at the record's start
        // The high-byte and control-byte literals are split in two because C++ would otherwise
        // read the following "CD" as part of the hex escape.
        std::string delivered;       // bytes stored in the caller's buffer
        int32_t length;
    } cases[] = {
        {"blank", std::vector<uint8_t>(20, 0xFF), "\xFF", 0},
        {"space stops", bytes(std::string("SN 01\0", 6)), "SN ", 1},
        {"three chars", bytes(std::string("ABC\0", 4)), std::string("ABC\0", 4), 2},
        {"one char", bytes(std::string("A\0", 2)), std::string("A\0", 2), 0},
        {"empty", {0}, std::string("\0", 1), 0},
        {"19 chars", bytes(std::string("0123456789ABCDEFGHI\0", 20)), std::string("0123456789ABCDEFGHI\0", 20), 18},
        {"20 graphic bytes", bytes("0123456789ABCDEFGHIJ"), "0123456789ABCDEFGHIJ", 19},
        {"high byte",
         bytes("AB\xB0"
               "CD"),
         "AB\xB0", 1},
        {"control byte",
         bytes("AB\x7F"
               "CD"),
         "AB\x7F", 1},
    };
    for (bool serial : {true, false}) {
        for (const auto &c : cases) {
            std::vector<uint8_t> rec = c.record;
            // Pads with a graphic byte, so a reader that missed the stop would run on and
            // overwrite the '#' behind it.
            rec.resize(20, 'Q');
            dbl::setEeprom(0, serial ? 0 : 20, rec);
            // Four bytes more than a record, so that the '#' check at index 20 stays inside the
            // buffer when all 20 bytes are delivered.
            char buf[24];
            std::memset(buf, '#', sizeof buf);
            int32_t len = -7;
            const int r = serial ? QDX5120_ReadSerialNO(h, &len, buf) : QDX5120_ReadName(h, &len, buf);
            EXPECT_EQ(r, QDX5120_OK) << c.name;
            EXPECT_EQ(std::string(buf, c.delivered.size()), c.delivered) << c.name;
            EXPECT_EQ(buf[c.delivered.size()], '#') << c.name << ": nothing stored behind the stop byte";
            EXPECT_EQ(len, c.length) << c.name;
        }
    }
}

// The zero after "NAME" ends the copy but not the fetch: one command per record byte is still
// sent, 20 in all.
TEST_F(EepromTest, StringReaderFetchesAll20BytesAndAcceptsNullLength)
{
    CardHandle h = open();
    dbl::setEeprom(0, 20, bytes(std::string("NAME\0", 5)));
    char buf[20] = {};
    EXPECT_EQ(QDX5120_ReadName(h, nullptr, buf), QDX5120_OK);
    EXPECT_STREQ(buf, "NAME");
    int commands = 0;
    for (const Call &c : dbl::trace())
        if (c.fn == Fn::WriteB && c.address == kBase + 0x17)
            ++commands;
    EXPECT_EQ(commands, 20);
    EXPECT_EQ(dbl::trace()[0], wr(Fn::WriteW, 0x14, 20));
}
