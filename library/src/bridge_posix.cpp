// The bridge on Linux: libCH365DLL, linked, found by the loader beside the
// library or where LD_LIBRARY_PATH points first.
#include "bridge.h"

namespace qdx {

const Bridge *bridge()
{
    static const Bridge linked{CH365mOpenDevice,  CH365mCloseDevice, CH365mGetIoBaseAddr,
                               CH365mReadIoByte,  CH365mReadIoWord,  CH365mReadIoDword,
                               CH365mWriteIoByte, CH365mWriteIoWord, CH365mWriteIoDword};
    return &linked;
}

} // namespace qdx
