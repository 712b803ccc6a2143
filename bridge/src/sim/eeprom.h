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
    // Called after each byte that a completed write cycle stored; false when
    // the byte could not be kept (its image not saved): the EEPROM then holds
    // what it held before the write.
    using OnStored = std::function<bool(const std::vector<uint8_t> &)>;

    Eeprom(uint32_t capacity, Timing timing) : mem_(capacity, 0xFF), timing_(timing) {}

    void settle(Nanos now);
    uint8_t status() const;
    void command(uint8_t cmd, Nanos now);
    void writeAddress(uint16_t a) { r_->addr = a; }
    void writeData(uint8_t d) { r_->writeLatch = d; }
    uint16_t address() const { return r_->addr; }
    uint8_t readData() const { return r_->readLatch; }

    void setNeverReady(bool on);
    void setAlwaysBusy(bool on);
    bool neverReady() const { return neverReady_; }
    bool alwaysBusy() const { return alwaysBusy_; }

    uint32_t capacity() const { return static_cast<uint32_t>(mem_.size()); }
    std::vector<uint8_t> &bytes() { return mem_; }
    void setOnStored(OnStored f) { onStored_ = std::move(f); }

    // What the controller holds while powered: the registers, the command
    // running and the one waiting.  Plain data of a fixed layout, so that it
    // can live in a card's state file; bind() says where it is.
    enum class Op : uint8_t { Idle, Writing, Reading };
    struct Command {
        uint8_t cmd;
        uint32_t addr; // already taken modulo the capacity
        uint8_t data;
    };
    struct Regs {
        uint16_t addr = 0;
        uint8_t writeLatch = 0; // 0x16 as written by the host
        uint8_t readLatch = 0;  // 0x16 as read: the byte of the last completed read
        bool ready = false;     // status bit 0
        Op op = Op::Idle;       // operation in progress
        bool stuck = false;     // held up by a fault: never completes
        bool waiting = false;   // a command given during a write cycle
        Nanos due = 0;
        Command running{};
        Command next{};
    };
    void bind(Regs *regs) { r_ = regs; }
    // Whether regs may drive this EEPROM (commands inside it, a known state).
    bool sane(const Regs &regs) const;
    // Whether settle(now) would complete something.
    bool due(Nanos now) const { return r_->op != Op::Idle && !r_->stuck && now >= r_->due; }

private:
    void start(const Command &c, Nanos at);
    void abandon();

    std::vector<uint8_t> mem_;
    Timing timing_;
    Regs own_;
    Regs *r_ = &own_;
    bool neverReady_ = false, alwaysBusy_ = false;
    OnStored onStored_;
};

} // namespace ch365sim

#endif
