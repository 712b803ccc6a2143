#include "holding.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        ::munmap(file_, sizeof(StateFile));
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
    const auto fail = [&](const char *what, int error) {
        return refuse(std::string("cannot ") + what + " its state file " + statePath_ + ": " + std::strerror(error));
    };
    if (fd_ < 0) {
        // Never another file through a link planted in a shared folder.
        fd_ = ::open(statePath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return fail("open", errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail("read", errno);
    if (!S_ISREG(st.st_mode))
        return refuse("its state file " + statePath_ + " is not a regular file");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Take::Busy : fail("lock", errno);
    if (::fstat(fd_, &st) != 0)
        return fail("read", errno);
    const auto size = static_cast<off_t>(sizeof(StateFile));
    const bool sized = st.st_size == size;
    if (!sized && ::ftruncate(fd_, 0) != 0)
        return fail("size", errno);
    // The file's blocks are taken now: a page of the mapping without a block
    // on a full file system would end the program (SIGBUS) at its first
    // write.  A file already sized may still be sparse.
    if (const int error = ::posix_fallocate(fd_, 0, size); error != 0)
        return error == ENOSPC || error == EDQUOT ? refuse("no room for its state file " + statePath_ + " (" +
                                                           std::strerror(error) + "); the card is not opened")
                                                  : fail("size", error);
    void *map = ::mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED)
        return fail("map", errno);
    file_ = static_cast<StateFile *>(map);
    std::string why;
    StateFound found = adoptStateFile(*file_, print_, fresh, eeprom, why);
    if (!sized && st.st_size != 0) {
        found = StateFound::Damaged;
        why = std::to_string(st.st_size) + " bytes long, not " + std::to_string(size);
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
        ::munmap(file_, sizeof(StateFile));
        file_ = nullptr;
        held_ = false;
    }
    dropFile();
}

void Holding::dropFile()
{
    if (held_)
        return;
    if (fd_ >= 0)
        ::close(fd_); // gives up the lock too
    fd_ = -1;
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
    report_("ch365sim: card " + std::to_string(index_) + ": " + ch365::inUseLine(statePath_, ch365::lockHolder(fd_)),
            false);
}

std::string Holding::holder() const { return ch365::heldBy(ch365::lockHolder(fd_)); }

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
