// Device handles, card count and identification, raw register access.
#include <new>

#include "card.h"

namespace {

int g_lastErr = 0; // the last-error word; nothing stores another value in it

// Opens the bridge device and wraps it in a heap record that closeRecord must release; null on any
// failure, with nothing left open.
qdx5120_card *openRecord(uint32_t index)
{
    if (index >= QDX5120_MAX_CARDS)
        return nullptr;
    // Must come before the first api() call, which dereferences this pointer unchecked.
    if (qdx::bridge() == nullptr)
        return nullptr;
    const int32_t bridge = qdx::api().openDevice(index, 0, 0);
    // Only -1 means failure; any other value, 0 included, is kept as the handle.
    if (bridge == -1)
        return nullptr;
    auto *rec = new (std::nothrow) qdx5120_card{};
    if (rec == nullptr) {
        // The bridge device is already open here and no record will exist to close it later.
        qdx::api().closeDevice(index);
        return nullptr;
    }
    qdx::api().getIoBaseAddr(index, &rec->ioBase);
    rec->bridgeHandle = bridge;
    rec->index = index;
    return rec;
}

void closeRecord(qdx5120_card *rec)
{
    // The index is read from the record, so the bridge call comes before the delete.
    qdx::api().closeDevice(rec->index);
    delete rec;
}

} // namespace

extern "C" {

// Opens and closes each index in turn and stops at the first that does not open: with cards at 0,
// 1 and 3 the count is 2.
int QDX5120_CALL QDX5120_GetCardCount(void)
{
    int count = 0;
    for (uint32_t i = 0; i < QDX5120_MAX_CARDS; ++i) {
        qdx5120_card *rec = openRecord(i);
        if (rec == nullptr)
            break;
        closeRecord(rec);
        ++count;
    }
    return count;
}

// Uses a temporary open of its own, so it needs no handle. A null output pointer skips that
// register's read.
int QDX5120_CALL QDX5120_GetDeviceInfo(uint32_t cardNo, uint32_t *deviceId, uint32_t *subDeviceId)
{
    qdx5120_card *rec = openRecord(cardNo);
    if (rec == nullptr)
        return QDX5120_ERR_PARAM;
    if (deviceId != nullptr)
        *deviceId = qdx::read32(rec, QDX5120_REG_DEVICE_ID);
    if (subDeviceId != nullptr)
        *subDeviceId = qdx::read32(rec, QDX5120_REG_SUBDEV_ID);
    closeRecord(rec);
    return QDX5120_OK;
}

// Opens the card twice: GetDeviceInfo opens, reads the IDs and closes again, then openRecord makes
// the record the caller keeps until QDX5120_CloseDevice.
CardHandle QDX5120_CALL QDX5120_OpenDevice(uint32_t cardNo)
{
    uint32_t deviceId = 0;
    uint32_t subDeviceId = 0;
    if (QDX5120_GetDeviceInfo(cardNo, &deviceId, &subDeviceId) != QDX5120_OK)
        return nullptr;
    if (deviceId != QDX5120_DEVICE_ID)
        return nullptr;
    qdx5120_card *rec = openRecord(cardNo);
    if (rec == nullptr)
        return nullptr;
    // Written only after the ID matched, so a device of another model never receives it.
    qdx::write8(rec, QDX5120_REG_OPENED, 7);
    return rec;
}

int QDX5120_CALL QDX5120_CloseDevice(CardHandle h)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    // Frees the record, so the handle must not be used again.
    closeRecord(h);
    return QDX5120_OK;
}

int QDX5120_CALL QDX5120_GetBaseAddr(CardHandle h)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    return static_cast<int>(h->ioBase);
}

// A null handle reads as 0, which the caller cannot tell from a register that holds 0.
uint8_t QDX5120_CALL QDX5120_ReadB(CardHandle h, uint32_t offset) { return h ? qdx::read8(h, offset) : 0; }
uint16_t QDX5120_CALL QDX5120_ReadW(CardHandle h, uint32_t offset) { return h ? qdx::read16(h, offset) : 0; }
uint32_t QDX5120_CALL QDX5120_ReadD(CardHandle h, uint32_t offset) { return h ? qdx::read32(h, offset) : 0; }

int QDX5120_CALL QDX5120_WriteB(CardHandle h, uint32_t offset, int32_t value)
{
    return h ? qdx::write8(h, offset, value) : QDX5120_ERR_PARAM;
}
int QDX5120_CALL QDX5120_WriteW(CardHandle h, uint32_t offset, int32_t value)
{
    return h ? qdx::write16(h, offset, value) : QDX5120_ERR_PARAM;
}
int QDX5120_CALL QDX5120_WriteD(CardHandle h, uint32_t offset, int32_t value)
{
    return h ? qdx::write32(h, offset, value) : QDX5120_ERR_PARAM;
}

int QDX5120_CALL QDX5120_GetLastErr(void) { return g_lastErr; }
void QDX5120_CALL QDX5120_ClearLastErr(void) { g_lastErr = 0; }

} // extern "C"
