/* A bridge with one card (Device ID 0x5120E6B1 at base 0xE000), built with
 * the calling convention of ch365_bridge.h, or with STAND_IN_CDECL as
 * __cdecl functions, or with STAND_IN_WITHOUT_READ_WORD lacking
 * CH365mReadIoWord. */
#include <stdint.h>

#ifdef STAND_IN_CDECL
#define CALL __cdecl
#else
#include "ch365_bridge.h"
#define CALL CH365_CALL
#endif

#define EXPORT __declspec(dllexport)

/* Failure is -1 here but 0 in the other calls: index 0 gives 1, index 1 gives -1. No state is
   kept, so those calls answer the same before an open and after a close. */
EXPORT int32_t CALL CH365mOpenDevice(uint32_t index, int32_t m, int32_t i)
{
    (void)m;
    (void)i;
    return index == 0 ? 1 : -1;
}
EXPORT int32_t CALL CH365mCloseDevice(uint32_t index) { return index == 0; }
/* The base is stored whatever the index, so index 1 also gets 0xE000, with a result of 0. */
EXPORT int32_t CALL CH365mGetIoBaseAddr(uint32_t index, uint32_t *base)
{
    *base = 0xE000;
    return index == 0;
}
EXPORT int32_t CALL CH365mReadIoByte(uint32_t index, uint32_t address, uint8_t *value)
{
    (void)address;
    *value = 0;
    return index == 0;
}
#ifndef STAND_IN_WITHOUT_READ_WORD
EXPORT int32_t CALL CH365mReadIoWord(uint32_t index, uint32_t address, uint16_t *value)
{
    (void)address;
    *value = 0;
    return index == 0;
}
#endif
/* Addresses are absolute: the Device ID is read at 0xE040, base 0xE000 plus 0x40, and other
   addresses read 0. */
EXPORT int32_t CALL CH365mReadIoDword(uint32_t index, uint32_t address, uint32_t *value)
{
    *value = address == 0xE040 ? 0x5120E6B1u : 0;
    return index == 0;
}
/* Writes of each width are dropped, so a later read gives the same value as before. */
EXPORT int32_t CALL CH365mWriteIoByte(uint32_t index, uint32_t address, uint32_t value)
{
    (void)address;
    (void)value;
    return index == 0;
}
EXPORT int32_t CALL CH365mWriteIoWord(uint32_t index, uint32_t address, uint32_t value)
{
    (void)address;
    (void)value;
    return index == 0;
}
EXPORT int32_t CALL CH365mWriteIoDword(uint32_t index, uint32_t address, uint32_t value)
{
    (void)address;
    (void)value;
    return index == 0;
}
