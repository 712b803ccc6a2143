// Real cards: found once in the PCI tree of sysfs, reached through the
// kernel's resource file of their I/O port range.
#ifndef CH365HW_BACKEND_H
#define CH365HW_BACKEND_H

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ch365hw {

constexpr uint32_t kMaxCards = 50;

class HwBackend {
public:
    static HwBackend &instance();
    ~HwBackend();

    int32_t open(uint32_t index);
    int32_t close(uint32_t index);
    bool ioBase(uint32_t index, uint32_t *base);
    // One pread/pwrite of width bytes (1, 2 or 4) at address - base.
    bool read(uint32_t index, uint32_t address, uint32_t width, uint32_t *value);
    bool write(uint32_t index, uint32_t address, uint32_t width, uint32_t value);
    // The problem lines so far, each ended by '\n'.
    std::string diagnostics();

private:
    struct Card {
        std::string address;  // DDDD:BB:DD.F
        unsigned vendor = 0, device = 0;
        int bar = -1;
        uint64_t base = 0, size = 0;
        std::string file;  // .../resourceN
        int fd = -1;
        int opens = 0;
    };

    HwBackend() = default;
    void discover();  // once; mu_ held
    Card *card(uint32_t index);
    Card *openCard(uint32_t index, uint32_t address, uint32_t width);
    // Prints line once per key on stderr and keeps it for diagnostics().
    void report(const std::string &key, const std::string &line);
    void accessFailed(Card &c, const char *what, long done, uint32_t width, int error);

    std::mutex mu_;
    bool discovered_ = false;
    bool debug_ = false;
    std::vector<Card> cards_;
    std::vector<std::string> lines_;
    std::set<std::string> reported_;
};

}  // namespace ch365hw

#endif
