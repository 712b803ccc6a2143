// One simulated QDX5120: its register file, wiring, counters, EEPROM,
// faults and access counts.  Bridge accesses arrive as (address, width);
// reads and writes inside the 256-byte window are dispatched per offset,
// width first.  The simulator's lock is held around every call.
#ifndef CH365SIM_CARD_H
#define CH365SIM_CARD_H

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "clock.h"
#include "config.h"
#include "counters.h"
#include "eeprom.h"

namespace ch365sim {

class Card {
public:
    // imagePath: the EEPROM image file, or empty without persistence.
    Card(const CardConfig &cfg, const std::string &imagePath, Nanos now);
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    uint32_t index() const { return index_; }
    uint32_t ioBase() const { return ioBase_; }

    // The bridge.  width in bytes (1, 2, 4).  A failing read leaves value
    // as it was.
    bool open();
    bool close();
    bool busRead(uint32_t address, uint32_t width, const Clock &clock, uint32_t &value);
    bool busWrite(uint32_t address, uint32_t width, uint32_t value, const Clock &clock);
    bool accessible() const { return !gone_ && opens_ > 0; }
    bool gone() const { return gone_; }

    // Brings the time-driven state (EEPROM operations, counters) up to now.
    void settle(Nanos now);

    // The register file itself, offset relative to the base.  peek also
    // shows the contents of write-only registers.  Both settle first.
    uint32_t readRegister(uint32_t off, uint32_t width, const Clock &clock, bool peek = false);
    void writeRegister(uint32_t off, uint32_t width, uint32_t value, const Clock &clock);

    uint32_t inputs() const;
    void setInputs(Wiring w, uint32_t stuckLow, uint32_t stuckHigh);
    void setGone(bool on) { gone_ = on; }
    void setRefuseWrite(uint32_t off, bool on) { refuse_.set(off, on); }

    Eeprom &eeprom() { return eeprom_; }
    CounterBlock &counters() { return counters_; }
    // Saves the EEPROM image now (after a direct poke).
    void storeImage();

    int opens() const { return opens_; }
    uint64_t accessCount(int kind, int32_t offset) const;
    void clearAccessCounts();

private:
    void imageStored(const std::vector<uint8_t> &bytes);
    void loadEeprom(const CardConfig &cfg);
    void countTowardsVanishing();
    void tellGone();

    const uint32_t index_;
    const uint32_t ioBase_;
    const uint32_t deviceId_, subDeviceId_;
    Wiring wiring_;
    uint32_t stuckLow_, stuckHigh_;
    std::bitset<kWindowSize> refuse_;
    bool gone_ = false;
    uint64_t vanishIn_ = 0; // accesses left before the card vanishes; 0: it won't (vanish_after)
    bool vanishes_ = false; // vanish_after is set
    bool goneTold_ = false; // the "no longer there" line is out
    int opens_ = 0;

    uint32_t outputs_ = 0;
    uint8_t opened_ = 0; // last value written to 0xFA
    CounterBlock counters_;
    Eeprom eeprom_;
    std::string imagePath_;

    // [0] reads, [1] writes; per window offset, and in total.
    std::array<std::array<uint64_t, kWindowSize>, 2> perOffset_{};
    std::array<uint64_t, 2> total_{};
};

} // namespace ch365sim

#endif
