// Digital I/O: the output word, and the input word from the card's wiring
// and stuck-at faults.
#include "sim_fixture.h"

namespace simtest {
namespace {

// Writes the output word at 0x04 and reads the input word at 0x00 to check how wiring and stuck
// bits shape it. The wiring gives the inputs first, inverted outputs for loopback and zeros for
// open, and the stuck masks then override single bits.
class DioTest : public SimTest {};

TEST_F(DioTest, InputsFollowWiringAndStuckBits)
{
    struct Case {
        const char *card; // keys of [card.0]
        uint32_t outputs;
        uint32_t inputs;
    };
    // With outputs 0, loopback gives 0xFFFFFFFF, and stuck_low 0x8 clears bit 3 to leave
    // 0xFFFFFFF7.
    const Case cases[] = {
        {"wiring = loopback", 0x55555555, 0xAAAAAAAA},
        {"wiring = loopback", 0x00000000, 0xFFFFFFFF},
        {"wiring = open", 0x55555555, 0x00000000},
        {"wiring = loopback\nstuck_low = 0x00000008", 0x00000000, 0xFFFFFFF7},
        {"wiring = loopback\nstuck_high = 0x80000000", 0xFFFFFFFF, 0x80000000},
        {"wiring = open\nstuck_high = 0x0000F000\nstuck_low = 0x1", 0x0, 0x0000F000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        load(std::string("[card.0]\n") + c.card + "\n");
        ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
        ASSERT_TRUE(wr(0, 0x04, 4, c.outputs));
        EXPECT_EQ(c.outputs, rd(0, 0x04, 4));
        EXPECT_EQ(c.inputs, rd(0, 0x00, 4));
    }
}

TEST_F(DioTest, WiringAndStuckBitsChangeAtRunTime)
{
    load("[card.0]\n");
    ASSERT_GT(CH365mOpenDevice(0, 0, 0), 0);
    ASSERT_TRUE(wr(0, 0x04, 4, 0xAAAAAAAA));
    EXPECT_EQ(0x55555555u, rd(0, 0x00, 4));
    // Of 0x55555555, bit 0 is forced low and bit 1 high, so the last digit turns from 5 into 6.
    ASSERT_EQ(0, ch365sim_set_inputs(0, CH365SIM_WIRING_LOOPBACK, 0x1, 0x2));
    EXPECT_EQ(0x55555556u, rd(0, 0x00, 4));
    ASSERT_EQ(0, ch365sim_set_inputs(0, CH365SIM_WIRING_OPEN, 0, 0));
    EXPECT_EQ(0u, rd(0, 0x00, 4));
    // Refused in turn: overlapping masks, an unknown wiring value and a card that is not
    // configured.
    EXPECT_EQ(-1, ch365sim_set_inputs(0, CH365SIM_WIRING_OPEN, 0x10, 0x10));
    EXPECT_EQ(-1, ch365sim_set_inputs(0, 7, 0, 0));
    EXPECT_EQ(-1, ch365sim_set_inputs(1, CH365SIM_WIRING_OPEN, 0, 0));
}

} // namespace
} // namespace simtest
