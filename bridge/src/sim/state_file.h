// What a simulated card holds while it is powered, and the file that keeps it
// between the processes that drive the card, one at a time.
//
// The file (card<N>.state in the state folder) is mapped into the process
// that holds the card, so a register access stays a memory access.  Its
// layout is fixed by this build (magic, layout version and size say which);
// it names the boot it belongs to (a reboot is a power cycle) and the card's
// configuration (another model or wiring is another card).
//
// Crash safety: an update that changes more than one field copies the state
// to `before` and raises `updating` first, and lowers it when done.  A
// process killed in between leaves `updating` raised, and the next holder
// takes `before`, the state as the last complete access left it.  Single
// aligned stores need no such care: a killed process completes a store or
// does not make it.
#ifndef CH365SIM_STATE_FILE_H
#define CH365SIM_STATE_FILE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "config.h"
#include "counters.h"
#include "eeprom.h"

namespace ch365sim {

struct CardState {
    uint32_t outputs = 0;
    uint8_t opened = 0; // last value written to 0xFA
    CounterBlock counters;
    Eeprom::Regs eeprom;

    explicit CardState(Nanos now) : counters(now) {}
};
static_assert(std::is_trivially_copyable_v<CardState>, "a card's state is copied as bytes");

struct StateFile {
    char magic[8];
    uint32_t layout;        // kStateLayout
    uint32_t size;          // sizeof(StateFile)
    char bootId[40];        // /proc/sys/kernel/random/boot_id of the boot it belongs to
    uint64_t configuration; // configurationPrint() of the card it belongs to
    uint32_t updating;      // 1: `live` is being changed, `before` holds the state before
    uint32_t reserved;
    CardState live;
    CardState before;
};
static_assert(std::is_trivially_copyable_v<StateFile>, "the state file is mapped as it is");

// The card's state as the file found it.
enum class StateFound {
    Kept,         // the state a process left
    Restored,     // a process ended inside an update: the state before that update
    New,          // an empty file: a card never driven in this state folder
    PowerCycled,  // from an earlier boot: afresh, as after a power cycle
    Reconfigured, // of another model or wiring: afresh
    Damaged,      // not a state file of this layout: afresh
};

// A fingerprint of what makes a card the card it is: every setting of its
// configuration but the serial number and name (which only fill a blank
// EEPROM).
uint64_t configurationPrint(const CardConfig &cfg);

// This boot's ID ("" when it can't be read).
const std::string &bootId();

// Makes `file` (mapped, of the right size) hold a state: the one it holds when
// it is sound (its EEPROM commands inside `eeprom`), else `fresh`.  What it found, and in `why` the reason for
// Damaged.
StateFound adoptStateFile(StateFile &file, uint64_t configuration, const CardState &fresh, const Eeprom &eeprom,
                          std::string &why);

// A multi-field update of the state in `file` (none: nullptr, nothing done).
class StateUpdate {
public:
    explicit StateUpdate(StateFile *file) : file_(file)
    {
        if (file_ == nullptr)
            return;
        file_->before = file_->live;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        file_->updating = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~StateUpdate()
    {
        if (file_ == nullptr)
            return;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        file_->updating = 0;
    }
    StateUpdate(const StateUpdate &) = delete;
    StateUpdate &operator=(const StateUpdate &) = delete;

private:
    StateFile *file_;
};

} // namespace ch365sim

#endif
