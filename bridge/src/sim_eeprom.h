// The card's EEPROM behind the address (0x14), data (0x16) and
// command/status (0x17) registers.  A write command keeps status bit 1 set
// for the write-cycle time and stores the byte when the cycle ends; a read
// command sets bit 0 after the read delay, with the byte in the data
// register.  Time is evaluated lazily: whoever looks at the EEPROM first
// calls settle(now).
#ifndef CH365SIM_EEPROM_H
#define CH365SIM_EEPROM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "sim_clock.h"

namespace ch365sim {

class Eeprom {
public:
    struct Timing {
        Nanos write = 5000 * kNsPerUs;
        Nanos read = 10 * kNsPerUs;
    };
    // Called after each byte that a completed write cycle stored.
    using OnStored = std::function<void(const std::vector<uint8_t> &)>;

    Eeprom(uint32_t capacity, Timing timing) : mem_(capacity, 0xFF), timing_(timing) {}

    void settle(Nanos now);
    uint8_t status(Nanos now);
    void command(uint8_t cmd, Nanos now);
    void writeAddress(uint16_t a) { addr_ = a; }
    void writeData(uint8_t d) { data_ = d; }
    uint16_t address() const { return addr_; }
    uint8_t data() const { return data_; }

    void setNeverReady(bool on);
    void setAlwaysBusy(bool on);
    bool neverReady() const { return neverReady_; }
    bool alwaysBusy() const { return alwaysBusy_; }

    uint32_t capacity() const { return static_cast<uint32_t>(mem_.size()); }
    std::vector<uint8_t> &bytes() { return mem_; }
    void setOnStored(OnStored f) { onStored_ = std::move(f); }

private:
    enum class Op { Idle, Writing, Reading };

    std::vector<uint8_t> mem_;
    Timing timing_;
    uint16_t addr_ = 0;
    uint8_t data_ = 0;
    bool ready_ = false;       // status bit 0
    Op op_ = Op::Idle;         // command in progress
    bool stuck_ = false;       // held up by a fault: never completes
    Nanos due_ = 0;
    uint32_t opAddr_ = 0;
    uint8_t opData_ = 0;
    bool neverReady_ = false, alwaysBusy_ = false;
    OnStored onStored_;
};

}  // namespace ch365sim

#endif
