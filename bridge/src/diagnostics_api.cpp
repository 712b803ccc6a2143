// ch365hw_diagnostics: why there are no cards, for programs to show,
// ch365hw_card_address: where a card sits, ch365hw_card_holder: who keeps
// this program from a card, and ch365hw_card_eeprom_size: where a card's
// EEPROM addresses wrap; the backend of the process answers, the simulator
// as well as the real cards.
#include "ch365hw.h"

#include <cstring>
#include <string>

#include "backend.h"

namespace {

// Like snprintf: at most size - 1 bytes and a NUL into buf; the whole length.
size_t copyOut(const std::string &text, char *buf, size_t size)
{
    if (buf != nullptr && size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}

} // namespace

extern "C" size_t ch365hw_diagnostics(char *buf, size_t size)
{
    return copyOut(ch365::backend().diagnostics(), buf, size);
}

extern "C" size_t ch365hw_card_address(unsigned index, char *buf, size_t size)
{
    return copyOut(index < ch365::kMaxCards ? ch365::backend().cardAddress(index) : std::string(), buf, size);
}

extern "C" size_t ch365hw_card_holder(unsigned index, char *buf, size_t size)
{
    return copyOut(index < ch365::kMaxCards ? ch365::backend().holder(index) : std::string(), buf, size);
}

extern "C" size_t ch365hw_card_eeprom_size(unsigned index)
{
    return index < ch365::kMaxCards ? ch365::backend().eepromSize(index) : 0;
}
