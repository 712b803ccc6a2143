/*
 * Finds the PCI cards in a sysfs tree and serves counted opens, port reads and writes, and problem
 * lines for them. The first call that needs a card runs discovery, which fills a list of cards
 * whose positions are the indexes callers use; after that the list stays as it is. An access looks
 * the card up, checks that it is open and that the ports lie in its range, asks whether another
 * holder keeps it busy, and then goes through the card's access method. The public calls each take
 * one mutex, and the private helpers count on it being held. Problems pass through one reporting
 * function that drops repeats and keeps the text for the diagnostics call.
 */
#include "pci_backend.h"

#include "lock_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

namespace ch365hw {
namespace {

constexpr const char *kDefaultIds = "4348:5049";
constexpr const char *kDefaultSysfs = "/sys/bus/pci";
// Lines told about the bad entries of one variable; the rest are counted.
constexpr size_t kEntryLines = 10;
// The card's registers: the I/O port range must hold them all.
constexpr uint64_t kCardPorts = 256;

// A variable that is set but empty counts as unset, so CH365_PCI_IDS="" still gives the default
// ID.
std::string env(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// Blanks around an item are trimmed and empty items vanish without holding a place: "a, ,b" gives
// "a" and "b". In CH365_PCI_SLOTS the entry after a doubled comma therefore moves up one index.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// The mask keeps the text at four digits, which with the NUL fits buf.
std::string hex4(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFFu);
    return buf;
}

// This spelling is also the name of the device's directory in sysfs, and it is what addresses are
// compared by as text. A change of format would break both the paths built from it and the
// matching of pinned slots.
std::string pciAddress(const ch365hw_pcidev &d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%u", d.domain, d.bus, d.dev, d.func);
    return buf;
}

std::string idOf(unsigned vendor, unsigned device) { return hex4(vendor) + ":" + hex4(device); }

// Whether text holds only hex digits and the separators in `separators`:
// sscanf's %x alone would also take a sign, blanks or a 0x ("-1" as ffff).
bool onlyHexDigitsAnd(const std::string &text, const char *separators)
{
    // The loop variable is unsigned because isxdigit is undefined for negative values, which a
    // plain char can hold for bytes above 0x7F.
    for (unsigned char c : text)
        if (!std::isxdigit(c) && std::strchr(separators, c) == nullptr)
            return false;
    return true;
}

// "vvvv:dddd" with 1-4 hex digits each.
bool parseId(const std::string &text, unsigned *vendor, unsigned *device)
{
    unsigned v = 0, d = 0;
    int used = 0;
    if (!onlyHexDigitsAnd(text, ":"))
        return false;
    // %n stores how much was consumed, so leftover text is caught: "4348:50491" converts two
    // numbers but stops after 9 of 10 characters and is refused.
    if (std::sscanf(text.c_str(), "%4x:%4x%n", &v, &d, &used) != 2 || used != static_cast<int>(text.size()))
        return false;
    *vendor = v;
    *device = d;
    return true;
}

// "DDDD:BB:DD.F" (the domain may be left out), in the kernel's spelling.
bool parseSlot(const std::string &text, std::string *address)
{
    unsigned dom = 0, bus = 0, dev = 0, fn = 0;
    int used = 0;
    if (!onlyHexDigitsAnd(text, ":."))
        return false;
    // The form with a domain is tried first. "03:00.0" fails it after two numbers, because a '.'
    // stands where the second ':' is expected, and then goes to the short form below.
    const bool full = std::sscanf(text.c_str(), "%x:%x:%x.%u%n", &dom, &bus, &dev, &fn, &used) == 4 &&
                      used == static_cast<int>(text.size());
    if (!full) {
        // The failed attempt has already stored the bus number in dom (3 for "03:00.0"), so it
        // must be cleared or the short form would get a wrong domain.
        dom = 0;
        used = 0;
        if (std::sscanf(text.c_str(), "%x:%x.%u%n", &bus, &dev, &fn, &used) != 3 ||
            used != static_cast<int>(text.size()))
            return false;
    }
    // These are the widths of a PCI address: 16 bits of domain, 8 of bus, 5 of device and 3 of
    // function.
    if (dom > 0xFFFF || bus > 0xFF || dev > 0x1F || fn > 7)
        return false;
    ch365hw_pcidev d{};
    d.domain = dom;
    d.bus = bus;
    d.dev = dev;
    d.func = fn;
    *address = pciAddress(d);
    return true;
}

} // namespace

PciBackend &PciBackend::instance()
{
    // Built at the first call, which C++ makes once even when several threads arrive together, and
    // destroyed at normal process exit.
    static PciBackend hw;
    return hw;
}

PciBackend::~PciBackend()
{
    // Covers cards that the program never closed; a negative descriptor means there is nothing to
    // close.
    for (Card &c : cards_)
        if (c.range.fd >= 0)
            ::close(c.range.fd);
}

void PciBackend::report(const std::string &key, const std::string &line)
{
    // The key, not the text, decides what is a repeat. This test comes before the counting below,
    // so the same bad entry given twice counts once.
    if (!reported_.insert(key).second)
        return;
    // The part before the first ':' names the list. Keys about a card start with its address, so
    // their prefix is a domain such as "0000" and the limit does not touch them. With 12 different
    // bad IDs, ten lines are printed and the count reaches 12, from which reportEntriesLeftOut()
    // tells of 2 more.
    const std::string variable = key.substr(0, key.find(':'));
    if ((variable == "ids" || variable == "slots" || variable == "scan") && ++entryLines_[variable] > kEntryLines)
        return;
    const std::string text = "ch365hw: " + line;
    std::fprintf(stderr, "%s\n", text.c_str());
    lines_.push_back(text);
}

// The returned function captures this and takes no lock, since the access methods call it while
// mu_ is already held; locking the mutex again there would be undefined behaviour.
Report PciBackend::reporter()
{
    return [this](const std::string &key, const std::string &line) { report(key, line); };
}

void PciBackend::reportEntriesLeftOut()
{
    // The "more:" prefix is not one of the limited lists, so report() does not touch entryLines_
    // while this loop walks it, and the closing line can't be suppressed by the limit it
    // describes.
    for (const auto &[variable, count] : entryLines_)
        if (count > kEntryLines)
            report("more:" + variable, (variable == "ids"     ? std::string("CH365_PCI_IDS")
                                        : variable == "slots" ? std::string("CH365_PCI_SLOTS")
                                                              : devicesDir_) +
                                           ": " + std::to_string(count - kEntryLines) +
                                           " more entries like these left out");
}

void PciBackend::discover()
{
    if (discovered_)
        return;
    // Set before the work starts, so a failed scan is not tried again: the list stays empty and
    // opens keep returning -1 for the life of the process. A card that appears later is not found
    // either.
    discovered_ = true;
    debug_ = env("CH365_DEBUG", "0") != "0";
    sysfs_ = env("CH365_PCI_SYSFS", kDefaultSysfs);
    devicesDir_ = sysfs_ + "/devices";
    const Selection selection = readSelection();
    std::vector<ch365hw_pcidev> devices;
    if (!scan(devices)) {
        reportEntriesLeftOut();
        return;
    }
    if (debug_)
        printEnumeration(devices, selection);
    // Pinned slots replace the search by ID, but a pinned device must still have one of the
    // selected IDs.
    if (!selection.slots.empty()) {
        pinSlots(devices, selection);
    } else {
        // Set as soon as an ID matches, even if admit() then refuses the device. That refusal has
        // its own line, and "no PCI device with ID" would be untrue beside it.
        bool found = false;
        for (const ch365hw_pcidev &d : devices)
            if (selection.matches(d)) {
                found = true;
                admit(d, -1);
            }
        if (!found)
            report("none", "no card: no PCI device with ID " + selection.idText + " in " + devicesDir_ +
                               " (confirm the card's ID with lspci -nn and set CH365_PCI_IDS=vvvv:dddd if it differs)");
    }
    reportEntriesLeftOut();
}

bool PciBackend::Selection::matches(const ch365hw_pcidev &d) const
{
    return std::find(ids.begin(), ids.end(), std::make_pair(d.vendor, d.device)) != ids.end();
}

// The IDs of CH365_PCI_IDS (a bad entry is reported and left out) and the
// items of CH365_PCI_SLOTS, which pinSlots() reads.
PciBackend::Selection PciBackend::readSelection()
{
    Selection selection;
    // The default applies only when the variable is unset or empty. If every entry given is bad,
    // the ID list stays empty, no device matches and messages show the IDs as "none".
    for (const std::string &item : splitList(env("CH365_PCI_IDS", kDefaultIds))) {
        unsigned v = 0, d = 0;
        if (parseId(item, &v, &d))
            selection.ids.emplace_back(v, d);
        else
            report("ids:" + item,
                   "CH365_PCI_IDS: \"" + item + "\" is not vendor:device in hexadecimal (4348:5049); ignored");
    }
    for (const auto &id : selection.ids)
        selection.idText += (selection.idText.empty() ? "" : ",") + idOf(id.first, id.second);
    if (selection.idText.empty())
        selection.idText = "none";
    selection.slots = splitList(env("CH365_PCI_SLOTS", ""));
    return selection;
}

// Every PCI device that can be read, in PCI address order (each entry that
// can't is left out with a line); false (reported) when the tree can't be
// read at all.
bool PciBackend::scan(std::vector<ch365hw_pcidev> &devices)
{
    ch365hw_pcidev *list = nullptr;
    size_t count = 0;
    char error[512] = "";
    // The scan takes a plain function pointer, so the lambda can't capture anything; the backend
    // travels through the self argument instead.
    const auto skip = [](void *self, const char *entry, const char *reason) {
        auto *backend = static_cast<PciBackend *>(self);
        backend->report(std::string("scan:") + entry,
                        std::string(entry) + " in " + backend->devicesDir_ + ": " + reason + "; left out");
    };
    if (ch365hw_pci_scan(sysfs_.c_str(), &list, &count, skip, this, error, sizeof error) != 0) {
        report("scan", std::string("no card: ") + error);
        return false;
    }
    // The scan hands over a C array that is released with free(), so the entries are copied out
    // first.
    devices.assign(list, list + count);
    std::free(list);
    // Without pinned slots the card indexes follow this order. Sorting makes them depend on the
    // PCI addresses and not on the order in which the directory happened to be read.
    std::sort(devices.begin(), devices.end(), [](const ch365hw_pcidev &a, const ch365hw_pcidev &b) {
        return std::tie(a.domain, a.bus, a.dev, a.func) < std::tie(b.domain, b.bus, b.dev, b.func);
    });
    return true;
}

void PciBackend::printEnumeration(const std::vector<ch365hw_pcidev> &devices, const Selection &selection) const
{
    std::fprintf(stderr, "ch365hw: %zu PCI devices in %s; cards have ID %s\n", devices.size(), devicesDir_.c_str(),
                 selection.idText.c_str());
    for (const ch365hw_pcidev &d : devices)
        std::fprintf(stderr, "ch365hw:   %s %s%s\n", pciAddress(d).c_str(), idOf(d.vendor, d.device).c_str(),
                     selection.matches(d) ? " card" : "");
}

// CH365_PCI_SLOTS: entry i is card i, also where no card can be used (an
// empty slot, a typing error), so that no board ever moves to another index.
// Each index that does not open gets a line naming its slot.
void PciBackend::pinSlots(const std::vector<ch365hw_pcidev> &devices, const Selection &selection)
{
    // Each entry below kMaxCards adds exactly one element to cards_, either through admit() or as
    // the empty card at the end of the loop. That is why cards_.size() is the entry's own index,
    // and a new path through the loop must keep to it.
    for (const std::string &item : selection.slots) {
        const size_t index = cards_.size();
        const std::string left = index < kMaxCards ? "card " + std::to_string(index) + " stays empty"
                                                   : "ignored (more than " + std::to_string(kMaxCards) + " cards)";
        std::string address;
        if (!parseSlot(item, &address)) {
            report("slots:" + item, "CH365_PCI_SLOTS: \"" + item + "\" is not a PCI address DDDD:BB:DD.F; " + left);
        } else if (index >= kMaxCards) {
            report("slots:" + address, "CH365_PCI_SLOTS: " + address + ": " + left);
        } else {
            // Searches the cards already placed, including empty ones, since those keep their
            // address too. When an address is named twice the first entry has it and the later
            // index stays empty.
            const auto named = [&](const auto &x) { return x.address == address; };
            const auto it = std::find_if(devices.begin(), devices.end(),
                                         [&](const ch365hw_pcidev &d) { return pciAddress(d) == address; });
            if (it == devices.end())
                report("slots:" + address,
                       "CH365_PCI_SLOTS: no PCI device " + address + " in " + devicesDir_ + "; " + left);
            else if (!selection.matches(*it))
                report("slots:" + address, "CH365_PCI_SLOTS: " + address + " has ID " + idOf(it->vendor, it->device) +
                                               ", not one of CH365_PCI_IDS (" + selection.idText + "); " + left);
            else if (std::any_of(cards_.begin(), cards_.end(), named))
                report("slots:" + address + ":twice", "CH365_PCI_SLOTS: " + address + " is named twice; " + left);
            else if (admit(*it, static_cast<int>(index)))
                continue;
        }
        // Entries past the limit get a line but no placeholder, so the list does not grow beyond
        // kMaxCards.
        if (index >= kMaxCards)
            continue;
        // The placeholder has no access method and no file, which makes open() return -1 and
        // ioBase() return false, while cardAddress() still gives the address if the entry could be
        // parsed.
        Card empty;
        empty.address = address;
        cards_.push_back(std::move(empty));
    }
}

// A bound kernel driver and a port file the user may not open are reported,
// and the card taken all the same: opening it tells the program.
bool PciBackend::admit(ch365hw_pcidev d, int slot)
{
    const std::string address = pciAddress(d);
    // Only unpinned devices are tested here; pinSlots() has already checked the index of a pinned
    // one.
    if (slot < 0 && cards_.size() >= kMaxCards) {
        report(address + ":max", address + ": more than " + std::to_string(kMaxCards) + " cards; skipped");
        return false;
    }
    const std::string left = slot < 0 ? "skipped" : "card " + std::to_string(slot) + " stays empty";
    char error[1500] = "";
    // Fills in the BAR, port range and driver name on this function's own copy of the device, so
    // the scanned list is left unchanged.
    if (ch365hw_pci_details(sysfs_.c_str(), &d, error, sizeof error) != 0) {
        report(address + ":details", address + ": " + error + "; " + left);
        return false;
    }
    // Must come before the range is worked out, as without an I/O BAR there is no start or size to
    // calculate with.
    if (d.io_bar < 0) {
        report(address + ":bar", address + ": the card has no I/O port range assigned (no I/O BAR in " + devicesDir_ +
                                     "/" + address + "/resource); " + left +
                                     ". Check the "
                                     "firmware's PCI settings and the kernel log (dmesg)");
        return false;
    }
    char range[80];
    std::snprintf(range, sizeof range, "I/O port range 0x%" PRIx64 "-0x%" PRIx64 " (BAR%d)", d.io_start,
                  d.io_start + d.io_size - 1, d.io_bar);
    // The last port is tested, not the first, so the whole range fits. A base of 0xE000 with 256
    // ports ends at 0xE0FF. ioBase() and read() rely on this when they cut the 64-bit base to 32
    // bits.
    if (d.io_start + d.io_size - 1 > UINT32_MAX) {
        report(address + ":bar", address + ": the card's " + range +
                                     " lies above 32 bits, where the bridge's 32-bit port addresses do not reach; " +
                                     left);
        return false;
    }
    if (d.io_size < kCardPorts) {
        report(address + ":bar", address + ": the card's " + range + " has " + std::to_string(d.io_size) +
                                     " ports, fewer than the card's " + std::to_string(kCardPorts) + "; " + left +
                                     ". Check that CH365_PCI_IDS names the card's bridge (lspci -nn)");
        return false;
    }
    Card c;
    c.address = address;
    c.vendor = d.vendor;
    c.device = d.device;
    c.bar = d.io_bar;
    c.base = d.io_start;
    c.size = d.io_size;
    c.file = devicesDir_ + "/" + address + "/resource" + std::to_string(d.io_bar);
    c.range.address = address;
    c.range.folder = devicesDir_ + "/" + address;
    c.range.portFile = c.file;
    c.range.bar = d.io_bar;
    c.range.size = d.io_size;
    // May be null when no method can drive the card. The card is still added and keeps its index,
    // and open() refuses it.
    c.access = chooseAccess(address, d.driver, reporter());
    if (d.driver[0] != '\0' && !isVfioDriver(d.driver))
        report(address + ":driver", address + ": kernel driver \"" + d.driver +
                                        "\" is bound to the card and may drive it too; unbind it: echo " + address +
                                        " > /sys/bus/pci/drivers/" + d.driver + "/unbind");
    // Only an early warning, and only for the method that uses the port file. It shares its key
    // with the permission failure in open(), so the user sees one line and not two.
    if (c.access == &kSysfsAccess && ::access(c.file.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        report(address + ":open",
               address + ": no permission to use " + c.file + ": " + std::strerror(errno) + "; " + kRemedyPermission);
    if (debug_)
        std::fprintf(stderr, "ch365hw: card %zu: %s %s BAR%d I/O ports 0x%" PRIx64 "-0x%" PRIx64 " %s%s%s through %s\n",
                     cards_.size(), address.c_str(), idOf(d.vendor, d.device).c_str(), d.io_bar, c.base,
                     c.base + c.size - 1, c.file.c_str(), d.driver[0] != '\0' ? " driver " : "", d.driver,
                     c.access != nullptr ? c.access->name : "none");
    cards_.push_back(std::move(c));
    return true;
}

// The caller must hold mu_. The pointer stays valid after the lookup because cards_ no longer
// changes once discovery is done.
PciBackend::Card *PciBackend::card(uint32_t index)
{
    discover();
    return index < cards_.size() ? &cards_[index] : nullptr;
}

// Gives index + 1 on success, so card 0 returns 1, and -1 on failure. Failed attempts leave opens
// at 0, so the next call tries from the beginning.
int32_t PciBackend::open(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    Card *c = card(index);
    if (c == nullptr || c->access == nullptr) // an empty pinned slot, or no method can drive the card (reported)
        return -1;
    // Further opens only count up and share the first one's descriptor and claim; each needs its
    // own close().
    if (c->opens > 0) {
        ++c->opens;
        return static_cast<int32_t>(index) + 1;
    }
    // A card that another program holds opens all the same (Busy), for its
    // identity reads: it still counts and identifies.
    Claim got = Claim::Failed;
    if (c->access->open != nullptr) { // VFIO: the kernel keeps the group to one process
        got = c->access->open(c->range, reporter());
    } else {
        // O_CLOEXEC keeps the descriptor from programs that this process executes, which would
        // otherwise go on holding the card's file open.
        const int fd = ::open(c->file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because building the message may change errno.
            const int e = errno;
            if (e == EACCES || e == EPERM)
                report(c->address + ":open",
                       c->address + ": cannot open " + c->file + ": " + std::strerror(e) + "; " + kRemedyPermission);
            else if (e == ENOENT || e == ENODEV)
                report(c->address + ":gone", c->address + ": cannot open " + c->file + ": " + std::strerror(e) +
                                                 ": the card is no longer there (removed or powered off)");
            else
                report(c->address + ":open" + std::to_string(e),
                       c->address + ": cannot open " + c->file + ": " + std::strerror(e));
            return -1;
        }
        // The claim is given nothing but the range, so the descriptor and file names have to be in
        // it first.
        c->range.fd = fd;
        c->range.file = c->range.heldFile = c->file;
        got = c->access->claim(c->range, reporter());
        if (got == Claim::Failed)
            c->access->close(c->range);
    }
    // Returns before the "busy" key is erased below, so a program that keeps retrying such a card
    // gets the line once and not at every attempt.
    if (got == Claim::Busy && c->range.fd < 0) { // not even the identity can be read
        tellBusy(*c);
        return -1;
    }
    if (got == Claim::Failed)
        return -1;
    // Each opening that meets the holder is told so at its first refused
    // access: a program that opens the card again sees the line again.
    if (got == Claim::Busy)
        reported_.erase(c->address + ":busy");
    c->opens = 1;
    return static_cast<int32_t>(index) + 1;
}

bool PciBackend::close(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    Card *c = card(index);
    if (c == nullptr || c->opens == 0)
        return false;
    // Only the last close releases the card. A count above 0 also means that open() found an
    // access method, so the pointer needs no null test here.
    if (--c->opens == 0)
        c->access->close(c->range); // lets another program have the card
    return true;
}

bool PciBackend::mayAccess(Card &c, bool identity)
{
    if (!c.range.busy || identity)
        return true;
    // The claim is tried again at each access that is not an identity read. A card opened while
    // busy thus becomes usable as soon as its holder lets go, without being opened again.
    const Claim got = c.access->claim(c.range, reporter());
    if (got == Claim::Busy)
        tellBusy(c);
    return got == Claim::Taken;
}

// The key is tested here although report() would drop the repeat, because the holder lookup runs
// while the arguments are built, before report() is entered. open() erases the key so that a new
// opening is told again.
void PciBackend::tellBusy(Card &c)
{
    if (reported_.count(c.address + ":busy") != 0) // the holder is looked up once
        return;
    report(c.address + ":busy", c.address + ": " + ch365::inUseLine(c.range.heldFile, c.access->holder(c.range)));
}

std::string PciBackend::holder(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    Card *c = card(index);
    if (c == nullptr || c->opens == 0 || !c->range.busy)
        return "";
    // Asking has an effect: if the other holder has gone, this claim takes the card for this
    // process and the answer is empty.
    return c->access->claim(c->range, reporter()) == Claim::Busy ? ch365::heldBy(c->access->holder(c->range))
                                                                 : std::string();
}

bool PciBackend::ioBase(uint32_t index, uint32_t &base)
{
    std::lock_guard<std::mutex> lock(mu_);
    Card *c = card(index);
    // The card need not be open, since the base is known from discovery; an empty file name marks
    // an index without a card.
    if (c == nullptr || c->file.empty())
        return false;
    base = static_cast<uint32_t>(c->base);
    return true;
}

std::string PciBackend::cardAddress(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    const Card *c = card(index);
    return c == nullptr ? std::string() : c->address;
}

PciBackend::Card *PciBackend::openCard(uint32_t index, uint32_t address, uint32_t width)
{
    Card *c = card(index);
    if (c == nullptr || c->opens == 0)
        return nullptr;
    // The sum is made in 64 bits, as 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass. For a
    // base of 0xE000 and 256 ports, four bytes at 0xE0FC end exactly at the limit and are allowed,
    // while at 0xE0FD they are refused.
    if (address < c->base || static_cast<uint64_t>(address) + width > c->base + c->size)
        return nullptr;
    return c;
}

void PciBackend::accessFailed(Card &c, const char *what, long done, uint32_t width, int error)
{
    const std::string head = c.address + ": " + what + " of " + c.range.file + " failed: ";
    // Tested first because a short transfer sets no errno, so the error argument means something
    // only when done is negative.
    if (done >= 0) {
        report(c.address + ":short" + what,
               head + std::to_string(done) + " of " + std::to_string(width) + " bytes transferred");
    } else if (error == EPERM && std::strcmp(what, "write") == 0) {
        // EPERM on a write gets its own branch because a locked-down kernel answers that way even
        // to a process with enough rights; the kernel's own lockdown file decides which of the two
        // lines is given.
        bool locked = false;
        const std::string state = lockdownState(locked);
        if (locked)
            report(c.address + ":lockdown", head + std::strerror(error) + ": the kernel is locked down (" + state +
                                                "; Secure Boot turns it on) and refuses port writes from programs; "
                                                "reads still work; " +
                                                lockdownRemedy());
        else
            report(c.address + ":eperm", head + std::strerror(error) +
                                             ": the kernel does not let this program write the card's ports (" + state +
                                             ")");
    } else if (error == ENODEV || error == ENOENT) {
        report(c.address + ":gone", head + std::strerror(error) +
                                        ": the card is no longer there (removed or "
                                        "powered off)");
    } else if (error == EIO) {
        report(c.address + ":eio", head + std::strerror(error) +
                                       ": the kernel could not make the port access (the file is not one it reads "
                                       "and writes port by port, or the device did not answer); check the kernel "
                                       "log (dmesg) and lspci -v -s " +
                                       c.address);
    } else {
        report(c.address + ":" + what + std::to_string(error), head + std::strerror(error));
    }
}

std::string PciBackend::lockdownState(bool &locked) const
{
    // <sysfs root>/bus/pci -> <sysfs root>/kernel/security/lockdown
    std::string root = sysfs_;
    // A trailing slash would use up one of the two steps below: "/sys/bus/pci/" would end at
    // "/sys/bus" and not at "/sys".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    for (int up = 0; up < 2; ++up) {
        const size_t slash = root.rfind('/');
        root.erase(slash == std::string::npos ? 0 : slash);
    }
    const std::string file = root + "/kernel/security/lockdown";
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    // The file lists every mode with the active one in brackets. From "none [integrity]
    // confidentiality" the positions 5 and 15 give the nine characters "integrity", which counts
    // as locked.
    const size_t open = text.find('['), close = text.find(']', open);
    locked = false;
    // An unknown state leaves locked false, so the caller then blames missing permission in
    // general and quotes this text.
    if (!in || open == std::string::npos || close == std::string::npos)
        return "whether the kernel is locked down is not known: " + file + " cannot be read";
    const std::string mode = text.substr(open + 1, close - open - 1);
    locked = mode != "none";
    return file + " says " + mode;
}

bool PciBackend::read(uint32_t index, uint32_t address, uint32_t width, uint32_t &value)
{
    std::lock_guard<std::mutex> lock(mu_);
    Card *c = openCard(index, address, width);
    // The identity check works on the offset within the card, not on the port address. The null
    // test has to stay first, since the offset needs the card's base.
    if (c == nullptr || !mayAccess(*c, ch365::identityRead(address - static_cast<uint32_t>(c->base), width)))
        return false;
    unsigned char buf[4] = {};
    const ssize_t n = c->access->read(c->range, buf, width, address - c->base);
    // A failed read leaves value unchanged; what the caller gets instead is decided in the layer
    // above.
    if (n != static_cast<ssize_t>(width)) {
        accessFailed(*c, "read", n < 0 ? -1 : static_cast<long>(n), width, errno);
        return false;
    }
    // The kernel moves the port's value in the machine's byte order.
    if (width == 1) {
        value = buf[0];
    } else if (width == 2) {
        // Going through a variable of the exact width zero-extends the result on machines of
        // either byte order, which copying two bytes straight into the 32-bit value would not.
        uint16_t v;
        std::memcpy(&v, buf, 2);
        value = v;
    } else {
        std::memcpy(&value, buf, 4);
    }
    return true;
}

bool PciBackend::write(uint32_t index, uint32_t address, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mu_);
    Card *c = openCard(index, address, width);
    // No write counts as an identity access, so writes are refused for as long as another holder
    // has the card.
    if (c == nullptr || !mayAccess(*c, false))
        return false;
    unsigned char buf[4];
    if (width == 1) {
        buf[0] = static_cast<unsigned char>(value);
    } else if (width == 2) {
        // The cast picks the low 16 bits by value, so they are the right ones whatever the
        // machine's byte order: 0x12345678 sends 0x5678.
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(buf, &v, 2);
    } else {
        std::memcpy(buf, &value, 4);
    }
    const ssize_t n = c->access->write(c->range, buf, width, address - c->base);
    if (n != static_cast<ssize_t>(width)) {
        accessFailed(*c, "write", n < 0 ? -1 : static_cast<long>(n), width, errno);
        return false;
    }
    return true;
}

std::string PciBackend::diagnostics()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Discovery runs here too, so a program can ask why there are no cards before it has tried to
    // open one. With no problems the text is empty.
    discover();
    std::string text;
    for (const std::string &line : lines_)
        text += line + "\n";
    return text;
}

} // namespace ch365hw
