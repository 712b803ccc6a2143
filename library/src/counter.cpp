// The counter block: sixteen 16-bit counters, their masks, cascade, filter, latch.
#include "card.h"

namespace {

constexpr uint32_t kCounters = 16;
constexpr uint32_t kPairs = 8;

// Packs an array of flags into one register value: element i becomes bit i, and any nonzero
// element counts as set, so {1, 0, 5, 0} with n = 4 gives 0x5. The array must hold n elements, and
// n may not exceed 32, the width of the mask.
int32_t maskOf(const int32_t *flags, uint32_t n)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (flags[i] != 0)
            mask |= 1u << i;
    return static_cast<int32_t>(mask);
}

} // namespace

extern "C" {

// Only enable is required; a null among the other arrays leaves its registers as they are. Each
// array given must hold sixteen elements. The result is that of the enable write.
int QDX5120_CALL QDX5120_CTSetAll(CardHandle h, const int32_t *enable, const int32_t *source, const int32_t *terminal,
                                  const int32_t *outEnable)
{
    if (h == nullptr || enable == nullptr)
        return QDX5120_ERR_PARAM;
    if (terminal != nullptr)
        for (uint32_t i = 0; i < kCounters; ++i)
            qdx::write16(h, QDX5120_REG_CT_VALUE(i), terminal[i]);
    if (outEnable != nullptr)
        qdx::write16(h, QDX5120_REG_CT_OUTEN, maskOf(outEnable, kCounters));
    if (source != nullptr)
        qdx::write16(h, QDX5120_REG_CT_SOURCE, maskOf(source, kCounters));
    // Last, so that the terminal values, outputs and sources are written before the enable mask
    // that goes with them.
    return qdx::write16(h, QDX5120_REG_CT_ENABLE, maskOf(enable, kCounters));
}

int QDX5120_CALL QDX5120_CTRead(CardHandle h, uint32_t counter, uint32_t *value)
{
    if (h == nullptr || counter >= kCounters || value == nullptr)
        return QDX5120_ERR_PARAM;
    *value = qdx::read16(h, QDX5120_REG_CT_VALUE(counter));
    return QDX5120_OK;
}

// Clears the sixteen enable bits in one write and touches no other counter register.
int QDX5120_CALL QDX5120_CTStopAll(CardHandle h, int32_t /*unused*/)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    return qdx::write16(h, QDX5120_REG_CT_ENABLE, 0);
}

int QDX5120_CALL QDX5120_CTLockAll(CardHandle h)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    return qdx::write8(h, QDX5120_REG_CT_LOCK, 0xFF);
}

int QDX5120_CALL QDX5120_CTUnlockAll(CardHandle h)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    return qdx::write8(h, QDX5120_REG_CT_LOCK, 0x00);
}

int QDX5120_CALL QDX5120_CTSetFilterInx(CardHandle h, int32_t value)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    return qdx::write8(h, QDX5120_REG_CT_FILTER, value); // the bridge stores the low 8 bits
}

// Takes eight flags, not sixteen: they fill exactly the byte that write8 sends, so a lone flag at
// element 2 gives 0x04.
int QDX5120_CALL QDX5120_CTSetLinkAll(CardHandle h, const int32_t *flags)
{
    if (h == nullptr || flags == nullptr)
        return QDX5120_ERR_PARAM;
    return qdx::write8(h, QDX5120_REG_CT_LINK, maskOf(flags, kPairs));
}

} // extern "C"
