/*
 * The bridge interface: the nine functions that the card library calls to
 * reach a card's I/O window.  Any implementation of libCH365DLL (the
 * simulated cards, a hardware backend, a test double) exports exactly these,
 * by name, with C linkage.
 *
 * index   bridge device number, 0..49
 * address I/O base address + register offset
 * Reads store the register in *value.  Writes take a 32-bit argument and
 * store its low 8, 16 or 32 bits.  Non-zero means success, except for
 * CH365mOpenDevice, which returns -1 when no bridge opens at the index.
 *
 * On Windows the functions are those of CH365DLL.dll, called with the
 * convention CH365_CALL names: __stdcall (WINAPI) there, the C convention
 * elsewhere.  This is the one place that sets it.
 */
#ifndef CH365_BRIDGE_H
#define CH365_BRIDGE_H

#include <stdint.h>

#if defined(CH365_BUILDING) && !defined(_WIN32)
#define CH365_API __attribute__((visibility("default")))
#else
#define CH365_API /* on Windows the bridge's .def file names its exports */
#endif

#if defined(_WIN32)
#define CH365_CALL __stdcall
#else
#define CH365_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

CH365_API int32_t CH365_CALL CH365mOpenDevice(uint32_t index, int32_t enableMemory, int32_t enableInterrupt);
CH365_API int32_t CH365_CALL CH365mCloseDevice(uint32_t index);
CH365_API int32_t CH365_CALL CH365mGetIoBaseAddr(uint32_t index, uint32_t *ioBase);
CH365_API int32_t CH365_CALL CH365mReadIoByte(uint32_t index, uint32_t address, uint8_t *value);
CH365_API int32_t CH365_CALL CH365mReadIoWord(uint32_t index, uint32_t address, uint16_t *value);
CH365_API int32_t CH365_CALL CH365mReadIoDword(uint32_t index, uint32_t address, uint32_t *value);
CH365_API int32_t CH365_CALL CH365mWriteIoByte(uint32_t index, uint32_t address, uint32_t value);
CH365_API int32_t CH365_CALL CH365mWriteIoWord(uint32_t index, uint32_t address, uint32_t value);
CH365_API int32_t CH365_CALL CH365mWriteIoDword(uint32_t index, uint32_t address, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
