/*
 * Opens a card by index and, when it cannot be used, finds out why. OpenCard tries the library's
 * open first. A refusal goes to whyNotOpen, which narrows the cause from the card count to the
 * Device ID, while a success is still checked against the holder that the bridge names. The
 * findings travel in a CardOpening, whose problem selects the sentence that OpenProblemText
 * builds.
 */
#include "station/card_open.h"

#include <cstdio>

#include "station/bridge_diagnostics.h"

namespace station {

namespace {

// The latest of the bridge's lines that names `holder`: it tells each
// opening, or each program, that meets the card once, so the line of this
// opening, or the one told before it to this program.
std::string lineNaming(const std::string &holder)
{
    const std::vector<std::string> lines = BridgeDiagnostics();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->find(holder) != std::string::npos)
            return *line;
    // OpenProblemText falls back to the holder's own text when this is empty.
    return std::string();
}

CardOpening whyNotOpen(uint32_t index)
{
    CardOpening opening;
    opening.count = QDX5120_GetCardCount();
    // Compared as 64-bit signed, so that an index above INT32_MAX does not turn negative. With a
    // count of 2, index 1 goes on and index 2 stops here.
    if (int64_t(index) >= opening.count) {
        opening.problem = OpenProblem::NoCard;
        opening.diagnostics = BridgeDiagnostics();
        return opening;
    }
    uint32_t subDeviceId = 0;
    if (QDX5120_GetDeviceInfo(index, &opening.deviceId, &subDeviceId) != QDX5120_OK)
        opening.problem = OpenProblem::NotAnswering;
    else if (opening.deviceId != QDX5120_DEVICE_ID)
        opening.problem = OpenProblem::OtherModel;
    else
        opening.problem = OpenProblem::NotOpened;
    return opening;
}

} // namespace

CardOpening OpenCard(uint32_t index, OpenFor purpose)
{
    CardHandle handle = QDX5120_OpenDevice(index);
    if (handle == nullptr)
        return whyNotOpen(index);
    CardOpening opening;
    opening.handle = handle;
    opening.holder = CardHolder(index);
    // Also empty when the bridge library has no holder function; the card then counts as free.
    if (opening.holder.empty())
        return opening;
    opening.problem = OpenProblem::HeldElsewhere;
    opening.inUseLine = lineNaming(opening.holder);
    // Any other purpose keeps the handle although the problem is HeldElsewhere, so a caller has to
    // look at both, and has a handle to close.
    if (purpose == OpenFor::Use) {
        QDX5120_CloseDevice(handle);
        opening.handle = nullptr;
    }
    return opening;
}

std::string OpenProblemText(uint32_t index, const CardOpening &opening)
{
    const std::string card = "card " + std::to_string(index);
    switch (opening.problem) {
    case OpenProblem::None:
        break;
    case OpenProblem::NoCard:
        return "no card at index " + std::to_string(index) + " (the library counts " + std::to_string(opening.count) +
               (opening.count == 1 ? " card)" : " cards)");
    case OpenProblem::NotAnswering:
        return card + " does not answer";
    case OpenProblem::OtherModel: {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", unsigned(opening.deviceId));
        return card + " is not a QDX5120 (Device ID " + id + ")";
    }
    case OpenProblem::HeldElsewhere:
        return card +
               " cannot be used: " + (opening.inUseLine.empty() ? "held by " + opening.holder : opening.inUseLine);
    case OpenProblem::NotOpened:
        return card + " cannot be opened";
    }
    return std::string();
}

int LastCardIndex(int count)
{
    int last = count - 1;
    for (int i = count + 1; i < int(QDX5120_MAX_CARDS); ++i)
        if (QDX5120_GetDeviceInfo(uint32_t(i), nullptr, nullptr) == QDX5120_OK)
            last = i;
    return last;
}

} // namespace station
