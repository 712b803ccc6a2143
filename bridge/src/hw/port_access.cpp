// What the access methods share: the transfer, and the choice of a method
// for a card.
#include "port_access.h"

#include <unistd.h>

#include <cstdlib>

namespace ch365hw {

// The offset is passed with each call, so the descriptor's file position is neither used nor
// moved. With r.offset 0, as for a port file, register 4 is byte 4 of the file.
ssize_t readRange(const PortRange &r, void *buf, size_t width, uint64_t offset)
{
    return ::pread(r.fd, buf, width, static_cast<off_t>(r.offset + offset));
}

ssize_t writeRange(const PortRange &r, const void *buf, size_t width, uint64_t offset)
{
    return ::pwrite(r.fd, buf, width, static_cast<off_t>(r.offset + offset));
}

const AccessMethod *chooseAccess(const std::string &address, const std::string &driver, const Report &report)
{
    const char *variable = std::getenv("CH365_HW_ACCESS");
    // Unset and empty end up the same: no method is forced.
    const std::string forced = variable != nullptr ? variable : "";
    if (forced == "sysfs")
        return &kSysfsAccess;
    if (forced == "vfio") {
        // A forced vfio never falls back to sysfs: a card with another driver, or none, gets null.
        if (isVfioDriver(driver))
            return &kVfioAccess;
        report(address + ":unbound",
               address + ": CH365_HW_ACCESS=vfio, but the card is not bound to vfio-pci (" +
                   (driver.empty() ? std::string("no driver is") : "driver \"" + driver + "\" is") + " bound); " +
                   vfioBindCommand(address));
        return nullptr;
    }
    // The key has no address, so several cards give this line once; the driver then decides below.
    if (!forced.empty())
        report("access", "CH365_HW_ACCESS: \"" + forced + "\" is neither sysfs nor vfio; ignored");
    return isVfioDriver(driver) ? &kVfioAccess : &kSysfsAccess;
}

} // namespace ch365hw
