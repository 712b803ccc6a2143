/*
 * Simulates CH365 cards in memory behind the bridge's C functions, so card code can run without
 * hardware. Tests set up cards and faults through the control functions; the exported CH365m calls
 * then look a card up by index, act on its registers and log the call. Reads and writes funnel
 * through doRead and doWrite, which check the I/O window before readReg and writeReg add the
 * EEPROM behaviour. One mutex guards the card map and the trace, which all of these share. A card
 * must be added before its settings can be changed, since the setters ignore an unknown index.
 */
#include "bridge_double.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ch365_bridge.h"

namespace dbl {
namespace {

constexpr uint32_t kWindow = 256;
constexpr uint32_t kRomAddr = 0x14, kRomData = 0x16, kRomCmd = 0x17;

struct Card {
    uint32_t ioBase = 0;
    std::array<uint8_t, kWindow> regs{};
    std::set<uint32_t> refused;
    bool failReads = false;
    std::array<uint8_t, 65536> rom{};
    // The Polls values are the configured delays; the Left values count down for the command in
    // progress and are reloaded from them by writeReg.
    uint32_t busyPolls = 0, unreadyPolls = 0;
    uint32_t busyLeft = 0, unreadyLeft = 0;
    bool holdBusy = false, holdUnready = false;
    bool readPending = false;
    uint32_t pauseMs = 0; // the next pending status read holds the caller this long
};

// Not recursive: the entry points and doRead/doWrite take it, while the helpers below expect it to
// be held already.
std::mutex g_mutex;
std::map<uint32_t, Card> g_cards;
std::vector<Call> g_trace;

// The pointer leads into g_cards, so it may be used only while g_mutex is held; reset() would
// leave it dangling.
Card *find(uint32_t index)
{
    auto it = g_cards.find(index);
    return it == g_cards.end() ? nullptr : &it->second;
}

// Bytes past the window read as 0xFF: a 32-bit load at 0xFE gives 0xFFFF in its upper half.
uint32_t load(const Card &c, uint32_t off, uint32_t width)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < width / 8; ++i)
        v |= static_cast<uint32_t>(off + i < kWindow ? c.regs[off + i] : 0xFF) << (8 * i);
    return v;
}

// Bytes that would fall past the window are dropped. This has no EEPROM side effects, which lets
// setReg and addCard use it directly.
void store(Card &c, uint32_t off, uint32_t width, uint32_t v)
{
    for (uint32_t i = 0; i < width / 8 && off + i < kWindow; ++i)
        c.regs[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sixteen bits span exactly the 65536 bytes of rom, so the result needs no bounds check as an
// index.
uint16_t romAddress(const Card &c) { return static_cast<uint16_t>(load(c, kRomAddr, 16)); }

// Register reads with the EEPROM status behaviour at 0x17.
uint32_t readReg(Card &c, uint32_t off, uint32_t width)
{
    // Only a byte-wide read gets the simulated status and uses up a poll; a wider read covering
    // 0x17 returns the stored bytes. With busyPolls at 2, the status reads after a write command
    // give 0x02, 0x02, then 0x00.
    if (off == kRomCmd && width == 8) {
        uint8_t st = 0;
        if (c.holdBusy || c.busyLeft > 0) {
            st |= 0x02;
            if (c.busyLeft > 0)
                --c.busyLeft;
        }
        if (c.readPending) {
            if (c.holdUnready || c.unreadyLeft > 0) {
                if (c.unreadyLeft > 0)
                    --c.unreadyLeft;
            } else {
                st |= 0x01;
            }
        }
        return st;
    }
    return load(c, off, width);
}

void writeReg(Card &c, uint32_t off, uint32_t width, uint32_t v)
{
    store(c, off, width, v);
    if (off == kRomCmd && width == 8) {
        // The EEPROM array changes at once; the delay exists only in the status bits. Clearing
        // readPending keeps bit 0 low until the next read command.
        if ((v & 0xFF) == 0x00) {
            c.rom[romAddress(c)] = c.regs[kRomData];
            c.busyLeft = c.busyPolls;
            c.readPending = false;
        } else if ((v & 0xFF) == 0x01) {
            // The byte is in the data register before the status reports it ready, so a caller
            // that skips polling still gets it.
            c.regs[kRomData] = c.rom[romAddress(c)];
            c.unreadyLeft = c.unreadyPolls;
            c.readPending = true;
        }
    }
}

// A status read that shows the byte not yet done: bit 1 after a write
// command, bit 0 still clear after a read command.
bool pending(const Card &c, uint8_t status) { return c.readPending ? (status & 0x01) == 0 : (status & 0x02) != 0; }

int32_t doRead(Fn fn, uint32_t index, uint32_t address, uint32_t width, uint32_t *out)
{
    uint32_t pauseMs = 0;
    uint32_t v = 0;
    int32_t ok = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Card *c = find(index);
        // The lower bound is tested first because the unsigned subtraction would wrap for an
        // address below ioBase.
        if (c != nullptr && !c->failReads && address >= c->ioBase && address - c->ioBase < kWindow) {
            const uint32_t off = address - c->ioBase;
            v = readReg(*c, off, width);
            *out = v;
            ok = 1;
            if (off == kRomCmd && width == 8 && c->pauseMs > 0 && pending(*c, static_cast<uint8_t>(v))) {
                pauseMs = c->pauseMs;
                // Cleared under the lock, so a single read takes the pause.
                c->pauseMs = 0;
            }
        }
        // Failed reads are logged too, with value 0.
        g_trace.push_back({fn, index, address, v});
    }
    // Sleeps after the lock is released, so other threads can still use the bridge and the
    // controls meanwhile.
    if (pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    return ok;
}

int32_t doWrite(Fn fn, uint32_t index, uint32_t address, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Logged before any check, so refused and out-of-window writes also appear in the trace.
    g_trace.push_back({fn, index, address, value});
    Card *c = find(index);
    if (c == nullptr || address < c->ioBase || address - c->ioBase >= kWindow)
        return 0;
    const uint32_t off = address - c->ioBase;
    // Matches the starting offset only: refusing 0x16 does not stop a 16-bit write at 0x15 that
    // covers it.
    if (c->refused.count(off) != 0)
        return 0;
    writeReg(*c, off, width, value);
    return 1;
}

} // namespace

std::string describe(const Call &c)
{
    // Indexed by the value of Fn, so the order must follow the enum.
    static const char *names[] = {"Open", "Close", "GetBase", "ReadB", "ReadW", "ReadD", "WriteB", "WriteW", "WriteD"};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s(%u, 0x%X, 0x%X)", names[static_cast<int>(c.fn)], c.index, c.address, c.value);
    return buf;
}

void reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cards.clear();
    g_trace.clear();
}

void addCard(uint32_t index, uint32_t ioBase, uint32_t deviceId, uint32_t subDeviceId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Card &c = g_cards[index];
    // Adding an index again replaces the card, dropping its faults, timing and EEPROM contents.
    c = Card{};
    c.ioBase = ioBase;
    c.rom.fill(0xFF);
    store(c, 0x40, 32, deviceId);
    store(c, 0x6C, 32, subDeviceId);
}

void setReg(uint32_t index, uint32_t offset, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index))
        store(*c, offset, width, value);
}

// Gives the stored bytes without a trace entry or a used-up poll, so 0x17 shows the last value
// stored there, not the simulated status. An unknown card gives 0.
uint32_t reg(uint32_t index, uint32_t offset, uint32_t width)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Card *c = find(index);
    return c ? load(*c, offset, width) : 0;
}

void refuseWrite(uint32_t index, uint32_t offset, bool refuse)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index)) {
        if (refuse)
            c->refused.insert(offset);
        else
            c->refused.erase(offset);
    }
}

void failReads(uint32_t index, bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index))
        c->failReads = fail;
}

// Takes effect from the next EEPROM command; a countdown already running keeps its old length.
void setEepromTiming(uint32_t index, uint32_t busyPolls, uint32_t unreadyPolls)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index)) {
        c->busyPolls = busyPolls;
        c->unreadyPolls = unreadyPolls;
    }
}

void holdBusy(uint32_t index, bool hold)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index))
        c->holdBusy = hold;
}

void holdUnready(uint32_t index, bool hold)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index))
        c->holdUnready = hold;
}

void pauseAfterPendingStatus(uint32_t index, uint32_t ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index))
        c->pauseMs = ms;
}

uint8_t eeprom(uint32_t index, uint32_t address)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Card *c = find(index);
    return c ? c->rom[address & 0xFFFF] : 0;
}

// Addresses wrap at 64 KiB: two bytes written at 0xFFFF land at 0xFFFF and 0x0000.
void setEeprom(uint32_t index, uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Card *c = find(index))
        for (size_t i = 0; i < bytes.size(); ++i)
            c->rom[(address + i) & 0xFFFF] = bytes[i];
}

std::vector<Call> trace()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_trace;
}

void clearTrace()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_trace.clear();
}

} // namespace dbl

using dbl::Fn;

extern "C" {

int32_t CH365_CALL CH365mOpenDevice(uint32_t index, int32_t enableMemory, int32_t enableInterrupt)
{
    std::lock_guard<std::mutex> lock(dbl::g_mutex);
    dbl::g_trace.push_back({Fn::Open, index, 0, static_cast<uint32_t>((enableMemory << 1) | enableInterrupt)});
    // The offset keeps card 0's result nonzero (100), distinct from the -1 for a missing card. No
    // open state is kept, so repeated opens succeed.
    return dbl::find(index) ? static_cast<int32_t>(index) + 100 : -1;
}

int32_t CH365_CALL CH365mCloseDevice(uint32_t index)
{
    std::lock_guard<std::mutex> lock(dbl::g_mutex);
    dbl::g_trace.push_back({Fn::Close, index, 0, 0});
    return dbl::find(index) ? 1 : 0;
}

int32_t CH365_CALL CH365mGetIoBaseAddr(uint32_t index, uint32_t *ioBase)
{
    std::lock_guard<std::mutex> lock(dbl::g_mutex);
    dbl::Card *c = dbl::find(index);
    dbl::g_trace.push_back({Fn::GetBase, index, 0, c ? c->ioBase : 0});
    if (c == nullptr)
        return 0;
    *ioBase = c->ioBase;
    return 1;
}

int32_t CH365_CALL CH365mReadIoByte(uint32_t index, uint32_t address, uint8_t *value)
{
    uint32_t v = 0;
    const int32_t ok = dbl::doRead(Fn::ReadB, index, address, 8, &v);
    // On failure the caller's variable is left untouched.
    if (ok)
        *value = static_cast<uint8_t>(v);
    return ok;
}
int32_t CH365_CALL CH365mReadIoWord(uint32_t index, uint32_t address, uint16_t *value)
{
    uint32_t v = 0;
    const int32_t ok = dbl::doRead(Fn::ReadW, index, address, 16, &v);
    if (ok)
        *value = static_cast<uint16_t>(v);
    return ok;
}
int32_t CH365_CALL CH365mReadIoDword(uint32_t index, uint32_t address, uint32_t *value)
{
    return dbl::doRead(Fn::ReadD, index, address, 32, value);
}
int32_t CH365_CALL CH365mWriteIoByte(uint32_t index, uint32_t address, uint32_t value)
{
    // The trace keeps the full 32-bit argument, while only its low byte reaches the register.
    return dbl::doWrite(Fn::WriteB, index, address, 8, value);
}
int32_t CH365_CALL CH365mWriteIoWord(uint32_t index, uint32_t address, uint32_t value)
{
    return dbl::doWrite(Fn::WriteW, index, address, 16, value);
}
int32_t CH365_CALL CH365mWriteIoDword(uint32_t index, uint32_t address, uint32_t value)
{
    return dbl::doWrite(Fn::WriteD, index, address, 32, value);
}

} // extern "C"
