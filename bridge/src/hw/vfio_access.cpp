// The hardware backend's access method through the card's VFIO device
// (vfio).  Its steps, each with
// its line when it fails: the card's IOMMU group (from its iommu_group link
// in sysfs), the group's other devices (all must be free of host drivers),
// the group file /dev/vfio/<group> (one process at a time), the container
// /dev/vfio/vfio with the type 1 IOMMU, the device, the region of its I/O
// BAR.  A process opens a group once; cards that share it share its files.
#include "port_access.h"

#include "lock_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace ch365hw {
namespace {

constexpr const char *kVfioDriver = "vfio-pci";
constexpr const char *kDefaultVfioDev = "/dev/vfio";

std::string env(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// The name of the driver bound to the device in folder, or "".
std::string driverOf(const std::string &folder)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlink((folder + "/driver").c_str(), link, sizeof link - 1);
    if (n <= 0)
        return "";
    link[n] = '\0';
    const char *slash = std::strrchr(link, '/');
    return slash != nullptr ? slash + 1 : link;
}

// The devices of the card's IOMMU group that a host driver holds, as
// "address (driver)": while there is one, the kernel gives the group to no
// program.  vfio-pci, pci-stub and pcieport leave a group to VFIO.
std::vector<std::string> hostBound(const std::string &cardFolder)
{
    std::vector<std::string> found;
    const std::string devices = cardFolder + "/iommu_group/devices";
    DIR *dir = ::opendir(devices.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string driver = driverOf(devices + "/" + e->d_name);
        if (!driver.empty() && driver != kVfioDriver && driver != "pci-stub" && driver != "pcieport")
            found.push_back(std::string(e->d_name) + " (" + driver + ")");
    }
    ::closedir(dir);
    return found;
}

std::string notViable(const PortRange &r, const std::vector<std::string> &others)
{
    std::string names;
    for (const std::string &o : others)
        names += (names.empty() ? "" : ", ") + o;
    return r.address + ": IOMMU group " + std::to_string(r.group) + " of the card is not viable for VFIO: " +
           (names.empty()
                ? "a device of the group is bound to a host driver (see " + r.folder + "/iommu_group/devices/*/driver)"
                : "other devices of the group are bound to host drivers: " + names) +
           "; bind them to vfio-pci too, or put the card in a slot of its own IOMMU group";
}

std::string groupFile(const PortRange &r)
{
    return env("CH365_VFIO_DEV", kDefaultVfioDev) + "/" + std::to_string(r.group);
}

// The group files this process holds, shared by the cards of a group.
struct Group {
    int fd = -1;
    int container = -1;
    int users = 0;
};
std::map<int, Group> g_groups;

void closeGroup(int number)
{
    const auto it = g_groups.find(number);
    if (it == g_groups.end() || --it->second.users > 0)
        return;
    ::close(it->second.fd); // leaves the container, and lets another program have the group
    ::close(it->second.container);
    g_groups.erase(it);
}

// Opens the group of r (or takes it, when another card opened it) and sets
// its container up: Busy (nothing reported) when another process has the
// group open, Failed after reporting why.
Claim openGroup(PortRange &r, const Report &report)
{
    const auto held = g_groups.find(r.group);
    if (held != g_groups.end()) {
        ++held->second.users;
        return Claim::Taken;
    }
    const std::string file = groupFile(r);
    const std::string containerFile = env("CH365_VFIO_DEV", kDefaultVfioDev) + "/vfio";
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == EBUSY)
            return Claim::Busy;
        if (e == EACCES || e == EPERM)
            report(r.address + ":open",
                   r.address + ": no permission to use " + file + ": " + std::strerror(e) + "; " + kRemedyPermission);
        else if (e == ENOENT)
            report(r.address + ":unbound", r.address + ": cannot open " + file + ": " + std::strerror(e) +
                                               ": the card is no longer bound to vfio-pci; " +
                                               vfioBindCommand(r.address));
        else
            report(r.address + ":open" + std::to_string(e),
                   r.address + ": cannot open " + file + ": " + std::strerror(e));
        return Claim::Failed;
    }
    const auto fail = [&](const std::string &what, const std::string &on, int e) {
        report(r.address + ":vfio", r.address + ": " + what + " on " + on + " failed: " + std::strerror(e));
        return false;
    };
    Group g;
    g.fd = fd;
    g.container = ::open(containerFile.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = false;
    vfio_group_status status{};
    status.argsz = sizeof status;
    if (g.container < 0) {
        ok = fail("open", containerFile, errno);
    } else if (::ioctl(g.container, VFIO_GET_API_VERSION) != VFIO_API_VERSION) {
        ok = fail("VFIO_GET_API_VERSION", containerFile, errno != 0 ? errno : EPROTO);
    } else if (::ioctl(g.fd, VFIO_GROUP_GET_STATUS, &status) != 0) {
        ok = fail("VFIO_GROUP_GET_STATUS", file, errno);
    } else if ((status.flags & VFIO_GROUP_FLAGS_VIABLE) == 0) {
        report(r.address + ":viable", notViable(r, hostBound(r.folder)));
    } else if (::ioctl(g.fd, VFIO_GROUP_SET_CONTAINER, &g.container) != 0) {
        ok = fail("VFIO_GROUP_SET_CONTAINER", file, errno);
    } else {
        const int type =
            ::ioctl(g.container, VFIO_CHECK_EXTENSION, VFIO_TYPE1v2_IOMMU) > 0 ? VFIO_TYPE1v2_IOMMU : VFIO_TYPE1_IOMMU;
        ok = ::ioctl(g.container, VFIO_SET_IOMMU, type) == 0 || fail("VFIO_SET_IOMMU", containerFile, errno);
    }
    if (!ok) {
        if (g.container >= 0)
            ::close(g.container);
        ::close(g.fd);
        return Claim::Failed;
    }
    g.users = 1;
    g_groups[r.group] = g;
    return Claim::Taken;
}

// The group, the device and its region of the I/O BAR, into r.
Claim take(PortRange &r, const Report &report)
{
    const Claim group = openGroup(r, report);
    if (group != Claim::Taken)
        return group;
    const std::string file = groupFile(r);
    const int fd = ::ioctl(g_groups[r.group].fd, VFIO_GROUP_GET_DEVICE_FD, r.address.c_str());
    if (fd < 0) {
        report(r.address + ":vfio",
               r.address + ": VFIO_GROUP_GET_DEVICE_FD on " + file + " failed: " + std::strerror(errno));
        closeGroup(r.group);
        return Claim::Failed;
    }
    vfio_region_info region{};
    region.argsz = sizeof region;
    region.index = VFIO_PCI_BAR0_REGION_INDEX + static_cast<uint32_t>(r.bar);
    const uint32_t rw = VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE;
    errno = 0;
    if (::ioctl(fd, VFIO_DEVICE_GET_REGION_INFO, &region) != 0 || (region.flags & rw) != rw || region.size < r.size) {
        report(r.address + ":region",
               r.address + ": the VFIO device of " + file + " gives no read-write region of BAR" +
                   std::to_string(r.bar) + " with " + std::to_string(r.size) + " ports" +
                   (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
        ::close(fd);
        closeGroup(r.group);
        return Claim::Failed;
    }
    r.fd = fd;
    r.offset = region.offset;
    r.file = file + " (VFIO device " + r.address + ", BAR" + std::to_string(r.bar) + ")";
    r.busy = false;
    return Claim::Taken;
}

Claim vfioOpen(PortRange &r, const Report &report)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlink((r.folder + "/iommu_group").c_str(), link, sizeof link - 1);
    if (n <= 0) {
        report(r.address + ":iommu",
               r.address + ": the card has no IOMMU group (no " + r.folder +
                   "/iommu_group; /sys/kernel/iommu_groups is empty when the kernel runs without an IOMMU): VFIO "
                   "needs one: turn on VT-d (Intel) or AMD-Vi (AMD) in the firmware's settings and start the kernel "
                   "with intel_iommu=on (Intel)");
        return Claim::Failed;
    }
    link[n] = '\0';
    const char *slash = std::strrchr(link, '/');
    r.group = std::atoi(slash != nullptr ? slash + 1 : link);
    const std::vector<std::string> others = hostBound(r.folder);
    if (!others.empty()) {
        report(r.address + ":viable", notViable(r, others));
        return Claim::Failed;
    }
    r.heldFile = groupFile(r);
    const Claim taken = take(r, report);
    if (taken != Claim::Busy)
        return taken;
    // Another program has the group: the card's identity is read through
    // its port file until this program may take the group.
    r.fd = ::open(r.portFile.c_str(), O_RDONLY | O_CLOEXEC);
    r.offset = 0;
    r.file = r.portFile;
    r.busy = true;
    return Claim::Busy;
}

Claim vfioClaim(PortRange &r, const Report &report)
{
    const int portFd = r.fd;
    const Claim taken = take(r, report);
    if (taken == Claim::Taken)
        ::close(portFd);
    return taken;
}

std::string vfioHolder(const PortRange &r) { return ch365::openedBy(r.heldFile); }

void vfioClose(PortRange &r)
{
    ::close(r.fd);
    r.fd = -1;
    if (r.busy)
        r.busy = false;
    else
        closeGroup(r.group);
}

} // namespace

const AccessMethod kVfioAccess = {"vfio", vfioOpen, vfioClaim, vfioHolder, vfioClose, readRange, writeRange};

bool isVfioDriver(const std::string &driver) { return driver == kVfioDriver; }

std::string vfioBindCommand(const std::string &address)
{
    return "bind it: driverctl set-override " + address + " vfio-pci (README, \"Real cards\")";
}

std::string lockdownRemedy()
{
    return "a Secure Boot station drives the card through VFIO instead, which the lockdown allows: bind it to "
           "vfio-pci (README, \"Real cards\")";
}

} // namespace ch365hw
