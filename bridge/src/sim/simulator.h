// The simulator: up to 50 cards at bridge indexes, one clock, one lock.
// The bridge functions (as a backend) and the ch365sim_ control functions
// both come here.  Cards with a state file run on the real clock that all
// processes share; the others on the simulator's clock, which a test may
// make virtual (and which then keeps every card's state in the process).
#ifndef CH365SIM_SIMULATOR_H
#define CH365SIM_SIMULATOR_H

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "card.h"
#include "clock.h"
#include "regs.h"

namespace ch365sim {

class Simulator final : public ch365::Backend {
public:
    static Simulator &instance();
    ~Simulator() override;

    // Bridge side.
    int32_t open(uint32_t index) override;
    bool close(uint32_t index) override;
    bool ioBase(uint32_t index, uint32_t &base) override;
    bool read(uint32_t index, uint32_t address, uint32_t width, uint32_t &value) override;
    bool write(uint32_t index, uint32_t address, uint32_t width, uint32_t value) override;
    // The configuration problem, if any, and every card that is gone.
    std::string diagnostics() override;
    std::string cardAddress(uint32_t index) override;
    std::string holder(uint32_t index) override;
    uint32_t eepromSize(uint32_t index) override;

    // Control side.
    int loadString(const char *ini, const char *baseDir);
    int loadFile(const char *path); // nullptr: CH365_SIM_CONFIG
    void reset();
    std::string lastError();
    void useVirtualClock(bool on);
    int advance(Nanos d);
    void setClockStep(Nanos step);
    Nanos now();

    // Runs f(card, clock) on the card at index under the lock: f's result,
    // or -1 without a card.
    template <class F>
    int withCard(uint32_t index, F &&f)
    {
        std::lock_guard<std::mutex> lock(mu_);
        ensureLoaded();
        Card *c = find(index);
        return c == nullptr ? -1 : f(*c, clockOf(*c));
    }
    // The same for an f that reaches the card's state (Card::withState):
    // also -1 when another process holds the card.
    template <class F>
    int withState(uint32_t index, F &&f)
    {
        std::lock_guard<std::mutex> lock(mu_);
        ensureLoaded();
        Card *c = find(index);
        if (c == nullptr)
            return -1;
        const Clock &clock = clockOf(*c);
        int result = -1;
        return c->withState(clock, [&] { result = f(*c, clock); }) ? result : -1;
    }

private:
    Simulator() = default;
    Card *find(uint32_t index) { return index < ch365::kMaxCards ? cards_[index].get() : nullptr; }
    const Clock &clockOf(const Card &c) const { return c.shared() ? sharedClock_ : clock_; }
    // Keeps a line for diagnostics() and prints it, once unless told
    // otherwise; mu_ held.
    void report(const std::string &line, bool once = true);
    // Every call but the loaders' and reset's first loads CH365_SIM_CONFIG
    // when nothing is loaded yet; mu_ held.
    void ensureLoaded()
    {
        if (!loaded_)
            loadConfiguration();
    }
    void loadConfiguration();
    int loadText(const std::string &text, const std::string &source, const std::string &baseDir);
    int loadPath(const std::string &path);
    int failLoad(const std::string &message);
    void dropCards();

    std::mutex mu_;
    bool loaded_ = false; // a configuration (or none) is in place
    Clock clock_;
    const Clock sharedClock_{}; // never virtual, never offset: the same in every process
    std::array<std::unique_ptr<Card>, ch365::kMaxCards> cards_;
    std::string lastError_;
    std::vector<std::string> lines_; // what cards told, in order (report())
    std::set<std::string> reported_;
};

} // namespace ch365sim

#endif
