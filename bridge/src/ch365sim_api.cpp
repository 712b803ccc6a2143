// The ch365sim_ control functions: thin wrappers over the simulator.
#include "ch365sim.h"

#include <string>

#include "backend.h"
#include "sim/simulator.h"

using namespace ch365sim;

namespace {

// Turns the flat C control calls into work on the one Simulator object. Most calls check their
// arguments first, then pass a callback to withCard or withState, which finds the card and hands
// back the callback's result, or -1 when there is no card to run it on. Calls that depend on
// elapsed time settle the card to the clock's present time before they look at it or change it.
// Only the loaders and the reset go through setUp, because those also pick the backend for the
// bridge functions.
Simulator &sim() { return Simulator::instance(); }

// The simulator's set-up (the loaders, ch365sim_reset) chooses it for the
// bridge functions too (ch365sim.h); the other functions choose nothing.
Simulator &setUp()
{
    // With the real cards already chosen, or named by CH365_BACKEND, this changes nothing: the
    // simulator is still set up, but bridge calls keep going to the hardware.
    ch365::chooseSimulator();
    return Simulator::instance();
}

bool validWidth(uint32_t w) { return w == 1 || w == 2 || w == 4; }
// Subtracting avoids the overflow of off + w: offset 0xFFFFFFFE with width 4 would wrap to 2 and
// pass. The first test keeps the subtraction from going below zero.
bool inWindow(uint32_t off, uint32_t w) { return off < kWindowSize && kWindowSize - off >= w; }

thread_local std::string t_lastError; // keeps the text alive for the caller's thread

} // namespace

extern "C" {

// setUp() runs before the text is parsed, so even a load that fails has made the choice of
// backend.
int ch365sim_load_config_string(const char *ini, const char *base_dir) { return setUp().loadString(ini, base_dir); }

int ch365sim_load_config_file(const char *path) { return setUp().loadFile(path); }

void ch365sim_reset(void) { setUp().reset(); }

const char *ch365sim_last_error(void)
{
    // The pointer handed out refers to this thread's own string, which the same thread's next call
    // here overwrites.
    t_lastError = sim().lastError();
    return t_lastError.c_str();
}

int ch365sim_has_card(uint32_t index)
{
    return sim().withCard(index, [](Card &, const Clock &) { return 1; }) == 1 ? 1 : 0;
}

void ch365sim_use_virtual_clock(int on) { sim().useVirtualClock(on != 0); }

int ch365sim_advance_us(uint64_t us) { return sim().advance(static_cast<Nanos>(us) * kNsPerUs); }

// The cast comes before the multiplication because 5,000,000 us is already 5,000,000,000 ns, more
// than 32 bits hold.
void ch365sim_set_clock_step_us(uint32_t us) { sim().setClockStep(static_cast<Nanos>(us) * kNsPerUs); }

uint64_t ch365sim_now_us(void) { return static_cast<uint64_t>(sim().now() / kNsPerUs); }

int ch365sim_reg_peek(uint32_t index, uint32_t offset, uint32_t width, uint32_t *value)
{
    if (value == nullptr || !validWidth(width) || !inWindow(offset, width))
        return -1;
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        *value = c.readRegister(offset, width, clock, true);
        return 0;
    });
}

int ch365sim_reg_poke(uint32_t index, uint32_t offset, uint32_t width, uint32_t value)
{
    if (!validWidth(width) || !inWindow(offset, width))
        return -1;
    // Keeps the low bytes, as the bridge does: width 2 turns 0x12345678 into 0x5678. Width 4 is
    // left out because shifting a 32-bit value by 32 is undefined.
    if (width < 4)
        value &= (1u << (8 * width)) - 1;
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        c.writeRegister(offset, width, value, clock);
        return 0;
    });
}

int ch365sim_eeprom_peek(uint32_t index, uint32_t address, uint8_t *bytes, size_t count)
{
    if (bytes == nullptr && count > 0)
        return -1;
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        // Lets a write whose cycle has run out reach the memory first, so the bytes read are
        // current.
        c.settle(clock.now());
        const auto &mem = c.eeprom().bytes();
        // With a capacity of 256, address 254 and count 4 read bytes 254, 255, 0 and 1.
        for (size_t i = 0; i < count; ++i)
            bytes[i] = mem[(address + i) % mem.size()];
        return 0;
    });
}

int ch365sim_eeprom_poke(uint32_t index, uint32_t address, const uint8_t *bytes, size_t count)
{
    if (bytes == nullptr && count > 0)
        return -1;
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        c.settle(clock.now());
        auto &mem = c.eeprom().bytes();
        for (size_t i = 0; i < count; ++i)
            mem[(address + i) % mem.size()] = bytes[i];
        // An empty poke changes nothing, so the image file is left alone.
        if (count > 0)
            c.storeImage();
        return 0;
    });
}

uint32_t ch365sim_eeprom_size(uint32_t index)
{
    // Stays 0 when the callback does not run, which is the result for no card.
    uint32_t size = 0;
    sim().withCard(index, [&](Card &c, const Clock &) {
        size = c.eeprom().capacity();
        return 0;
    });
    return size;
}

int ch365sim_counter(uint32_t index, uint32_t counter, ch365sim_counter_info *info)
{
    if (counter >= kCounters || info == nullptr)
        return -1;
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        CounterBlock &b = c.counters();
        // Must come before the fields are copied, or count, output and wraps would be those of an
        // earlier moment.
        c.settle(clock.now());
        const CounterBlock::Counter &ct = b.counter(counter);
        const auto bit = [&](uint32_t mask, unsigned i) { return static_cast<uint8_t>((mask >> i) & 1u); };
        *info = ch365sim_counter_info{};
        info->count = ct.count;
        info->terminal = ct.terminal;
        info->enabled = bit(b.enable(), counter);
        info->external = bit(b.source(), counter);
        // One cascade bit serves two counters: 6 and 7 both read bit 3.
        info->cascaded = bit(b.cascade(), counter / 2);
        info->output_enabled = bit(b.outputEnable(), counter);
        info->output = ct.output ? 1 : 0;
        info->latched = b.locked() ? 1 : 0;
        info->latched_count = b.latchedCount(counter);
        info->external_hz = ct.externalHz;
        info->wraps = ct.wraps;
        return 0;
    });
}

int ch365sim_set_external_hz(uint32_t index, uint32_t counter, uint32_t hz)
{
    if (counter >= kCounters || hz > kMaxExternalHz)
        return -1;
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        c.counters().setExternalHz(counter, hz, clock.now());
        return 0;
    });
}

int ch365sim_set_inputs(uint32_t index, int wiring, uint32_t stuck_low, uint32_t stuck_high)
{
    // A shared bit would have to read 0 and 1 at once: masks 0x3 and 0x2 share bit 1 and are
    // refused.
    if ((stuck_low & stuck_high) != 0)
        return -1;
    if (wiring != CH365SIM_WIRING_LOOPBACK && wiring != CH365SIM_WIRING_OPEN)
        return -1;
    return sim().withCard(index, [&](Card &c, const Clock &) {
        c.setInputs(wiring == CH365SIM_WIRING_OPEN ? Wiring::Open : Wiring::Loopback, stuck_low, stuck_high);
        return 0;
    });
}

int ch365sim_set_fault(uint32_t index, int fault, int on)
{
    return sim().withState(index, [&](Card &c, const Clock &clock) {
        c.settle(clock.now()); // a command whose time is up completes first
        switch (fault) {
        case CH365SIM_FAULT_GONE:
            c.setGone(on != 0);
            return 0;
        case CH365SIM_FAULT_EEPROM_NEVER_READY:
            c.eeprom().setNeverReady(on != 0);
            return 0;
        case CH365SIM_FAULT_EEPROM_ALWAYS_BUSY:
            c.eeprom().setAlwaysBusy(on != 0);
            return 0;
        }
        // An unknown fault number ends here, with the card settled but no fault changed.
        return -1;
    });
}

int ch365sim_refuse_write(uint32_t index, uint32_t offset, int on)
{
    if (offset >= kWindowSize)
        return -1;
    return sim().withCard(index, [&](Card &c, const Clock &) {
        c.setRefuseWrite(offset, on != 0);
        return 0;
    });
}

uint64_t ch365sim_access_count(uint32_t index, int kind, int32_t offset)
{
    uint64_t n = 0;
    sim().withCard(index, [&](Card &c, const Clock &) {
        n = c.accessCount(kind, offset);
        return 0;
    });
    return n;
}

int ch365sim_clear_access_counts(uint32_t index)
{
    return sim().withCard(index, [](Card &c, const Clock &) {
        c.clearAccessCounts();
        return 0;
    });
}

int ch365sim_open_count(uint32_t index)
{
    // Returns the count itself instead of 0, so a card that nobody has opened gives 0 and an empty
    // index -1.
    return sim().withCard(index, [](Card &c, const Clock &) { return c.opens(); });
}

} // extern "C"
