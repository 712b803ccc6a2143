#include "station/identity.h"

#include <cstdio>
#include <cstring>

#include "station/testlog.h"

namespace station {

namespace {

using Reader = int (*)(CardHandle, int32_t *, char *);
using Writer = int (*)(CardHandle, uint32_t, const char *);

IdentityRead readRecord(CardHandle card, Reader read) {
    IdentityRead r;
    char buffer[QDX5120_IDSTR_BUFSIZE] = {};
    int32_t length = 0;
    r.ret = read(card, &length, buffer);
    if (r.ret != 0) {
        r.lastErr = QDX5120_GetLastErr();
        return r;
    }
    r.bytes.assign(buffer, strnlen(buffer, sizeof buffer));
    return r;
}

IdentityWrite writeRecord(CardHandle card, const std::string &gbk, Writer write, const char *name) {
    IdentityWrite w;
    w.ret = write(card, static_cast<uint32_t>(gbk.size()), gbk.data());
    if (w.ret != 0) {
        w.lastErr = static_cast<unsigned>(QDX5120_GetLastErr());
        char message[128];
        std::snprintf(message, sizeof message, "%s error:ret:%d,lastErr:%u", name, w.ret, w.lastErr);
        w.message = message;
    }
    return w;
}

} // namespace

IdentityRead ReadSerialNumber(CardHandle card) { return readRecord(card, QDX5120_ReadSerialNO); }

IdentityRead ReadName(CardHandle card) { return readRecord(card, QDX5120_ReadName); }

IdentityWrite WriteSerialNumber(CardHandle card, const std::string &gbk, TestLogFile *log) {
    IdentityWrite w = writeRecord(card, gbk, QDX5120_WriteSerialNO, "QDX5120_WriteSerialNO");
    if (w.ret != 0 && log != nullptr) log->Write(true, w.message.c_str());
    return w;
}

IdentityWrite WriteName(CardHandle card, const std::string &gbk) {
    return writeRecord(card, gbk, QDX5120_WriteName, "QDX5120_WriteName");
}

} // namespace station
