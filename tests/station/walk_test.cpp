// The walking-one check of the core on simulated cards: every class of fault,
// the outputs written back, and a failed call.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "station/walk.h"

using namespace stationtest;
using station::InputFault;

namespace {

class WalkTest : public CardTest {};

// A fault as the table writes it.
struct Fault {
    int input;
    InputFault::Kind kind;
    // Other outputs that pull the input to 0, in rising order. The short on input 10 gives {11};
    // the inverted input 0, low whenever output 0 is off, gives 1 to 31.
    std::vector<int> follows;
    // True when the input also reads 0 under its own output. In the short either output 10 or 11
    // is enough, so it is true; a crossed or inverted input stays high there.
    bool followsOwn;
    bool lowWithAllOff;
};

// Wiring that the simulator has no switch for, made at every settle from the
// outputs just written: input `input` reads 0 exactly when `lowWhen` holds.
struct Rewire {
    int input;
    std::function<bool(uint32_t outputs)> lowWhen;
};

} // namespace

TEST_F(WalkTest, FindsAndClassesEveryFault)
{
    // Builds the predicate "output k is lit". Some rows below capture `lit` by reference, so it
    // has to outlive `cases`.
    const auto lit = [](int k) { return [k](uint32_t out) { return ((out >> k) & 1u) != 0; }; };
    const struct {
        const char *what;
        int wiring;
        uint32_t low, high;
        std::vector<Rewire> rewired;
        std::vector<Fault> faults;
    } cases[] = {
        {"looped", CH365SIM_WIRING_LOOPBACK, 0, 0, {}, {}},
        {"stuck bits",
         CH365SIM_WIRING_LOOPBACK,
         1u << 3,
         1u << 5 | 1u << 31,
         {},
         {{3, InputFault::StuckLow, {}, false, false},
          {5, InputFault::StuckHigh, {}, false, false},
          {31, InputFault::StuckHigh, {}, false, false}}},
        {"crossed: input 3 on output 7",
         CH365SIM_WIRING_LOOPBACK,
         0,
         0,
         {{3, lit(7)}},
         {{3, InputFault::Crossed, {7}, false, false}}},
        {"shorted: input 10 on outputs 10 and 11",
         CH365SIM_WIRING_LOOPBACK,
         0,
         0,
         {{10, [&](uint32_t out) { return lit(10)(out) || lit(11)(out); }}},
         {{10, InputFault::Crossed, {11}, true, false}}},
        {"inverted: input 0 low unless output 0 is lit",
         CH365SIM_WIRING_LOOPBACK,
         0,
         0,
         {{0, [&](uint32_t out) { return !lit(0)(out); }}},
         {{0,
           InputFault::Crossed,
           {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
           false,
           true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load();
        // A mixed pattern set before the walk, so that the last check can tell written-back
        // outputs from ones left all on or all off.
        ASSERT_EQ(QDX5120_DOAll(m_card, 0x12345678u), 0);
        ASSERT_EQ(ch365sim_set_inputs(0, c.wiring, c.low, c.high), 0);
        int settles = 0;
        const station::Walk walk = station::RunWalk(m_card, [&] {
            ++settles;
            // Every settle starts again from the case's own masks, so a bit forced for one step
            // does not linger in the next. With input 3 on output 7, bit 3 goes into `low` while
            // output 7 is lit and into `high` at the other steps.
            uint32_t low = c.low, high = c.high;
            for (const Rewire &r : c.rewired)
                (r.lowWhen(outputs()) ? low : high) |= 1u << r.input;
            ch365sim_set_inputs(0, c.wiring, low, high);
        });
        // One settle for each of the 32 outputs and one with all of them off.
        EXPECT_EQ(settles, 33);
        EXPECT_EQ(walk.failedCall.call, "");
        EXPECT_EQ(walk.Passed(), c.faults.empty());
        // The loop below indexes both lists together, so a difference in size has to end the test
        // here.
        ASSERT_EQ(walk.faults.size(), c.faults.size());
        for (size_t i = 0; i < c.faults.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(walk.faults[i].input, c.faults[i].input);
            EXPECT_EQ(walk.faults[i].kind, c.faults[i].kind);
            EXPECT_EQ(walk.faults[i].follows, c.faults[i].follows);
            EXPECT_EQ(walk.faults[i].followsOwn, c.faults[i].followsOwn);
            EXPECT_EQ(walk.faults[i].lowWithAllOff, c.faults[i].lowWithAllOff);
        }
        EXPECT_EQ(outputs(), 0x12345678u) << "the outputs written back";
        QDX5120_CloseDevice(m_card);
        m_card = nullptr;
        ch365sim_reset();
    }
}

// Open inputs read 0 at every step: all 32 stuck low.
TEST_F(WalkTest, OpenInputsAreAllStuckLow)
{
    load("wiring = open\n");
    // Open wiring does not depend on the outputs, so no settle callback is needed to rewire
    // anything.
    const station::Walk walk = station::RunWalk(m_card, nullptr);
    ASSERT_EQ(walk.faults.size(), 32u);
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(walk.faults[size_t(j)].input, j);
        EXPECT_EQ(walk.faults[size_t(j)].kind, InputFault::StuckLow);
    }
}

// A failed call ends the walk there, without a verdict on the inputs.
TEST_F(WalkTest, FailedCallEndsTheWalk)
{
    load();
    ASSERT_EQ(ch365sim_refuse_write(0, QDX5120_REG_DO, 1), 0);
    station::Walk walk = station::RunWalk(m_card, nullptr);
    EXPECT_EQ(walk.failedCall.call, "QDX5120_DOAll");
    EXPECT_EQ(walk.failedCall.ret, QDX5120_ERR_WRITE);
    EXPECT_TRUE(walk.faults.empty());
    // An empty fault list is not enough to pass: the failed call counts against the walk.
    EXPECT_FALSE(walk.Passed());
    // The refused write came before any input was sampled.
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, QDX5120_REG_DI), 0u);

    // With no card the walk already fails at reading the outputs it would have to restore, a step
    // ahead of the first write.
    walk = station::RunWalk(nullptr, nullptr);
    EXPECT_EQ(walk.failedCall.call, "QDX5120_GetLastDO");
    EXPECT_EQ(walk.failedCall.ret, QDX5120_ERR_PARAM);
}
