#include "backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ch365 {
namespace {

constexpr int kUndecided = 0, kSim = 1, kHw = 2;
std::atomic<int> g_choice{kUndecided};

// The backend that CH365_BACKEND names, or kUndecided when it names none.
int named() {
    const char *v = std::getenv("CH365_BACKEND");
    if (v == nullptr || *v == '\0') return kUndecided;
    if (std::strcmp(v, "sim") == 0) return kSim;
    if (std::strcmp(v, "hw") == 0) return kHw;
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        std::fprintf(stderr, "ch365: CH365_BACKEND=\"%s\" is neither \"sim\" nor \"hw\"; ignored\n", v);
    return kUndecided;
}

void settle(int choice) {
    int expected = kUndecided;
    g_choice.compare_exchange_strong(expected, choice);
}

}  // namespace

Backend backend() {
    if (g_choice.load() == kUndecided) {
        int choice = named();
        if (choice == kUndecided) {
            const char *config = std::getenv("CH365_SIM_CONFIG");
            choice = config != nullptr && *config != '\0' ? kSim : kHw;
        }
        settle(choice);
    }
    return g_choice.load() == kHw ? Backend::Hardware : Backend::Simulator;
}

void preferSimulator() {
    if (g_choice.load() != kUndecided) return;
    const int choice = named();
    settle(choice == kUndecided ? kSim : choice);
}

}  // namespace ch365
