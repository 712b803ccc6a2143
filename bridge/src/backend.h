// Which backend serves the bridge functions: decided once per process.
#ifndef CH365_BACKEND_H
#define CH365_BACKEND_H

namespace ch365 {

enum class Backend { Simulator, Hardware };

// The backend of this process; the first call decides it from the
// environment (CH365_BACKEND, else CH365_SIM_CONFIG).
Backend backend();

// A program that uses the simulator's control functions wants the
// simulator, unless CH365_BACKEND names the hardware.
void preferSimulator();

inline bool onHardware() { return backend() == Backend::Hardware; }

}  // namespace ch365

#endif
