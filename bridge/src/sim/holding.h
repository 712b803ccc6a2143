// Who holds a simulated card, and where what it holds while powered
// (CardState) lives: in the process, or, for a card with a state file, in
// that file while this process holds the card, mapped, under a lock on the
// file that keeps every other process to the card's identity
// (state_file.h).  A process holds the card from its first open to its last
// close, or for one update of its state (a test function's poke).
#ifndef CH365SIM_HOLDING_H
#define CH365SIM_HOLDING_H

#include <cstdint>
#include <functional>
#include <string>

#include "clock.h"
#include "eeprom.h"
#include "os.h"
#include "state_file.h"

namespace ch365sim {

// Notes that are no problem (a state file not written yet) are for
// CH365_DEBUG=1 only; problems are always told.
bool debugNotes();

class Holding {
public:
    // Hands a diagnostic line (without its line end) to the simulator; once:
    // only if it was not told before (else each time, as the "in use" line
    // of each opening).
    using Report = std::function<void(const std::string &line, bool once)>;
    enum class Take { Held, Busy, Failed };

    // index: the card's, for the lines.  statePath: the state file, or
    // empty to keep the state in the process.  print: configurationPrint()
    // of the card.  state: what the card holds as it powers up.
    Holding(uint32_t index, const std::string &statePath, uint64_t print, const CardState &state, Report report);
    ~Holding();
    Holding(const Holding &) = delete;
    Holding &operator=(const Holding &) = delete;

    // Whether the state lives in a state file, and whether this process
    // holds the card now.
    bool shared() const { return shared_; }
    bool held() const { return held_; }
    // The card's state where it lives now.  It moves at take() and
    // release(): whoever keeps a pointer into it points again then.
    CardState &state() { return file_ != nullptr ? file_->live : own_; }
    const CardState &state() const { return file_ != nullptr ? file_->live : own_; }
    // The mapped state file while this process holds the card, for the
    // guard of an update (StateUpdate); null otherwise.
    StateFile *file() const { return file_; }

    // Opens, locks and maps the state file and takes what it holds, or
    // fresh when it holds no sound state of this card (eeprom: the card's,
    // to tell a sound state); tells what it found.  A card another process
    // holds (Busy) keeps the file open for the holder's name and a later
    // try.
    Take take(const CardState &fresh, const Eeprom &eeprom);
    // Lets the card go: settle() runs on the state first as one update; the
    // state then stays in the file and, as last seen, in the process; the
    // lock is given up.
    void release(const std::function<void()> &settle);
    // Closes the state file (giving up a lock it holds) when this process
    // does not hold the card.
    void dropFile();
    // From now on the state stays in the process: what the card holds now
    // is kept, its file let go.
    void keepInProcess(const std::function<void()> &settle);

    // An access refused because another process holds the card: the "in
    // use" line naming the holder, once per opening that meets it, so a
    // program that opens the card again is told again.
    void refuseInUse();
    // Who holds the card at the last take() that found it Busy.
    std::string holder() const;

private:
    void tellFound(StateFound found, const std::string &why) const;

    const uint32_t index_;
    std::string statePath_;
    bool shared_; // statePath_ is set
    const uint64_t print_;
    CardState own_;             // the state while it lives in the process
    os::LockedFile lock_;       // the state file, while the card is open (or borrowed)
    StateFile *file_ = nullptr; // mapped while held
    bool held_ = false;         // this process holds the card
    bool inUseTold_ = false;    // this opening's "in use" line is out
    Report report_;
};

} // namespace ch365sim

#endif
