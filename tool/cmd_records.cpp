// qdx5120 records: the station's test records (records.jsonl in the data
// folder) listed, summed up per day, station or operator, and pushed to a
// PostgreSQL database for the whole line (records_push.cpp).
#include <iostream>
#include <memory>
#include <system_error>

#include "records_push.h"
#include "station/records_read.h"
#include "tool.h"

namespace tool {

namespace {

using nlohmann::json;
using station::Field;

struct Filters {
    std::string serial, since, until, verdict, kind, station;
};

struct Args {
    std::string dataDir;
    Filters filters;
    bool csv = false;
    std::string by = "day";
};

// ---- Reading -----------------------------------------------------------------

std::string dataFolder(const Args &args) { return logFolder(args.dataDir); }

// The records of the data folder from byte `from` on; every line read past is
// said on standard error and kept in the JSON document's "warnings".
station::RecordsRead readAll(Context &ctx, const std::string &folder, uint64_t from = 0)
{
    const std::string path = station::RecordsPath(folder);
    station::RecordsRead read;
    try {
        read = station::ReadRecords(path, from);
    } catch (const std::system_error &e) {
        throw Failure(kRecords, shownPath(path) + ": " + e.code().message());
    }
    for (const std::string &warning : read.warnings) {
        std::cerr << "qdx5120: warning: " << shownPath(folder) << '/' << warning << '\n';
        ctx.doc["warnings"].push_back(warning);
    }
    return read;
}

bool isDate(const std::string &text)
{
    return text.size() == 10 && station::RecordInstant(text + "T00:00:00Z").has_value();
}

// A time bound: an RFC 3339 time, or a date (a whole day of the station's
// calendar, as the record's time was written).
const CLI::Validator TimeBound(
    [](const std::string &text) -> std::string {
        return isDate(text) || station::RecordInstant(text) ? ""
                                                            : "'" + text +
                                                                  "' is neither a date (2026-12-16) nor an RFC 3339 "
                                                                  "time (2026-12-16T08:00:00+01:00)";
    },
    "", "TimeBound");

CLI::Validator oneOf(std::vector<std::string> words)
{
    return CLI::Validator(
        [words](const std::string &text) -> std::string {
            std::string list;
            for (const std::string &word : words) {
                if (word == text)
                    return "";
                list += (list.empty() ? "" : ", ") + word;
            }
            return "'" + text + "' is not one of " + list;
        },
        "", "OneOf");
}

bool matches(const json &record, const Filters &f)
{
    if (!f.serial.empty() && Field(record, "serial") != f.serial && Field(record, "serial_hex") != f.serial &&
        station::BoardOf(record) != f.serial)
        return false;
    if ((!f.verdict.empty() && Field(record, "verdict") != f.verdict) ||
        (!f.kind.empty() && Field(record, "kind") != f.kind) ||
        (!f.station.empty() && Field(record, "station") != f.station))
        return false;
    const std::string day = station::RecordDay(record);
    const std::optional<int64_t> instant = station::RecordInstant(Field(record, "time"));
    for (const auto &[bound, since] : {std::pair{&f.since, true}, std::pair{&f.until, false}}) {
        if (bound->empty())
            continue;
        if (isDate(*bound)) {
            if (since ? day < *bound : day > *bound)
                return false;
        } else if (!instant ||
                   (since ? *instant < *station::RecordInstant(*bound) : *instant > *station::RecordInstant(*bound))) {
            return false;
        }
    }
    return true;
}

std::vector<json> selected(Context &ctx, const Args &args)
{
    std::vector<json> records;
    for (station::StoredRecord &stored : readAll(ctx, dataFolder(args)).records)
        if (matches(stored.fields, args.filters))
            records.push_back(std::move(stored.fields));
    return records;
}

// ---- Output ------------------------------------------------------------------

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// end, its quotes doubled.
std::string csvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

// A CSV record, ended by CR LF as RFC 4180 has it.
void sayCsv(const Context &ctx, const std::vector<std::string> &fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : ",") + csvField(fields[i]);
    ctx.say(line + '\r');
}

// Rows as columns padded to their widest cell; the last column unpadded.
void sayTable(const Context &ctx, const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> width;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            width.resize(std::max(width.size(), row.size()));
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i] : row[i] + std::string(width[i] - row[i].size() + 2, ' ');
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        ctx.say(line);
    }
}

std::string text(const json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string cardText(const json &record)
{
    const auto card = record.find("card");
    return card != record.end() && card->is_object() ? text(*card, "index") : std::string();
}

std::string addressText(const json &record)
{
    const auto card = record.find("card");
    return card != record.end() && card->is_object() ? text(*card, "address") : std::string();
}

int runList(Context &ctx, const Args &args)
{
    const std::vector<json> records = selected(ctx, args);
    ctx.doc["records"] = json::array();
    for (const json &record : records)
        ctx.doc["records"].push_back(record);
    ctx.doc["count"] = records.size();
    if (args.csv) {
        sayCsv(ctx, {"id", "time", "station", "operator", "program", "version", "card", "address", "serial",
                     "serial_hex", "name", "kind", "verdict", "details", "log"});
        for (const json &r : records)
            sayCsv(ctx, {text(r, "id"), text(r, "time"), text(r, "station"), text(r, "operator"), text(r, "program"),
                         text(r, "version"), cardText(r), addressText(r), text(r, "serial"), text(r, "serial_hex"),
                         text(r, "name"), text(r, "kind"), text(r, "verdict"), text(r, "details"), text(r, "log")});
        return kOk;
    }
    if (records.empty()) {
        ctx.say("no records");
        return kOk;
    }
    std::vector<std::vector<std::string>> rows = {
        {"TIME", "STATION", "OPERATOR", "PROGRAM", "CARD", "SERIAL", "KIND", "VERDICT", "FAILURE"}};
    for (const json &r : records)
        rows.push_back({text(r, "time"), text(r, "station"), text(r, "operator"), text(r, "program"), cardText(r),
                        station::BoardOf(r), text(r, "kind"), text(r, "verdict"), station::FailureText(r)});
    sayTable(ctx, rows);
    return kOk;
}

// first / tested in percent to one decimal, rounded half up as the
// database's view rounds it.
double yieldPercent(int64_t first, int64_t tested)
{
    return tested == 0 ? 0.0 : double((2000 * first + tested) / (2 * tested)) / 10.0;
}

std::string failuresText(const std::vector<station::FailureCount> &failures)
{
    std::string joined;
    for (const station::FailureCount &f : failures)
        joined += (joined.empty() ? "" : "; ") + f.text + " (" + std::to_string(f.count) + ")";
    return joined;
}

int runSummary(Context &ctx, const Args &args)
{
    const station::SummaryBy by = args.by == "station"    ? station::SummaryBy::Station
                                  : args.by == "operator" ? station::SummaryBy::Operator
                                                          : station::SummaryBy::Day;
    const std::vector<station::SummaryRow> summary = station::Summarize(selected(ctx, args), by);
    json groups = json::array();
    std::vector<std::vector<std::string>> rows;
    std::string heading = args.by;
    for (char &c : heading)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    rows.push_back({heading, "TESTED", "PASSED", "FAILED", "FIRST_PASS", "YIELD", "TOP_FAILURES"});
    if (args.csv)
        sayCsv(ctx, {args.by, "tested", "passed", "failed", "first_pass", "first_pass_yield", "top_failures"});
    for (const station::SummaryRow &row : summary) {
        const double yield = yieldPercent(row.firstPass, row.tested);
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.1f", yield);
        json failures = json::array();
        for (const station::FailureCount &f : row.failures)
            failures.push_back({{"failure", f.text}, {"count", f.count}});
        groups.push_back({{args.by, row.group},
                          {"tested", row.tested},
                          {"passed", row.passed},
                          {"failed", row.failed},
                          {"first_pass", row.firstPass},
                          {"first_pass_yield", yield},
                          {"failures", failures}});
        const std::vector<std::string> cells = {row.group,
                                                std::to_string(row.tested),
                                                std::to_string(row.passed),
                                                std::to_string(row.failed),
                                                std::to_string(row.firstPass),
                                                percent,
                                                failuresText(row.failures)};
        if (args.csv)
            sayCsv(ctx, cells);
        rows.push_back(cells);
        rows.back()[5] += '%';
    }
    ctx.doc["by"] = args.by;
    ctx.doc["groups"] = groups;
    if (args.csv)
        return kOk;
    if (summary.empty())
        ctx.say("no board tests");
    else
        sayTable(ctx, rows);
    return kOk;
}

// The subcommand's arguments, with those given to "records" before it
// where the subcommand has none of its own.
Args inherit(Args args, const Args &parent)
{
    if (args.dataDir.empty())
        args.dataDir = parent.dataDir;
    for (auto field :
         {&Filters::serial, &Filters::since, &Filters::until, &Filters::verdict, &Filters::kind, &Filters::station})
        if ((args.filters.*field).empty())
            args.filters.*field = parent.filters.*field;
    args.csv = args.csv || parent.csv;
    return args;
}

void addFilters(CLI::App &sub, Filters &f)
{
    sub.add_option("--serial", f.serial, "only the board with this serial number")->type_name("SERIAL");
    sub.add_option("--since", f.since, "only records from this date or RFC 3339 time on")
        ->check(TimeBound)
        ->type_name("WHEN");
    sub.add_option("--until", f.until, "only records up to this date (the whole day) or RFC 3339 time")
        ->check(TimeBound)
        ->type_name("WHEN");
    sub.add_option("--verdict", f.verdict, "only pass or fail")->check(oneOf({"pass", "fail"}))->type_name("pass|fail");
    sub.add_option("--kind", f.kind, "only loopback, walk, serial_number or name records")
        ->check(oneOf({"loopback", "walk", "serial_number", "name"}))
        ->type_name("KIND");
    sub.add_option("--station", f.station, "only the records of this station")->type_name("STATION");
}

void addDataDir(CLI::App &sub, std::string &dir)
{
    sub.add_option("--data-dir", dir, "the data folder holding records.jsonl (default: data beside the program)")
        ->type_name("DIR");
}

void addCsv(CLI::App &sub, Context &ctx, bool &csv)
{
    sub.add_flag("--csv", csv, "print CSV (RFC 4180) instead of a table");
    sub.callback([&ctx, &csv] {
        if (csv && ctx.json)
            throw CLI::ValidationError("--csv", "--csv and --json exclude each other");
    });
}

} // namespace

void addRecordsCommand(CLI::App &app, Context &ctx, Commands &out)
{
    auto list = std::make_shared<Args>();
    CLI::App *records = app.add_subcommand("records", "list the station's test records, sum them up, push them");
    records->require_subcommand(0, 1);
    addDataDir(*records, list->dataDir);
    addFilters(*records, list->filters);
    addCsv(*records, ctx, list->csv);

    auto summary = std::make_shared<Args>();
    CLI::App *summaryCmd = records->add_subcommand(
        "summary", "boards tested, passed, failed and first-pass yield per day, station or operator");
    addDataDir(*summaryCmd, summary->dataDir);
    addFilters(*summaryCmd, summary->filters);
    summaryCmd->add_option("--by", summary->by, "group by day (the default), station or operator")
        ->check(oneOf({"day", "station", "operator"}))
        ->type_name("day|station|operator");
    addCsv(*summaryCmd, ctx, summary->csv);

    // A subcommand before its parent: "records summary" parses "records" too.
    // What was given before the subcommand's name counts for it as well:
    // "records --data-dir DIR summary" sums up DIR.
    out.push_back({summaryCmd, [&ctx, summary, list] { return runSummary(ctx, inherit(*summary, *list)); }});
    out.push_back(addRecordsPushCommand(*records, ctx, [list] { return list->dataDir; }));
    out.push_back({records, [&ctx, list] { return runList(ctx, *list); }});
}

} // namespace tool
