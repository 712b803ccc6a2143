// How the hardware backend reaches a card's I/O ports once it has found the
// card: one table of operations per access method, each in a file of its
// own.
//   sysfs  (sysfs_access.cpp) the kernel's port file of the I/O BAR,
//          <sysfs>/devices/<address>/resourceN; the backend opens it, and
//          the card is taken with a flock on it;
//   vfio   (vfio_access.cpp) the card's VFIO device, when the card is bound
//          to vfio-pci: the container /dev/vfio/vfio, the IOMMU group
//          /dev/vfio/<group> (the kernel lets one process open a group: that
//          takes the card) and the device's region of the I/O BAR.  Works
//          under the kernel's lockdown.
// A card that another program holds opens all the same, for the reads of
// its identity, which go to the port file (reads work under lockdown); any
// other access tries to take it again, and is refused while it can't.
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

// What an operator does who may not open a card's file (the port file, or
// the VFIO group file), for the lines that say so.
constexpr const char *kRemedyPermission =
    "install the udev rule 60-qdx5120.rules, add the user to group qdx5120 and log in again "
    "(README, \"Real cards\")";

// A card's port range, and what an access method opened for it.
struct PortRange {
    std::string address;  // DDDD:BB:DD.F
    std::string folder;   // the card's folder in sysfs
    std::string portFile; // the kernel's port file of the range
    int bar = -1;         // its I/O BAR
    uint64_t size = 0;    // the BAR's length in ports
    // Set by open():
    int fd = -1;          // the file the ports are reached through
    uint64_t offset = 0;  // where the range's port 0 is in fd
    std::string file;     // that file, as lines about accesses name it
    std::string heldFile; // the file whose holder has the card: the port file (sysfs), the group file (vfio)
    int group = -1;       // vfio: the card's IOMMU group
    // Another program held the card at the last try: fd is open for the
    // card's identity reads only.
    bool busy = false;
};

// What taking a card for this program gave.
enum class Claim {
    Taken,  // this program has the card alone
    Busy,   // another program holds it (range.busy)
    Failed, // reported
};

struct AccessMethod {
    const char *name; // as CH365_HW_ACCESS names it
    // Opens the range and takes it, as claim() does; on Busy, fd is the
    // port file for the identity reads (-1 when even that can't be opened).
    // Null for sysfs, whose port file the backend opens itself.
    Claim (*open)(PortRange &range, const Report &report);
    // Takes the open range for this program: at the open (sysfs) and before
    // each access beyond the card's identity while the range is busy.
    Claim (*claim)(PortRange &range, const Report &report);
    // Who holds a busy range, "process N (name)"; "" when it is not seen.
    std::string (*holder)(const PortRange &range);
    void (*close)(PortRange &range);
    // One transfer of width bytes at offset in the range.
    ssize_t (*read)(const PortRange &range, void *buf, size_t width, uint64_t offset);
    ssize_t (*write)(const PortRange &range, const void *buf, size_t width, uint64_t offset);
};

extern const AccessMethod kSysfsAccess;
extern const AccessMethod kVfioAccess;

// The transfer of both methods: one pread/pwrite of width bytes at the
// range's offset in its file plus offset.
ssize_t readRange(const PortRange &range, void *buf, size_t width, uint64_t offset);
ssize_t writeRange(const PortRange &range, const void *buf, size_t width, uint64_t offset);

// The method for a card bound to driver ("" when none), or null after
// reporting why the card cannot be driven: CH365_HW_ACCESS=sysfs|vfio
// chooses one for every card, else a card bound to vfio-pci goes through
// VFIO and any other through sysfs.
const AccessMethod *chooseAccess(const std::string &address, const std::string &driver, const Report &report);

// Whether driver lets the card be driven through VFIO.
bool isVfioDriver(const std::string &driver);

// How to bind the card at address to vfio-pci, for the lines that ask it.
std::string vfioBindCommand(const std::string &address);

// What a card whose port writes the locked-down kernel refuses can do
// instead, for the lockdown line: the VFIO set-up.
std::string lockdownRemedy();

} // namespace ch365hw

#endif
