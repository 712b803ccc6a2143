// How the hardware backend reaches a card's I/O ports once it has found the
// card: one table of operations per access method.
//   sysfs  the kernel's port file of the I/O BAR, <sysfs>/devices/<address>/resourceN;
//          the backend opens it and keeps it to itself with a flock;
//   vfio   the card's VFIO device, when the card is bound to vfio-pci: the
//          container /dev/vfio/vfio, the IOMMU group /dev/vfio/<group> (the
//          kernel lets one process open a group) and the device's region of
//          the I/O BAR.  Works under the kernel's lockdown.  A card whose
//          group another program has opens all the same, for the reads of
//          its identity, which go to the port file (reads work under
//          lockdown); any other access takes the group then, or is refused.
// Either way a register access is one pread/pwrite of its width at the
// range's offset in the open file plus the register's offset.
#ifndef CH365HW_PORT_ACCESS_H
#define CH365HW_PORT_ACCESS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace ch365hw {

// Prints and keeps a line once per key (the backend's report()).
using Report = std::function<void(const std::string &key, const std::string &line)>;

// A card's port range, and what an access method opened for it.
struct PortRange {
    std::string address;  // DDDD:BB:DD.F
    std::string folder;   // the card's folder in sysfs
    std::string portFile; // the kernel's port file of the range
    int bar = -1;         // its I/O BAR
    uint64_t size = 0;    // the BAR's length in ports
    // Set by open():
    int fd = -1;         // the file the ports are reached through
    uint64_t offset = 0; // where the range's port 0 is in fd
    std::string file;    // that file, as lines about accesses name it
    int group = -1;      // vfio: the card's IOMMU group
    bool busy = false;   // vfio: another program has the group; fd is the port file, for identity reads
    bool toldBusy = false;
};

struct AccessMethod {
    const char *name; // as CH365_HW_ACCESS names it
    // Opens the range for this program alone: false, with the reason
    // reported, when it cannot.  Null for sysfs, whose port file the backend
    // opens and locks itself.
    bool (*open)(PortRange &range, const Report &report);
    // Takes the open range for this program before an access beyond the
    // card's identity: false, with the "in use" line reported, while
    // another program holds it.  Null for sysfs, which holds its port file
    // from the open on.
    bool (*claim)(PortRange &range, const Report &report);
    void (*close)(PortRange &range);
    // One transfer of width bytes at offset in the range.
    ssize_t (*read)(const PortRange &range, void *buf, size_t width, uint64_t offset);
    ssize_t (*write)(const PortRange &range, const void *buf, size_t width, uint64_t offset);
};

extern const AccessMethod kSysfsAccess;
extern const AccessMethod kVfioAccess;

// The method for a card bound to driver ("" when none), or null after
// reporting why the card cannot be driven: CH365_HW_ACCESS=sysfs|vfio
// chooses one for every card, else a card bound to vfio-pci goes through
// VFIO and any other through sysfs.
const AccessMethod *chooseAccess(const std::string &address, const std::string &driver, const Report &report);

// Whether driver lets the card be driven through VFIO.
bool isVfioDriver(const std::string &driver);

// What a card whose port writes the locked-down kernel refuses can do
// instead, for the lockdown line: the VFIO set-up.
std::string lockdownRemedy();

} // namespace ch365hw

#endif
