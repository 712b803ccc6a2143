// Fault switches, from the configuration and at run time.
#include "ch365hw.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

class FaultTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        load("[card.0]\nrefuse_write = 0x04, 0x30\n[card.1]\neeprom = never_ready\n[card.2]\neeprom = always_busy\n");
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_GT(CH365mOpenDevice(i, 0, 0), 0);
    }
};

TEST_F(FaultTest, RefusedWritesFailAndChangeNothing)
{
    EXPECT_FALSE(wr(0, 0x04, 4, 0x1234));
    EXPECT_EQ(0u, rd(0, 0x04, 4));
    EXPECT_FALSE(wr(0, 0x30, 2, 1));
    EXPECT_EQ(0u, peek(0, 0x30, 2));
    EXPECT_TRUE(wr(0, 0x38, 2, 1));
    EXPECT_TRUE(wr(1, 0x04, 4, 0x1234)); // only card 0

    ASSERT_EQ(0, ch365sim_refuse_write(0, 0x04, 0));
    EXPECT_TRUE(wr(0, 0x04, 4, 0x1234));
    ASSERT_EQ(0, ch365sim_refuse_write(0, 0x17, 1));
    EXPECT_FALSE(wr(0, 0x17, 1, 0x01));
    EXPECT_EQ(-1, ch365sim_refuse_write(0, 0x100, 1));
}

TEST_F(FaultTest, NeverReadyHoldsEveryReadUntilCleared)
{
    ASSERT_TRUE(wr(1, 0x17, 1, 0x01));
    advanceMs(1000);
    EXPECT_EQ(0u, rd(1, 0x17, 1));
    ASSERT_TRUE(wr(1, 0x17, 1, 0x00)); // writes still work
    advanceMs(5);
    EXPECT_EQ(0u, rd(1, 0x17, 1));

    ASSERT_EQ(0, ch365sim_set_fault(1, CH365SIM_FAULT_EEPROM_NEVER_READY, 0));
    ASSERT_TRUE(wr(1, 0x17, 1, 0x01));
    ASSERT_EQ(0, ch365sim_advance_us(10));
    EXPECT_EQ(0x01u, rd(1, 0x17, 1));
    EXPECT_EQ(0x00u, rd(1, 0x16, 1)); // the byte written above
}

TEST_F(FaultTest, AlwaysBusyNeverStoresAndClearingAbandonsTheWrite)
{
    ASSERT_TRUE(wr(2, 0x16, 1, 0x42));
    ASSERT_TRUE(wr(2, 0x17, 1, 0x00));
    advanceMs(1000);
    EXPECT_EQ(0x02u, rd(2, 0x17, 1));
    EXPECT_EQ(0xFFu, eeprom(2, 0, 1)[0]);
    ASSERT_TRUE(wr(2, 0x14, 2, 1));
    ASSERT_TRUE(wr(2, 0x17, 1, 0x00)); // waits behind the held write
    ASSERT_EQ(0, ch365sim_set_fault(2, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 0));
    EXPECT_EQ(0x00u, rd(2, 0x17, 1));
    advanceMs(10);
    EXPECT_EQ(0x00u, rd(2, 0x17, 1));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF}), eeprom(2, 0, 2));
    ASSERT_TRUE(wr(2, 0x14, 2, 0));
    ASSERT_TRUE(wr(2, 0x17, 1, 0x00));
    advanceMs(5);
    EXPECT_EQ(0x42u, eeprom(2, 0, 1)[0]);
}

TEST_F(FaultTest, SwitchingAnEepromFaultOnHoldsACommandInProgress)
{
    ASSERT_TRUE(wr(0, 0x17, 1, 0x00)); // writes 0x00 at address 0
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 1));
    advanceMs(10);
    EXPECT_EQ(0x02u, rd(0, 0x17, 1));
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 0));

    ASSERT_TRUE(wr(0, 0x17, 1, 0x01));
    advanceMs(1); // the read is done before the fault comes
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_NEVER_READY, 1));
    EXPECT_EQ(0x01u, rd(0, 0x17, 1));
    EXPECT_EQ(0xFFu, rd(0, 0x16, 1));
}

TEST_F(FaultTest, AGoneCardFailsEveryAccessUntilItComesBack)
{
    ASSERT_TRUE(wr(0, 0x38, 2, 0x5));
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 1));
    bool ok = true;
    EXPECT_EQ(0xFFFFFFFFu, rd(0, 0x40, 4, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(0xFFu, rd(0, 0x17, 1, &ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(wr(0, 0x38, 2, 0x6));
    uint32_t base = 0;
    EXPECT_EQ(0, CH365mGetIoBaseAddr(0, &base));
    EXPECT_EQ(-1, CH365mOpenDevice(0, 0, 0));
    EXPECT_EQ(1, ch365sim_open_count(0));
    EXPECT_GT(ch365sim_access_count(0, CH365SIM_READS, CH365SIM_ALL), 0u);

    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 0));
    EXPECT_EQ(0x5120E6B1u, rd(0, 0x40, 4, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0x5u, peek(0, 0x38, 2));
}

// The bridge's diagnostics, as a program asks for them.
std::string diagnostics()
{
    std::string text(ch365hw_diagnostics(nullptr, 0) + 1, '\0');
    text.resize(ch365hw_diagnostics(text.data(), text.size()));
    return text;
}

std::string goneLine(uint32_t index)
{
    return "ch365sim: card " + std::to_string(index) + ": the card is no longer there (removed or powered off)\n";
}

// vanish_after = K: the card goes once its K-th register access is done, as
// the gone fault makes it go, and the diagnostics name it while it is gone.
class VanishTest : public SimTest {};

TEST_F(VanishTest, ACardConfiguredToVanishGoesAfterItsAccesses)
{
    load("[card.0]\nvanish_after = 3\n[card.1]\nvanish_after = 0\n[card.2]\n");
    EXPECT_EQ(-1, CH365mOpenDevice(1, 0, 0));
    EXPECT_EQ(goneLine(1), diagnostics());

    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0); // opens are no accesses
    bool ok = false;
    EXPECT_EQ(0x5120E6B1u, rd(0, 0x40, 4, &ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(wr(0, 0x100, 1, 0)); // outside the window: a failed access counts as well
    EXPECT_EQ(goneLine(1), diagnostics());
    EXPECT_TRUE(wr(0, 0x04, 4, 0x12)); // the third
    EXPECT_EQ(0xFFFFFFFFu, rd(0, 0x04, 4, &ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(wr(0, 0x04, 4, 0x34));
    EXPECT_EQ(-1, CH365mOpenDevice(0, 0, 0));
    EXPECT_EQ(goneLine(0) + goneLine(1), diagnostics());

    // The fault switch brings it back for good; it names a gone card too.
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 0));
    ASSERT_EQ(0, ch365sim_set_fault(2, CH365SIM_FAULT_GONE, 1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0x12u, rd(0, 0x04, 4));
    EXPECT_EQ(goneLine(1) + goneLine(2), diagnostics());
}

TEST_F(FaultTest, UnknownFaultsAndCardsAreRefused)
{
    EXPECT_EQ(-1, ch365sim_set_fault(0, 99, 1));
    EXPECT_EQ(-1, ch365sim_set_fault(7, CH365SIM_FAULT_GONE, 1));
    EXPECT_EQ(-1, ch365sim_refuse_write(7, 0x04, 1));
}

} // namespace
} // namespace simtest
