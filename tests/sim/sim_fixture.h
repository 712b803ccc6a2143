// Shared set-up of the simulator tests: a fresh simulator on the virtual
// clock, a temporary folder for state files, and bridge access helpers.
#ifndef SIM_FIXTURE_H
#define SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ch365_bridge.h"
#include "ch365sim.h"
#include "files.h"
#include "qdx5120.h"

namespace simtest {

// The default I/O base of the card at index (0xE000, 0xDF00, ...).
inline uint32_t baseOf(uint32_t index) { return 0xE000u - 0x100u * index; }

using testsupport::readFile;
using testsupport::writeFile;

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads an INI text whose relative state_dir lies in dir(); fails the
    // test with the simulator's message when it is refused.
    void load(const std::string &ini);
    const std::string &dir() const { return dir_; }

    // Bridge access at the card's default base.  width in bytes.
    static uint32_t rd(uint32_t index, uint32_t off, uint32_t width, bool *ok = nullptr);
    static bool wr(uint32_t index, uint32_t off, uint32_t width, uint32_t value);
    static uint32_t peek(uint32_t index, uint32_t off, uint32_t width);
    static std::vector<uint8_t> eeprom(uint32_t index, uint32_t address, size_t count);
    static void advanceMs(uint64_t ms) { ASSERT_EQ(0, ch365sim_advance_us(ms * 1000)); }

private:
    std::string dir_;
};

// Cards opened through the card library, closed when done.
class OpenCards {
public:
    ~OpenCards() { closeAll(); }
    // QDX5120_OpenDevice's handle (null when the card does not open).
    CardHandle open(uint32_t index)
    {
        CardHandle h = QDX5120_OpenDevice(index);
        if (h != nullptr)
            open_.push_back(h);
        return h;
    }
    void closeAll()
    {
        for (CardHandle h : open_)
            QDX5120_CloseDevice(h);
        open_.clear();
    }

private:
    std::vector<CardHandle> open_;
};

} // namespace simtest

#endif
