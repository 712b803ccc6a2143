/*
 * Runs one EEPROM command at a time against a time that the caller passes in. command() records
 * the address, the data and the due time, and settle() carries the command out when a later call
 * finds that time reached. status() and command() settle first; data() does not, so a finished
 * read shows there only after one of them has run.
 */
#include "sim_eeprom.h"

#include "sim_regs.h"

namespace ch365sim {

void Eeprom::settle(Nanos now) {
    if (op_ == Op::Idle || stuck_ || now < due_) return;
    if (op_ == Op::Writing) {
        mem_[opAddr_] = opData_;
        op_ = Op::Idle;
        if (onStored_) onStored_(mem_);
    } else {
        data_ = mem_[opAddr_];
        ready_ = true;
        op_ = Op::Idle;
    }
}

uint8_t Eeprom::status(Nanos now) {
    settle(now);
    return static_cast<uint8_t>((op_ == Op::Writing ? kRomStBusy : 0) | (ready_ ? kRomStReady : 0));
}

// A command written while a write cycle runs is ignored, as is an unknown one.
void Eeprom::command(uint8_t cmd, Nanos now) {
    settle(now);
    // Only a write blocks: a new command replaces a read still in progress.
    if (op_ == Op::Writing) return;
    if (cmd != kRomCmdWrite && cmd != kRomCmdRead) return;
    ready_ = false;
    // Wraps the address into the memory, so with 256 bytes address 0x0105 reaches byte 5; the
    // capacity must not be 0.
    opAddr_ = addr_ % capacity();
    if (cmd == kRomCmdWrite) {
        op_ = Op::Writing;
        // Copied so that a later writeData() can't change the byte being stored.
        opData_ = data_;
        stuck_ = alwaysBusy_;
        due_ = now + timing_.write;
    } else {
        op_ = Op::Reading;
        stuck_ = neverReady_;
        due_ = now + timing_.read;
    }
}

void Eeprom::setNeverReady(bool on) {
    neverReady_ = on;
    if (op_ != Op::Reading) return;
    if (on) {
        stuck_ = true;
    } else if (stuck_) {
        // Clearing the fault drops the held read without setting ready_, so the byte arrives only
        // after a new read command.
        op_ = Op::Idle;
        stuck_ = false;
    }
}

void Eeprom::setAlwaysBusy(bool on) {
    alwaysBusy_ = on;
    if (op_ != Op::Writing) return;
    if (on) {
        stuck_ = true;
    } else if (stuck_) {
        op_ = Op::Idle;
        stuck_ = false;
    }
}

}  // namespace ch365sim
