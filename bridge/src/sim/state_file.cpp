/*
 * Decides whether the state in a mapped file can be carried on by the process now taking the card,
 * and writes a fresh one if not. adoptStateFile compares the file with this layout, this boot and
 * the card's configurationPrint, then checks that the EEPROM part is sound. The order of stores
 * matters throughout, because a process may be killed between two of them and the next holder must
 * still be able to tell what it finds.
 */
#include "state_file.h"

#include <cstring>

namespace ch365sim {
namespace {

constexpr char kMagic[8] = {'Q', 'D', 'X', 'S', 'I', 'M', 'S', 'T'};
constexpr uint32_t kStateLayout = 1;

// FNV-1a, 64 bits.
class Print {
public:
    template <class T>
    Print &add(const T &value)
    {
        static_assert(std::is_integral_v<T>, "whole numbers only, free of padding");
        const auto v = static_cast<uint64_t>(value);
        // Every value is widened to 64 bits and mixed in low byte first, so the field's own width
        // and the machine's byte order do not change the print.
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (v >> (8 * i)) & 0xFFu;
            hash_ *= 0x100000001B3ull;
        }
        return *this;
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

void setBootId(StateFile &file)
{
    std::memset(file.bootId, 0, sizeof file.bootId);
    // Copies at most 39 bytes, so the zero fill always leaves a terminator. sameBoot cuts the
    // current ID to the same length.
    std::memcpy(file.bootId, bootId().data(), std::min(bootId().size(), sizeof file.bootId - 1));
}

bool sameBoot(const StateFile &file)
{
    // The file's bytes may be anything, so the search for the terminator stops at the end of the
    // array.
    const size_t n = strnlen(file.bootId, sizeof file.bootId);
    return std::string(file.bootId, n) == bootId().substr(0, sizeof file.bootId - 1);
}

// Writes a fresh state; the magic goes last, so a process killed on the way
// leaves a file without it, which the next holder takes as new.
void renew(StateFile &file, uint64_t configuration, const CardState &fresh)
{
    // The old magic goes first, or a process killed during the rewrite could leave a valid mark
    // over mixed contents. The fences keep the compiler from moving the stores across them.
    std::memset(file.magic, 0, sizeof file.magic);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.layout = kStateLayout;
    file.size = sizeof(StateFile);
    setBootId(file);
    file.configuration = configuration;
    file.updating = 0;
    file.reserved = 0;
    file.live = fresh;
    file.before = fresh;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(file.magic, kMagic, sizeof kMagic);
}

bool allZero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

} // namespace

// The order of the calls is part of the result: reordering, adding or removing a field makes
// existing files count as Reconfigured.
uint64_t configurationPrint(const CardConfig &cfg)
{
    Print p;
    p.add(cfg.index).add(cfg.deviceId).add(cfg.subDeviceId).add(cfg.ioBase);
    p.add(static_cast<int>(cfg.wiring)).add(cfg.stuckLow).add(cfg.stuckHigh);
    for (uint32_t hz : cfg.externalHz)
        p.add(hz);
    for (size_t i = 0; i < cfg.refuseWrite.size(); ++i)
        p.add(cfg.refuseWrite.test(i) ? 1 : 0);
    p.add(static_cast<int>(cfg.eeprom)).add(cfg.eepromSize).add(cfg.eepromWrite).add(cfg.eepromRead);
    p.add(cfg.vanishes ? 1 : 0).add(cfg.vanishAfter);
    return p.value();
}

StateFound adoptStateFile(StateFile &file, uint64_t configuration, const CardState &fresh, const Eeprom &eeprom,
                          std::string &why)
{
    StateFound found = StateFound::Kept;
    if (std::memcmp(file.magic, kMagic, sizeof kMagic) != 0) {
        if (allZero(file.magic, sizeof file.magic)) {
            found = StateFound::New;
        } else {
            found = StateFound::Damaged;
            why = "not a card's state";
        }
    } else if (file.layout != kStateLayout || file.size != sizeof(StateFile)) {
        // Checked before the later fields are used, as their offsets hold only for this layout.
        found = StateFound::Damaged;
        why = "of another layout (" + std::to_string(file.layout) + ", " + std::to_string(file.size) + " bytes)";
    } else if (!sameBoot(file)) {
        found = StateFound::PowerCycled;
    } else if (file.configuration != configuration) {
        found = StateFound::Reconfigured;
    } else if (file.updating > 1) {
        found = StateFound::Damaged;
        why = "its update mark is " + std::to_string(file.updating);
    } else if (file.updating == 1) {
        // Only `before` is checked here, since `live` may be half changed and is about to be
        // overwritten.
        found = StateFound::Restored;
        if (!eeprom.sane(file.before.eeprom)) {
            found = StateFound::Damaged;
            why = "the state before the update it was left in is not sound";
        } else {
            // The mark is lowered after the copy. A process killed in between leaves it at 1, and
            // the next holder simply repeats the copy.
            file.live = file.before;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            file.updating = 0;
        }
    } else if (!eeprom.sane(file.live.eeprom)) {
        found = StateFound::Damaged;
        why = "it holds an EEPROM command outside the card";
    }
    if (found != StateFound::Kept && found != StateFound::Restored)
        renew(file, configuration, fresh);
    return found;
}

} // namespace ch365sim
