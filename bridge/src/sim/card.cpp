#include "card.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "ch365sim.h"
#include "image.h"
#include "lock_holder.h"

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

Card::Card(const CardConfig &cfg, const std::string &imagePath, const std::string &statePath, Nanos now, Report report)
    : index_(cfg.index), ioBase_(cfg.ioBase), deviceId_(cfg.deviceId), subDeviceId_(cfg.subDeviceId),
      wiring_(cfg.wiring), stuckLow_(cfg.stuckLow), stuckHigh_(cfg.stuckHigh), refuse_(cfg.refuseWrite),
      gone_(cfg.vanishes && cfg.vanishAfter == 0), vanishIn_(cfg.vanishes ? cfg.vanishAfter : 0),
      vanishes_(cfg.vanishes), externalHz_(cfg.externalHz), own_(powerOn(now)), eeprom_(cfg.eepromSize, timingOf(cfg)),
      imagePath_(imagePath), statePath_(statePath), shared_(!statePath.empty()), print_(configurationPrint(cfg)),
      report_(std::move(report))
{
    point(own_);
    eeprom_.setNeverReady(cfg.eeprom == EepromMode::NeverReady);
    eeprom_.setAlwaysBusy(cfg.eeprom == EepromMode::AlwaysBusy);
    loadEeprom(cfg);
    eeprom_.setOnStored([this](const std::vector<uint8_t> &bytes) { imageStored(bytes); });
}

Card::~Card()
{
    if (held_)
        ::munmap(file_, sizeof(StateFile));
    dropFile();
}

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

void Card::point(CardState &state)
{
    st_ = &state;
    eeprom_.bind(&state.eeprom);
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
void Card::noteImage()
{
    struct stat st {};
    if (::stat(imagePath_.c_str(), &st) != 0)
        st = {};
    imageDev_ = st.st_dev;
    imageIno_ = st.st_ino;
}

void Card::imageStored(const std::vector<uint8_t> &bytes)
{
    if (imagePath_.empty())
        return;
    std::string problem;
    if (!saveImage(imagePath_, bytes, problem))
        std::fprintf(stderr, "ch365sim: card %u: cannot save the EEPROM image %s: %s\n", index_, imagePath_.c_str(),
                     problem.c_str());
    noteImage();
}

void Card::storeImage() { imageStored(eeprom_.bytes()); }

bool Card::open(const Clock &clock)
{
    if (gone_) {
        tellGone();
        return false;
    }
    if (opens_ == 0 && shared() && take(clock.now()) == Take::Failed) {
        dropFile();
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

// Opens, locks and maps the state file; a card another process holds
// (Busy) keeps the file open for the lock's holder and a later try.
Card::Take Card::take(Nanos now)
{
    if (held_)
        return Take::Held;
    const auto fail = [&](const char *what) {
        const int error = errno;
        dropFile(); // and with it the lock, if taken
        report_("ch365sim: card " + std::to_string(index_) + ": cannot " + what + " its state file " + statePath_ +
                    ": " + std::strerror(error),
                true);
        return Take::Failed;
    };
    if (fd_ < 0) {
        // Never another file through a link planted in a shared folder.
        fd_ = ::open(statePath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return fail("open");
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Take::Busy : fail("lock");
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail("read");
    const auto size = static_cast<off_t>(sizeof(StateFile));
    const bool sized = st.st_size == size;
    if (!sized && (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, size) != 0))
        return fail("size");
    void *map = ::mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED)
        return fail("map");
    file_ = static_cast<StateFile *>(map);
    std::string why;
    StateFound found = adoptStateFile(*file_, print_, powerOn(now), eeprom_, why);
    if (!sized && st.st_size != 0) {
        found = StateFound::Damaged;
        why = std::to_string(st.st_size) + " bytes long, not " + std::to_string(size);
    }
    held_ = true;
    point(file_->live);
    tellFound(found, why);
    struct stat image {};
    if (::stat(imagePath_.c_str(), &image) == 0 && (image.st_dev != imageDev_ || image.st_ino != imageIno_))
        readImage(false);
    return Take::Held;
}

// Lets the card go: the state stays in the file (and, as last seen, in the
// process), the lock is given up.
void Card::release(Nanos now)
{
    if (held_) {
        {
            StateUpdate update(file_);
            settle(now); // an EEPROM write whose cycle has ended is stored
        }
        own_ = file_->live;
        point(own_);
        ::munmap(file_, sizeof(StateFile));
        file_ = nullptr;
        held_ = false;
    }
    dropFile();
}

void Card::dropFile()
{
    if (fd_ >= 0)
        ::close(fd_); // gives up the lock too
    fd_ = -1;
    inUseTold_ = false;
}

void Card::keepStateInProcess(Nanos now)
{
    release(now);
    statePath_.clear();
    shared_ = false;
}

void Card::tellFound(StateFound found, const std::string &why)
{
    const std::string card = "ch365sim: card " + std::to_string(index_) + ": ";
    switch (found) {
    case StateFound::Kept:
        return;
    case StateFound::Restored:
        std::fprintf(stderr,
                     "%sthe program that drove it last ended in the middle of an update of its state (%s); it goes "
                     "on from its last consistent state, before that update\n",
                     card.c_str(), statePath_.c_str());
        return;
    case StateFound::Damaged:
        std::fprintf(stderr, "%sstate file %s is damaged (%s); the card starts afresh, as after a power cycle\n",
                     card.c_str(), statePath_.c_str(), why.c_str());
        return;
    case StateFound::New:
    case StateFound::PowerCycled:
    case StateFound::Reconfigured:
        break;
    }
    if (debugNotes())
        std::fprintf(stderr, "%s%s; the card starts afresh, as after a power cycle\n", card.c_str(),
                     found == StateFound::New ? ("no state kept in " + statePath_ + " yet").c_str()
                     : found == StateFound::PowerCycled
                         ? ("the state in " + statePath_ + " is from an earlier boot").c_str()
                         : ("the state in " + statePath_ + " belongs to another configuration of the card").c_str());
}

// The hardware backend's rule for a card another program holds: the line
// names the holder, once per opening that meets it, so a program that opens
// the card again is told again.
void Card::refuseInUse()
{
    if (inUseTold_)
        return;
    inUseTold_ = true;
    const std::string holder = ch365::lockHolder(fd_);
    report_("ch365sim: card " + std::to_string(index_) + ": " + statePath_ + " is in use by " +
                (holder.empty() ? "another program" : holder) + "; a card can be driven by one program at a time",
            false);
}

bool Card::reachableElsewhere(uint32_t off, uint32_t width, bool write, Nanos now)
{
    if (!write && ch365::identityRead(off, width))
        return true;
    switch (take(now)) {
    case Take::Held:
        return true;
    case Take::Busy:
        refuseInUse();
        break;
    case Take::Failed:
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
    if (ok && !held_ && shared_ && ch365::identityRead(off, width)) {
        value = off == kRegDeviceId ? deviceId_ : subDeviceId_; // the card's state is another program's
    } else if (ok && reachable(off, width, false, now)) {
        if (file_ == nullptr) {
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
    if (ok && file_ == nullptr) {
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
        return file_;
    if (!write)
        return nullptr;
    const bool oneField =
        (width == 4 && off == kRegOutputs) || (width == 2 && off == kRegRomAddr) ||
        (width == 2 && isCounterValue(off)) ||
        (width == 1 && (off == kRegRomData || off == kRegCtLink || off == kRegCtFilter || off == kRegOpened));
    return oneField ? nullptr : file_;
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
