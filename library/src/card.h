// The per-open record and the register access that every operation of the
// library goes through: one bridge call per access.
#ifndef QDX5120_CARD_H
#define QDX5120_CARD_H

#include "bridge.h"
#include "qdx5120.h"

struct qdx5120_card {
    int32_t bridgeHandle; // what CH365mOpenDevice returned (never -1)
    uint32_t index;       // bridge device number, first argument of every bridge call
    uint32_t ioBase;      // start of the card's register window
};

namespace qdx {

// A card is open only over a bridge that serves, so the accesses of an
// open card's operations find it.
inline const Bridge &api() { return *bridge(); }

inline uint8_t read8(const qdx5120_card *c, uint32_t off)
{
    uint8_t v = 0;
    api().readIoByte(c->index, c->ioBase + off, &v);
    return v;
}
inline uint16_t read16(const qdx5120_card *c, uint32_t off)
{
    uint16_t v = 0;
    api().readIoWord(c->index, c->ioBase + off, &v);
    return v;
}
inline uint32_t read32(const qdx5120_card *c, uint32_t off)
{
    uint32_t v = 0;
    api().readIoDword(c->index, c->ioBase + off, &v);
    return v;
}
inline int result(int32_t bridgeOk) { return bridgeOk != 0 ? QDX5120_OK : QDX5120_ERR_WRITE; }
inline int write8(const qdx5120_card *c, uint32_t off, int32_t v)
{
    return result(api().writeIoByte(c->index, c->ioBase + off, static_cast<uint32_t>(v)));
}
inline int write16(const qdx5120_card *c, uint32_t off, int32_t v)
{
    return result(api().writeIoWord(c->index, c->ioBase + off, static_cast<uint32_t>(v)));
}
inline int write32(const qdx5120_card *c, uint32_t off, int32_t v)
{
    return result(api().writeIoDword(c->index, c->ioBase + off, static_cast<uint32_t>(v)));
}

} // namespace qdx

#endif
