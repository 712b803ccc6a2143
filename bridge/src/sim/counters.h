// The counter block: sixteen 16-bit up-counters, computed lazily from the
// clock.  Plain data, so that it can live in a card's state file.  A counter with terminal value T counts 0, 1, ..., T, 0, ... : its
// period is T + 1 ticks, and the tick after T is a wrap.
#ifndef CH365SIM_COUNTERS_H
#define CH365SIM_COUNTERS_H

#include <array>
#include <cstdint>

#include "clock.h"
#include "regs.h"

namespace ch365sim {

constexpr unsigned kCounters = 16;
constexpr uint32_t kInternalHz = 1000;
constexpr uint32_t kMaxExternalHz = 10000000;

class CounterBlock {
public:
    struct Counter {
        uint16_t count = 0;
        uint16_t terminal = 0;
        bool output = false; // level; toggles on each wrap while the output is enabled
        uint64_t wraps = 0;
        uint32_t externalHz = 0;
    };

    explicit CounterBlock(Nanos now) : last_(now) {}

    // Brings all counts up to now.  Every other operation does this first.
    void advance(Nanos now);
    // Whether advance(now) would change more than the time it has seen: a
    // pulse has come since, or the next one is not known yet.
    bool due(Nanos now) const { return now > last_ && (nextPulse_ == 0 || now >= nextPulse_); }

    uint16_t readCount(unsigned i, Nanos now); // latched value while locked
    void writeTerminal(unsigned i, uint16_t v, Nanos now);
    void writeSource(uint16_t mask, Nanos now);
    void writeEnable(uint16_t mask, Nanos now);
    void writeOutputEnable(uint16_t mask, Nanos now);
    void writeCascade(uint8_t mask, Nanos now);
    void writeLock(uint8_t v, Nanos now);
    void writeFilter(uint8_t v) { filter_ = v; }
    void setExternalHz(unsigned i, uint32_t hz, Nanos now);

    uint16_t source() const { return source_; }
    uint16_t enable() const { return enable_; }
    uint16_t outputEnable() const { return outEnable_; }
    uint8_t cascade() const { return cascade_; }
    uint8_t lockRegister() const { return lockReg_; }
    uint8_t filter() const { return filter_; }
    bool locked() const { return locked_; }
    uint16_t latchedCount(unsigned i) const { return latch_[i]; }
    const Counter &counter(unsigned i) const { return c_[i]; }

private:
    bool on(uint32_t mask, unsigned i) const { return ((mask >> i) & 1u) != 0; }
    uint64_t sourceTicks(unsigned i, Nanos from, Nanos to, uint64_t internal) const;
    uint64_t count(unsigned i, uint64_t ticks);
    Nanos firstPulseAfter(Nanos t) const;

    std::array<Counter, kCounters> c_{};
    std::array<uint16_t, kCounters> latch_{};
    uint16_t source_ = 0, enable_ = 0, outEnable_ = 0;
    uint8_t cascade_ = 0, lockReg_ = 0, filter_ = 0;
    bool locked_ = false;
    Nanos last_;
    Nanos nextPulse_ = 0; // no enabled counter's source pulses before this; 0: not known
};

} // namespace ch365sim

#endif
