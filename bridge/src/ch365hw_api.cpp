// ch365hw_diagnostics: why there are no cards, for programs to show.
#include "ch365hw.h"

#include <cstring>
#include <string>

#include "backend.h"
#include "hw_backend.h"
#include "simulator.h"

// Copies the diagnostics text of the backend in use into the caller's buffer, cut to size - 1
// bytes plus a NUL, and returns the full text length, so a result of size or more means it was
// cut.
extern "C" size_t ch365hw_diagnostics(char *buf, size_t size) {
    std::string text;
    if (ch365::onHardware()) {
        text = ch365hw::HwBackend::instance().diagnostics();
    } else {
        text = ch365sim::Simulator::instance().diagnostics();
    }
    if (buf != nullptr && size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}
