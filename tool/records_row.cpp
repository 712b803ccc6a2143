#include "records_row.h"

#include "station/records_read.h"

namespace tool {

namespace {

using json = PushFields; // the reader's record type
using station::Field;

std::string dumped(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A value as text: a string as it is, anything else as compact JSON.
Cell textOf(const json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::string();
    return it->is_string() ? it->get<std::string>() : dumped(*it);
}

// NULL for an empty text.
Cell orNull(Cell text) { return text && text->empty() ? std::nullopt : text; }

Cell cardField(const json &record, const char *key)
{
    const auto card = record.find("card");
    return card != record.end() && card->is_object() ? orNull(textOf(*card, key)) : std::nullopt;
}

// A time only when it is RFC 3339 (a record's day with its time).
bool hasInstant(const json &record, const char *key = "time")
{
    return station::RecordInstant(Field(record, key)).has_value();
}

// NULL for what the record does not have (older records lack seq, started
// and duration_ms).
Cell present(const json &record, const char *key)
{
    return record.value(key, json()).is_null() ? std::nullopt : textOf(record, key);
}

} // namespace

const Column kColumns[] = {
    {"id", [](const json &r, std::string_view) -> Cell { return Field(r, "id"); }},
    {"seq", [](const json &r, std::string_view) { return present(r, "seq"); }},
    {"time",
     [](const json &r, std::string_view) -> Cell { return hasInstant(r) ? Cell(Field(r, "time")) : std::nullopt; }},
    {"started",
     [](const json &r, std::string_view) -> Cell {
         return hasInstant(r, "started") ? Cell(Field(r, "started")) : std::nullopt;
     }},
    {"duration_ms", [](const json &r, std::string_view) { return present(r, "duration_ms"); }},
    {"day",
     [](const json &r, std::string_view) -> Cell {
         return hasInstant(r) ? Cell(station::RecordDay(r)) : std::nullopt;
     }},
    {"board", [](const json &r, std::string_view) -> Cell { return station::BoardOf(r); }},
    {"station", [](const json &r, std::string_view) { return textOf(r, "station"); }},
    {"operator", [](const json &r, std::string_view) { return textOf(r, "operator"); }},
    {"program", [](const json &r, std::string_view) { return textOf(r, "program"); }},
    {"version", [](const json &r, std::string_view) { return textOf(r, "version"); }},
    {"card_index", [](const json &r, std::string_view) { return cardField(r, "index"); }},
    {"card_address", [](const json &r, std::string_view) { return cardField(r, "address"); }},
    {"serial", [](const json &r, std::string_view) { return textOf(r, "serial"); }},
    {"serial_hex", [](const json &r, std::string_view) { return orNull(textOf(r, "serial_hex")); }},
    {"name", [](const json &r, std::string_view) { return present(r, "name"); }},
    {"kind", [](const json &r, std::string_view) { return textOf(r, "kind"); }},
    {"verdict", [](const json &r, std::string_view) { return textOf(r, "verdict"); }},
    {"failure", [](const json &r, std::string_view) { return orNull(station::FailureText(r)); }},
    {"details",
     [](const json &r, std::string_view) -> Cell {
         return dumped(r.contains("details") ? r["details"] : json::object());
     }},
    {"log", [](const json &r, std::string_view) { return orNull(textOf(r, "log")); }},
    {"record", [](const json &, std::string_view line) -> Cell { return std::string(line); }},
};
const size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

std::string ColumnList()
{
    std::string list;
    for (const Column &column : kColumns)
        list += (list.empty() ? "" : ", ") + std::string(column.name);
    return list;
}

} // namespace tool
