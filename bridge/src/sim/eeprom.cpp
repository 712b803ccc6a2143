#include "eeprom.h"

#include "regs.h"

namespace ch365sim {

void Eeprom::settle(Nanos now)
{
    while (op_ != Op::Idle && !stuck_ && now >= due_) {
        if (op_ == Op::Writing) {
            mem_[running_.addr] = running_.data;
            if (onStored_)
                onStored_(mem_);
        } else {
            readLatch_ = mem_[running_.addr];
            ready_ = true;
        }
        op_ = Op::Idle;
        if (waiting_) {
            waiting_ = false;
            start(next_, due_); // the waiting command starts as the cycle ends
        }
    }
}

uint8_t Eeprom::status() const
{
    return static_cast<uint8_t>((op_ == Op::Writing ? kRomStBusy : 0) | (ready_ ? kRomStReady : 0));
}

void Eeprom::start(const Command &c, Nanos at)
{
    running_ = c;
    if (c.cmd == kRomCmdWrite) {
        op_ = Op::Writing;
        stuck_ = alwaysBusy_;
        due_ = at + timing_.write;
    } else {
        op_ = Op::Reading;
        stuck_ = neverReady_;
        due_ = at + timing_.read;
    }
}

// Any other command byte is ignored.
void Eeprom::command(uint8_t cmd, Nanos now)
{
    settle(now);
    if (cmd != kRomCmdWrite && cmd != kRomCmdRead)
        return;
    ready_ = false;
    const Command c{cmd, addr_ % capacity(), writeLatch_};
    if (op_ == Op::Writing) {
        next_ = c;
        waiting_ = true;
    } else {
        start(c, now); // a running read is abandoned
    }
}

// Clearing a fault abandons the command it held up and any waiting one:
// the status clears and nothing is stored.
void Eeprom::abandon()
{
    op_ = Op::Idle;
    stuck_ = false;
    waiting_ = false;
}

void Eeprom::setNeverReady(bool on)
{
    neverReady_ = on;
    if (op_ != Op::Reading)
        return;
    if (on) {
        stuck_ = true;
    } else if (stuck_) {
        abandon();
    }
}

void Eeprom::setAlwaysBusy(bool on)
{
    alwaysBusy_ = on;
    if (op_ != Op::Writing)
        return;
    if (on) {
        stuck_ = true;
    } else if (stuck_) {
        abandon();
    }
}

} // namespace ch365sim
