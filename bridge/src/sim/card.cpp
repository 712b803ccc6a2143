#include "card.h"

#include <cstdio>

#include "backend.h"
#include "ch365sim.h"
#include "image.h"

namespace ch365sim {
namespace {

constexpr int kReads = CH365SIM_READS, kWrites = CH365SIM_WRITES;
constexpr uint32_t kSerialAddr = 0, kNameAddr = 20;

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

Card::Card(const CardConfig &cfg, const std::string &imagePath, const std::string &statePath, Nanos now, Report report)
    : index_(cfg.index), ioBase_(cfg.ioBase), deviceId_(cfg.deviceId), subDeviceId_(cfg.subDeviceId),
      wiring_(cfg.wiring), stuckLow_(cfg.stuckLow), stuckHigh_(cfg.stuckHigh), refuse_(cfg.refuseWrite),
      gone_(cfg.vanishes && cfg.vanishAfter == 0), vanishIn_(cfg.vanishes ? cfg.vanishAfter : 0),
      vanishes_(cfg.vanishes), externalHz_(cfg.externalHz),
      holding_(cfg.index, statePath, configurationPrint(cfg), powerOn(now), std::move(report)), st_(&holding_.state()),
      eeprom_(cfg.eepromSize, timingOf(cfg)), imagePath_(imagePath)
{
    point();
    eeprom_.setNeverReady(cfg.eeprom == EepromMode::NeverReady);
    eeprom_.setAlwaysBusy(cfg.eeprom == EepromMode::AlwaysBusy);
    loadEeprom(cfg);
    eeprom_.setOnStored([this](const std::vector<uint8_t> &bytes) { return imageStored(bytes); });
}

Card::~Card() = default;

void Card::letGo(Nanos now)
{
    if (shared())
        release(now);
    else
        settle(now);
}

CardState Card::powerOn(Nanos now) const
{
    CardState s(now);
    for (unsigned i = 0; i < kCounters; ++i)
        s.counters.setExternalHz(i, externalHz_[i], now);
    return s;
}

void Card::point()
{
    st_ = &holding_.state();
    eeprom_.bind(&st_->eeprom);
}

// A saved image wins.  Without one, the configured serial number and name
// are written into the blank EEPROM as the card library writes them (text
// and a zero byte).  A damaged image leaves the EEPROM blank.
void Card::loadEeprom(const CardConfig &cfg)
{
    if (!imagePath_.empty() && readImage(true))
        return;
    auto &mem = eeprom_.bytes();
    if (!imagePath_.empty() && debugNotes())
        std::fprintf(stderr, "ch365sim: card %u: no EEPROM image at %s yet; starting with a blank EEPROM%s\n", index_,
                     imagePath_.c_str(),
                     cfg.serial.empty() && cfg.name.empty() ? "" : " holding the configured serial number and name");
    auto put = [&](uint32_t at, const std::string &text) {
        if (text.empty())
            return;
        for (size_t i = 0; i <= text.size(); ++i)
            mem[(at + i) % mem.size()] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    };
    put(kSerialAddr, cfg.serial);
    put(kNameAddr, cfg.name);
}

// Reads the image into the EEPROM: false when there is none.  A damaged one
// is told and, with blankWhenDamaged, leaves the EEPROM blank.
bool Card::readImage(bool blankWhenDamaged)
{
    std::string problem;
    std::vector<uint8_t> bytes(eeprom_.capacity(), 0xFF);
    const ImageLoad load = loadImage(imagePath_, bytes, problem);
    noteImage();
    switch (load) {
    case ImageLoad::Loaded:
        eeprom_.bytes() = std::move(bytes);
        return true;
    case ImageLoad::Damaged:
        std::fprintf(stderr, "ch365sim: card %u: EEPROM image %s is damaged (%s); starting with a blank EEPROM\n",
                     index_, imagePath_.c_str(), problem.c_str());
        if (blankWhenDamaged)
            eeprom_.bytes() = std::move(bytes);
        return true;
    case ImageLoad::Missing:
        break;
    }
    return false;
}

// Notes which image file this process last read or wrote: one another
// process saved since is read again when this one takes the card.
void Card::noteImage() { image_ = os::fileId(imagePath_); }

// A write whose image cannot be saved is not kept: the card's EEPROM is its
// image, and a byte that only this process saw would be gone at the next
// load, or differ between programs.
bool Card::imageStored(const std::vector<uint8_t> &bytes)
{
    if (imagePath_.empty())
        return true;
    std::string problem;
    const bool saved = saveImage(imagePath_, bytes, problem);
    if (!saved)
        std::fprintf(stderr, "ch365sim: card %u: cannot save the EEPROM image %s: %s; the byte written is not kept\n",
                     index_, imagePath_.c_str(), problem.c_str());
    noteImage();
    return saved;
}

void Card::storeImage() { imageStored(eeprom_.bytes()); }

bool Card::open(const Clock &clock)
{
    if (gone_) {
        tellGone();
        return false;
    }
    if (opens_ == 0 && shared() && take(clock.now()) == Holding::Take::Failed) {
        holding_.dropFile();
        return false;
    }
    ++opens_;
    return true;
}

bool Card::close(const Clock &clock)
{
    if (opens_ == 0)
        return false;
    if (--opens_ == 0)
        release(clock.now());
    return true;
}

// A card another process holds (Busy) keeps its file open for the holder's
// name and a later try.  An EEPROM image that another process saved since
// this one last read or wrote it is read again.
Holding::Take Card::take(Nanos now)
{
    if (holding_.held())
        return Holding::Take::Held;
    const Holding::Take got = holding_.take(powerOn(now), eeprom_);
    if (got != Holding::Take::Held)
        return got;
    point();
    const os::FileId image = os::fileId(imagePath_);
    if (image != os::FileId{} && image != image_)
        readImage(false);
    return got;
}

void Card::release(Nanos now)
{
    holding_.release([&] { settle(now); }); // an EEPROM write whose cycle has ended is stored
    point();
}

void Card::keepStateInProcess(Nanos now)
{
    holding_.keepInProcess([&] { settle(now); });
    point();
}

std::string Card::holder(const Clock &clock)
{
    if (!shared() || holding_.held() || gone_ || opens_ == 0)
        return "";
    return take(clock.now()) == Holding::Take::Busy ? holding_.holder() : std::string();
}

bool Card::reachableElsewhere(uint32_t off, uint32_t width, bool write, Nanos now)
{
    if (!write && ch365::identityRead(off, width))
        return true;
    switch (take(now)) {
    case Holding::Take::Held:
        return true;
    case Holding::Take::Busy:
        holding_.refuseInUse();
        break;
    case Holding::Take::Failed:
        break;
    }
    return false;
}

uint32_t Card::inputs() const
{
    const uint32_t wired = wiring_ == Wiring::Loopback ? ~st_->outputs : 0u;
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
    const Nanos now = clock.now();
    bool ok = accessible() && inWindow;
    if (gone_)
        tellGone();
    if (ok && !holding_.held() && shared() && ch365::identityRead(off, width)) {
        value = off == kRegDeviceId ? deviceId_ : subDeviceId_; // the card's state is another program's
    } else if (ok && reachable(off, width, false, now)) {
        if (holding_.file() == nullptr) {
            value = readAt(off, width, now);
        } else {
            StateUpdate update(fileGuardFor(false, off, width, now));
            value = readAt(off, width, now);
        }
    } else {
        ok = false;
    }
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
    const Nanos now = clock.now();
    const bool ok = accessible() && inWindow && !refuse_.test(off) && reachable(off, width, true, now);
    if (gone_)
        tellGone();
    if (ok && holding_.file() == nullptr) {
        writeAt(off, width, value, now);
    } else if (ok) {
        StateUpdate update(fileGuardFor(true, off, width, now));
        writeAt(off, width, value, now);
    }
    countTowardsVanishing();
    return ok;
}

// Most accesses change one field at most (the output word, a latch), which a
// killed process stores whole or not at all; the others are guarded.
StateFile *Card::fileGuardFor(bool write, uint32_t off, uint32_t width, Nanos now) const
{
    if (eeprom_.due(now) || st_->counters.due(now))
        return holding_.file();
    if (!write)
        return nullptr;
    const bool oneField =
        (width == 4 && off == kRegOutputs) || (width == 2 && off == kRegRomAddr) ||
        (width == 2 && isCounterValue(off)) ||
        (width == 1 && (off == kRegRomData || off == kRegCtLink || off == kRegCtFilter || off == kRegOpened));
    return oneField ? nullptr : holding_.file();
}

void Card::settle(Nanos now)
{
    eeprom_.settle(now);
    st_->counters.advance(now);
}

uint32_t Card::readAt(uint32_t off, uint32_t width, Nanos now, bool peek)
{
    settle(now);
    switch (width) {
    case 4:
        switch (off) {
        case kRegInputs:
            return inputs();
        case kRegOutputs:
            return st_->outputs;
        case kRegDeviceId:
            return deviceId_;
        case kRegSubDeviceId:
            return subDeviceId_;
        }
        break;
    case 2:
        if (isCounterValue(off))
            return st_->counters.readCount(counterOf(off), now);
        if (!peek)
            break;
        switch (off) {
        case kRegRomAddr:
            return eeprom_.address();
        case kRegCtSource:
            return st_->counters.source();
        case kRegCtEnable:
            return st_->counters.enable();
        case kRegCtOutEn:
            return st_->counters.outputEnable();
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
            return st_->counters.lockRegister();
        case kRegCtLink:
            return st_->counters.cascade();
        case kRegCtFilter:
            return st_->counters.filter();
        case kRegOpened:
            return st_->opened;
        }
        break;
    }
    return 0; // no register of this width here (or write-only)
}

void Card::writeAt(uint32_t off, uint32_t width, uint32_t value, Nanos now)
{
    settle(now);
    const auto v16 = static_cast<uint16_t>(value);
    const auto v8 = static_cast<uint8_t>(value);
    switch (width) {
    case 4:
        if (off == kRegOutputs)
            st_->outputs = value;
        break;
    case 2:
        if (isCounterValue(off)) {
            st_->counters.writeTerminal(counterOf(off), v16, now);
            break;
        }
        switch (off) {
        case kRegRomAddr:
            eeprom_.writeAddress(v16);
            break;
        case kRegCtSource:
            st_->counters.writeSource(v16, now);
            break;
        case kRegCtEnable:
            st_->counters.writeEnable(v16, now);
            break;
        case kRegCtOutEn:
            st_->counters.writeOutputEnable(v16, now);
            break;
        }
        break;
    case 1:
        switch (off) {
        case kRegRomData:
            eeprom_.writeData(v8);
            break;
        case kRegRomCmd:
            eeprom_.command(v8, now);
            break;
        case kRegCtLock:
            st_->counters.writeLock(v8, now);
            break;
        case kRegCtLink:
            st_->counters.writeCascade(v8, now);
            break;
        case kRegCtFilter:
            st_->counters.writeFilter(v8);
            break;
        case kRegOpened:
            st_->opened = v8;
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
