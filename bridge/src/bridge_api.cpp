// The nine bridge functions, served by the simulated cards.
#include "ch365_bridge.h"
#include "simulator.h"

using ch365sim::Simulator;

extern "C" {

int32_t CH365mOpenDevice(uint32_t index, int32_t, int32_t) { return Simulator::instance().open(index); }

int32_t CH365mCloseDevice(uint32_t index) { return Simulator::instance().close(index); }

int32_t CH365mGetIoBaseAddr(uint32_t index, uint32_t *ioBase) {
    return Simulator::instance().ioBase(index, ioBase) ? 1 : 0;
}

int32_t CH365mReadIoByte(uint32_t index, uint32_t address, uint8_t *value) {
    if (value == nullptr) return 0;
    uint32_t v = 0;
    const bool ok = Simulator::instance().read(index, address, 1, &v);
    *value = static_cast<uint8_t>(v);
    return ok ? 1 : 0;
}

int32_t CH365mReadIoWord(uint32_t index, uint32_t address, uint16_t *value) {
    if (value == nullptr) return 0;
    uint32_t v = 0;
    const bool ok = Simulator::instance().read(index, address, 2, &v);
    *value = static_cast<uint16_t>(v);
    return ok ? 1 : 0;
}

int32_t CH365mReadIoDword(uint32_t index, uint32_t address, uint32_t *value) {
    if (value == nullptr) return 0;
    return Simulator::instance().read(index, address, 4, value) ? 1 : 0;
}

int32_t CH365mWriteIoByte(uint32_t index, uint32_t address, uint32_t value) {
    return Simulator::instance().write(index, address, 1, value & 0xFFu) ? 1 : 0;
}

int32_t CH365mWriteIoWord(uint32_t index, uint32_t address, uint32_t value) {
    return Simulator::instance().write(index, address, 2, value & 0xFFFFu) ? 1 : 0;
}

int32_t CH365mWriteIoDword(uint32_t index, uint32_t address, uint32_t value) {
    return Simulator::instance().write(index, address, 4, value) ? 1 : 0;
}

}  // extern "C"
