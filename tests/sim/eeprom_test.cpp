// The EEPROM handshake over virtual time: blank content, the write cycle,
// the read delay, commands during an operation and the address wrap.
#include "ch365hw.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint32_t kAddr = 0x14, kData = 0x16, kCmd = 0x17;
constexpr uint8_t kReady = 0x01, kBusy = 0x02;

class EepromTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        load("[card.0]\n[card.1]\neeprom_size = 256\neeprom_write_us = 2000\neeprom_read_us = 50\n"
             "serial = SN42\nname = BOARD\n");
        ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
        ASSERT_GT(CH365mOpenDevice(1, 0, 0), 0);
    }
    static void command(uint32_t card, uint32_t address, uint8_t cmd, uint8_t data = 0)
    {
        ASSERT_TRUE(wr(card, kAddr, 2, address));
        if (cmd == 0x00) {
            ASSERT_TRUE(wr(card, kData, 1, data));
        }
        ASSERT_TRUE(wr(card, kCmd, 1, cmd));
    }
    static uint32_t status(uint32_t card = 0) { return rd(card, kCmd, 1); }
};

TEST_F(EepromTest, BlankBytesReadFFAfterTheReadDelay)
{
    EXPECT_EQ(2048u, ch365sim_eeprom_size(0));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xFF), eeprom(0, 0, 64));
    command(0, 0x0123, 0x01);
    EXPECT_EQ(0u, status());
    ASSERT_EQ(0, ch365sim_advance_us(9));
    EXPECT_EQ(0u, status());
    ASSERT_EQ(0, ch365sim_advance_us(1)); // default read delay: 10 us
    EXPECT_EQ(kReady, status());
    EXPECT_EQ(0xFFu, rd(0, kData, 1));
    EXPECT_EQ(kReady, status()); // stays ready until the next command
}

TEST_F(EepromTest, AWriteIsBusyForTheWriteCycleAndStoresTheByteAtItsEnd)
{
    command(0, 5, 0x00, 0x42);
    EXPECT_EQ(kBusy, status());
    ASSERT_EQ(0, ch365sim_advance_us(4999));
    EXPECT_EQ(kBusy, status());
    EXPECT_EQ(0xFFu, eeprom(0, 5, 1)[0]);
    ASSERT_EQ(0, ch365sim_advance_us(1)); // default write cycle: 5 ms
    EXPECT_EQ(0u, status());
    EXPECT_EQ(0x42u, eeprom(0, 5, 1)[0]);

    command(0, 5, 0x01);
    ASSERT_EQ(0, ch365sim_advance_us(10));
    EXPECT_EQ(kReady, status());
    EXPECT_EQ(0x42u, rd(0, kData, 1));
}

TEST_F(EepromTest, ACommandDuringAWriteCycleWaitsForItsEnd)
{
    command(0, 1, 0x00, 0x11);
    ASSERT_EQ(0, ch365sim_advance_us(1000));
    command(0, 2, 0x00, 0x22); // waits with its own address and byte
    command(0, 9, 0x00, 0x99); // replaces the waiting one
    ASSERT_TRUE(wr(0, kData, 1, 0x33));
    ASSERT_EQ(0, ch365sim_advance_us(3999));
    EXPECT_EQ(kBusy, status());
    ASSERT_EQ(0, ch365sim_advance_us(1)); // the first cycle ends, the waiting write starts
    EXPECT_EQ(kBusy, status());
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0xFF}), eeprom(0, 1, 2));
    ASSERT_EQ(0, ch365sim_advance_us(5000));
    EXPECT_EQ(0u, status());
    EXPECT_EQ(0x99u, eeprom(0, 9, 1)[0]);
    EXPECT_EQ(0xFFu, eeprom(0, 2, 1)[0]);

    command(0, 3, 0x00, 0x44);
    command(0, 1, 0x01); // a read waits the same way
    advanceMs(5);
    EXPECT_EQ(0u, status());
    ASSERT_EQ(0, ch365sim_advance_us(10));
    EXPECT_EQ(kReady, status());
    EXPECT_EQ(0x11u, rd(0, kData, 1));
    EXPECT_EQ(0x44u, eeprom(0, 3, 1)[0]);
}

// Time-driven state is brought up to date, in time order, by every access,
// whichever register it touches.
TEST_F(EepromTest, EveryAccessSeesTheOperationsThatHaveEnded)
{
    ASSERT_EQ(0, ch365sim_eeprom_poke(1, 7, std::vector<uint8_t>{0x5A}.data(), 1));
    command(1, 7, 0x01);
    ASSERT_EQ(0, ch365sim_advance_us(50));
    EXPECT_EQ(0x5Au, rd(1, kData, 1)); // no status read in between
    EXPECT_EQ(kReady, status(1));
}

// A read that finishes after its caller gave up delivers its byte to the
// data register the host reads; the byte the host writes is a latch of its
// own, so a late read can't change what the next write command stores.
TEST_F(EepromTest, ALateReadNeverChangesTheByteOfTheNextWrite)
{
    ASSERT_EQ(0, ch365sim_eeprom_poke(1, 7, std::vector<uint8_t>{0x5A}.data(), 1));
    command(1, 7, 0x01);
    ASSERT_TRUE(wr(1, kData, 1, 0xC3));
    ASSERT_EQ(0, ch365sim_advance_us(60)); // the read ends
    ASSERT_TRUE(wr(1, kAddr, 2, 8));
    ASSERT_TRUE(wr(1, kCmd, 1, 0x00));
    advanceMs(2);
    EXPECT_EQ(0u, status(1));
    EXPECT_EQ(0xC3u, eeprom(1, 8, 1)[0]);
    EXPECT_EQ(0x5Au, rd(1, kData, 1));
}

TEST_F(EepromTest, ACommandAbandonsARunningRead)
{
    ASSERT_EQ(0, ch365sim_eeprom_poke(1, 7, std::vector<uint8_t>{0x5A}.data(), 1));
    command(1, 7, 0x01);
    ASSERT_EQ(0, ch365sim_advance_us(20));
    command(1, 8, 0x00, 0xC3); // starts at once; the read never delivers
    ASSERT_EQ(0, ch365sim_advance_us(1999));
    EXPECT_EQ(kBusy, status(1));
    ASSERT_EQ(0, ch365sim_advance_us(1));
    EXPECT_EQ(0u, status(1));
    EXPECT_EQ(0xC3u, eeprom(1, 8, 1)[0]);
    EXPECT_EQ(0u, rd(1, kData, 1)); // as it was before the read

    command(1, 7, 0x01);
    ASSERT_EQ(0, ch365sim_advance_us(20));
    command(1, 8, 0x01); // a new read starts over
    ASSERT_EQ(0, ch365sim_advance_us(49));
    EXPECT_EQ(0u, status(1));
    ASSERT_EQ(0, ch365sim_advance_us(1));
    EXPECT_EQ(kReady, status(1));
    EXPECT_EQ(0xC3u, rd(1, kData, 1));
}

TEST_F(EepromTest, ConfiguredTimingSizeAndIdentity)
{
    EXPECT_EQ(256u, ch365sim_eeprom_size(1));
    // What any program asks of the bridge, to tell where addresses wrap.
    EXPECT_EQ(2048u, ch365hw_card_eeprom_size(0));
    EXPECT_EQ(256u, ch365hw_card_eeprom_size(1));
    EXPECT_EQ(0u, ch365hw_card_eeprom_size(2)) << "no card";
    const std::vector<uint8_t> id = eeprom(1, 0, 40);
    EXPECT_EQ(std::string("SN42", 5), std::string(id.begin(), id.begin() + 5));
    EXPECT_EQ(0xFFu, id[5]);
    EXPECT_EQ(std::string("BOARD", 6), std::string(id.begin() + 20, id.begin() + 26));
    EXPECT_EQ(0xFFu, id[26]);

    command(1, 0x0105, 0x00, 0x77); // address 0x105 wraps to 5
    ASSERT_EQ(0, ch365sim_advance_us(1999));
    EXPECT_EQ(kBusy, status(1));
    ASSERT_EQ(0, ch365sim_advance_us(1));
    EXPECT_EQ(0u, status(1));
    EXPECT_EQ(0x77u, eeprom(1, 5, 1)[0]);
    command(1, 0xFF05, 0x01);
    ASSERT_EQ(0, ch365sim_advance_us(49));
    EXPECT_EQ(0u, status(1));
    ASSERT_EQ(0, ch365sim_advance_us(1));
    EXPECT_EQ(kReady, status(1));
    EXPECT_EQ(0x77u, rd(1, kData, 1));
}

TEST_F(EepromTest, PeekAndPokeWrapAtTheCapacity)
{
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(0, ch365sim_eeprom_poke(1, 255, bytes, 3));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), eeprom(1, 255, 3));
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), eeprom(1, 0, 2));
    EXPECT_EQ(-1, ch365sim_eeprom_poke(2, 0, bytes, 3));
    EXPECT_EQ(0u, ch365sim_eeprom_size(2));
}

TEST_F(EepromTest, TheClockStepLetsPollingSeeTimePass)
{
    ch365sim_set_clock_step_us(100);
    command(0, 9, 0x00, 0x99); // three accesses
    int polls = 0;
    while ((status() & kBusy) != 0)
        ASSERT_LT(++polls, 1000);
    EXPECT_EQ(49, polls); // 5 ms = 50 accesses of 100 us after the command; the 50th sees it done
    EXPECT_EQ(0x99u, eeprom(0, 9, 1)[0]);
}

} // namespace
} // namespace simtest
