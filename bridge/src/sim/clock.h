// The one clock of a simulator: real time since the machine booted (the same
// in every process, so a card's state can pass from one to the next), or a
// virtual time that only moves when a test advances it.  Switching keeps the
// time monotonic.
#ifndef CH365SIM_CLOCK_H
#define CH365SIM_CLOCK_H

#include <cstdint>

#include "os.h"

namespace ch365sim {

using Nanos = int64_t;
constexpr Nanos kNsPerUs = 1000;
constexpr Nanos kNsPerSec = 1000000000;

class Clock {
public:
    Nanos now() const { return virtual_ ? virtualNow_ : monotonic() + offset_; }
    bool isVirtual() const { return virtual_; }

    void useVirtual(bool on)
    {
        if (on == virtual_)
            return;
        if (on) {
            const Nanos t = now();
            virtualNow_ = (t + kNsPerSec - 1) / kNsPerSec * kNsPerSec;
        } else {
            offset_ = virtualNow_ - monotonic();
        }
        virtual_ = on;
    }

    void advance(Nanos d) { virtualNow_ += d; }
    void setStep(Nanos step) { step_ = step; }
    // Called once per bridge register access.
    void onAccess()
    {
        if (virtual_)
            virtualNow_ += step_;
    }

private:
    static Nanos monotonic() { return os::sinceBoot(); }

    bool virtual_ = false;
    Nanos virtualNow_ = 0;
    Nanos offset_ = 0;
    Nanos step_ = 0;
};

} // namespace ch365sim

#endif
