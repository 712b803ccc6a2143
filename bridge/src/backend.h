// What serves the bridge functions: one backend per process, the simulated
// cards (sim/) or the real cards (hw/), each behind this interface.  The
// bridge functions (bridge_api.cpp) are one call each over it; backend.cpp
// makes the choice and is the only file that names both backends.
#ifndef CH365_BACKEND_H
#define CH365_BACKEND_H

#include <cstdint>
#include <string>

namespace ch365 {

// Cards are at indexes 0..kMaxCards-1, whichever backend serves them.
constexpr uint32_t kMaxCards = 50;

// A card that another program holds still counts and identifies: it opens,
// tells its I/O base and answers reads of its identity words (device ID at
// 0x40, sub-device ID at 0x6C, 4 bytes each); every other access is refused
// with the backend's "in use" line.  Whether a read at offset (from the I/O
// base) of width bytes is one of those.
bool identityRead(uint32_t offset, uint32_t width);

class Backend {
public:
    virtual ~Backend() = default;

    // index + 1 when the card at index opens, -1 otherwise.  Opens nest:
    // each needs its close.
    virtual int32_t open(uint32_t index) = 0;
    // false when the card at index is not open.
    virtual bool close(uint32_t index) = 0;
    // The card's I/O base address.
    virtual bool ioBase(uint32_t index, uint32_t &base) = 0;
    // One access of width bytes (1, 2 or 4) at address (base + offset).  A
    // write takes value's low width bytes, which the caller has masked.  A
    // read that fails need not touch value: the bridge functions store all
    // ones then.
    virtual bool read(uint32_t index, uint32_t address, uint32_t width, uint32_t &value) = 0;
    virtual bool write(uint32_t index, uint32_t address, uint32_t width, uint32_t value) = 0;
    // What keeps cards from working, one line each ending in '\n' (empty
    // when nothing does), for ch365hw_diagnostics.
    virtual std::string diagnostics() = 0;
    // Where the card at index sits: its PCI address "DDDD:BB:DD.F", or
    // "simulated"; empty when there is no card at index.
    virtual std::string cardAddress(uint32_t index) = 0;
    // Who holds the card at index that this process has open, so that it
    // reaches no more than the card's identity: "process N (name)", or
    // "another program" when the holder can't be seen (heldBy()).  Empty
    // when this process may use the card (it has taken it, or takes it now
    // that the holder has let go), has not opened it, or there is no card.
    virtual std::string holder(uint32_t index) = 0;
    // The capacity in bytes of the EEPROM of the card at index, whose
    // addresses wrap there; 0 when it is not known (a real card's EEPROM
    // tells no size) or there is no card.
    virtual uint32_t eepromSize(uint32_t /*index*/) { return 0; }

protected:
    Backend() = default;
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;
};

// The backend of this process.  The first call chooses it for good:
// CH365_BACKEND=sim|hw names it, else the simulator when CH365_SIM_CONFIG is
// set, else the real cards.
Backend &backend();

// The backend for real cards of this platform (hardware_posix.cpp,
// hardware_win.cpp).
Backend &hardwareBackend();

// Called by the simulator's set-up functions (ch365sim_reset and the
// configuration loaders): a program that sets the simulator up wants it
// behind the bridge functions too.  Chooses the simulator unless
// CH365_BACKEND=hw or the choice is made already.
void chooseSimulator();

} // namespace ch365

#endif
