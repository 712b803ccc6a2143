// fake_sysfs: a FUSE file system that serves a PCI device tree the way the
// kernel's sysfs does, for the hardware backend of libCH365DLL to find and
// drive without a card.  Each I/O resource file answers as the kernel's
// port file does (Linux 6.1, sysfs over pci_resource_io):
//   - an access is one port access of its width, handed to a simulated card
//     at its base + offset; the width must be 1, 2 or 4 bytes (EINVAL
//     otherwise), at any alignment;
//   - at or past the end a read gives 0 bytes (end of file) and a write
//     EFBIG, also under lockdown: the size check comes first;
//   - an access that crosses the end is clipped to what fits, a short
//     transfer (and so EINVAL when 3 bytes remain);
//   - writes fail with EPERM while the "lockdown" switch is on, reads work;
//   - every access fails with ENODEV once a device is pulled, and a new open
//     of its files with ENOENT.
// tests/vm runs the same checks (port_file.cases, faults.sh) on the real
// kernel with QEMU's PCI test device, where these rules were seen.
//
//   fake_sysfs <tree file> <simulator INI> <mount point> [FUSE options]
//
// The mount is a sysfs root: bus/pci/devices/ (and bus/pci/drivers/, the
// targets of the devices' "driver" links), kernel/security/lockdown
// ("[none] integrity confidentiality", the mode in brackets following the
// "lockdown" switch), and what VFIO looks at, as far as a file system can:
//   - each device with a group has an "iommu_group" link to
//     kernel/iommu_groups/<group>, whose devices/ links back to the group's
//     devices; "iommu 0" takes all of them away, as a kernel without IOMMU;
//   - vfio/vfio, the container (mode 0666), and vfio/<group>, there while a
//     device of the group is bound to vfio-pci (mode 0600, root's), which
//     one open at a time may hold (EBUSY for the next, as the kernel's group
//     file); they take no ioctl (ENOTTY), so a program gets no further (the
//     folder stands for /dev/vfio: CH365_VFIO_DEV=<mount>/vfio);
// and two files of its own:
//   control  write one command: "reset" (the tree, switches and cards as
//            loaded), "lockdown 0|1", "pull <address>", "plug <address>",
//            "pull <address> after <n>" (the device is pulled at its n+1st
//            port access from now on: n more go through), "clear" (the
//            trace), "add <tree line>" (one more device), "refuse EPERM|EIO"
//            (port writes fail with EPERM without a lockdown, or every port
//            access with EIO), "refuse none", "driver <address> <name>|-"
//            (bind or unbind a driver), "iommu 0|1"
//   trace    every access to a resource file, one line each:
//            "R|W <address> resource<N> <offset> <size> <value> <result>"
//
// Tree file, one device a line ('#' starts a comment):
//   <DDDD:BB:DD.F> <vendor:device> [class=0xCCCCCC] [subsys=vvvv:dddd]
//       [bar<N>=io|mem:<start>:<size>] ... [card=<simulated card index>]
//       [driver=<name>] [group=<IOMMU group>] [fault=<how the entry breaks>]
// A fault breaks the device's entry as a scan of the tree may meet it:
//   novendor    it has no vendor file
//   unreadable  its vendor file can't be opened (EACCES)
//   loop        the entry is a symbolic link to itself (ELOOP)
//   vanished    it is listed, but gone when looked up (removed meanwhile)
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ch365_bridge.h"
#include "ch365sim.h"

namespace {

struct Bar {
    bool io = false;
    uint64_t start = 0, size = 0;
};

struct Device {
    std::string address;
    unsigned vendor = 0, device = 0, subVendor = 0, subDevice = 0;
    unsigned cls = 0x078000; // communication controller
    std::map<int, Bar> bars;
    int card = -1;
    std::string driver;
    int group = -1;
    bool pulled = false;
    long pullAfter = -1; // port accesses left before it is pulled; -1: none pending
    std::string fault;   // see the tree file's fault=
};

// Owner and mode of a file, as chmod/chown left them.
struct Perm {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

struct State {
    std::string treePath, iniPath;
    std::vector<Device> devices;
    std::map<std::string, Perm> perms; // by path
    bool lockdown = false;
    int refuse = 0; // -EPERM or -EIO: port accesses refused so ("refuse")
    bool iommu = true;
    std::map<int, int> groupOpens; // open files of vfio/<group>
    std::string trace;
    std::mutex mu;
} g;

// One line of the tree file; false when it holds no device or is wrong.
bool parseDevice(std::string line, Device &d, bool &wrong)
{
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string id;
    wrong = false;
    if (!(words >> d.address >> id))
        return false;
    std::sscanf(id.c_str(), "%x:%x", &d.vendor, &d.device);
    std::string w;
    while (words >> w) {
        const auto eq = w.find('=');
        const std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "class") {
            d.cls = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 0));
        } else if (key == "subsys") {
            std::sscanf(value.c_str(), "%x:%x", &d.subVendor, &d.subDevice);
        } else if (key == "card") {
            d.card = std::atoi(value.c_str());
        } else if (key == "driver") {
            d.driver = value;
        } else if (key == "group") {
            d.group = std::atoi(value.c_str());
        } else if (key == "fault") {
            d.fault = value;
        } else if (key.rfind("bar", 0) == 0) {
            Bar b;
            char kind[8] = "";
            unsigned long long start = 0, size = 0;
            if (std::sscanf(value.c_str(), "%7[a-z]:%llx:%llx", kind, &start, &size) != 3)
                return wrong = true, false;
            b.io = std::strcmp(kind, "io") == 0;
            b.start = start;
            b.size = size;
            d.bars[std::atoi(key.c_str() + 3)] = b;
        }
    }
    return true;
}

bool loadTree()
{
    std::ifstream in(g.treePath);
    if (!in)
        return false;
    g.devices.clear();
    std::string line;
    while (std::getline(in, line)) {
        Device d;
        bool wrong = false;
        if (parseDevice(line, d, wrong))
            g.devices.push_back(d);
        else if (wrong)
            return false;
    }
    return true;
}

// The tree, switches and cards as loaded.  g.mu held.
bool resetAll()
{
    if (!loadTree())
        return false;
    g.perms.clear();
    g.lockdown = false;
    g.refuse = 0;
    g.iommu = true;
    g.trace.clear();
    if (ch365sim_load_config_file(g.iniPath.c_str()) != 0)
        return false;
    for (const Device &d : g.devices)
        if (d.card >= 0)
            CH365mOpenDevice(static_cast<uint32_t>(d.card), 0, 0);
    return true;
}

Device *findDevice(const std::string &address, bool evenPulled = false)
{
    for (Device &d : g.devices)
        if (d.address == address && (evenPulled || !d.pulled))
            return &d;
    return nullptr;
}

std::string hex(unsigned long long v, int width = 0)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llx", width, v);
    return buf;
}

// The kernel's "resource" file: start, end and flags of each region.
std::string resourceText(const Device &d)
{
    std::string text;
    for (int i = 0; i < 13; ++i) {
        const auto it = d.bars.find(i);
        unsigned long long start = 0, end = 0, flags = 0;
        if (it != d.bars.end() && it->second.size != 0) {
            start = it->second.start;
            end = start + it->second.size - 1;
            flags = it->second.io ? 0x40101 : 0x40200;
        }
        text += hex(start, 16) + " " + hex(end, 16) + " " + hex(flags, 16) + "\n";
    }
    return text;
}

std::string configBytes(const Device &d)
{
    std::string c(256, '\0');
    const auto put16 = [&](size_t at, unsigned v) {
        c[at] = static_cast<char>(v & 0xFF);
        c[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0x00, d.vendor);
    put16(0x02, d.device);
    put16(0x04, 0x0001); // I/O space enabled
    put32(0x08, d.cls << 8);
    for (const auto &[i, b] : d.bars)
        if (i < 6)
            put32(0x10 + 4 * i, static_cast<uint32_t>(b.start | (b.io ? 1 : 0)));
    put16(0x2C, d.subVendor);
    put16(0x2E, d.subDevice);
    return c;
}

// What a path names.
struct Node {
    enum Kind {
        None,
        Dir, // a folder of its own: /, bus, bus/pci, kernel, kernel/security
        DevicesDir,
        DeviceDir,
        DeviceLoop, // an entry that is a symbolic link to itself
        Attr,
        Resource,
        DriverLink,
        DriversDir,
        DriverDir,
        Lockdown,
        Control,
        Trace,
        IommuLink,       // devices/<address>/iommu_group
        KernelDir,       // kernel/iommu_groups
        GroupDir,        // kernel/iommu_groups/<group>, its devices/
        GroupDeviceLink, // kernel/iommu_groups/<group>/devices/<address>
        VfioDir,
        VfioContainer,
        VfioGroup
    } kind = None;
    Device *dev = nullptr;
    std::string attr;
    int bar = -1;
    int group = -1;
};

const char *const kAttrs[] = {"vendor", "device", "subsystem_vendor", "subsystem_device",
                              "class",  "irq",    "config",           "resource"};

// The names in a folder of its own.
std::vector<std::string> dirEntries(const std::string &path)
{
    if (path == "/")
        return {"bus", "kernel", "control", "trace", "vfio"};
    if (path == "/bus")
        return {"pci"};
    if (path == "/bus/pci")
        return {"devices", "drivers"};
    if (path == "/kernel")
        return {"security", "iommu_groups"};
    if (path == "/kernel/security")
        return {"lockdown"};
    return {};
}

// Whether IOMMU group `group` has a device (bound to vfio-pci when `vfio`).
bool groupHas(int group, bool vfio)
{
    if (!g.iommu || group < 0)
        return false;
    for (const Device &d : g.devices)
        if (!d.pulled && d.group == group && (!vfio || d.driver == "vfio-pci"))
            return true;
    return false;
}

// The IOMMU groups that have a device (bound to vfio-pci when `vfio`).
std::set<int> groups(bool vfio)
{
    std::set<int> found;
    for (const Device &d : g.devices)
        if (groupHas(d.group, vfio))
            found.insert(d.group);
    return found;
}

// The nodes of kernel/ and vfio/.
Node resolveIommu(const std::string &path)
{
    Node n;
    if (path == "/kernel/iommu_groups")
        return n.kind = Node::KernelDir, n;
    if (path == "/vfio")
        return n.kind = Node::VfioDir, n;
    if (path == "/vfio/vfio")
        return n.kind = Node::VfioContainer, n;
    int group = -1, used = 0;
    if (std::sscanf(path.c_str(), "/vfio/%d%n", &group, &used) == 1 && used == static_cast<int>(path.size()) &&
        groupHas(group, true))
        return n.kind = Node::VfioGroup, n.group = group, n;
    const std::string prefix = "/kernel/iommu_groups/";
    if (path.rfind(prefix, 0) != 0 || std::sscanf(path.c_str() + prefix.size(), "%d%n", &group, &used) != 1 ||
        !groupHas(group, false))
        return n;
    const std::string rest = path.substr(prefix.size() + static_cast<size_t>(used));
    n.group = group;
    if (rest.empty() || rest == "/devices")
        return n.kind = Node::GroupDir, n.attr = rest, n;
    if (rest.rfind("/devices/", 0) == 0) {
        n.dev = findDevice(rest.substr(9));
        if (n.dev != nullptr && n.dev->group == group)
            return n.kind = Node::GroupDeviceLink, n;
    }
    return n;
}

Node resolve(const std::string &path)
{
    Node n;
    if (!dirEntries(path).empty())
        return n.kind = Node::Dir, n;
    if (path == "/control")
        return n.kind = Node::Control, n;
    if (path == "/trace")
        return n.kind = Node::Trace, n;
    if (path == "/kernel/security/lockdown")
        return n.kind = Node::Lockdown, n;
    if (path.rfind("/kernel/iommu_groups", 0) == 0 || path.rfind("/vfio", 0) == 0)
        return resolveIommu(path);
    const std::string pci = "/bus/pci";
    if (path.rfind(pci + "/", 0) != 0)
        return n;
    const std::string in = path.substr(pci.size());
    if (in == "/devices")
        return n.kind = Node::DevicesDir, n;
    if (in == "/drivers")
        return n.kind = Node::DriversDir, n;
    if (in.rfind("/drivers/", 0) == 0) {
        for (const Device &d : g.devices)
            if (!d.driver.empty() && in.substr(9) == d.driver)
                return n.kind = Node::DriverDir, n;
        return n;
    }
    if (in.rfind("/devices/", 0) != 0)
        return n;
    const std::string rest = in.substr(9);
    const auto slash = rest.find('/');
    n.dev = findDevice(rest.substr(0, slash));
    if (n.dev == nullptr || n.dev->fault == "vanished")
        return n;
    if (n.dev->fault == "loop") // the kernel follows the link, never asks for what is under it
        return n.kind = slash == std::string::npos ? Node::DeviceLoop : Node::None, n;
    if (slash == std::string::npos)
        return n.kind = Node::DeviceDir, n;
    n.attr = rest.substr(slash + 1);
    for (const char *a : kAttrs)
        if (n.attr == a && !(n.attr == "vendor" && n.dev->fault == "novendor"))
            return n.kind = Node::Attr, n;
    if (n.attr == "driver" && !n.dev->driver.empty())
        return n.kind = Node::DriverLink, n;
    if (n.attr == "iommu_group" && g.iommu && n.dev->group >= 0)
        return n.kind = Node::IommuLink, n;
    if (n.attr.rfind("resource", 0) == 0 && n.attr.size() == 9 && n.attr[8] >= '0' && n.attr[8] <= '5') {
        const int bar = n.attr[8] - '0';
        if (n.dev->bars.count(bar) != 0 && n.dev->bars[bar].size != 0)
            return n.kind = Node::Resource, n.bar = bar, n;
    }
    return n;
}

std::string attrText(const Device &d, const std::string &attr)
{
    if (attr == "vendor")
        return hex(d.vendor, 4) + "\n";
    if (attr == "device")
        return hex(d.device, 4) + "\n";
    if (attr == "subsystem_vendor")
        return hex(d.subVendor, 4) + "\n";
    if (attr == "subsystem_device")
        return hex(d.subDevice, 4) + "\n";
    if (attr == "class")
        return hex(d.cls, 6) + "\n";
    if (attr == "irq")
        return "16\n";
    if (attr == "config")
        return configBytes(d);
    return resourceText(d);
}

// g.mu held.
int statPath(const char *path, struct stat *st)
{
    const Node n = resolve(path);
    std::memset(st, 0, sizeof *st);
    switch (n.kind) {
    case Node::None:
        return -ENOENT;
    case Node::Dir:
    case Node::DevicesDir:
    case Node::DeviceDir:
    case Node::DriversDir:
    case Node::DriverDir:
    case Node::KernelDir:
    case Node::GroupDir:
    case Node::VfioDir:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        break;
    case Node::Attr:
        st->st_mode = S_IFREG | (n.attr == "config" ? 0644 : 0444);
        st->st_size = n.attr == "config" ? 256 : 4096;
        break;
    case Node::Resource:
        st->st_mode = S_IFREG | 0600;
        st->st_size = static_cast<off_t>(n.dev->bars[n.bar].size);
        break;
    case Node::DriverLink:
    case Node::DeviceLoop:
    case Node::IommuLink:
    case Node::GroupDeviceLink:
        st->st_mode = S_IFLNK | 0777;
        break;
    case Node::Lockdown:
        st->st_mode = S_IFREG | 0444;
        st->st_size = 4096;
        break;
    case Node::VfioContainer:
        st->st_mode = S_IFREG | 0666;
        break;
    case Node::VfioGroup:
        st->st_mode = S_IFREG | 0600;
        break;
    case Node::Control:
        st->st_mode = S_IFREG | 0200;
        break;
    case Node::Trace:
        st->st_mode = S_IFREG | 0444;
        st->st_size = static_cast<off_t>(g.trace.size());
        break;
    }
    st->st_nlink = st->st_nlink ? st->st_nlink : 1;
    const auto p = g.perms.find(path);
    if (p != g.perms.end()) {
        st->st_mode = (st->st_mode & S_IFMT) | p->second.mode;
        st->st_uid = p->second.uid;
        st->st_gid = p->second.gid;
    }
    return 0;
}

int fsGetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    std::lock_guard<std::mutex> lock(g.mu);
    return statPath(path, st);
}

int fsReadlink(const char *path, char *buf, size_t size)
{
    std::lock_guard<std::mutex> lock(g.mu);
    const Node n = resolve(path);
    if (n.kind == Node::DeviceLoop)
        std::snprintf(buf, size, "%s", n.dev->address.c_str()); // itself
    else if (n.kind == Node::DriverLink)
        std::snprintf(buf, size, "../../drivers/%s", n.dev->driver.c_str()); // as /sys/bus/pci/drivers/<name>
    else if (n.kind == Node::IommuLink)
        std::snprintf(buf, size, "../../../../kernel/iommu_groups/%d", n.dev->group);
    else if (n.kind == Node::GroupDeviceLink)
        std::snprintf(buf, size, "../../../../bus/pci/devices/%s", n.dev->address.c_str());
    else
        return -EINVAL;
    return 0;
}

int fsReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
              enum fuse_readdir_flags)
{
    std::lock_guard<std::mutex> lock(g.mu);
    const Node n = resolve(path);
    const auto add = [&](const std::string &name) {
        fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    };
    add(".");
    add("..");
    if (n.kind == Node::Dir) {
        for (const std::string &name : dirEntries(path))
            add(name);
    } else if (n.kind == Node::KernelDir) {
        for (int group : groups(false))
            add(std::to_string(group));
    } else if (n.kind == Node::GroupDir) {
        if (n.attr.empty())
            add("devices");
        else
            for (const Device &d : g.devices)
                if (!d.pulled && d.group == n.group)
                    add(d.address);
    } else if (n.kind == Node::VfioDir) {
        add("vfio");
        for (int group : groups(true))
            add(std::to_string(group));
    } else if (n.kind == Node::DriversDir) {
        for (const Device &d : g.devices)
            if (!d.driver.empty())
                add(d.driver);
    } else if (n.kind == Node::DriverDir) {
    } else if (n.kind == Node::DevicesDir) {
        for (const Device &d : g.devices) // in the order of the tree file
            if (!d.pulled)
                add(d.address);
    } else if (n.kind == Node::DeviceDir) {
        for (const char *a : kAttrs)
            if (!(std::strcmp(a, "vendor") == 0 && n.dev->fault == "novendor"))
                add(a);
        for (const auto &[i, b] : n.dev->bars)
            if (b.size != 0)
                add("resource" + std::to_string(i));
        if (!n.dev->driver.empty())
            add("driver");
        if (g.iommu && n.dev->group >= 0)
            add("iommu_group");
    } else {
        return -ENOTDIR;
    }
    return 0;
}

// Open files keep the device they belong to, so a pulled device is seen.
struct Open {
    Node node;
};

int fsOpen(const char *path, struct fuse_file_info *fi)
{
    std::lock_guard<std::mutex> lock(g.mu);
    const Node n = resolve(path);
    if (n.kind == Node::None)
        return -ENOENT;
    if (n.kind == Node::Dir || n.kind == Node::DevicesDir || n.kind == Node::DeviceDir || n.kind == Node::DriversDir ||
        n.kind == Node::DriverDir || n.kind == Node::KernelDir || n.kind == Node::GroupDir || n.kind == Node::VfioDir)
        return -EISDIR;
    if (n.kind == Node::Attr && n.attr == "vendor" && n.dev->fault == "unreadable")
        return -EACCES;
    if (n.kind == Node::VfioGroup && g.groupOpens[n.group]++ > 0) {
        --g.groupOpens[n.group];
        return -EBUSY; // the kernel lets one open hold a group
    }
    fi->fh = reinterpret_cast<uint64_t>(new Open{n});
    fi->direct_io = 1; // every read and write reaches us with its own size
    return 0;
}

int fsRelease(const char *, struct fuse_file_info *fi)
{
    std::lock_guard<std::mutex> lock(g.mu);
    const Open *open = reinterpret_cast<Open *>(fi->fh);
    if (open->node.kind == Node::VfioGroup)
        --g.groupOpens[open->node.group];
    delete open;
    return 0;
}

void traceLine(char rw, const Node &n, off_t off, size_t size, uint32_t value, const std::string &result)
{
    g.trace += std::string(1, rw) + " " + n.dev->address + " resource" + std::to_string(n.bar) + " " +
               hex(static_cast<unsigned long long>(off)) + " " + std::to_string(size) + " " + hex(value) + " " +
               result + "\n";
}

// The kernel's checks of a port access through a resource file, in the
// kernel's order: 0 to go on with `count` bytes (the access clipped at the
// end of the BAR), 1 for a read at or past the end (0 bytes), or the error.
int portCheck(const Node &n, off_t off, size_t size, bool write, size_t &count)
{
    if (n.dev->pullAfter == 0) {
        n.dev->pulled = true;
        n.dev->pullAfter = -1;
    } else if (n.dev->pullAfter > 0) {
        --n.dev->pullAfter;
    }
    if (n.dev->pulled)
        return -ENODEV;
    const Bar &b = n.dev->bars[n.bar];
    if (!b.io)
        return -EINVAL;
    // sysfs: the file's size bounds every access before the driver sees it.
    if (static_cast<uint64_t>(off) >= b.size)
        return write ? -EFBIG : 1;
    count = std::min<uint64_t>(size, b.size - static_cast<uint64_t>(off));
    // The port access itself: lockdown first for a write, then the width.
    if (write && g.lockdown)
        return -EPERM;
    if (g.refuse == -EIO || (write && g.refuse == -EPERM))
        return g.refuse;
    if (count != 1 && count != 2 && count != 4)
        return -EINVAL;
    return 0;
}

std::string errName(int e)
{
    switch (e) {
    case -EINVAL:
        return "EINVAL";
    case -EPERM:
        return "EPERM";
    case -ENODEV:
        return "ENODEV";
    case -EFBIG:
        return "EFBIG";
    case -EIO:
        return "EIO";
    }
    return std::to_string(e);
}

uint32_t simBase(const Device &d)
{
    uint32_t base = 0;
    CH365mGetIoBaseAddr(static_cast<uint32_t>(d.card), &base);
    return base;
}

int fsRead(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    std::lock_guard<std::mutex> lock(g.mu);
    const Node &n = reinterpret_cast<Open *>(fi->fh)->node;
    if (n.kind == Node::Trace || n.kind == Node::Attr || n.kind == Node::Lockdown) {
        if (n.kind == Node::Attr && n.dev->pulled)
            return -ENODEV;
        const std::string text =
            n.kind == Node::Trace ? g.trace
            : n.kind == Node::Lockdown
                ? std::string(g.lockdown ? "none [integrity] confidentiality\n" : "[none] integrity confidentiality\n")
                : attrText(*n.dev, n.attr);
        if (static_cast<size_t>(off) >= text.size())
            return 0;
        const size_t count = std::min(size, text.size() - static_cast<size_t>(off));
        std::memcpy(buf, text.data() + off, count);
        return static_cast<int>(count);
    }
    if (n.kind != Node::Resource)
        return -EINVAL;
    size_t count = 0;
    const int check = portCheck(n, off, size, false, count);
    if (check != 0) {
        traceLine('R', n, off, size, 0, check > 0 ? "0 bytes" : errName(check));
        return check > 0 ? 0 : check;
    }
    const std::string done = count == size ? "ok" : "ok, clipped from " + std::to_string(size);
    size = count;
    uint32_t value = 0;
    int32_t ok = 0;
    const uint32_t port = simBase(*n.dev) + static_cast<uint32_t>(off);
    if (n.dev->card < 0) {
        value = 0xFFFFFFFFu; // nothing answers the cycle
        ok = 1;
    } else if (size == 1) {
        uint8_t v = 0;
        ok = CH365mReadIoByte(static_cast<uint32_t>(n.dev->card), port, &v);
        value = v;
    } else if (size == 2) {
        uint16_t v = 0;
        ok = CH365mReadIoWord(static_cast<uint32_t>(n.dev->card), port, &v);
        value = v;
    } else {
        ok = CH365mReadIoDword(static_cast<uint32_t>(n.dev->card), port, &value);
    }
    if (!ok) {
        traceLine('R', n, off, size, 0, "EIO");
        return -EIO;
    }
    for (size_t i = 0; i < size; ++i)
        buf[i] = static_cast<char>((value >> (8 * i)) & 0xFF); // little-endian
    traceLine('R', n, off, size, value, done);
    return static_cast<int>(size);
}

int control(const std::string &command)
{
    std::istringstream in(command);
    std::string verb, arg, after;
    long count = -1;
    in >> verb >> arg >> after >> count;
    if (verb == "reset")
        return resetAll() ? 0 : -EIO;
    if (verb == "clear")
        return g.trace.clear(), 0;
    if (verb == "lockdown")
        return g.lockdown = arg == "1", 0;
    if (verb == "refuse") {
        g.refuse = arg == "EPERM" ? -EPERM : arg == "EIO" ? -EIO : 0;
        return g.refuse != 0 || arg == "none" ? 0 : -EINVAL;
    }
    if (verb == "add") {
        Device d;
        bool wrong = false;
        if (!parseDevice(command.substr(command.find("add") + 3), d, wrong))
            return -EINVAL;
        g.devices.push_back(d);
        return 0;
    }
    if (verb == "iommu")
        return g.iommu = arg == "1", 0;
    if (verb == "driver") {
        Device *d = findDevice(arg);
        if (d == nullptr)
            return -ENOENT;
        d->driver = after == "-" ? "" : after;
        return 0;
    }
    if (verb == "pull" || verb == "plug") {
        Device *d = findDevice(arg, true);
        if (d == nullptr)
            return -ENOENT;
        if (verb == "pull" && after == "after") {
            if (count < 0)
                return -EINVAL;
            d->pullAfter = count;
            return 0;
        }
        d->pulled = verb == "pull";
        d->pullAfter = -1;
        return 0;
    }
    return -EINVAL;
}

int fsWrite(const char *, const char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    std::lock_guard<std::mutex> lock(g.mu);
    const Node &n = reinterpret_cast<Open *>(fi->fh)->node;
    if (n.kind == Node::Control) {
        const int r = control(std::string(buf, size));
        return r == 0 ? static_cast<int>(size) : r;
    }
    if (n.kind != Node::Resource)
        return -EACCES;
    size_t count = 0;
    const int check = portCheck(n, off, size, true, count);
    if (check != 0) {
        uint32_t value = 0;
        for (size_t i = 0; i < size && i < 4; ++i)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(buf[i])) << (8 * i);
        traceLine('W', n, off, size, value, errName(check));
        return check;
    }
    const std::string done = count == size ? "ok" : "ok, clipped from " + std::to_string(size);
    size = count;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(buf[i])) << (8 * i);
    const uint32_t port = simBase(*n.dev) + static_cast<uint32_t>(off);
    const uint32_t card = static_cast<uint32_t>(n.dev->card);
    int32_t ok = 1;
    if (n.dev->card >= 0)
        ok = size == 1   ? CH365mWriteIoByte(card, port, value)
             : size == 2 ? CH365mWriteIoWord(card, port, value)
                         : CH365mWriteIoDword(card, port, value);
    traceLine('W', n, off, size, value, ok ? done : "EIO");
    return ok ? static_cast<int>(size) : -EIO;
}

// g.mu held.
Perm &permOf(const char *path)
{
    const auto it = g.perms.find(path);
    if (it != g.perms.end())
        return it->second;
    struct stat st {};
    statPath(path, &st);
    return g.perms[path] = Perm{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

int fsChmod(const char *path, mode_t mode, struct fuse_file_info *)
{
    std::lock_guard<std::mutex> lock(g.mu);
    if (resolve(path).kind == Node::None)
        return -ENOENT;
    permOf(path).mode = mode & 07777;
    return 0;
}

int fsChown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *)
{
    std::lock_guard<std::mutex> lock(g.mu);
    if (resolve(path).kind == Node::None)
        return -ENOENT;
    Perm &p = permOf(path);
    if (uid != static_cast<uid_t>(-1))
        p.uid = uid;
    if (gid != static_cast<gid_t>(-1))
        p.gid = gid;
    return 0;
}

int fsTruncate(const char *, off_t, struct fuse_file_info *) { return 0; }

void *fsInit(struct fuse_conn_info *, struct fuse_config *cfg)
{
    // Nothing cached: pulls, permission changes and the trace show at once.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->use_ino = 0;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <tree file> <simulator INI> <mount point> [FUSE options]\n", argv[0]);
        return 2;
    }
    setenv("CH365_BACKEND", "sim", 1); // the cards behind the fake tree are simulated
    g.treePath = argv[1];
    g.iniPath = argv[2];
    {
        std::lock_guard<std::mutex> lock(g.mu);
        if (!resetAll()) {
            std::fprintf(stderr, "fake_sysfs: cannot load %s or %s\n", argv[1], argv[2]);
            return 1;
        }
    }
    struct fuse_operations ops {};
    ops.getattr = fsGetattr;
    ops.readlink = fsReadlink;
    ops.readdir = fsReaddir;
    ops.open = fsOpen;
    ops.release = fsRelease;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.init = fsInit;
    std::vector<char *> args = {argv[0], argv[3]};
    static char fg[] = "-f", single[] = "-s", o[] = "-o", opts[] = "allow_other,default_permissions,fsname=fake_sysfs";
    args.push_back(fg);
    args.push_back(single);
    args.push_back(o);
    args.push_back(opts);
    for (int i = 4; i < argc; ++i)
        args.push_back(argv[i]);
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
