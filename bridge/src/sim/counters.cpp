#include "counters.h"

#include <algorithm>
#include <cstdint>

namespace ch365sim {
namespace {

// Pulses of a free-running source of hz pulses per second in (0, t]: the
// pulse edges sit at whole multiples of 1/hz seconds on the simulator clock.
uint64_t pulsesAt(Nanos t, uint32_t hz)
{
    const auto ut = static_cast<uint64_t>(t);
    const auto sec = static_cast<uint64_t>(kNsPerSec);
    return ut / sec * hz + ut % sec * hz / sec;
}

uint64_t pulsesBetween(Nanos from, Nanos to, uint32_t hz)
{
    return hz == 0 ? 0 : pulsesAt(to, hz) - pulsesAt(from, hz);
}

// Time of the first pulse after t: pulse k falls at ceil(k / hz) seconds.
Nanos nextPulseAt(Nanos t, uint32_t hz)
{
    const uint64_t k = pulsesAt(t, hz) + 1;
    const auto sec = static_cast<uint64_t>(kNsPerSec);
    return static_cast<Nanos>(k / hz * sec + (k % hz * sec + hz - 1) / hz);
}

} // namespace

uint64_t CounterBlock::sourceTicks(unsigned i, Nanos from, Nanos to, uint64_t internal) const
{
    return on(source_, i) ? pulsesBetween(from, to, c_[i].externalHz) : internal;
}

// Counts `ticks` ticks on counter i (when enabled) and returns its wraps.
uint64_t CounterBlock::count(unsigned i, uint64_t ticks)
{
    if (ticks == 0 || !on(enable_, i))
        return 0;
    Counter &c = c_[i];
    uint64_t wraps = 0;
    if (c.count > c.terminal) { // the terminal was lowered below the count
        c.count = 0;
        wraps = 1;
        --ticks;
    }
    const uint64_t period = uint64_t{c.terminal} + 1;
    const uint64_t total = c.count + ticks;
    wraps += total / period;
    c.count = static_cast<uint16_t>(total % period);
    c.wraps += wraps;
    if (on(outEnable_, i) && (wraps & 1u) != 0)
        c.output = !c.output;
    return wraps;
}

// The earliest source pulse after t of any enabled counter (a cascaded odd
// counter moves only on its even partner's pulses).
Nanos CounterBlock::firstPulseAfter(Nanos t) const
{
    Nanos first = INT64_MAX;
    for (unsigned i = 0; i < kCounters; ++i) {
        if (!on(enable_, i))
            continue;
        const uint32_t hz = on(source_, i) ? c_[i].externalHz : kInternalHz;
        if (hz != 0)
            first = std::min(first, nextPulseAt(t, hz));
    }
    return first;
}

// Between two source pulses nothing changes, so every register access can
// bring the block up to date cheaply.
void CounterBlock::advance(Nanos now)
{
    if (now <= last_)
        return;
    if (nextPulse_ != 0 && now < nextPulse_) {
        last_ = now;
        return;
    }
    if (enable_ != 0) {
        const uint64_t internal = pulsesBetween(last_, now, kInternalHz);
        for (unsigned k = 0; k < kCounters / 2; ++k) {
            const unsigned even = 2 * k, odd = even + 1;
            const uint64_t evenWraps = count(even, sourceTicks(even, last_, now, internal));
            count(odd, on(cascade_, k) ? evenWraps : sourceTicks(odd, last_, now, internal));
        }
    }
    last_ = now;
    nextPulse_ = firstPulseAfter(now);
}

uint16_t CounterBlock::readCount(unsigned i, Nanos now)
{
    advance(now);
    return locked_ ? latch_[i] : c_[i].count;
}

void CounterBlock::writeTerminal(unsigned i, uint16_t v, Nanos now)
{
    advance(now);
    c_[i].terminal = v;
}

void CounterBlock::writeSource(uint16_t mask, Nanos now)
{
    advance(now);
    source_ = mask;
    nextPulse_ = 0;
}

void CounterBlock::writeEnable(uint16_t mask, Nanos now)
{
    advance(now);
    const uint16_t started = static_cast<uint16_t>(mask & ~enable_);
    for (unsigned i = 0; i < kCounters; ++i)
        if (on(started, i))
            c_[i].count = 0; // an enabled counter starts from 0
    enable_ = mask;
    nextPulse_ = 0;
}

void CounterBlock::writeOutputEnable(uint16_t mask, Nanos now)
{
    advance(now);
    const uint16_t changed = static_cast<uint16_t>(mask ^ outEnable_);
    for (unsigned i = 0; i < kCounters; ++i)
        if (on(changed, i))
            c_[i].output = false; // an output starts low and is low while disabled
    outEnable_ = mask;
}

void CounterBlock::writeCascade(uint8_t mask, Nanos now)
{
    advance(now);
    cascade_ = mask;
}

void CounterBlock::writeLock(uint8_t v, Nanos now)
{
    advance(now);
    lockReg_ = v;
    if (v == kLockLatch && !locked_) {
        for (unsigned i = 0; i < kCounters; ++i)
            latch_[i] = c_[i].count;
        locked_ = true;
    } else if (v == kLockRelease) {
        locked_ = false;
    }
}

void CounterBlock::setExternalHz(unsigned i, uint32_t hz, Nanos now)
{
    advance(now);
    c_[i].externalHz = hz;
    nextPulse_ = 0;
}

} // namespace ch365sim
