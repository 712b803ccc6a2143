// The high-resolution clock that the EEPROM time limits are measured with:
// a monotonic tick counter and its frequency, both read on every poll.
#ifndef QDX5120_HRCLOCK_H
#define QDX5120_HRCLOCK_H

#include <cstdint>
#include <ctime>

namespace qdx {

inline int64_t perfCounter()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int64_t perfFrequency() { return 1000000000; } // ticks per second

// Milliseconds since start, in double precision.
inline double elapsedMs(int64_t start)
{
    const int64_t now = perfCounter();
    return static_cast<double>(now - start) / (static_cast<double>(perfFrequency()) / 1000.0);
}

} // namespace qdx

#endif
