// The nine bridge functions as the library reaches them: through one table
// that the platform's file fills (bridge_posix.cpp: the functions of the
// linked libCH365DLL; bridge_win.cpp: those of CH365DLL.dll, loaded at run
// time and checked before use).
#ifndef QDX5120_BRIDGE_H
#define QDX5120_BRIDGE_H

#include "ch365_bridge.h"

namespace qdx {

struct Bridge {
    int32_t(CH365_CALL *openDevice)(uint32_t, int32_t, int32_t);
    int32_t(CH365_CALL *closeDevice)(uint32_t);
    int32_t(CH365_CALL *getIoBaseAddr)(uint32_t, uint32_t *);
    int32_t(CH365_CALL *readIoByte)(uint32_t, uint32_t, uint8_t *);
    int32_t(CH365_CALL *readIoWord)(uint32_t, uint32_t, uint16_t *);
    int32_t(CH365_CALL *readIoDword)(uint32_t, uint32_t, uint32_t *);
    int32_t(CH365_CALL *writeIoByte)(uint32_t, uint32_t, uint32_t);
    int32_t(CH365_CALL *writeIoWord)(uint32_t, uint32_t, uint32_t);
    int32_t(CH365_CALL *writeIoDword)(uint32_t, uint32_t, uint32_t);
};

// The bridge of this process, found once, at the first call; nullptr when
// none can serve (its line on stderr said why): then no card opens.
const Bridge *bridge();

} // namespace qdx

#endif
