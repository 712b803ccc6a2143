#include "dialog/dlglayer.h"

#include <limits>
#include <string>

// ---------------------------------------------------------------------------
// Data exchange

void DataExchange::check(int id, bool &member)
{
    if (m_failed)
        return;
    if (m_saving)
        member = m_dialog->isChecked(id);
    else
        m_dialog->setChecked(id, member);
}

void DataExchange::comboIndex(int id, int &member)
{
    if (m_failed)
        return;
    // Combo boxes only; a number of another kind of control leaves the member.
    const DialogTemplate *tpl = m_dialog->dialogTemplate();
    const ControlTemplate *c = tpl != nullptr ? tpl->control(id) : nullptr;
    if (c == nullptr || (c->kind != ControlKind::DropDown && c->kind != ControlKind::DropDownList))
        return;
    if (m_saving)
        member = m_dialog->comboSelection(id);
    else
        m_dialog->setComboSelection(id, member >= 0 && member < m_dialog->comboItemCount(id) ? member : -1);
}

void DataExchange::text(int id, std::string &member)
{
    if (m_failed)
        return;
    if (m_saving)
        member = m_dialog->controlText(id);
    else
        m_dialog->setControlText(id, member);
}

namespace {

// Decimal number with blanks before and after: [blanks][sign]digits[blanks].
// Gives the magnitude (capped above 2^32 to keep it from overflowing).
bool parseDecimal(const std::string &text, bool allowMinus, bool *negative, uint64_t *magnitude)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const int n = int(text.size());
    int i = 0;
    while (i < n && isBlank(text[i]))
        ++i;
    *negative = false;
    if (i < n && (text[i] == '+' || (allowMinus && text[i] == '-'))) {
        *negative = text[i] == '-';
        ++i;
    }
    const int digitsStart = i;
    uint64_t value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > (uint64_t(1) << 33))
            value = uint64_t(1) << 33;
        ++i;
    }
    if (i == digitsStart)
        return false;
    while (i < n && isBlank(text[i]))
        ++i;
    *magnitude = value;
    return i == n;
}

// Every `mark` (two characters) of `text` replaced by `value`.
void replaceAll(std::string &text, const char *mark, const std::string &value)
{
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, 2, value);
}

// The range prompt naming min and max in its "%1" and "%2".
std::string rangePrompt(uint32_t min, uint32_t max)
{
    std::string text = loadString(IDS_PROMPT_RANGE);
    replaceAll(text, "%1", std::to_string(min));
    replaceAll(text, "%2", std::to_string(max));
    return text;
}

} // namespace

void DataExchange::number(int id, int32_t &member)
{
    if (m_failed)
        return;
    if (!m_saving) {
        m_dialog->setControlText(id, std::to_string(member));
        return;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    if (!parseDecimal(m_dialog->controlText(id), true, &negative, &magnitude) ||
        magnitude > (negative ? uint64_t(1) << 31 : (uint64_t(1) << 31) - 1)) {
        refuse(id, loadString(IDS_PROMPT_INT));
        return;
    }
    member = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
}

// The unsigned fields, of any width up to 32 bits.
template <class T>
void DataExchange::unsignedNumber(int id, T &member, T min, T max)
{
    if (m_failed)
        return;
    if (!m_saving) {
        m_dialog->setControlText(id, std::to_string(member));
        return;
    }
    uint32_t value = 0;
    if (readUnsigned(id, std::numeric_limits<T>::max(), min, max, &value))
        member = T(value);
}

void DataExchange::number(int id, uint32_t &member, uint32_t min, uint32_t max)
{
    unsignedNumber(id, member, min, max);
}

void DataExchange::number(int id, uint8_t &member, uint8_t min, uint8_t max) { unsignedNumber(id, member, min, max); }

bool DataExchange::readUnsigned(int id, uint64_t limit, uint32_t min, uint32_t max, uint32_t *value)
{
    // A field validated to a range (or a byte) names the range whatever is
    // wrong with its text; a plain unsigned field asks for a number.
    const bool ranged = limit != UINT32_MAX || min > 0 || max < UINT32_MAX;
    const std::string prompt = ranged ? rangePrompt(min, max) : loadString(IDS_PROMPT_UINT);
    bool negative = false;
    uint64_t magnitude = 0;
    if (!parseDecimal(m_dialog->controlText(id), false, &negative, &magnitude) || magnitude > limit ||
        magnitude < min || magnitude > max) {
        refuse(id, prompt);
        return false;
    }
    *value = uint32_t(magnitude);
    return true;
}

void DataExchange::refuse(int id, const std::string &prompt)
{
    m_failed = true;
    m_dialog->promptField(id, prompt);
}
