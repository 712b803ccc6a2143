// The nine bridge functions, one call each over the backend of this process
// (backend.h).  What every backend shares is done here: a read that fails
// stores all ones, and a write hands on the low bytes of its width.
#include "backend.h"
#include "ch365_bridge.h"

using ch365::backend;

namespace {

// A failed read gives all ones, as a port that no card answers does.
template <class T>
int32_t readInto(uint32_t index, uint32_t address, T *value)
{
    if (value == nullptr)
        return 0;
    uint32_t v = 0;
    if (!backend().read(index, address, sizeof(T), v)) {
        *value = static_cast<T>(~T{0});
        return 0;
    }
    *value = static_cast<T>(v);
    return 1;
}

template <class T>
int32_t writeFrom(uint32_t index, uint32_t address, uint32_t value)
{
    return backend().write(index, address, sizeof(T), static_cast<T>(value)) ? 1 : 0;
}

} // namespace

extern "C" {

int32_t CH365_CALL CH365mOpenDevice(uint32_t index, int32_t, int32_t) { return backend().open(index); }

int32_t CH365_CALL CH365mCloseDevice(uint32_t index) { return backend().close(index) ? 1 : 0; }

int32_t CH365_CALL CH365mGetIoBaseAddr(uint32_t index, uint32_t *ioBase)
{
    return ioBase != nullptr && backend().ioBase(index, *ioBase) ? 1 : 0;
}

int32_t CH365_CALL CH365mReadIoByte(uint32_t index, uint32_t address, uint8_t *value)
{
    return readInto(index, address, value);
}

int32_t CH365_CALL CH365mReadIoWord(uint32_t index, uint32_t address, uint16_t *value)
{
    return readInto(index, address, value);
}

int32_t CH365_CALL CH365mReadIoDword(uint32_t index, uint32_t address, uint32_t *value)
{
    return readInto(index, address, value);
}

int32_t CH365_CALL CH365mWriteIoByte(uint32_t index, uint32_t address, uint32_t value)
{
    return writeFrom<uint8_t>(index, address, value);
}

int32_t CH365_CALL CH365mWriteIoWord(uint32_t index, uint32_t address, uint32_t value)
{
    return writeFrom<uint16_t>(index, address, value);
}

int32_t CH365_CALL CH365mWriteIoDword(uint32_t index, uint32_t address, uint32_t value)
{
    return writeFrom<uint32_t>(index, address, value);
}

} // extern "C"
