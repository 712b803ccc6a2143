// Several threads on several cards at once: no access is lost and the model
// stays consistent while the configuration and the clock change under it.
#include <atomic>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

class ConcurrencyTest : public SimTest {};

// Two threads share each card and hit the same registers, so an unguarded counter update would
// show up as a total that is too low.
TEST_F(ConcurrencyTest, ThreadsOnSeveralCardsLoseNoAccess)
{
    load("[card.0]\n[card.1]\n[card.2]\n");
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_GT(CH365mOpenDevice(i, 0, 0), 0);
        // No thread writes 0x04 later, so the input word stays its complement and the two separate
        // reads in the loop can be compared without a lock.
        ASSERT_TRUE(wr(i, 0x04, 4, 0x01010101u * (i + 1)));
        ASSERT_TRUE(wr(i, 0x30, 2, 0xFFFF));
    }
    // Drops the two setup writes per card from the totals checked at the end.
    ch365sim_clear_access_counts(0);
    ch365sim_clear_access_counts(1);
    ch365sim_clear_access_counts(2);
    constexpr int kThreads = 6, kRounds = 2000; // two threads per card
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            const auto card = static_cast<uint32_t>(t % 3);
            for (int r = 0; r < kRounds; ++r) {
                if (rd(card, 0x00, 4) != ~rd(card, 0x04, 4))
                    mismatches++;
                wr(card, 0x80 + 2 * static_cast<uint32_t>(r % 16), 2, static_cast<uint32_t>(r));
                rd(card, 0x80, 2);
                rd(card, 0x17, 1);
                // One thread per card moves the shared clock while its partner keeps accessing the
                // registers.
                if (t < 3)
                    ch365sim_advance_us(7);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, mismatches.load());
    // Each round makes four reads and one write, so two threads give 16000 reads and 4000 writes
    // per card. Offset 0x9E is hit when r % 16 is 15, which is 125 times per thread and 250 in
    // total.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(uint64_t{2} * kRounds * 4, ch365sim_access_count(i, CH365SIM_READS, CH365SIM_ALL));
        EXPECT_EQ(uint64_t{2} * kRounds, ch365sim_access_count(i, CH365SIM_WRITES, CH365SIM_ALL));
        EXPECT_EQ(uint64_t{2} * kRounds / 16, ch365sim_access_count(i, CH365SIM_WRITES, 0x9E));
    }
}

// What each access returns depends on how it falls between reloads and faults, so the threads
// ignore the results. The test asks only that every reload succeeds and card 1 is still there at
// the end.
TEST_F(ConcurrencyTest, ReloadingWhileOtherThreadsAccessIsSafe)
{
    const std::string ini = "[sim]\nstate_dir = state\n[card.0]\n[card.1]\n";
    testing::internal::CaptureStderr();
    load(ini);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 3; ++t) {
        threads.emplace_back([t, &stop] {
            while (!stop.load()) {
                // Threads 0 and 2 compete for card 0, and thread 1 has card 1.
                const uint32_t card = t % 2;
                CH365mOpenDevice(card, 0, 0);
                wr(card, 0x14, 2, t);
                wr(card, 0x17, 1, 0x00);
                rd(card, 0x17, 1);
                rd(card, 0x9E, 2);
                CH365mCloseDevice(card);
            }
        });
    }
    for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(0, ch365sim_load_config_string(ini.c_str(), dir().c_str()));
        ch365sim_advance_us(5000);
        ch365sim_set_fault(k % 2, CH365SIM_FAULT_GONE, k % 3 == 0);
    }
    stop = true;
    for (auto &th : threads)
        th.join();
    testing::internal::GetCapturedStderr();
    // The loop's last call for card 0 is k = 48, which divides by 3 and leaves the fault set, so
    // it has to be cleared here.
    ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 0);
    ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 0);
    EXPECT_EQ(1, ch365sim_has_card(1));
}

} // namespace
} // namespace simtest
