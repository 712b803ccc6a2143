// Digital inputs (register 0x00) and outputs (register 0x04).
#include "card.h"

extern "C" {

int QDX5120_CALL QDX5120_DIBit(CardHandle h, uint32_t bit)
{
    // A bit number of 32 or more would be an undefined shift on a 32-bit word.
    if (h == nullptr || bit >= 32)
        return QDX5120_ERR_PARAM;
    return static_cast<int>((qdx::read32(h, QDX5120_REG_DI) >> bit) & 1u);
}

int QDX5120_CALL QDX5120_DIAll(CardHandle h, uint32_t *word)
{
    if (h == nullptr || word == nullptr)
        return QDX5120_ERR_PARAM;
    *word = qdx::read32(h, QDX5120_REG_DI);
    return QDX5120_OK;
}

int QDX5120_CALL QDX5120_DOAll(CardHandle h, uint32_t word)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    return qdx::write32(h, QDX5120_REG_DO, static_cast<int32_t>(word));
}

// Reads the output register itself; the library keeps no copy of the last word written.
int QDX5120_CALL QDX5120_GetLastDO(CardHandle h, uint32_t *word)
{
    if (h == nullptr || word == nullptr)
        return QDX5120_ERR_PARAM;
    *word = qdx::read32(h, QDX5120_REG_DO);
    return QDX5120_OK;
}

// Changes one output by reading the word, altering the bit and writing all 32 back: with 0x0F, bit
// 2 and state 0, it writes 0x0B. No other output write may fall between the two accesses, or it is
// undone.
int QDX5120_CALL QDX5120_DOBit(CardHandle h, uint32_t bit, int32_t state)
{
    if (h == nullptr || bit >= 32)
        return QDX5120_ERR_PARAM;
    uint32_t word = qdx::read32(h, QDX5120_REG_DO) & ~(1u << bit);
    if (state != 0)
        word |= 1u << bit;
    return qdx::write32(h, QDX5120_REG_DO, static_cast<int32_t>(word));
}

} // extern "C"
