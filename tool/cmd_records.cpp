// qdx5120 records: the station's test records (records.jsonl in the data
// folder) listed, summed up per day, station or operator, and pushed to a
// PostgreSQL database for the whole line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>

#include <libpq-fe.h>

#include "station/records_filter.h"
#include "station/records_read.h"
#include "station/records_verify.h"
#include "records_report.h"
#include "tool.h"

namespace tool {

// docs/records.sql, the table and the summary view (records_sql.cpp, made
// from that file by the build).
extern const char kRecordsSql[];

namespace {

using nlohmann::json;
using station::Field;
using station::RecordFields;

struct Args {
    std::vector<std::string> dataDirs;
    station::RecordFilter filters;
    bool csv = false;
    std::string by = "day";
    std::string db;
};

// ---- Reading -----------------------------------------------------------------

// The one folder a push reads: the first --data-dir, or the default.
std::string dataFolder(const Args &args)
{
    return station::DataFolder(args.dataDirs.empty() ? std::string() : args.dataDirs.front());
}

// Says a read's warnings on standard error and keeps them in the JSON
// document's "warnings".
void sayWarnings(Context &ctx, const std::string &folder, const station::RecordsRead &read)
{
    for (const std::string &warning : read.warnings) {
        std::cerr << "qdx5120: warning: " << shownPath(folder) << '/' << warning << '\n';
        ctx.doc["warnings"].push_back(warning);
    }
}

// The records of the data folder from byte `from` on, whole (the push).
station::RecordsList readAll(Context &ctx, const std::string &folder, uint64_t from = 0)
{
    const std::string path = station::RecordsPath(folder);
    station::RecordsList read;
    try {
        read = station::ReadRecordsWhole(path, from);
    } catch (const std::system_error &e) {
        throw Failure(kRecords, shownPath(path) + ": " + e.code().message());
    }
    sayWarnings(ctx, folder, read);
    return read;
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
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0)
            throw Failure(kRecords, "--data-dir " + shownPath(folder) + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode))
            throw Failure(kRecords, "--data-dir " + shownPath(folder) + ": not a folder");
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

// Reads the records of every folder in turn, line by line, and hands on
// those that pass the filter, each record id once: a record met again (a
// copy of a folder read beside it, a file merged from copies) is the same
// record.
void readSelected(Context &ctx, const Args &args, const std::function<void(const RecordFields &)> &each)
{
    const std::vector<std::string> folders = dataFolders(args);
    uint64_t bytes = 0;
    for (const std::string &folder : folders) {
        struct stat st {};
        if (stat(station::RecordsPath(folder).c_str(), &st) == 0)
            bytes += uint64_t(st.st_size);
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
    for (const std::string &folder : folders) {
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
        sayWarnings(ctx, folder, read);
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
    station::Summary summarized(by);
    readSelected(ctx, args, [&](const RecordFields &r) { summarized.Add(r); });
    const std::vector<station::SummaryRow> summary = summarized.Rows();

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

// ---- Push ----------------------------------------------------------------------

// Where the push got to in records.jsonl: the file (device and inode, so
// that a file put in its place is sent from its start) and the byte up to
// which every record is known to be stored.
struct Pushed {
    uint64_t device = 0, inode = 0, offset = 0;
};

std::string pushedPath(const std::string &folder) { return station::PushedPath(folder); }

Pushed readPushed(const std::string &folder)
{
    Pushed pushed;
    const int fd = open(pushedPath(folder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return pushed;
    std::string bytes;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(n));
    close(fd);
    const json doc = json::parse(bytes, nullptr, false);
    if (doc.is_object() && doc.value("file", "") == station::kRecordsFile) {
        pushed.device = doc.value("device", uint64_t(0));
        pushed.inode = doc.value("inode", uint64_t(0));
        pushed.offset = doc.value("offset", uint64_t(0));
    }
    return pushed;
}

// Writes the state whole or not at all: a new file, synced, renamed over the
// old one, the folder synced.  "" or the reason it failed.
std::string writePushed(const std::string &folder, const Pushed &pushed)
{
    const std::string path = pushedPath(folder);
    const std::string temporary = path + ".new." + std::to_string(getpid());
    const std::string bytes = json{{"file", station::kRecordsFile},
                                   {"device", pushed.device},
                                   {"inode", pushed.inode},
                                   {"offset", pushed.offset}}
                                  .dump() +
                              '\n';
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0)
        return std::strerror(errno);
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    const int err = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(written ? errno : err);
        unlink(temporary.c_str());
        return why;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

// libpq's message on one line: its line ends and tabs as single blanks.
std::string pqMessage(const PGconn *db)
{
    std::string message;
    for (const char *c = PQerrorMessage(db); *c != '\0'; ++c) {
        const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
        if (!blank)
            message += *c;
        else if (!message.empty() && message.back() != ' ')
            message += ' ';
    }
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

struct Connection {
    PGconn *db;
    ~Connection() { PQfinish(db); }
};

struct Result {
    PGresult *result;
    ~Result() { PQclear(result); }
};

const char kLeftLocal[] = "; the records stay here, and a later push sends them";

// Runs a command; a failure is Failure(kRecords) saying what was being done.
void exec(PGconn *db, const char *command, const std::string &doing)
{
    Result r{PQexec(db, command)};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw Failure(kRecords, "the database refused " + doing + ": " + pqMessage(db) + kLeftLocal);
}

// A CONNINFO that names a password is refused: it would show in the process
// list, in shell histories and in the timer's configuration.  An empty one
// (the timer's configuration not filled in) is refused too, rather than
// left to libpq's defaults.
void refusePassword(const std::string &conninfo)
{
    if (conninfo.find_first_not_of(" \t\n") == std::string::npos)
        throw Failure(kUsage, "--db: the connection string is empty; name the database, e.g. 'host=db.line "
                              "dbname=line user=station1'");
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        std::string why = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        throw Failure(kUsage, "--db: " + why);
    }
    bool password = false;
    for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o)
        password = password || (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr);
    PQconninfoFree(options);
    if (password)
        throw Failure(kUsage, "--db: the connection string holds a password; put it in ~/.pgpass or the file "
                              "named by PGPASSFILE (host:port:database:user:password, mode 0600) instead");
}

// One record's row (docs/records.sql).
void insertRecord(PGconn *db, const RecordFields &record, int64_t &sent)
{
    const std::optional<int64_t> instant = station::RecordInstant(Field(record, "time"));
    const std::string failure = station::FailureText(record);
    const RecordFields details = record.contains("details") ? record["details"] : RecordFields::object();
    const std::vector<std::string> values = {Field(record, "id"),
                                             Field(record, "time"),
                                             station::RecordDay(record),
                                             station::BoardOf(record),
                                             text(record, "station"),
                                             text(record, "operator"),
                                             text(record, "program"),
                                             text(record, "version"),
                                             cardText(record),
                                             addressText(record),
                                             text(record, "serial"),
                                             text(record, "serial_hex"),
                                             text(record, "name"),
                                             text(record, "kind"),
                                             text(record, "verdict"),
                                             failure,
                                             details.dump(-1, ' ', false, json::error_handler_t::replace),
                                             text(record, "log"),
                                             record.dump(-1, ' ', false, json::error_handler_t::replace)};
    // NULL for what the record does not have: a time that is not RFC 3339
    // (and its day), a card index, a serial number's hex, a name, a failure,
    // a log.
    const bool null[] = {false,
                         !instant,
                         !instant,
                         false,
                         false,
                         false,
                         false,
                         false,
                         values[8].empty(),
                         values[9].empty(),
                         false,
                         values[11].empty(),
                         record.value("name", RecordFields()).is_null(),
                         false,
                         false,
                         failure.empty(),
                         false,
                         values[17].empty(),
                         false};
    const char *params[19];
    for (size_t i = 0; i < values.size(); ++i)
        params[i] = null[i] ? nullptr : values[i].c_str();
    Result r{PQexecParams(db,
                          "INSERT INTO qdx5120_records (id, time, day, board, station, operator, program, version, "
                          "card_index, card_address, serial, serial_hex, name, kind, verdict, failure, details, log, "
                          "record) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, "
                          "$17, $18, $19) ON CONFLICT (id) DO NOTHING",
                          19, nullptr, params, nullptr, nullptr, 0)};
    if (PQresultStatus(r.result) != PGRES_COMMAND_OK)
        throw Failure(kRecords, "the database refused record " + values[0] + ": " + pqMessage(db) + kLeftLocal);
    sent += std::atoll(PQcmdTuples(r.result));
}

// Records per transaction: where the push got to is remembered after each.
constexpr size_t kBatch = 500;

int runPush(Context &ctx, const Args &args)
{
    refusePassword(args.db);
    if (args.dataDirs.size() > 1)
        throw Failure(kUsage, "records push sends the records of one data folder; give --data-dir once");
    const std::string folder = dataFolder(args);
    const std::string shownFile = shownPath(station::RecordsPath(folder));
    // Read on from where the last push got to, when that was this very file
    // and it still reaches so far; else from its start.
    Pushed pushed = readPushed(folder);
    struct stat st {};
    const bool same = stat(station::RecordsPath(folder).c_str(), &st) == 0 && uint64_t(st.st_dev) == pushed.device &&
                      uint64_t(st.st_ino) == pushed.inode && uint64_t(st.st_size) >= pushed.offset;
    if (!same && pushed.offset > 0)
        std::cerr << "qdx5120: " << shownFile << " is not the file pushed before (replaced or cut short); "
                  << "it is sent from its start (the database keeps one of each record)\n";
    station::RecordsList read = readAll(ctx, folder, same ? pushed.offset : 0);
    std::vector<station::StoredRecord> &records = read.list;

    ctx.doc["file"] = shownFile;
    ctx.doc["new_records"] = records.size();
    int64_t sent = 0;
    ctx.doc["sent"] = 0;
    if (records.empty()) {
        ctx.say("nothing to push: every record of " + shownFile + " is stored");
        return kOk;
    }

    // Defaults that the CONNINFO may override: it comes last.
    const char *keywords[] = {"application_name", "client_encoding", "connect_timeout", "dbname", nullptr};
    const char *values[] = {"qdx5120 records push", "UTF8", "10", args.db.c_str(), nullptr};
    Connection connection{PQconnectdbParams(keywords, values, 1)};
    PGconn *db = connection.db;
    if (db == nullptr || PQstatus(db) != CONNECTION_OK)
        throw Failure(kRecords, "cannot reach the database: " + (db ? pqMessage(db) : "out of memory") + kLeftLocal);

    // The table and its view, made once even when stations push at once.
    exec(db, "BEGIN", "a transaction");
    exec(db, "SELECT pg_advisory_xact_lock(5120)", "the lock that creates the table");
    {
        Result r{PQexec(db, "SELECT to_regclass('qdx5120_records') IS NULL")};
        if (PQresultStatus(r.result) != PGRES_TUPLES_OK)
            throw Failure(kRecords, "the database refused to look for its table: " + pqMessage(db) + kLeftLocal);
        if (std::strcmp(PQgetvalue(r.result, 0, 0), "t") == 0)
            exec(db, kRecordsSql, "to create the table qdx5120_records");
    }
    exec(db, "COMMIT", "to create the table qdx5120_records");

    for (size_t first = 0; first < records.size(); first += kBatch) {
        const size_t last = std::min(records.size(), first + kBatch);
        exec(db, "BEGIN", "a transaction");
        for (size_t i = first; i < last; ++i)
            insertRecord(db, records[i].fields, sent);
        exec(db, "COMMIT", "the records");
        ctx.doc["sent"] = sent;
        // Stored: remembered, up to the lines read past after the last
        // record once all are in.
        pushed = {read.device, read.inode, last == records.size() ? read.end : records[last - 1].end};
        const std::string why = writePushed(folder, pushed);
        if (!why.empty())
            throw Failure(kRecords, "the records are stored, but " + shownPath(pushedPath(folder)) +
                                        " that remembers it could not be written: " + why +
                                        "; the next push sends them again (the database keeps one of each)");
    }
    ctx.doc["offset"] = pushed.offset;
    ctx.say("pushed " + std::to_string(records.size()) + " records of " + shownFile + ": " + std::to_string(sent) +
            " new, " + std::to_string(int64_t(records.size()) - sent) + " stored before");
    return kOk;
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

    auto push = std::make_shared<Args>();
    CLI::App *pushCmd =
        records->add_subcommand("push", "send the records not yet sent to a PostgreSQL database, each once");
    addDataDir(*pushCmd, push->dataDirs);
    pushCmd
        ->add_option("--db", push->db,
                     "libpq connection string or URI, without a password (that goes in ~/.pgpass or PGPASSFILE)")
        ->required()
        ->type_name("CONNINFO");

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
    out.push_back({pushCmd, [&ctx, push, list] { return runPush(ctx, inherit(*push, *list)); }});
    out.push_back(
        {reportCmd, [&ctx, report, list] {
             const Args args = inherit(*report, *list);
             std::vector<std::string> folders;
             for (const std::string &dir : args.dataDirs.empty() ? std::vector<std::string>{""} : args.dataDirs)
                 folders.push_back(station::DataFolder(dir));
             return runReport(ctx, folders, args.filters, [&](const auto &each) { readSelected(ctx, args, each); });
         }});
    out.push_back({records, [&ctx, list] { return runList(ctx, *list); }});
}

} // namespace tool
