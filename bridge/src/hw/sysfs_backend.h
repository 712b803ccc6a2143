// Real cards: found once in the PCI tree of sysfs, reached through the
// kernel's resource file of their I/O port range.
#ifndef CH365HW_SYSFS_BACKEND_H
#define CH365HW_SYSFS_BACKEND_H

#include <cstdint>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "pci_scan.h"

namespace ch365hw {

using ch365::kMaxCards;

class SysfsBackend final : public ch365::Backend {
public:
    static SysfsBackend &instance();
    ~SysfsBackend() override;

    int32_t open(uint32_t index) override;
    bool close(uint32_t index) override;
    bool ioBase(uint32_t index, uint32_t &base) override;
    // One pread/pwrite of width bytes (1, 2 or 4) at address - base.
    bool read(uint32_t index, uint32_t address, uint32_t width, uint32_t &value) override;
    bool write(uint32_t index, uint32_t address, uint32_t width, uint32_t value) override;
    // The problem lines so far.
    std::string diagnostics() override;
    std::string cardAddress(uint32_t index) override;

private:
    struct Card {
        std::string address; // DDDD:BB:DD.F
        unsigned vendor = 0, device = 0;
        int bar = -1;
        uint64_t base = 0, size = 0;
        std::string file; // .../resourceN
        int fd = -1;
        int opens = 0;
    };

    // Which cards to take, from the environment (CH365_PCI_IDS, CH365_PCI_SLOTS).
    struct Selection {
        std::vector<std::pair<unsigned, unsigned>> ids; // vendor, device
        std::string idText;                             // for messages: "4348:5049" or "none"
        std::vector<std::string> slots;                 // as given; empty: every card with an ID
        bool matches(const ch365hw_pcidev &d) const;
    };

    SysfsBackend() = default;
    // Finds the cards, once; mu_ held.  In steps: read the selection, scan
    // the PCI tree, choose the candidates, admit each one as a card.
    void discover();
    Selection readSelection();
    bool scan(std::vector<ch365hw_pcidev> &devices);
    void printEnumeration(const std::vector<ch365hw_pcidev> &devices, const Selection &selection) const;
    std::vector<ch365hw_pcidev> candidates(const std::vector<ch365hw_pcidev> &devices, const Selection &selection);
    void admit(const ch365hw_pcidev &d);
    Card *card(uint32_t index);
    Card *openCard(uint32_t index, uint32_t address, uint32_t width);
    // Prints line once per key on stderr and keeps it for diagnostics().
    // Lines about the entries of one variable (keys "ids:..", "slots:..")
    // stop after kEntryLines; reportEntriesLeftOut() then says how many more.
    void report(const std::string &key, const std::string &line);
    void reportEntriesLeftOut();
    void accessFailed(Card &c, const char *what, long done, uint32_t width, int error);

    std::mutex mu_;
    bool discovered_ = false;
    bool debug_ = false;
    std::string sysfs_;      // CH365_PCI_SYSFS
    std::string devicesDir_; // sysfs_ + "/devices"
    std::vector<Card> cards_;
    std::vector<std::string> lines_;
    std::set<std::string> reported_;
    std::map<std::string, size_t> entryLines_; // per variable ("ids", "slots")
};

} // namespace ch365hw

#endif
