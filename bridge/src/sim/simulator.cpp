/*
 * Keeps the simulated cards and passes bridge calls and test controls on to them, one call at a
 * time under mu_. Public calls other than the loaders, reset and lastError first load the
 * configuration the environment names, if nothing has been loaded yet. Loading replaces the whole
 * set of cards: loadText builds the new one, while failLoad leaves none and keeps the message for
 * lastError and diagnostics. Calls that need the time give the card the clock that clockOf picks
 * for it. The private helpers expect mu_ to be held already and must not lock it again.
 */
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "file.h"
#include "os.h"

namespace ch365sim {
namespace {

constexpr const char *kConfigVariable = "CH365_SIM_CONFIG";
constexpr size_t kMaxConfigSize = size_t{1} << 20; // far more than 50 cards with comments take

// After the loop, slash is one past the last separator, or 0 without one. "/etc/sim.ini" stops at
// 5 and gives "/etc"; "/sim.ini" stops at 1 and keeps the root "/"; "sim.ini" gives ".".
std::string folderOf(const std::string &path)
{
    size_t slash = path.size();
    while (slash > 0 && !os::isSeparator(path[slash - 1]))
        --slash;
    if (slash == 0)
        return ".";
    return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}

} // namespace

Simulator &Simulator::instance()
{
    static Simulator sim;
    return sim;
}

// At exit, EEPROM writes whose cycle has run out are stored.
Simulator::~Simulator() { dropCards(); }

// Each card is let go at the time of its own clock, so this must run before that clock is switched
// or reset.
void Simulator::dropCards()
{
    for (auto &c : cards_) {
        if (c)
            c->letGo(clockOf(*c).now());
        c.reset();
    }
    lines_.clear(); // they were about these cards
    reported_.clear();
}

void Simulator::report(const std::string &line, bool once)
{
    // The line is inserted whatever once says, so a line first told with once false also silences
    // a later repeat with once true. dropCards empties the set, and the next cards can tell the
    // same line again.
    if (!reported_.insert(line).second && once)
        return;
    std::fprintf(stderr, "%s\n", line.c_str());
    lines_.push_back(line);
}

void Simulator::loadConfiguration()
{
    // Set before the attempt, so a bad or absent configuration is not tried again on each call. A
    // failure stays readable in lastError_.
    loaded_ = true;
    const std::string path = os::variable(kConfigVariable);
    if (!path.empty())
        loadPath(path.c_str());
}

int Simulator::failLoad(const std::string &message)
{
    dropCards();
    lastError_ = message;
    std::fprintf(stderr, "ch365sim: %s\n", message.c_str());
    return -1;
}

// Parsing and making the state folder come before the old cards are dropped, but a failure in
// either still ends with no cards, through failLoad.
int Simulator::loadText(const std::string &text, const std::string &source, const std::string &baseDir)
{
    loaded_ = true;
    SimConfig cfg;
    std::string error;
    if (!parseConfig(text, source, baseDir, cfg, error))
        return failLoad(error + "; no simulated cards");
    if (!cfg.stateDir.empty()) {
        const std::string problem = os::makeFolder(cfg.stateDir);
        if (!problem.empty())
            return failLoad(source + ":" + std::to_string(cfg.stateDirLine) + ": state_dir " +
                            shownText(cfg.stateDir, kShownPath) + ": " + problem + "; no simulated cards");
    }
    dropCards(); // store finished writes before the new cards read the images
    // On a test's virtual clock every card keeps its state in the process.
    const bool stateFiles = !cfg.stateDir.empty() && !clock_.isVirtual();
    for (const CardConfig &cc : cfg.cards) {
        const std::string stem = cfg.stateDir + "/card" + std::to_string(cc.index);
        const std::string image = cfg.stateDir.empty() ? std::string() : stem + ".eeprom";
        const std::string state = stateFiles ? stem + ".state" : std::string();
        // The clock chosen here must agree with clockOf, or the card's start time and later times
        // would come from different clocks. The callback may keep this because the simulator owns
        // the cards; it calls report without locking, as mu_ is already held whenever a card is
        // called.
        cards_[cc.index] = std::make_unique<Card>(cc, image, state, (stateFiles ? sharedClock_ : clock_).now(),
                                                  [this](const std::string &line, bool once) { report(line, once); });
    }
    lastError_.clear();
    return 0;
}

int Simulator::loadPath(const std::string &path)
{
    std::string text, problem;
    switch (readAtMost(path, kMaxConfigSize, text, problem)) {
    case FileRead::Ok:
        return loadText(text, path, folderOf(path));
    case FileRead::TooLarge:
        return failLoad(path + ": larger than " + std::to_string(kMaxConfigSize) +
                        " bytes, too large for a configuration; no simulated cards");
    case FileRead::Missing:
    case FileRead::Failed:
        break;
    }
    return failLoad(path + ": " + problem + "; no simulated cards");
}

int Simulator::loadString(const char *ini, const char *baseDir)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (ini == nullptr) {
        loaded_ = true;
        return failLoad("<config string>: no text; no simulated cards");
    }
    // Text has no folder of its own, so without a baseDir the parser gets an empty one, where
    // loadPath passes the file's folder.
    return loadText(ini, "<config string>", baseDir != nullptr ? baseDir : "");
}

int Simulator::loadFile(const char *path)
{
    std::lock_guard<std::mutex> lock(mu_);
    loaded_ = true;
    if (path == nullptr) {
        const std::string named = os::variable(kConfigVariable);
        // No variable is not an error: the simulator ends up empty, with 0 returned and no
        // message.
        if (named.empty()) {
            dropCards();
            lastError_.clear();
            return 0;
        }
        return loadPath(named.c_str());
    }
    return loadPath(path);
}

void Simulator::reset()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Counts as loaded, so the next call finds an empty simulator instead of loading the
    // environment's configuration again.
    loaded_ = true;
    dropCards();
    lastError_.clear();
    clock_.useVirtual(false);
    clock_.setStep(0);
}

// Does not trigger the first load, so it reports only what an earlier call has already met.
std::string Simulator::lastError()
{
    std::lock_guard<std::mutex> lock(mu_);
    return lastError_;
}

std::string Simulator::diagnostics()
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    std::string text;
    if (!lastError_.empty())
        text += "ch365sim: " + lastError_ + "\n";
    for (const auto &c : cards_)
        if (c && c->gone())
            text += "ch365sim: card " + std::to_string(c->index()) +
                    ": the card is no longer there (removed or powered off)\n";
    for (const std::string &line : lines_)
        text += line + "\n";
    return text;
}

std::string Simulator::cardAddress(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    return find(index) == nullptr ? std::string() : std::string("simulated");
}

std::string Simulator::holder(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    return c == nullptr ? std::string() : c->holder(clockOf(*c));
}

uint32_t Simulator::eepromSize(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    return c == nullptr ? 0 : c->eeprom().capacity();
}

void Simulator::useVirtualClock(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    // Cards are moved off their state files while the real clock still runs, so each gets the time
    // of the clock it has used so far. A second call with on true skips this, and switching off
    // does not return the state to the files.
    if (on && !clock_.isVirtual())
        for (auto &c : cards_)
            if (c)
                c->keepStateInProcess(clockOf(*c).now());
    clock_.useVirtual(on);
}

int Simulator::advance(Nanos d)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    // Only a virtual clock can be moved by hand; on the real one nothing changes and the caller
    // gets -1.
    if (!clock_.isVirtual())
        return -1;
    clock_.advance(d);
    return 0;
}

void Simulator::setClockStep(Nanos step)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    clock_.setStep(step);
}

Nanos Simulator::now()
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    return clock_.now();
}

int32_t Simulator::open(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    if (c == nullptr || !c->open(clockOf(*c)))
        return -1;
    // Index 0 gives 1 and index 49 gives 50, so a successful open is always positive and differs
    // from the -1 of a failure.
    return static_cast<int32_t>(index) + 1;
}

bool Simulator::close(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    return c != nullptr && c->close(clockOf(*c));
}

bool Simulator::ioBase(uint32_t index, uint32_t &base)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    // On failure base keeps the caller's value.
    if (c == nullptr || !c->accessible())
        return false;
    base = c->ioBase();
    return true;
}

bool Simulator::read(uint32_t index, uint32_t address, uint32_t width, uint32_t &value)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    if (c == nullptr)
        return false;
    // Runs before the card is asked, so the access already sees the clock's new time. It touches
    // only the simulator's clock; a card on the shared clock is unaffected, and an index without a
    // card does not count as an access.
    clock_.onAccess();
    return c->busRead(address, width, clockOf(*c), value);
}

bool Simulator::write(uint32_t index, uint32_t address, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mu_);
    ensureLoaded();
    Card *c = find(index);
    if (c == nullptr)
        return false;
    clock_.onAccess();
    return c->busWrite(address, width, value, clockOf(*c));
}

} // namespace ch365sim
