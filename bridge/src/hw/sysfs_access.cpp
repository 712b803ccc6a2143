// The hardware backend's access method through the kernel's port file of
// the card's I/O BAR (sysfs): the backend opens the file, and the card is
// taken with a flock on it, which names the holder in /proc/locks.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lock_holder.h"
#include "port_access.h"

namespace ch365hw {
namespace {

Claim portFileClaim(PortRange &r, const Report &report)
{
    if (::flock(r.fd, LOCK_EX | LOCK_NB) == 0) {
        r.busy = false;
        return Claim::Taken;
    }
    if (errno == EWOULDBLOCK) {
        r.busy = true;
        return Claim::Busy;
    }
    report(r.address + ":flock", r.address + ": cannot lock " + r.file + ": " + std::strerror(errno));
    return Claim::Failed;
}

std::string portFileHolder(const PortRange &r) { return ch365::lockHolder(r.fd); }

void portFileClose(PortRange &r)
{
    ::close(r.fd); // drops the lock too
    r.fd = -1;
}

} // namespace

const AccessMethod kSysfsAccess = {"sysfs",       nullptr,   portFileClaim, portFileHolder,
                                   portFileClose, readRange, writeRange};

} // namespace ch365hw
