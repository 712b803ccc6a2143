// Placeholder bridge with no cards; replaced by the simulated cards.
#include "ch365_bridge.h"

extern "C" {
int32_t CH365mOpenDevice(uint32_t, int32_t, int32_t) { return -1; }
int32_t CH365mCloseDevice(uint32_t) { return 0; }
int32_t CH365mGetIoBaseAddr(uint32_t, uint32_t *) { return 0; }
int32_t CH365mReadIoByte(uint32_t, uint32_t, uint8_t *) { return 0; }
int32_t CH365mReadIoWord(uint32_t, uint32_t, uint16_t *) { return 0; }
int32_t CH365mReadIoDword(uint32_t, uint32_t, uint32_t *) { return 0; }
int32_t CH365mWriteIoByte(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t CH365mWriteIoWord(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t CH365mWriteIoDword(uint32_t, uint32_t, uint32_t) { return 0; }
}
