// The card's register window: 256 bytes, offsets from the I/O base address.
#ifndef CH365SIM_REGS_H
#define CH365SIM_REGS_H

#include <cstdint>

namespace ch365sim {

constexpr uint32_t kWindowSize = 256;
constexpr uint32_t kQdx5120DeviceId = 0x5120E6B1u;

// The library's map (qdx5120.h) written again, on purpose: a model sharing its constants could not catch a wrong one.
//                                      width  access
constexpr uint32_t kRegInputs = 0x00;      // 32   r   input word
constexpr uint32_t kRegOutputs = 0x04;     // 32   rw  output word
constexpr uint32_t kRegRomAddr = 0x14;     // 16   w   EEPROM address
constexpr uint32_t kRegRomData = 0x16;     // 8    rw  EEPROM data byte
constexpr uint32_t kRegRomCmd = 0x17;      // 8    w   command; r: status
constexpr uint32_t kRegCtSource = 0x2C;    // 16  w   bit i: counter i counts its external source
constexpr uint32_t kRegCtEnable = 0x30;    // 16  w   bit i: counter i counts
constexpr uint32_t kRegCtLock = 0x34;      // 8   w   0xFF latch, 0x00 release
constexpr uint32_t kRegCtOutEn = 0x38;     // 16  w   bit i: output of counter i enabled
constexpr uint32_t kRegCtLink = 0x3C;      // 8   w   bit k: counters 2k, 2k+1 cascaded
constexpr uint32_t kRegDeviceId = 0x40;    // 32  r
constexpr uint32_t kRegCtFilter = 0x4C;    // 8   w   filter coefficient
constexpr uint32_t kRegSubDeviceId = 0x6C; // 32 r
constexpr uint32_t kRegCtValue0 = 0x80;    // 16  w terminal value, r count; 0x80 + 2i
constexpr uint32_t kRegCtValueEnd = 0xA0;
constexpr uint32_t kRegOpened = 0xFA; // 8   w   receives 7 when the card is opened

constexpr uint8_t kRomCmdWrite = 0x00;
constexpr uint8_t kRomCmdRead = 0x01;
constexpr uint8_t kRomStReady = 0x01;
constexpr uint8_t kRomStBusy = 0x02;

constexpr uint8_t kLockLatch = 0xFF;
constexpr uint8_t kLockRelease = 0x00;

} // namespace ch365sim

#endif
