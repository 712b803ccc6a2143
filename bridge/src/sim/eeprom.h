// The card's EEPROM behind the address (0x14), data (0x16) and
// command/status (0x17) registers.  A write command keeps status bit 1 set
// for the write-cycle time and stores the byte when the cycle ends; a read
// command sets bit 0 after the read delay, with the byte in the read latch
// of 0x16.  0x16 is two latches: the byte the host writes for the next write
// command, and the byte the last read delivered.
//
// One command runs at a time.  A command given while a read runs abandons
// the read and starts at once; one given while a write cycle runs waits,
// with the address and byte of the moment it was given, and starts when the
// cycle ends (a later command replaces a waiting one).
//
// Time is evaluated lazily: every access first calls settle(now), which
// completes the operations whose time is up, in the order they end.
#ifndef CH365SIM_EEPROM_H
#define CH365SIM_EEPROM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "clock.h"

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
    uint8_t status() const;
    void command(uint8_t cmd, Nanos now);
    void writeAddress(uint16_t a) { addr_ = a; }
    void writeData(uint8_t d) { writeLatch_ = d; }
    uint16_t address() const { return addr_; }
    uint8_t readData() const { return readLatch_; }

    void setNeverReady(bool on);
    void setAlwaysBusy(bool on);
    bool neverReady() const { return neverReady_; }
    bool alwaysBusy() const { return alwaysBusy_; }

    uint32_t capacity() const { return static_cast<uint32_t>(mem_.size()); }
    std::vector<uint8_t> &bytes() { return mem_; }
    void setOnStored(OnStored f) { onStored_ = std::move(f); }

private:
    enum class Op { Idle, Writing, Reading };
    struct Command {
        uint8_t cmd;
        uint32_t addr; // already taken modulo the capacity
        uint8_t data;
    };

    void start(const Command &c, Nanos at);
    void abandon();

    std::vector<uint8_t> mem_;
    Timing timing_;
    uint16_t addr_ = 0;
    uint8_t writeLatch_ = 0; // 0x16 as written by the host
    uint8_t readLatch_ = 0;  // 0x16 as read: the byte of the last completed read
    bool ready_ = false;     // status bit 0
    Op op_ = Op::Idle;       // operation in progress
    bool stuck_ = false;     // held up by a fault: never completes
    Nanos due_ = 0;
    Command running_{};
    bool waiting_ = false; // a command given during a write cycle
    Command next_{};
    bool neverReady_ = false, alwaysBusy_ = false;
    OnStored onStored_;
};

} // namespace ch365sim

#endif
