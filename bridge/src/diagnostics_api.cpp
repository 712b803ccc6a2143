// ch365hw_diagnostics: why there are no cards, for programs to show; the
// backend of the process answers, the simulator as well as the real cards.
#include "ch365hw.h"

#include <cstring>
#include <string>

#include "backend.h"

extern "C" size_t ch365hw_diagnostics(char *buf, size_t size)
{
    const std::string text = ch365::backend().diagnostics();
    if (buf != nullptr && size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}
