#include "eeprom.h"

#include "regs.h"

namespace ch365sim {

void Eeprom::settle(Nanos now)
{
    while (r_->op != Op::Idle && !r_->stuck && now >= r_->due) {
        if (r_->op == Op::Writing) {
            uint8_t &byte = mem_[r_->running.addr];
            const uint8_t before = byte;
            byte = r_->running.data;
            if (onStored_ && !onStored_(mem_))
                byte = before;
        } else {
            r_->readLatch = mem_[r_->running.addr];
            r_->ready = true;
        }
        r_->op = Op::Idle;
        if (r_->waiting) {
            r_->waiting = false;
            start(r_->next, r_->due); // the waiting command starts as the cycle ends
        }
    }
}

uint8_t Eeprom::status() const
{
    return static_cast<uint8_t>((r_->op == Op::Writing ? kRomStBusy : 0) | (r_->ready ? kRomStReady : 0));
}

void Eeprom::start(const Command &c, Nanos at)
{
    r_->running = c;
    if (c.cmd == kRomCmdWrite) {
        r_->op = Op::Writing;
        r_->stuck = alwaysBusy_;
        r_->due = at + timing_.write;
    } else {
        r_->op = Op::Reading;
        r_->stuck = neverReady_;
        r_->due = at + timing_.read;
    }
}

bool Eeprom::sane(const Regs &regs) const
{
    const auto known = [&](const Command &c) {
        return (c.cmd == kRomCmdWrite || c.cmd == kRomCmdRead) && c.addr < capacity();
    };
    // The operation can come from a state file, so its raw value may be none of the three.
    const bool opKnown = regs.op == Op::Idle || regs.op == Op::Writing || regs.op == Op::Reading;
    return opKnown && (regs.op == Op::Idle || known(regs.running)) && (!regs.waiting || known(regs.next));
}

// Any other command byte is ignored.
void Eeprom::command(uint8_t cmd, Nanos now)
{
    settle(now);
    if (cmd != kRomCmdWrite && cmd != kRomCmdRead)
        return;
    r_->ready = false;
    // The address wraps: 300 in a 256-byte EEPROM means 44.
    const Command c{cmd, r_->addr % capacity(), r_->writeLatch};
    if (r_->op == Op::Writing) {
        r_->next = c;
        r_->waiting = true;
    } else {
        start(c, now); // a running read is abandoned
    }
}

// Clearing a fault abandons the command it held up and any waiting one:
// the status clears and nothing is stored.
void Eeprom::abandon()
{
    r_->op = Op::Idle;
    r_->stuck = false;
    r_->waiting = false;
}

void Eeprom::setNeverReady(bool on)
{
    neverReady_ = on;
    if (r_->op != Op::Reading)
        return;
    if (on) {
        r_->stuck = true;
    } else if (r_->stuck) {
        abandon();
    }
}

void Eeprom::setAlwaysBusy(bool on)
{
    alwaysBusy_ = on;
    if (r_->op != Op::Writing)
        return;
    if (on) {
        r_->stuck = true;
    } else if (r_->stuck) {
        abandon();
    }
}

} // namespace ch365sim
