// One simulated QDX5120: its register file, wiring, counters, EEPROM,
// faults and access counts, over one CardState.  Bridge accesses arrive as
// (address, width); reads and writes inside the 256-byte window are
// dispatched per offset, width first.  The simulator's lock is held around
// every call.  Who holds the card and where its state lives is its
// Holding's (holding.h).
#ifndef CH365SIM_CARD_H
#define CH365SIM_CARD_H

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "clock.h"
#include "config.h"
#include "counters.h"
#include "eeprom.h"
#include "holding.h"
#include "state_file.h"

namespace ch365sim {

class Card {
public:
    // Hands a diagnostic line (without its line end) to the simulator; once:
    // only if it was not told before (else each time, as the "in use" line
    // of each opening).
    using Report = Holding::Report;

    // imagePath: the EEPROM image file, or empty without persistence.
    // statePath: the state file, or empty to keep the state in the process.
    Card(const CardConfig &cfg, const std::string &imagePath, const std::string &statePath, Nanos now, Report report);
    ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    uint32_t index() const { return index_; }
    uint32_t ioBase() const { return ioBase_; }

    // The bridge.  width in bytes (1, 2, 4).  A failing read leaves value
    // as it was.  clock: the card's clock (the shared one for a card with a
    // state file).
    bool open(const Clock &clock);
    bool close(const Clock &clock);
    bool busRead(uint32_t address, uint32_t width, const Clock &clock, uint32_t &value);
    bool busWrite(uint32_t address, uint32_t width, uint32_t value, const Clock &clock);
    bool accessible() const { return !gone_ && opens_ > 0; }
    // Who holds the card this process has open (ch365::Backend::holder);
    // takes it when its holder has let go.
    std::string holder(const Clock &clock);
    bool gone() const { return gone_; }

    // Whether the card keeps its state in a state file.
    bool shared() const { return holding_.shared(); }
    // Runs f() on the card's state: for a card with a state file, held for
    // the call when this process does not hold it already, as one update.
    // false (f not run) when another process holds it or its file fails.
    template <class F>
    bool withState(const Clock &clock, F &&f)
    {
        const bool borrowed = shared() && !holding_.held();
        if (borrowed && take(clock.now()) != Holding::Take::Held) {
            if (opens_ == 0)
                holding_.dropFile();
            return false;
        }
        {
            StateUpdate update(holding_.file());
            f();
        }
        if (borrowed && opens_ == 0)
            release(clock.now());
        return true;
    }
    // When the simulator lets the card go (a new configuration, the end of the
    // process): an EEPROM write whose cycle has ended is stored, the state
    // file let go.
    void letGo(Nanos now);
    // From now on the state stays in the process (a test's virtual clock
    // took over): what the card holds now is kept, its file let go.
    void keepStateInProcess(Nanos now);

    // Brings the time-driven state (EEPROM operations, counters) up to now.
    void settle(Nanos now);

    // The register file itself, offset relative to the base.  peek also
    // shows the contents of write-only registers.  Both settle first.
    uint32_t readRegister(uint32_t off, uint32_t width, const Clock &clock, bool peek = false)
    {
        return readAt(off, width, clock.now(), peek);
    }
    void writeRegister(uint32_t off, uint32_t width, uint32_t value, const Clock &clock)
    {
        writeAt(off, width, value, clock.now());
    }

    uint32_t inputs() const;
    void setInputs(Wiring w, uint32_t stuckLow, uint32_t stuckHigh);
    void setGone(bool on) { gone_ = on; }
    void setRefuseWrite(uint32_t off, bool on) { refuse_.set(off, on); }

    Eeprom &eeprom() { return eeprom_; }
    CounterBlock &counters() { return st_->counters; }
    // Saves the EEPROM image now (after a direct poke).
    void storeImage();

    int opens() const { return opens_; }
    uint64_t accessCount(int kind, int32_t offset) const;
    void clearAccessCounts();

private:
    uint32_t readAt(uint32_t off, uint32_t width, Nanos now, bool peek = false);
    void writeAt(uint32_t off, uint32_t width, uint32_t value, Nanos now);
    // The state file when an access at now needs an update guard (held).
    StateFile *fileGuardFor(bool write, uint32_t off, uint32_t width, Nanos now) const;
    // Whether this process may reach the card's registers now (it holds the
    // card, or takes it); refuses with the "in use" line when not.
    bool reachable(uint32_t off, uint32_t width, bool write, Nanos now)
    {
        return holding_.held() || !holding_.shared() || reachableElsewhere(off, width, write, now);
    }
    bool reachableElsewhere(uint32_t off, uint32_t width, bool write, Nanos now);
    // What the card holds as it powers up at now.
    CardState powerOn(Nanos now) const;
    // Takes the card (Holding::take), and then its state where it lives.
    Holding::Take take(Nanos now);
    void release(Nanos now);
    // Points at the state where it lives now.
    void point();
    bool imageStored(const std::vector<uint8_t> &bytes);
    bool readImage(bool blankWhenDamaged);
    void loadEeprom(const CardConfig &cfg);
    void noteImage();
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

    std::array<uint32_t, kCounters> externalHz_;
    Holding holding_;
    CardState *st_; // holding_.state()
    Eeprom eeprom_;
    std::string imagePath_;
    os::FileId image_; // the image file last read or written here

    // [0] reads, [1] writes; per window offset, and in total.
    std::array<std::array<uint64_t, kWindowSize>, 2> perOffset_{};
    std::array<uint64_t, 2> total_{};
};

} // namespace ch365sim

#endif
