// qdx5120 records: the station's test records (records.jsonl in the data
// folder) listed, summed up per day, station or operator, and pushed to a
// PostgreSQL database for the whole line (records_push.cpp; on Windows,
// records_push_win.cpp says that the push runs on Linux).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>

#include "records_push.h"
#include "station/records_filter.h"
#include "station/records_read.h"
#include "station/records_verify.h"
#include "records_report.h"
#include "tool.h"

namespace tool {

namespace {

using nlohmann::json;
using station::Field;
using station::RecordFields;

struct Args {
    std::vector<std::string> dataDirs;
    station::RecordFilter filters;
    bool csv = false;
    std::string by = "day";
};

// ---- Reading -----------------------------------------------------------------

// Says a read's warnings on standard error and keeps them in the JSON
// document's "warnings".
void sayWarnings(Context &ctx, const std::string &folder, const station::RecordsRead &read)
{
    for (const std::string &warning : read.warnings) {
        // A warning begins with the records file's name, in the folder.
        const char separator = char(std::filesystem::path::preferred_separator);
        std::cerr << "qdx5120: warning: " << shownPath(folder + separator) << warning << '\n';
        ctx.doc["warnings"].push_back(warning);
    }
}

// The data folders asked for: each --data-dir, or the default one.  A folder
// named that is not there is refused (a mistyped path never reads as "no
// records"); the default one may not be there yet.
std::vector<std::string> dataFolders(const Args &args)
{
    std::vector<std::string> folders;
    if (args.dataDirs.empty())
        return {station::DataFolder("")};
    for (const std::string &dir : args.dataDirs) {
        const std::string folder = station::DataFolder(dir);
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(std::filesystem::u8path(folder), ec);
        if (ec)
            throw Failure(kRecords, "--data-dir " + shownPath(folder) + ": " + ec.message());
        if (!std::filesystem::is_directory(st))
            throw Failure(kRecords, "--data-dir " + shownPath(folder) + ": not a folder");
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

// Reads the records of every folder in turn, line by line, and hands on
// those that pass the filter, each record id once: a record met again (a
// copy of a folder read beside it, a file merged from copies) is the same
// record.  The warnings of a folder are said once it is read, but for the
// first `saidBefore` folders (said by a read before this one); `said` counts
// the folders whose warnings were said.
void readSelected(Context &ctx, const Args &args, const std::function<void(const RecordFields &)> &each,
                  size_t saidBefore = 0, size_t *said = nullptr)
{
    const std::vector<std::string> folders = dataFolders(args);
    uint64_t bytes = 0;
    for (const std::string &folder : folders) {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(station::RecordsPath(folder)), ec);
        if (!ec)
            bytes += uint64_t(size);
    }
    station::SeenIds seen(bytes);
    // A record can be wanted only when its line holds, as JSON text, every
    // word the filter asks for; a line without them is only checked.
    const station::RecordFilter &f = args.filters;
    std::vector<std::string> words;
    for (const std::string *word : {&f.verdict, &f.kind, &f.station})
        if (!word->empty())
            words.push_back(json(*word).dump(-1, ' ', false, json::error_handler_t::replace));
    // A serial number may also be matched as hex, in any case.
    const bool plainSerial = !f.serial.empty() && f.serial.compare(0, 4, "hex:") != 0 &&
                             f.serial.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos;
    if (plainSerial)
        words.push_back(json(f.serial).dump(-1, ' ', false, json::error_handler_t::replace));
    station::LineFilter lines;
    if (!words.empty()) {
        lines.mayMatch = [&words](std::string_view line) {
            for (const std::string &word : words)
                if (line.find(word) == std::string_view::npos)
                    return false;
            return true;
        };
        lines.skipped = [&seen](std::string_view id) { seen.Insert(id); };
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string &folder = folders[i];
        const std::string path = station::RecordsPath(folder);
        station::RecordsRead read;
        try {
            read = station::ReadRecords(path, 0, lines, [&](const station::RecordLine &line) {
                if (seen.Insert(line.fields["id"].get_ref<const std::string &>()) &&
                    station::Matches(line.fields, args.filters))
                    each(line.fields);
            });
        } catch (const std::system_error &e) {
            throw Failure(kRecords, shownPath(path) + ": " + e.code().message());
        }
        if (i >= saidBefore)
            sayWarnings(ctx, folder, read);
        if (said != nullptr)
            *said = i + 1;
    }
}

// A time bound: an RFC 3339 time, or a date (a whole day of the station's
// calendar, as the record's time was written).
const CLI::Validator TimeBound([](const std::string &text) { return station::TimeBoundError(text); }, "", "TimeBound");

CLI::Validator oneOf(std::vector<std::string> words)
{
    return CLI::Validator([words](const std::string &text) { return station::OneOfError(text, words); }, "", "OneOf");
}

// ---- Output ------------------------------------------------------------------

// Standard output in large writes: a listing of a year of records is
// millions of lines.
class Out {
public:
    explicit Out(const Context &ctx) : ctx_(ctx) {}
    ~Out() { flush(); }
    // Text for people: none with --json, as Context::say.
    void line(const std::string &text)
    {
        if (!ctx_.json)
            raw(text + '\n');
    }
    void raw(const std::string &text)
    {
        buffer_ += text;
        if (buffer_.size() >= (1 << 16))
            flush();
    }
    void flush()
    {
        std::cout.write(buffer_.data(), std::streamsize(buffer_.size()));
        buffer_.clear();
    }

private:
    const Context &ctx_;
    std::string buffer_;
};

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// end, its quotes doubled.
std::string csvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    // A quote inside the field becomes two: a"b is written as "a""b".
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

// A CSV record, ended by CR LF as RFC 4180 has it.
std::string csvLine(const std::vector<std::string> &fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : ",") + csvField(fields[i]);
    return line + '\r';
}

// Rows as columns padded to their widest cell; the last column unpadded.
// The widths are those of the first kTableRows rows: a longer listing goes
// on with them, a wider cell pushing the rest of its row along.
class Table {
public:
    explicit Table(Out &out) : out_(out) {}
    void row(std::vector<std::string> cells)
    {
        if (widths_.empty()) {
            rows_.push_back(std::move(cells));
            if (rows_.size() >= kTableRows)
                flush();
        } else {
            say(cells);
        }
    }
    void flush()
    {
        if (!widths_.empty())
            return;
        for (const auto &row : rows_)
            for (size_t i = 0; i < row.size(); ++i) {
                widths_.resize(std::max(widths_.size(), row.size()));
                widths_[i] = std::max(widths_[i], row[i].size());
            }
        widths_.resize(std::max<size_t>(widths_.size(), 1));
        for (const auto &row : rows_)
            say(row);
        rows_.clear();
    }

private:
    static constexpr size_t kTableRows = 1000;
    void say(const std::vector<std::string> &row)
    {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const size_t width = i < widths_.size() ? widths_[i] : 0;
            line += i + 1 == row.size()
                        ? row[i]
                        : row[i] + std::string(width > row[i].size() ? width - row[i].size() + 2 : 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out_.line(line);
    }
    Out &out_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<size_t> widths_;
};

std::string text(const RecordFields &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string cardText(const RecordFields &record)
{
    const auto card = record.find("card");
    return card != record.end() && card->is_object() ? text(*card, "index") : std::string();
}

std::string addressText(const RecordFields &record)
{
    const auto card = record.find("card");
    return card != record.end() && card->is_object() ? text(*card, "address") : std::string();
}

int runList(Context &ctx, const Args &args)
{
    Out out(ctx);
    int64_t count = 0;
    if (ctx.json) {
        // The records are printed as they are read, each with its keys in
        // the file's order; main() ends the document after them.
        dataFolders(args); // a folder that is not there, refused before the document starts
        std::cout << "{\n  \"records\": [";
        ctx.docOpen = true;
        const auto close = [&] {
            out.flush();
            std::cout << (count == 0 ? "]" : "\n  ]");
        };
        try {
            readSelected(ctx, args, [&](const RecordFields &r) {
                out.raw(std::string(count == 0 ? "\n    " : ",\n    ") +
                        r.dump(-1, ' ', false, json::error_handler_t::replace));
                ++count;
            });
        } catch (...) {
            // The document stays whole: the records read, then the error.
            close();
            throw;
        }
        close();
        ctx.doc["count"] = count;
        return kOk;
    }
    if (args.csv) {
        // The columns that came later go last, so that a column keeps its
        // place for the scripts that read them by place.
        out.line(csvLine({"id", "time", "station", "operator", "program", "version", "card", "address", "serial",
                          "serial_hex", "name", "kind", "verdict", "details", "log", "seq", "started", "duration_ms"}));
        readSelected(ctx, args, [&](const RecordFields &r) {
            out.line(
                csvLine({text(r, "id"), text(r, "time"), text(r, "station"), text(r, "operator"), text(r, "program"),
                         text(r, "version"), cardText(r), addressText(r), text(r, "serial"), text(r, "serial_hex"),
                         text(r, "name"), text(r, "kind"), text(r, "verdict"), text(r, "details"), text(r, "log"),
                         text(r, "seq"), text(r, "started"), text(r, "duration_ms")}));
        });
        return kOk;
    }
    Table table(out);
    table.row({"TIME", "STATION", "OPERATOR", "PROGRAM", "CARD", "SERIAL", "KIND", "VERDICT", "FAILURE"});
    readSelected(ctx, args, [&](const RecordFields &r) {
        table.row({text(r, "time"), text(r, "station"), text(r, "operator"), text(r, "program"), cardText(r),
                   station::ShownBoard(r), text(r, "kind"), text(r, "verdict"), station::FailureText(r)});
        ++count;
    });
    if (count == 0) {
        out.line("no records");
        return kOk;
    }
    table.flush();
    return kOk;
}

// first / tested in percent to one decimal, rounded half up as the
// database's view rounds it.
double yieldPercent(int64_t first, int64_t tested)
{
    // Integer arithmetic gives tenths of a percent: adding tested to the numerator over 2 * tested
    // adds one half before the division cuts off. For 1 of 16, 6.25 %, (2000 + 16) / 32 = 63 gives
    // 6.3, where printf alone would round the exact half to 6.2. With nothing tested the yield is
    // 0 and the division is avoided.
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
    const std::vector<station::SummaryBy> by = *station::ParseSummaryBy(args.by);
    // Records in time order are summed up as they come; at the first record
    // out of that order (folders read together, a file merged from copies)
    // the records are read again into a summary that keeps each board's
    // tests.
    struct OutOfOrder {};
    std::vector<station::SummaryRow> summary;
    size_t said = 0;
    try {
        station::Summary inOrder(by);
        readSelected(
            ctx, args,
            [&](const RecordFields &r) {
                inOrder.Add(r);
                if (!inOrder.InOrder())
                    throw OutOfOrder();
            },
            0, &said);
        summary = inOrder.Rows();
    } catch (const OutOfOrder &) {
        station::Summary anyOrder(by, true);
        readSelected(
            ctx, args, [&](const RecordFields &r) { anyOrder.Add(r); }, said);
        summary = anyOrder.Rows();
    }
    Out out(ctx);
    Table table(out);
    json groups = json::array();
    std::vector<std::string> heading, csvHeading;
    for (station::SummaryBy b : by) {
        std::string name = station::SummaryByName(b);
        csvHeading.push_back(name);
        for (char &c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        heading.push_back(name);
    }
    heading.insert(heading.end(),
                   {"TESTED", "PASSED", "FAILED", "FIRST_PASS", "YIELD", "STATION_FAULTS", "TOP_FAILURES"});
    csvHeading.insert(csvHeading.end(), {"tested", "passed", "failed", "first_pass", "first_pass_yield", "blank_tests",
                                         "station_faults", "top_failures"});
    if (args.csv)
        out.line(csvLine(csvHeading));
    else
        table.row(heading);
    std::vector<std::string> notes;
    std::map<std::string, int64_t> faultsByStation;
    for (const station::SummaryRow &row : summary) {
        const double yield = yieldPercent(row.firstPass, row.tested);
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.1f", yield);
        json failures = json::array();
        for (const station::FailureCount &f : row.failures)
            failures.push_back({{"failure", f.text}, {"count", f.count}});
        json group = json::object();
        std::string groupText;
        for (size_t i = 0; i < by.size(); ++i) {
            group[station::SummaryByName(by[i])] = row.group[i];
            groupText += (i == 0 ? "" : " ") + row.group[i];
            if (by[i] == station::SummaryBy::Station && row.stationFaults > 0)
                faultsByStation[row.group[i]] += row.stationFaults;
        }
        group.update(json{{"tested", row.tested},
                          {"passed", row.passed},
                          {"failed", row.failed},
                          {"first_pass", row.firstPass},
                          {"first_pass_yield", yield},
                          {"blank_tests", row.blankTests},
                          {"station_faults", row.stationFaults},
                          {"failures", failures}});
        groups.push_back(std::move(group));
        std::vector<std::string> cells = row.group;
        cells.insert(cells.end(), {std::to_string(row.tested), std::to_string(row.passed), std::to_string(row.failed),
                                   std::to_string(row.firstPass), percent});
        if (args.csv) {
            cells.insert(cells.end(), {std::to_string(row.blankTests), std::to_string(row.stationFaults),
                                       failuresText(row.failures)});
            out.line(csvLine(cells));
            continue;
        }
        cells.back() += '%';
        cells.insert(cells.end(), {std::to_string(row.stationFaults), failuresText(row.failures)});
        table.row(cells);
        if (row.blankTests > 0)
            notes.push_back(groupText + ": " + std::to_string(row.blankTests) +
                            " tests of boards without a serial number (each a board of its own)");
    }
    ctx.doc["by"] = args.by;
    ctx.doc["groups"] = groups;
    if (args.csv || ctx.json)
        return kOk;
    if (summary.empty()) {
        out.line("no board tests");
        return kOk;
    }
    table.flush();
    for (const std::string &note : notes)
        out.line(note);
    return kOk;
}

// ---- Verify ------------------------------------------------------------------

int runVerify(Context &ctx, const Args &args)
{
    Out out(ctx);
    bool ok = true;
    json folders = json::array();
    for (const std::string &folder : dataFolders(args)) {
        station::FolderCheck check;
        try {
            check = station::VerifyFolder(folder);
        } catch (const std::system_error &e) {
            throw Failure(kRecords, shownPath(e.what()));
        }
        json findings = json::array();
        for (const station::Finding &f : check.findings) {
            json finding = {{"kind", f.kind}, {"file", shownPath(f.file)}, {"byte", f.byte}, {"text", f.text}};
            if (!f.id.empty())
                finding["id"] = f.id;
            if (f.kind == "sequence_gap" || f.kind == "sequence_repeat")
                finding.update({{"first", f.first}, {"last", f.last}});
            findings.push_back(std::move(finding));
        }
        ok = ok && check.findings.empty();
        const uint64_t found = check.findings.size() + check.findingsLeftOut;
        const std::string shown = shownPath(folder);
        folders.push_back({{"folder", shown},
                           {"records", check.records},
                           {"log_lines", check.logLines},
                           {"findings", std::move(findings)},
                           {"findings_left_out", check.findingsLeftOut}});
        const std::string counted = std::to_string(check.records) + " records, " + std::to_string(check.logLines) +
                                    " verdict lines in the board logs";
        if (check.findings.empty()) {
            out.line(shown + ": " + (check.missing ? "no records" : counted + ": nothing wrong"));
            continue;
        }
        out.line(shown + ": " + counted + ": " + std::to_string(found) + (found == 1 ? " finding" : " findings"));
        for (const station::Finding &f : check.findings)
            out.line("  " + f.text);
        if (check.findingsLeftOut > 0)
            out.line("  ... and " + std::to_string(check.findingsLeftOut) + " more, past the first " +
                     std::to_string(station::kMaxFindings) + " of their kind");
    }
    ctx.doc["folders"] = std::move(folders);
    ctx.doc["ok"] = ok;
    return ok ? kOk : kRecords;
}

// The subcommand's arguments, with those given to "records" before it
// where the subcommand has none of its own.
Args inherit(Args args, const Args &parent)
{
    if (args.dataDirs.empty())
        args.dataDirs = parent.dataDirs;
    using F = station::RecordFilter;
    for (auto field : {&F::serial, &F::since, &F::until, &F::verdict, &F::kind, &F::station})
        if ((args.filters.*field).empty())
            args.filters.*field = parent.filters.*field;
    args.csv = args.csv || parent.csv;
    return args;
}

void addFilters(CLI::App &sub, station::RecordFilter &f)
{
    sub.add_option("--serial", f.serial,
                   "only the board with this serial number (hex:BYTES for one that is not printable ASCII)")
        ->type_name("SERIAL");
    sub.add_option("--since", f.since, "only records from this date or RFC 3339 time on")
        ->check(TimeBound)
        ->type_name("WHEN");
    sub.add_option("--until", f.until, "only records up to this date (the whole day) or RFC 3339 time")
        ->check(TimeBound)
        ->type_name("WHEN");
    sub.add_option("--verdict", f.verdict, "only pass, fail or error (a run a station fault ended)")
        ->check(oneOf(station::kVerdicts))
        ->type_name("pass|fail|error");
    sub.add_option("--kind", f.kind, "only loopback, walk, serial_number or name records")
        ->check(oneOf(station::kKinds))
        ->type_name("KIND");
    sub.add_option("--station", f.station, "only the records of this station")->type_name("STATION");
}

void addDataDir(CLI::App &sub, std::vector<std::string> &dirs)
{
    sub.add_option("--data-dir", dirs,
                   "a data folder holding records.jsonl (default: data beside the program); may be given several "
                   "times, each record counting once")
        ->type_name("DIR")
        ->take_all();
}

void addCsv(CLI::App &sub, Context &ctx, bool &csv)
{
    sub.add_flag("--csv", csv, "print CSV (RFC 4180) instead of a table");
    // The check runs after parsing, when both flags are known, so their order on the command line
    // does not matter.
    sub.callback([&ctx, &csv] {
        if (csv && ctx.json)
            throw CLI::ValidationError("--csv", "--csv and --json exclude each other");
    });
}

// "day", "station,day", ...
const CLI::Validator SummaryGroups(
    [](const std::string &text) -> std::string {
        return station::ParseSummaryBy(text) ? ""
                                             : "'" + text +
                                                   "' is not day, station, operator or a combination of them "
                                                   "(station,day)";
    },
    "", "SummaryGroups");

} // namespace

void addRecordsCommand(CLI::App &app, Context &ctx, Commands &out)
{
    auto list = std::make_shared<Args>();
    CLI::App *records = app.add_subcommand("records", "list the station's test records, sum them up, push them");
    records->require_subcommand(0, 1);
    addDataDir(*records, list->dataDirs);
    addFilters(*records, list->filters);
    addCsv(*records, ctx, list->csv);

    auto summary = std::make_shared<Args>();
    CLI::App *summaryCmd = records->add_subcommand(
        "summary", "boards tested, passed, failed and first-pass yield per day, station or operator");
    addDataDir(*summaryCmd, summary->dataDirs);
    addFilters(*summaryCmd, summary->filters);
    summaryCmd
        ->add_option("--by", summary->by,
                     "group by day (the default), station or operator, or by a combination (station,day)")
        ->check(SummaryGroups)
        ->type_name("day|station|operator[,...]");
    addCsv(*summaryCmd, ctx, summary->csv);

    auto verify = std::make_shared<Args>();
    CLI::App *verifyCmd = records->add_subcommand(
        "verify", "check the data folder: sequence gaps, damaged lines, ids twice, refused records, logs against "
                  "records; exit 6 when anything is wrong");
    addDataDir(*verifyCmd, verify->dataDirs);

    auto report = std::make_shared<Args>();
    CLI::App *reportCmd = records->add_subcommand(
        "report", "one HTML page for a supervisor: yield per day and station, failures, boards tested per hour, "
                  "station faults, the failed records");
    addDataDir(*reportCmd, report->dataDirs);
    addFilters(*reportCmd, report->filters);

    // A subcommand before its parent: "records summary" parses "records" too.
    // What was given before the subcommand's name counts for it as well:
    // "records --data-dir DIR summary" sums up DIR.
    out.push_back({summaryCmd, [&ctx, summary, list] { return runSummary(ctx, inherit(*summary, *list)); }});
    out.push_back({verifyCmd, [&ctx, verify, list] { return runVerify(ctx, inherit(*verify, *list)); }});
    out.push_back(addRecordsPushCommand(*records, ctx, [list] {
        if (list->dataDirs.size() > 1)
            throw Failure(kUsage, "records push sends the records of one data folder; give --data-dir once");
        return list->dataDirs.empty() ? std::string() : list->dataDirs.front();
    }));
    out.push_back({reportCmd, [&ctx, report, list] {
                       const Args args = inherit(*report, *list);
                       std::vector<std::string> folders;
                       for (const std::string &dir :
                            args.dataDirs.empty() ? std::vector<std::string>{""} : args.dataDirs)
                           folders.push_back(station::DataFolder(dir));
                       // A second read (records out of time order) says no warning twice.
                       size_t said = 0;
                       return runReport(ctx, folders, args.filters,
                                        [&](const auto &each) { readSelected(ctx, args, each, said, &said); });
                   }});
    out.push_back({records, [&ctx, list] { return runList(ctx, *list); }});
}

} // namespace tool
