// Real cards: found once in the PCI tree of sysfs, each driven through the
// access method that suits it (port_access.h): the kernel's resource file
// of its I/O port range, or its VFIO device.
#ifndef CH365HW_PCI_BACKEND_H
#define CH365HW_PCI_BACKEND_H

#include <cstdint>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "pci_scan.h"
#include "port_access.h"

namespace ch365hw {

using ch365::kMaxCards;

class PciBackend final : public ch365::Backend {
public:
    static PciBackend &instance();
    ~PciBackend() override;

    int32_t open(uint32_t index) override;
    bool close(uint32_t index) override;
    bool ioBase(uint32_t index, uint32_t &base) override;
    // One pread/pwrite of width bytes (1, 2 or 4) at address - base.
    bool read(uint32_t index, uint32_t address, uint32_t width, uint32_t &value) override;
    bool write(uint32_t index, uint32_t address, uint32_t width, uint32_t value) override;
    // The problem lines so far.
    std::string diagnostics() override;
    std::string cardAddress(uint32_t index) override;
    // The access method's holder of a card this process has open while the
    // method can't take it.
    std::string holder(uint32_t index) override;

private:
    struct Card {
        std::string address; // DDDD:BB:DD.F
        unsigned vendor = 0, device = 0;
        int bar = -1;
        uint64_t base = 0, size = 0;
        std::string file; // .../resourceN; "" for an index that does not open (an empty pinned slot)
        int opens = 0;
        const AccessMethod *access = nullptr; // null: none can drive the card (reported), or an empty pinned slot
        PortRange range;                      // range.fd: the open card
    };

    // Which cards to take, from the environment (CH365_PCI_IDS, CH365_PCI_SLOTS).
    struct Selection {
        std::vector<std::pair<unsigned, unsigned>> ids; // vendor, device
        std::string idText;                             // for messages: "4348:5049" or "none"
        std::vector<std::string> slots;                 // as given; empty: every card with an ID
        bool matches(const ch365hw_pcidev &d) const;
    };

    PciBackend() = default;
    // Finds the cards, once; mu_ held.  In steps: read the selection, scan
    // the PCI tree, then take every device with a card's ID in address
    // order, or the devices of CH365_PCI_SLOTS at their indexes.
    void discover();
    Selection readSelection();
    bool scan(std::vector<ch365hw_pcidev> &devices);
    void printEnumeration(const std::vector<ch365hw_pcidev> &devices, const Selection &selection) const;
    void pinSlots(const std::vector<ch365hw_pcidev> &devices, const Selection &selection);
    // Takes a device as the next card (slot: the index it is pinned to, or
    // -1); false, with a line, when it can't be one.
    bool admit(ch365hw_pcidev d, int slot);
    Card *card(uint32_t index);
    Card *openCard(uint32_t index, uint32_t address, uint32_t width);
    // Whether an access may reach the card: always while this process holds
    // it; else an identity read, or anything once the access method takes
    // the card.  A refused access gives the "in use" line.
    bool mayAccess(Card &c, bool identity);
    void tellBusy(Card &c);
    // Prints line once per key on stderr and keeps it for diagnostics().
    // Lines about the entries of a list (keys "ids:..", "slots:..",
    // "scan:..") stop after kEntryLines; reportEntriesLeftOut() then says
    // how many more.
    void report(const std::string &key, const std::string &line);
    Report reporter(); // report(), for the access methods
    void reportEntriesLeftOut();
    void accessFailed(Card &c, const char *what, long done, uint32_t width, int error);
    // Whether the kernel is locked down, as <sysfs root>/kernel/security/
    // lockdown says, in words for a line; locked tells the answer.
    std::string lockdownState(bool &locked) const;

    std::mutex mu_;
    bool discovered_ = false;
    bool debug_ = false;
    std::string sysfs_;      // CH365_PCI_SYSFS
    std::string devicesDir_; // sysfs_ + "/devices"
    std::vector<Card> cards_;
    std::vector<std::string> lines_;
    std::set<std::string> reported_;
    std::map<std::string, size_t> entryLines_; // per list ("ids", "slots", "scan")
};

} // namespace ch365hw

#endif
