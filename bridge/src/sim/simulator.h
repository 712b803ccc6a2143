// The simulator: up to 50 cards at bridge indexes, one clock, one lock.
// The bridge functions (as a backend) and the ch365sim_ control functions
// both come here.
#ifndef CH365SIM_SIMULATOR_H
#define CH365SIM_SIMULATOR_H

#include <array>
#include <memory>
#include <mutex>
#include <string>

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
        return c == nullptr ? -1 : f(*c, static_cast<const Clock &>(clock_));
    }

private:
    Simulator() = default;
    Card *find(uint32_t index) { return index < ch365::kMaxCards ? cards_[index].get() : nullptr; }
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
    std::array<std::unique_ptr<Card>, ch365::kMaxCards> cards_;
    std::string lastError_;
};

} // namespace ch365sim

#endif
