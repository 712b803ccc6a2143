// A scriptable, recording stand-in for libCH365DLL, used by the card
// library's tests.  It exports the nine bridge functions and this control
// interface.  Every bridge call is appended to a trace.
#ifndef BRIDGE_DOUBLE_H
#define BRIDGE_DOUBLE_H

#include <cstdint>
#include <string>
#include <vector>

#if defined(DBL_BUILDING)
#define DBL_API __attribute__((visibility("default")))
#else
#define DBL_API
#endif

namespace dbl {

enum class Fn { Open, Close, GetBase, ReadB, ReadW, ReadD, WriteB, WriteW, WriteD };

// One bridge call: for reads, value is what the double delivered; for
// writes, the 32-bit argument as passed; for Open the enable arguments are
// folded into value (memory << 1 | interrupt).
struct Call {
    Fn fn;
    uint32_t index;
    uint32_t address;
    uint32_t value;
    bool operator==(const Call &o) const
    {
        return fn == o.fn && index == o.index && address == o.address && value == o.value;
    }
};

DBL_API std::string describe(const Call &c); // "WriteB(0, 0xE0FA, 0x7)"

DBL_API void reset(); // no cards, empty trace, no faults
DBL_API void addCard(uint32_t index, uint32_t ioBase, uint32_t deviceId = 0x5120E6B1u, uint32_t subDeviceId = 1);

// The register file: 256 bytes per card, little-endian.
DBL_API void setReg(uint32_t index, uint32_t offset, uint32_t width, uint32_t value);
DBL_API uint32_t reg(uint32_t index, uint32_t offset, uint32_t width);

// Faults.
DBL_API void refuseWrite(uint32_t index, uint32_t offset, bool refuse = true);
DBL_API void failReads(uint32_t index, bool fail = true); // reads return 0 (failure) and store nothing

// EEPROM behind 0x14 (address), 0x16 (data), 0x17 (command / status).
// A write command completes after `busyPolls` status reads showing bit 1;
// a read command is ready after `unreadyPolls` status reads without bit 0.
// holdBusy / holdUnready keep the bits for ever.
DBL_API void setEepromTiming(uint32_t index, uint32_t busyPolls, uint32_t unreadyPolls);
DBL_API void holdBusy(uint32_t index, bool hold = true);
DBL_API void holdUnready(uint32_t index, bool hold = true);
// The next status read that shows the byte not yet done (bit 1 set after a
// write command, bit 0 clear after a read command) holds the caller for ms
// milliseconds before it returns, as a process paused by a loaded machine
// right after reading the status would be.  Once.
DBL_API void pauseAfterPendingStatus(uint32_t index, uint32_t ms);
DBL_API uint8_t eeprom(uint32_t index, uint32_t address);
DBL_API void setEeprom(uint32_t index, uint32_t address, const std::vector<uint8_t> &bytes);

DBL_API std::vector<Call> trace();
DBL_API void clearTrace();

} // namespace dbl

#endif
