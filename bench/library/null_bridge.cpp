// A libCH365DLL that does nothing: it measures the card library's own cost.
#include "ch365_bridge.h"

extern "C" {
// Answers every call with a constant and keeps no state, so a benchmark over these functions times
// little besides the calling library; only index 0 opens, and written values are dropped.
int32_t CH365mOpenDevice(uint32_t index, int32_t, int32_t) { return index == 0 ? 1 : -1; }
int32_t CH365mCloseDevice(uint32_t) { return 1; }
int32_t CH365mGetIoBaseAddr(uint32_t, uint32_t *ioBase)
{
    *ioBase = 0xE000;
    return 1;
}
int32_t CH365mReadIoByte(uint32_t, uint32_t, uint8_t *value)
{
    *value = 0;
    return 1;
}
int32_t CH365mReadIoWord(uint32_t, uint32_t, uint16_t *value)
{
    *value = 0;
    return 1;
}
int32_t CH365mReadIoDword(uint32_t, uint32_t address, uint32_t *value)
{
    *value = address == 0xE040 ? 0x5120E6B1u : 0; // answers the identification read
    return 1;
}
int32_t CH365mWriteIoByte(uint32_t, uint32_t, uint32_t) { return 1; }
int32_t CH365mWriteIoWord(uint32_t, uint32_t, uint32_t) { return 1; }
int32_t CH365mWriteIoDword(uint32_t, uint32_t, uint32_t) { return 1; }
}
