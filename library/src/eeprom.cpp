// EEPROM byte transfers through the address/data/command registers, and the
// two identity records built on them: serial number at 0..19, name at 20..39.
#include <cstring>

#include "card.h"
#include "hrclock.h"

namespace {

constexpr double kWriteLimitMs = 100.0;
constexpr double kReadLimitMs = 10.0;
constexpr uint32_t kRecordSize = 20;
constexpr uint32_t kMaxText = kRecordSize - 1;
constexpr int32_t kSerialStart = 0;
constexpr int32_t kNameStart = 20;

int32_t romAddress(int32_t start, uint32_t i)
{
    return static_cast<int32_t>((static_cast<uint32_t>(start) + i) & 0xFFFFu);
}

bool statusIs(const qdx5120_card *c, uint8_t bit, bool want)
{
    return ((qdx::read8(c, QDX5120_REG_ROM_CMD) & bit) != 0) == want;
}

// Busy-polls the status register until (status & bit) == want.  The status is
// read before the clock, so a byte done on the last poll before the limit
// counts.  Once the limit is reached the status is read once more: a process
// held up between a status read and the clock (a loaded machine) would
// otherwise take a byte that completed meanwhile for a time-out.
bool waitStatus(const qdx5120_card *c, uint8_t bit, bool want, double limitMs)
{
    const int64_t start = qdx::perfCounter();
    for (;;) {
        if (statusIs(c, bit, want))
            return true;
        if (qdx::elapsedMs(start) >= limitMs)
            return statusIs(c, bit, want);
    }
}

bool isGraphic(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

int writeRecord(CardHandle h, int32_t start, uint32_t length, const char *text)
{
    if (h == nullptr || text == nullptr)
        return QDX5120_ERR_PARAM;
    if (length > kMaxText)
        length = kMaxText;
    uint8_t work[kRecordSize] = {};
    std::memcpy(work, text, length);
    work[length] = 0;
    return QDX5120_RomWriteBytes(h, start, length + 1, work);
}

int readRecord(CardHandle h, int32_t start, int32_t *length, char *buffer)
{
    if (h == nullptr || buffer == nullptr)
        return QDX5120_ERR_PARAM;
    uint8_t work[kRecordSize];
    const int r = QDX5120_RomReadBytes(h, start, kRecordSize, work);
    if (r != QDX5120_OK)
        return r;
    uint32_t n = 0;
    for (;;) {
        const uint8_t b = work[n];
        buffer[n] = static_cast<char>(b);
        if (!isGraphic(b))
            break;
        if (++n == kRecordSize)
            break;
    }
    if (length != nullptr)
        *length = n > 0 ? static_cast<int32_t>(n - 1) : 0;
    return QDX5120_OK;
}

} // namespace

extern "C" {

int QDX5120_CALL QDX5120_RomWriteBytes(CardHandle h, int32_t start, uint32_t count, const uint8_t *data)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    if (count == 0)
        return QDX5120_OK;
    if (data == nullptr)
        return QDX5120_ERR_PARAM;
    for (uint32_t i = 0; i < count; ++i) {
        const int r = qdx::write16(h, QDX5120_REG_ROM_ADDR, romAddress(start, i));
        if (r != QDX5120_OK)
            return r;
        qdx::write8(h, QDX5120_REG_ROM_DATA, data[i]);
        qdx::write8(h, QDX5120_REG_ROM_CMD, QDX5120_ROM_CMD_WRITE);
        if (!waitStatus(h, QDX5120_ROM_ST_BUSY, false, kWriteLimitMs))
            return QDX5120_ERR_TIMEOUT;
    }
    return QDX5120_OK;
}

int QDX5120_CALL QDX5120_RomReadBytes(CardHandle h, int32_t start, uint32_t count, uint8_t *buffer)
{
    if (h == nullptr)
        return QDX5120_ERR_PARAM;
    if (count == 0)
        return QDX5120_OK;
    if (buffer == nullptr)
        return QDX5120_ERR_PARAM;
    for (uint32_t i = 0; i < count; ++i) {
        const int r = qdx::write16(h, QDX5120_REG_ROM_ADDR, romAddress(start, i));
        if (r != QDX5120_OK)
            return r;
        qdx::write8(h, QDX5120_REG_ROM_CMD, QDX5120_ROM_CMD_READ);
        if (!waitStatus(h, QDX5120_ROM_ST_READY, true, kReadLimitMs))
            return QDX5120_ERR_TIMEOUT;
        buffer[i] = qdx::read8(h, QDX5120_REG_ROM_DATA);
    }
    return QDX5120_OK;
}

int QDX5120_CALL QDX5120_WriteSerialNO(CardHandle h, uint32_t length, const char *text)
{
    return writeRecord(h, kSerialStart, length, text);
}
int QDX5120_CALL QDX5120_WriteName(CardHandle h, uint32_t length, const char *text)
{
    return writeRecord(h, kNameStart, length, text);
}
int QDX5120_CALL QDX5120_ReadSerialNO(CardHandle h, int32_t *length, char *buffer)
{
    return readRecord(h, kSerialStart, length, buffer);
}
int QDX5120_CALL QDX5120_ReadName(CardHandle h, int32_t *length, char *buffer)
{
    return readRecord(h, kNameStart, length, buffer);
}

} // extern "C"
