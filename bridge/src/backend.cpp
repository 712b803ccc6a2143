// The choice of backend, made once per process.
#include "backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/simulator.h"

namespace ch365 {
namespace {

std::atomic<Backend *> g_chosen{nullptr};

Backend &simulator() { return ch365sim::Simulator::instance(); }
Backend &hardware() { return hardwareBackend(); }

// The backend that CH365_BACKEND names, or nullptr when it names none.
Backend *named()
{
    const char *v = std::getenv("CH365_BACKEND");
    if (v == nullptr || *v == '\0')
        return nullptr;
    if (std::strcmp(v, "sim") == 0)
        return &simulator();
    if (std::strcmp(v, "hw") == 0)
        return &hardware();
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        std::fprintf(stderr, "ch365: CH365_BACKEND=\"%s\" is neither \"sim\" nor \"hw\"; ignored\n", v);
    return nullptr;
}

// The first choice stands, also against one made at the same time.
Backend &settle(Backend &choice)
{
    Backend *expected = nullptr;
    return g_chosen.compare_exchange_strong(expected, &choice) ? choice : *expected;
}

} // namespace

bool identityRead(uint32_t offset, uint32_t width)
{
    // The card's identity registers, written again on purpose: the bridge
    // and the card library (library/include/qdx5120.h) share no header.
    constexpr uint32_t kDeviceId = 0x40, kSubDeviceId = 0x6C;
    return width == 4 && (offset == kDeviceId || offset == kSubDeviceId);
}

Backend &backend()
{
    if (Backend *chosen = g_chosen.load(std::memory_order_acquire))
        return *chosen;
    if (Backend *b = named())
        return settle(*b);
    const char *config = std::getenv("CH365_SIM_CONFIG");
    return settle(config != nullptr && *config != '\0' ? simulator() : hardware());
}

void chooseSimulator()
{
    if (g_chosen.load(std::memory_order_acquire) != nullptr)
        return;
    Backend *b = named();
    settle(b != nullptr ? *b : simulator());
}

} // namespace ch365
