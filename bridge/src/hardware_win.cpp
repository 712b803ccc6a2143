// Real cards on Windows are driven by the card maker's CH365DLL.dll and its
// kernel driver, which take this library's place; this build holds the
// simulated cards only.  Without a simulator configuration it has no card,
// and says why once, as it is asked for the first.
#include <atomic>
#include <cstdio>

#include "backend.h"

namespace ch365 {
namespace {

constexpr const char *kWhy =
    "this CH365DLL.dll holds simulated cards only, and CH365_SIM_CONFIG names no configuration of them; real cards "
    "are driven by the card maker's CH365DLL.dll, put in this one's place beside qdx5120.dll";

class NoHardware final : public Backend {
public:
    int32_t open(uint32_t) override
    {
        if (!told_.exchange(true))
            std::fprintf(stderr, "ch365: %s\n", kWhy);
        return -1;
    }
    bool close(uint32_t) override { return false; }
    bool ioBase(uint32_t, uint32_t &) override { return false; }
    bool read(uint32_t, uint32_t, uint32_t, uint32_t &) override { return false; }
    bool write(uint32_t, uint32_t, uint32_t, uint32_t) override { return false; }
    std::string diagnostics() override { return kWhy; }
    std::string cardAddress(uint32_t) override { return ""; }
    std::string holder(uint32_t) override { return ""; }

private:
    std::atomic<bool> told_{false};
};

} // namespace

Backend &hardwareBackend()
{
    static NoHardware none;
    return none;
}

} // namespace ch365
