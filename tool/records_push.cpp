// qdx5120 records push: the records of the data folder not yet stored, sent
// to the database in batches, and where the push got to remembered after
// each batch.
#include "records_push.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>

#include "records_db.h"
#include "station/records_read.h"

namespace tool {

namespace {

using nlohmann::json;

struct PushArgs {
    std::string dataDir;
    std::string db;
};

// The records of the data folder from byte `from` on; every line read past is
// said on standard error and kept in the JSON document's "warnings".
station::RecordsRead readFrom(Context &ctx, const std::string &folder, uint64_t from)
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

// Where the push got to in records.jsonl: the file (device and inode, so
// that a file put in its place is sent from its start) and the byte up to
// which every record is known to be stored.
constexpr char kPushedFile[] = "records.pushed";

struct Pushed {
    uint64_t device = 0, inode = 0, offset = 0;
};

std::string pushedPath(const std::string &folder) { return folder + '/' + kPushedFile; }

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

std::vector<Cell> rowOf(const PushFields &record)
{
    std::vector<Cell> row;
    row.reserve(kColumnCount);
    for (size_t i = 0; i < kColumnCount; ++i)
        row.push_back(kColumns[i].cell(record));
    return row;
}

// Records per transaction: where the push got to is remembered after each.
constexpr size_t kBatch = 500;

int runPush(Context &ctx, const PushArgs &args)
{
    refusePassword(args.db);
    const std::string folder = logFolder(args.dataDir);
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
    station::RecordsRead read = readFrom(ctx, folder, same ? pushed.offset : 0);
    std::vector<station::StoredRecord> &records = read.records;

    ctx.doc["file"] = shownFile;
    ctx.doc["new_records"] = records.size();
    int64_t sent = 0;
    ctx.doc["sent"] = 0;
    if (records.empty()) {
        ctx.say("nothing to push: every record of " + shownFile + " is stored");
        return kOk;
    }

    Database db(args.db);
    db.ensureTable();
    for (size_t first = 0; first < records.size(); first += kBatch) {
        const size_t last = std::min(records.size(), first + kBatch);
        db.begin();
        for (size_t i = first; i < last; ++i)
            sent += db.insert(rowOf(records[i].fields));
        db.commit();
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

} // namespace

Command addRecordsPushCommand(CLI::App &records, Context &ctx, std::function<std::string()> parentDataDir)
{
    auto args = std::make_shared<PushArgs>();
    CLI::App *push =
        records.add_subcommand("push", "send the records not yet sent to a PostgreSQL database, each once");
    push->add_option("--data-dir", args->dataDir,
                     "the data folder holding records.jsonl (default: data beside the program)")
        ->type_name("DIR");
    push->add_option("--db", args->db,
                     "libpq connection string or URI, without a password (that goes in ~/.pgpass or PGPASSFILE)")
        ->required()
        ->type_name("CONNINFO");
    return {push, [&ctx, args, parentDataDir] {
                PushArgs given = *args;
                if (given.dataDir.empty())
                    given.dataDir = parentDataDir();
                return runPush(ctx, given);
            }};
}

} // namespace tool
