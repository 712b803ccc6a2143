// The simulator's INI configuration: a [sim] section and one [card.N]
// section per card.  sim/README.md lists the keys.
#ifndef CH365SIM_CONFIG_H
#define CH365SIM_CONFIG_H

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "counters.h"
#include "regs.h"

namespace ch365sim {

enum class Wiring { Loopback, Open };
enum class EepromMode { Ok, NeverReady, AlwaysBusy };

struct CardConfig {
    uint32_t index = 0;
    uint32_t deviceId = kQdx5120DeviceId;
    uint32_t subDeviceId = 0x00000001;
    uint32_t ioBase = 0; // set from the index unless given
    Wiring wiring = Wiring::Loopback;
    uint32_t stuckLow = 0, stuckHigh = 0;
    std::string serial, name; // written to a blank EEPROM when no image is saved
    std::array<uint32_t, kCounters> externalHz{};
    std::bitset<kWindowSize> refuseWrite;
    EepromMode eeprom = EepromMode::Ok;
    uint32_t eepromSize = 2048;
    Nanos eepromWrite = 5000 * kNsPerUs;
    Nanos eepromRead = 10 * kNsPerUs;
    bool vanishes = false;    // vanish_after given: the card goes after
    uint64_t vanishAfter = 0; // this many register accesses (0: gone from the start)
};

struct SimConfig {
    std::string stateDir; // absolute or relative to the current folder; empty: no persistence
    int stateDirLine = 0;
    std::vector<CardConfig> cards;
};

// Outside text as a message shows it: at most max bytes (then "..."),
// control bytes as \xNN escapes.
constexpr size_t kShownValue = 40; // a value
constexpr size_t kShownPath = 200; // a path
std::string shownText(std::string_view text, size_t max = kShownValue);

// Default I/O base of a card: 0xE000 for index 0, 0x100 lower for each
// further index (0xAF00 for index 49).
uint32_t defaultIoBase(uint32_t index);

// Parses an INI text.  source names it in messages ("demo.ini"); baseDir is
// the folder a relative state_dir is taken from (empty: current folder).
// false with error = "source:line: problem" on the first problem.
bool parseConfig(const std::string &text, const std::string &source, const std::string &baseDir, SimConfig &out,
                 std::string &error);

} // namespace ch365sim

#endif
