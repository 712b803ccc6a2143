#include "station/bridge_diagnostics.h"

#include <atomic>
#include <sstream>

#include "platform.h"

namespace station {

namespace {

using Diagnostics = size_t (*)(char *, size_t);
using CardTextOf = size_t (*)(unsigned, char *, size_t);

// The function `name` of the loaded bridge library, or null.
void *findBridgeFunction(const char *name) { return platform::bridgeFunction(name); }

// ch365hw_diagnostics of the loaded bridge library, or null.  A watch asks
// after every card call, so the function once found is kept: the card
// library holds the bridge library loaded until the process ends.
Diagnostics findDiagnostics()
{
    static std::atomic<Diagnostics> found{nullptr};
    Diagnostics diagnostics = found.load(std::memory_order_acquire);
    if (diagnostics == nullptr) {
        diagnostics = reinterpret_cast<Diagnostics>(findBridgeFunction("ch365hw_diagnostics"));
        found.store(diagnostics, std::memory_order_release);
    }
    return diagnostics;
}

std::string diagnosticText()
{
    const Diagnostics diagnostics = findDiagnostics();
    if (diagnostics == nullptr)
        return std::string();
    std::string text(diagnostics(nullptr, 0) + 1, '\0');
    text.resize(diagnostics(text.data(), text.size()));
    return text;
}

// What the bridge's function `name` tells of card `index`; empty when the
// bridge library has no such function.
std::string cardText(const char *name, uint32_t index)
{
    const auto textOf = reinterpret_cast<CardTextOf>(findBridgeFunction(name));
    if (textOf == nullptr)
        return std::string();
    std::string text(textOf(index, nullptr, 0) + 1, '\0');
    text.resize(textOf(index, text.data(), text.size()));
    return text;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

} // namespace

std::vector<std::string> BridgeDiagnostics() { return lines(diagnosticText()); }

std::string CardAddress(uint32_t index) { return cardText("ch365hw_card_address", index); }

std::string CardHolder(uint32_t index) { return cardText("ch365hw_card_holder", index); }

uint32_t CardEepromSize(uint32_t index)
{
    using SizeOf = size_t (*)(unsigned);
    const auto sizeOf = reinterpret_cast<SizeOf>(findBridgeFunction("ch365hw_card_eeprom_size"));
    const size_t size = sizeOf == nullptr ? 0 : sizeOf(index);
    return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

TransferWatch::TransferWatch() : m_size(0)
{
    const std::string text = diagnosticText();
    m_size = text.size();
    for (const std::string &line : lines(text))
        ++m_seen[line];
}

std::vector<std::string> TransferWatch::NewLines()
{
    // The text grows when the bridge tells something; asking its length is
    // cheap, and a watch is asked after every call.
    const Diagnostics diagnostics = findDiagnostics();
    if (diagnostics == nullptr || diagnostics(nullptr, 0) == m_size)
        return {};
    const std::string text = diagnosticText();
    m_size = text.size();
    std::map<std::string, std::size_t> now;
    std::vector<std::string> added;
    for (const std::string &line : lines(text))
        if (++now[line] > m_seen[line])
            added.push_back(line);
    m_seen = std::move(now);
    return added;
}

} // namespace station
