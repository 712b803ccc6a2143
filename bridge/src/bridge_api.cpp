// The nine bridge functions, served by the simulated cards or by real cards
// (the backend is chosen once per process, see ch365hw.h).
#include "backend.h"
#include "ch365_bridge.h"
#include "hw_backend.h"
#include "simulator.h"

using ch365sim::Simulator;
using ch365hw::HwBackend;

namespace {

// A read on real cards: a failed one leaves all ones in the destination.
template <class T>
int32_t hwRead(uint32_t index, uint32_t address, T *value) {
    if (value == nullptr) return 0;
    uint32_t v = 0;
    const bool ok = HwBackend::instance().read(index, address, sizeof(T), &v);
    *value = ok ? static_cast<T>(v) : static_cast<T>(~T{0});
    return ok ? 1 : 0;
}

int32_t hwWrite(uint32_t index, uint32_t address, uint32_t width, uint32_t value) {
    return HwBackend::instance().write(index, address, width, value) ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t CH365mOpenDevice(uint32_t index, int32_t, int32_t) {
    if (ch365::onHardware()) return HwBackend::instance().open(index);
    return Simulator::instance().open(index);
}

int32_t CH365mCloseDevice(uint32_t index) {
    if (ch365::onHardware()) return HwBackend::instance().close(index);
    return Simulator::instance().close(index);
}

int32_t CH365mGetIoBaseAddr(uint32_t index, uint32_t *ioBase) {
    if (ch365::onHardware()) return HwBackend::instance().ioBase(index, ioBase) ? 1 : 0;
    return Simulator::instance().ioBase(index, ioBase) ? 1 : 0;
}

int32_t CH365mReadIoByte(uint32_t index, uint32_t address, uint8_t *value) {
    if (ch365::onHardware()) return hwRead(index, address, value);
    if (value == nullptr) return 0;
    uint32_t v = 0;
    const bool ok = Simulator::instance().read(index, address, 1, &v);
    *value = static_cast<uint8_t>(v);
    return ok ? 1 : 0;
}

int32_t CH365mReadIoWord(uint32_t index, uint32_t address, uint16_t *value) {
    if (ch365::onHardware()) return hwRead(index, address, value);
    if (value == nullptr) return 0;
    uint32_t v = 0;
    const bool ok = Simulator::instance().read(index, address, 2, &v);
    *value = static_cast<uint16_t>(v);
    return ok ? 1 : 0;
}

int32_t CH365mReadIoDword(uint32_t index, uint32_t address, uint32_t *value) {
    if (ch365::onHardware()) return hwRead(index, address, value);
    if (value == nullptr) return 0;
    return Simulator::instance().read(index, address, 4, value) ? 1 : 0;
}

int32_t CH365mWriteIoByte(uint32_t index, uint32_t address, uint32_t value) {
    if (ch365::onHardware()) return hwWrite(index, address, 1, value);
    return Simulator::instance().write(index, address, 1, value & 0xFFu) ? 1 : 0;
}

int32_t CH365mWriteIoWord(uint32_t index, uint32_t address, uint32_t value) {
    if (ch365::onHardware()) return hwWrite(index, address, 2, value);
    return Simulator::instance().write(index, address, 2, value & 0xFFFFu) ? 1 : 0;
}

int32_t CH365mWriteIoDword(uint32_t index, uint32_t address, uint32_t value) {
    if (ch365::onHardware()) return hwWrite(index, address, 4, value);
    return Simulator::instance().write(index, address, 4, value) ? 1 : 0;
}

}  // extern "C"
