#include "card.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ch365sim.h"
#include "image.h"

namespace ch365sim {
namespace {

constexpr int kReads = CH365SIM_READS, kWrites = CH365SIM_WRITES;
constexpr uint32_t kSerialAddr = 0, kNameAddr = 20;

// Notes that are no problem (a state file not written yet) are for
// CH365_DEBUG=1 only; problems are always told.
bool debugNotes()
{
    const char *v = std::getenv("CH365_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

bool isCounterValue(uint32_t off) { return off >= kRegCtValue0 && off < kRegCtValueEnd && off % 2 == 0; }
unsigned counterOf(uint32_t off) { return (off - kRegCtValue0) / 2; }

Eeprom::Timing timingOf(const CardConfig &cfg)
{
    Eeprom::Timing t;
    t.write = cfg.eepromWrite;
    t.read = cfg.eepromRead;
    return t;
}

} // namespace

Card::Card(const CardConfig &cfg, const std::string &imagePath, Nanos now)
    : index_(cfg.index), ioBase_(cfg.ioBase), deviceId_(cfg.deviceId), subDeviceId_(cfg.subDeviceId),
      wiring_(cfg.wiring), stuckLow_(cfg.stuckLow), stuckHigh_(cfg.stuckHigh), refuse_(cfg.refuseWrite),
      gone_(cfg.vanishes && cfg.vanishAfter == 0), vanishIn_(cfg.vanishes ? cfg.vanishAfter : 0),
      vanishes_(cfg.vanishes), counters_(now), eeprom_(cfg.eepromSize, timingOf(cfg)), imagePath_(imagePath)
{
    for (unsigned i = 0; i < kCounters; ++i)
        counters_.setExternalHz(i, cfg.externalHz[i], now);
    eeprom_.setNeverReady(cfg.eeprom == EepromMode::NeverReady);
    eeprom_.setAlwaysBusy(cfg.eeprom == EepromMode::AlwaysBusy);
    loadEeprom(cfg);
    eeprom_.setOnStored([this](const std::vector<uint8_t> &bytes) { imageStored(bytes); });
}

// A saved image wins.  Without one, the configured serial number and name
// are written into the blank EEPROM as the card library writes them (text
// and a zero byte).  A damaged image leaves the EEPROM blank.
void Card::loadEeprom(const CardConfig &cfg)
{
    auto &mem = eeprom_.bytes();
    if (!imagePath_.empty()) {
        std::string problem;
        switch (loadImage(imagePath_, mem, problem)) {
        case ImageLoad::Loaded:
            return;
        case ImageLoad::Damaged:
            std::fprintf(stderr, "ch365sim: card %u: EEPROM image %s is damaged (%s); starting with a blank EEPROM\n",
                         index_, imagePath_.c_str(), problem.c_str());
            return;
        case ImageLoad::Missing:
            if (debugNotes())
                std::fprintf(stderr, "ch365sim: card %u: no EEPROM image at %s yet; starting with a blank EEPROM%s\n",
                             index_, imagePath_.c_str(),
                             cfg.serial.empty() && cfg.name.empty() ? ""
                                                                    : " holding the configured serial number and name");
            break;
        }
    }
    auto put = [&](uint32_t at, const std::string &text) {
        if (text.empty())
            return;
        for (size_t i = 0; i <= text.size(); ++i)
            mem[(at + i) % mem.size()] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    };
    put(kSerialAddr, cfg.serial);
    put(kNameAddr, cfg.name);
}

void Card::imageStored(const std::vector<uint8_t> &bytes)
{
    if (imagePath_.empty())
        return;
    std::string problem;
    if (!saveImage(imagePath_, bytes, problem))
        std::fprintf(stderr, "ch365sim: card %u: cannot save the EEPROM image %s: %s\n", index_, imagePath_.c_str(),
                     problem.c_str());
}

void Card::storeImage() { imageStored(eeprom_.bytes()); }

bool Card::open()
{
    if (gone_) {
        tellGone();
        return false;
    }
    ++opens_;
    return true;
}

bool Card::close()
{
    if (opens_ == 0)
        return false;
    --opens_;
    return true;
}

uint32_t Card::inputs() const
{
    const uint32_t wired = wiring_ == Wiring::Loopback ? ~outputs_ : 0u;
    return (wired & ~stuckLow_) | stuckHigh_;
}

void Card::setInputs(Wiring w, uint32_t stuckLow, uint32_t stuckHigh)
{
    wiring_ = w;
    stuckLow_ = stuckLow;
    stuckHigh_ = stuckHigh;
}

// A card with vanish_after = K goes once its K-th access is done, as
// CH365SIM_FAULT_GONE makes it go.
void Card::countTowardsVanishing()
{
    if (vanishIn_ == 0 || --vanishIn_ > 0)
        return;
    gone_ = true;
    if (debugNotes())
        std::fprintf(stderr, "ch365sim: card %u vanishes as configured (vanish_after)\n", index_);
}

// A card gone by its configuration says so on standard error once, when a
// program first meets it gone, as the hardware backend does for a pulled card;
// the same line stays in the bridge's diagnostics.
void Card::tellGone()
{
    if (!vanishes_ || goneTold_)
        return;
    goneTold_ = true;
    std::fprintf(stderr, "ch365sim: card %u: the card is no longer there (removed or powered off)\n", index_);
}

bool Card::busRead(uint32_t address, uint32_t width, const Clock &clock, uint32_t &value)
{
    ++total_[kReads];
    const uint32_t off = address - ioBase_;
    const bool inWindow = off < kWindowSize && kWindowSize - off >= width;
    if (inWindow)
        ++perOffset_[kReads][off];
    const bool ok = accessible() && inWindow;
    if (gone_)
        tellGone();
    if (ok)
        value = readRegister(off, width, clock);
    countTowardsVanishing();
    return ok;
}

bool Card::busWrite(uint32_t address, uint32_t width, uint32_t value, const Clock &clock)
{
    ++total_[kWrites];
    const uint32_t off = address - ioBase_;
    const bool inWindow = off < kWindowSize && kWindowSize - off >= width;
    if (inWindow)
        ++perOffset_[kWrites][off];
    const bool ok = accessible() && inWindow && !refuse_.test(off);
    if (gone_)
        tellGone();
    if (ok)
        writeRegister(off, width, value, clock);
    countTowardsVanishing();
    return ok;
}

void Card::settle(Nanos now)
{
    eeprom_.settle(now);
    counters_.advance(now);
}

uint32_t Card::readRegister(uint32_t off, uint32_t width, const Clock &clock, bool peek)
{
    settle(clock.now());
    switch (width) {
    case 4:
        switch (off) {
        case kRegInputs:
            return inputs();
        case kRegOutputs:
            return outputs_;
        case kRegDeviceId:
            return deviceId_;
        case kRegSubDeviceId:
            return subDeviceId_;
        }
        break;
    case 2:
        if (isCounterValue(off))
            return counters_.readCount(counterOf(off), clock.now());
        if (!peek)
            break;
        switch (off) {
        case kRegRomAddr:
            return eeprom_.address();
        case kRegCtSource:
            return counters_.source();
        case kRegCtEnable:
            return counters_.enable();
        case kRegCtOutEn:
            return counters_.outputEnable();
        }
        break;
    case 1:
        switch (off) {
        case kRegRomData:
            return eeprom_.readData();
        case kRegRomCmd:
            return eeprom_.status();
        }
        if (!peek)
            break;
        switch (off) {
        case kRegCtLock:
            return counters_.lockRegister();
        case kRegCtLink:
            return counters_.cascade();
        case kRegCtFilter:
            return counters_.filter();
        case kRegOpened:
            return opened_;
        }
        break;
    }
    return 0; // no register of this width here (or write-only)
}

void Card::writeRegister(uint32_t off, uint32_t width, uint32_t value, const Clock &clock)
{
    settle(clock.now());
    const auto v16 = static_cast<uint16_t>(value);
    const auto v8 = static_cast<uint8_t>(value);
    switch (width) {
    case 4:
        if (off == kRegOutputs)
            outputs_ = value;
        break;
    case 2:
        if (isCounterValue(off)) {
            counters_.writeTerminal(counterOf(off), v16, clock.now());
            break;
        }
        switch (off) {
        case kRegRomAddr:
            eeprom_.writeAddress(v16);
            break;
        case kRegCtSource:
            counters_.writeSource(v16, clock.now());
            break;
        case kRegCtEnable:
            counters_.writeEnable(v16, clock.now());
            break;
        case kRegCtOutEn:
            counters_.writeOutputEnable(v16, clock.now());
            break;
        }
        break;
    case 1:
        switch (off) {
        case kRegRomData:
            eeprom_.writeData(v8);
            break;
        case kRegRomCmd:
            eeprom_.command(v8, clock.now());
            break;
        case kRegCtLock:
            counters_.writeLock(v8, clock.now());
            break;
        case kRegCtLink:
            counters_.writeCascade(v8, clock.now());
            break;
        case kRegCtFilter:
            counters_.writeFilter(v8);
            break;
        case kRegOpened:
            opened_ = v8;
            break;
        }
        break;
    }
    // Anything else inside the window is accepted and ignored.
}

uint64_t Card::accessCount(int kind, int32_t offset) const
{
    if (kind != kReads && kind != kWrites)
        return 0;
    if (offset == CH365SIM_ALL)
        return total_[static_cast<size_t>(kind)];
    if (offset < 0 || offset >= static_cast<int32_t>(kWindowSize))
        return 0;
    return perOffset_[static_cast<size_t>(kind)][static_cast<size_t>(offset)];
}

void Card::clearAccessCounts()
{
    perOffset_ = {};
    total_ = {};
}

} // namespace ch365sim
