// qdx5120 list: every index the library counts (and those past a gap that
// open), with its IDs, and for a QDX5120 its base address, serial number and
// name, or the program that holds it.
#include <cstdio>

#include "station/bridge_diagnostics.h"
#include "station/card_open.h"
#include "tool.h"

namespace tool {
namespace {

using nlohmann::json;

// One identity record, or its read failure as "error:-2".
void readIdentity(CardHandle card, ShownIdentity (*read)(CardHandle), const char *key, json &entry, std::string &shown)
{
    const ShownIdentity record = read(card);
    if (record.ret != QDX5120_OK) {
        // A failure with code -2 leaves "serial": null and "serial_error": -2, so a reader of the
        // document can tell it from an empty serial number.
        entry[key] = nullptr;
        entry[std::string(key) + "_error"] = record.ret;
        shown = "error:" + std::to_string(record.ret);
        return;
    }
    entry[key] = record.text;
    // The document keeps the empty text, the table shows "(none)". The shown text is therefore not
    // empty after this call, which runList relies on when it takes an empty name for a missing
    // column.
    shown = record.text.empty() ? "(none)" : record.text;
}

int runList(Context &ctx)
{
    const int count = QDX5120_GetCardCount();
    const int last = station::LastCardIndex(count);
    json cards = json::array();
    if (last >= 0)
        ctx.say("CARD  DEVICE_ID   SUB_DEVICE  MODEL    BASE    SERIAL               NAME");
    for (int i = 0; i <= last; ++i) {
        json entry = {{"card", i}};
        uint32_t deviceId = 0;
        uint32_t subDeviceId = 0;
        const int info = QDX5120_GetDeviceInfo(uint32_t(i), &deviceId, &subDeviceId);
        if (info != QDX5120_OK && i >= count) {
            // An empty slot before a board: the bridge has said why.
            entry["error"] = "does not open";
            ctx.say(std::to_string(i) + "     does not open");
            cards.push_back(entry);
            continue;
        }
        if (info != QDX5120_OK) {
            entry["error"] = "QDX5120_GetDeviceInfo failed: " + std::to_string(info);
            ctx.say(std::to_string(i) + "     QDX5120_GetDeviceInfo failed: " + std::to_string(info));
            cards.push_back(entry);
            continue;
        }
        const bool qdx = deviceId == QDX5120_DEVICE_ID;
        entry["device_id"] = deviceId;
        entry["sub_device_id"] = subDeviceId;
        entry["qdx5120"] = qdx;
        std::string base = "-", serial = "-", name = "-";
        if (qdx) {
            // A card another program holds is shown with its holder.
            const station::CardOpening opening = station::OpenCard(uint32_t(i), station::OpenFor::Identity);
            CardHandle card = opening.handle;
            if (card == nullptr) {
                entry["error"] = "cannot be opened";
                base = "cannot be opened";
            } else {
                const int addr = QDX5120_GetBaseAddr(card);
                if (addr < 0) {
                    entry["base_address"] = nullptr;
                    entry["base_address_error"] = addr;
                    base = "error:" + std::to_string(addr);
                } else {
                    entry["base_address"] = addr;
                    char text[16];
                    std::snprintf(text, sizeof text, "0x%04X", unsigned(addr));
                    base = text;
                }
                if (opening.problem == station::OpenProblem::HeldElsewhere) {
                    // Its identity records are the holder's to read.
                    entry["in_use_by"] = opening.holder;
                    entry["serial"] = nullptr;
                    entry["name"] = nullptr;
                    serial = "in use by " + opening.holder;
                    name.clear();
                } else {
                    readIdentity(card, readShownSerial, "serial", entry, serial);
                    readIdentity(card, readShownName, "name", entry, name);
                }
                QDX5120_CloseDevice(card);
            }
        }
        char line[256];
        std::snprintf(line, sizeof line, "%-5d %s  %s  %-7s  %-6s  %-19s  %s", i, hex32(deviceId).c_str(),
                      hex32(subDeviceId).c_str(), qdx ? "QDX5120" : "other", base.c_str(), serial.c_str(),
                      name.c_str());
        std::string shown = line;
        if (name.empty()) // no name column
            shown.erase(shown.find_last_not_of(' ') + 1);
        ctx.say(shown);
        cards.push_back(entry);
    }
    ctx.doc["count"] = count;
    ctx.doc["cards"] = cards;
    if (count == 0 || last >= count) {
        // The bridge has said why on standard error; the document keeps it.
        ctx.doc["diagnostics"] = station::BridgeDiagnostics();
    }
    if (last < 0)
        ctx.say("no cards");
    return kOk;
}

} // namespace

// list takes no options, so its entry captures nothing but ctx, which must outlive out.
void addListCommand(CLI::App &app, Context &ctx, Commands &out)
{
    CLI::App *sub = app.add_subcommand("list", "list every card the library counts, with its IDs and identity");
    out.push_back({sub, [&ctx] { return runList(ctx); }});
}

} // namespace tool
