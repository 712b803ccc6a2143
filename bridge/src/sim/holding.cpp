#include "holding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lock_holder.h"

namespace ch365sim {

bool debugNotes()
{
    const char *v = std::getenv("CH365_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

Holding::Holding(uint32_t index, const std::string &statePath, uint64_t print, const CardState &state, Report report)
    : index_(index), statePath_(statePath), shared_(!statePath.empty()), print_(print), own_(state),
      report_(std::move(report))
{}

Holding::~Holding()
{
    if (held_)
        lock_.unmap(file_, sizeof(StateFile));
    held_ = false;
    dropFile();
}

Holding::Take Holding::take(const CardState &fresh, const Eeprom &eeprom)
{
    if (held_)
        return Take::Held;
    const auto refuse = [&](const std::string &problem) {
        dropFile(); // and with it the lock, if taken
        report_("ch365sim: card " + std::to_string(index_) + ": " + problem, true);
        return Take::Failed;
    };
    const auto fail = [&](const char *what) {
        return refuse(std::string("cannot ") + what + " its state file " + statePath_ + ": " + lock_.problem());
    };
    // Never another file through a link planted in a shared folder.
    if (!lock_.isOpen() && !lock_.open(statePath_))
        return fail("open");
    if (!lock_.isRegular())
        return lock_.problem().empty() ? refuse("its state file " + statePath_ + " is not a regular file")
                                       : fail("read");
    switch (lock_.tryLock()) {
    case os::LockedFile::Lock::Taken:
        break;
    case os::LockedFile::Lock::Busy:
        return Take::Busy;
    case os::LockedFile::Lock::Failed:
        return fail("lock");
    }
    int64_t length = 0;
    if (!lock_.size(length))
        return fail("read");
    const auto size = static_cast<int64_t>(sizeof(StateFile));
    const bool sized = length == size;
    if (!sized && !lock_.resize(size))
        return fail("size");
    // The file's blocks are taken now: a page of the mapping without a block
    // on a full file system would end the program (SIGBUS) at its first
    // write.  A file already sized may still be sparse.
    switch (lock_.reserve(size)) {
    case os::LockedFile::Reserve::Done:
        break;
    case os::LockedFile::Reserve::NoRoom:
        return refuse("no room for its state file " + statePath_ + " (" + lock_.problem() +
                      "); the card is not opened");
    case os::LockedFile::Reserve::Failed:
        return fail("size");
    }
    void *map = lock_.map(sizeof(StateFile));
    if (map == nullptr)
        return fail("map");
    file_ = static_cast<StateFile *>(map);
    std::string why;
    StateFound found = adoptStateFile(*file_, print_, fresh, eeprom, why);
    if (!sized && length != 0) {
        found = StateFound::Damaged;
        why = std::to_string(length) + " bytes long, not " + std::to_string(size);
    }
    held_ = true;
    tellFound(found, why);
    return Take::Held;
}

void Holding::release(const std::function<void()> &settle)
{
    if (held_) {
        {
            StateUpdate update(file_);
            settle();
        }
        own_ = file_->live;
        lock_.unmap(file_, sizeof(StateFile));
        file_ = nullptr;
        held_ = false;
    }
    dropFile();
}

void Holding::dropFile()
{
    if (held_)
        return;
    lock_.close(); // gives up the lock too
    inUseTold_ = false;
}

void Holding::keepInProcess(const std::function<void()> &settle)
{
    release(settle);
    statePath_.clear();
    shared_ = false;
}

void Holding::refuseInUse()
{
    if (inUseTold_)
        return;
    inUseTold_ = true;
    report_("ch365sim: card " + std::to_string(index_) + ": " + ch365::inUseLine(statePath_, lock_.holder()), false);
}

std::string Holding::holder() const { return ch365::heldBy(lock_.holder()); }

void Holding::tellFound(StateFound found, const std::string &why) const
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

} // namespace ch365sim
