// Several boards' loopback runs driven side by side: every round writes all
// outputs, settles once and reads all inputs, and each board still gets the
// rounds, verdict and line it would get alone.
#include <string>
#include <vector>

#include "fixture.h"
#include "station/loopback.h"

using namespace stationtest;
using station::LoopbackRun;

namespace {

class LoopbackBatch : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        // card 0 passes; 1 reads nothing; 2 has input 5 stuck high (fails
        // when output 5 is set, the second round); 3 is pulled after a few
        // rounds.
        load("[card.1]\nwiring = open\n"
             "[card.2]\nstuck_high = 0x20\n"
             "[card.3]\nvanish_after = 9\n");
        for (uint32_t i = 1; i < 4; ++i) {
            m_cards.push_back(QDX5120_OpenDevice(i));
            ASSERT_NE(m_cards.back(), nullptr);
        }
    }
    void TearDown() override
    {
        for (CardHandle card : m_cards)
            QDX5120_CloseDevice(card);
        CardTest::TearDown();
    }
    static uint32_t outputsOf(uint32_t index)
    {
        uint32_t word = 0;
        ch365sim_reg_peek(index, QDX5120_REG_DO, 4, &word);
        return word;
    }
    static uint32_t inputReads(uint32_t index)
    {
        return uint32_t(ch365sim_access_count(index, CH365SIM_READS, QDX5120_REG_DI));
    }

    std::vector<CardHandle> m_cards;
};

} // namespace

TEST_F(LoopbackBatch, EachBoardEndsAloneWithItsOwnVerdict)
{
    const int32_t rounds = 6;
    station::TransferWatch watch;
    std::vector<LoopbackRun> runs;
    runs.reserve(4);
    runs.emplace_back(m_card, rounds, nullptr, station::Settle());
    for (CardHandle card : m_cards)
        runs.emplace_back(card, rounds, nullptr, station::Settle());
    std::vector<LoopbackRun *> all;
    for (LoopbackRun &run : runs) {
        run.EndOnCallFailure(watch);
        all.push_back(&run);
    }

    // While the outputs settle every board still running has its pattern
    // on its outputs and no input of the round read yet.
    int settles = 0;
    std::vector<uint32_t> readsBefore(4);
    const auto settle = [&] {
        ++settles;
        const uint32_t word = settles % 2 == 1 ? station::kWord55 : station::kWordAA;
        for (uint32_t i = 0; i < 4; ++i)
            if (!runs[i].Finished()) {
                EXPECT_EQ(word, outputsOf(i)) << "card " << i << ", round " << settles;
                EXPECT_EQ(readsBefore[i], inputReads(i)) << "card " << i << ", round " << settles;
            }
    };
    std::vector<int> endedIn(4, 0);
    int round = 0;
    for (uint32_t i = 0; i < 4; ++i)
        readsBefore[i] = inputReads(i);
    station::RunLoopbackTests(all, settle, [&](const std::vector<size_t> &ended) {
        ++round;
        for (size_t i : ended) {
            EXPECT_EQ(0, endedIn[i]) << "run " << i << " ended twice";
            endedIn[i] = round;
        }
        for (uint32_t i = 0; i < 4; ++i)
            readsBefore[i] = inputReads(i);
    });

    EXPECT_EQ(rounds, settles) << "one settling wait per round, whatever the number of boards";
    EXPECT_TRUE(runs[0].Passed());
    EXPECT_EQ(rounds, endedIn[0]);

    ASSERT_NE(nullptr, runs[1].Failure());
    EXPECT_EQ(1, endedIn[1]);
    EXPECT_EQ("IO自动测试剩余次数:6,输出55555555，输入00000000", runs[1].Failure()->FailureText());

    ASSERT_NE(nullptr, runs[2].Failure());
    EXPECT_EQ(2, endedIn[2]);
    EXPECT_EQ("IO自动测试剩余次数:5,输出AAAAAAAA，输入55555575", runs[2].Failure()->FailureText());

    // The pulled card's line is its own fault, and no other board's.
    ASSERT_NE(nullptr, runs[3].FailedCall());
    EXPECT_EQ("QDX5120_DIAll", runs[3].FailedCall()->call);
    EXPECT_NE(std::string::npos, runs[3].FailedCall()->bridge.find("card 3")) << runs[3].FailedCall()->bridge;
    EXPECT_GT(endedIn[3], 1);
    EXPECT_LT(endedIn[3], rounds);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, runs[i].FailedCall()) << "run " << i;

    // Each got what it gets alone.
    QDX5120_CloseDevice(m_card);
    m_card = nullptr;
    ch365sim_reset();
    load("[card.1]\nwiring = open\n[card.2]\nstuck_high = 0x20\n");
    for (uint32_t i = 1; i < 3; ++i) {
        QDX5120_CloseDevice(m_cards[i - 1]);
        m_cards[i - 1] = QDX5120_OpenDevice(i);
        LoopbackRun alone(m_cards[i - 1], rounds, nullptr, station::Settle());
        station::RunLoopbackTest(alone);
        ASSERT_NE(nullptr, alone.Failure());
        EXPECT_EQ(alone.Failure()->FailureText(), runs[i].Failure()->FailureText());
    }
}

// Runs that end at once, or have no rounds, are no rounds of the batch.
TEST_F(LoopbackBatch, NothingToRun)
{
    int settles = 0;
    LoopbackRun none(m_card, 0, nullptr, station::Settle());
    std::vector<LoopbackRun *> runs{&none};
    station::RunLoopbackTests(runs, [&] { ++settles; });
    station::RunLoopbackTests({}, [&] { ++settles; });
    EXPECT_EQ(0, settles);
    EXPECT_FALSE(none.Passed());
}
