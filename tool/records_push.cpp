// qdx5120 records push: the records of the data folder not yet stored at the
// target, sent to it in batches, and where the push got to remembered per
// target after each batch.
#include "records_push.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <system_error>

#include "args.h"
#include "records_db.h"
#include "station/records_read.h"

namespace tool {

namespace {

using nlohmann::json;
using station::Field;

struct PushArgs {
    std::string dataDir;
    std::string db;
    bool all = false;
    int timeout = 20;
};

const char kLeftLocal[] = "; the records stay here, and a later push sends them";

// ---- Reading -------------------------------------------------------------------

// A record as the push takes it: its fields, its line (what is set aside
// when the database refuses it) and the byte just past its line end.
struct PushRecord {
    const PushFields &fields;
    std::string_view line;
    uint64_t end;
};

struct ReadEnd {
    uint64_t end = 0; // just past the last whole line read
};

// The one place the core's reader is met: `each` gets the records of the
// data folder from byte `from` on, in the file's order.  Every line read past
// is said on standard error and kept in the JSON document's "warnings".
ReadEnd forEachRecord(Context &ctx, const std::string &folder, uint64_t from,
                      const std::function<void(const PushRecord &)> &each)
{
    const std::string path = station::RecordsPath(folder);
    station::RecordsRead read;
    try {
        read = station::ReadRecords(path, from, [&each](const station::RecordLine &r) {
            each({r.fields, r.line, r.end});
        });
    } catch (const std::system_error &e) {
        throw Failure(kRecords, shownPath(path) + ": " + e.code().message());
    }
    for (const std::string &warning : read.warnings) {
        std::cerr << "qdx5120: warning: " << shownPath(folder) << '/' << warning << '\n';
        ctx.doc["warnings"].push_back(warning);
    }
    return {read.end};
}

// The id of the record whose line ends at byte `end` of the file; "" when no
// whole record line ends there.
std::string idEndingAt(const std::string &path, uint64_t end)
{
    constexpr uint64_t kLongestLine = 1 << 20;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || end == 0) {
        if (fd >= 0)
            close(fd);
        return {};
    }
    const uint64_t start = end > kLongestLine ? end - kLongestLine : 0;
    std::string bytes(size_t(end - start), '\0');
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), off_t(start));
    close(fd);
    if (n != ssize_t(bytes.size()) || bytes.back() != '\n')
        return {};
    bytes.pop_back();
    const size_t lineEnd = bytes.rfind('\n');
    if (lineEnd == std::string::npos && start > 0)
        return {};
    const std::string line = lineEnd == std::string::npos ? bytes : bytes.substr(lineEnd + 1);
    // Nested no deeper than records are: a damaged line is no record.
    const json record = json::parse(
        line, [](int depth, json::parse_event_t, json &) { return depth <= 64; }, false);
    return record.is_object() ? Field(record, "id") : std::string();
}

// ---- Where the push got to: records.pushed ---------------------------------------

// One mark per target: the records file (device and inode, so that a file
// put in its place is sent from its start), the byte up to which every
// record is stored there, and the last record stored (its id and where its
// line ends), which must still be there for the push to go on after it.
//   {"file":"records.jsonl","targets":[{"target":"host=... port=5432
//    dbname=line table=qdx5120_records","database":16384,"table":16390,
//    "device":2049,"inode":131075,"offset":80512,"last_id":"...",
//    "last_end":80512}]}
constexpr char kPushedFile[] = "records.pushed";

struct Mark {
    std::string target;
    uint64_t database = 0, table = 0, device = 0, inode = 0, offset = 0;
    std::string lastId;
    uint64_t lastEnd = 0;
};

struct Marks {
    std::vector<Mark> targets;
    std::string ignored; // why the file was not taken, if it was not
};

std::string pushedPath(const std::string &folder) { return folder + '/' + kPushedFile; }

// A file of the push, whole; nullopt when it is missing.  A symbolic link is
// not followed (errno ELOOP).
std::optional<std::string> readWhole(const std::string &path, int &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    close(fd);
    return bytes;
}

Marks readMarks(const std::string &folder)
{
    Marks marks;
    int error = 0;
    const std::optional<std::string> bytes = readWhole(pushedPath(folder), error);
    if (!bytes) {
        if (error != ENOENT)
            marks.ignored = std::string(kPushedFile) + " cannot be read (" +
                            (error == ELOOP ? "a symbolic link, not followed" : std::strerror(error)) + ")";
        return marks;
    }
    const json doc = json::parse(*bytes, nullptr, false);
    if (!doc.is_object() || doc.value("file", "") != station::kRecordsFile || !doc.contains("targets") ||
        !doc["targets"].is_array()) {
        marks.ignored = std::string(kPushedFile) + " names no target (damaged, or written by an older push)";
        return marks;
    }
    for (const json &t : doc["targets"]) {
        if (!t.is_object() || !t.value("target", json()).is_string())
            continue;
        const auto number = [&t](const char *key) {
            const json value = t.value(key, json());
            return value.is_number_unsigned() ? value.get<uint64_t>() : uint64_t(0);
        };
        marks.targets.push_back({t["target"].get<std::string>(), number("database"), number("table"), number("device"),
                                 number("inode"), number("offset"),
                                 t.value("last_id", json()).is_string() ? t["last_id"].get<std::string>() : "",
                                 number("last_end")});
    }
    return marks;
}

// Writes the marks whole or not at all: a new file (never one that was
// there), synced, renamed over the old one, the folder synced.  "" or the
// reason it failed.
std::string writeMarks(const std::string &folder, const std::vector<Mark> &marks)
{
    nlohmann::ordered_json targets = nlohmann::ordered_json::array();
    for (const Mark &m : marks)
        targets.push_back({{"target", m.target},
                           {"database", m.database},
                           {"table", m.table},
                           {"device", m.device},
                           {"inode", m.inode},
                           {"offset", m.offset},
                           {"last_id", m.lastId},
                           {"last_end", m.lastEnd}});
    const std::string bytes = nlohmann::ordered_json{{"file", station::kRecordsFile}, {"targets", targets}}.dump(
                                  -1, ' ', false, json::error_handler_t::replace) +
                              '\n';
    const std::string path = pushedPath(folder);
    const std::string temporary = path + ".new." + std::to_string(getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temporary.c_str(), flags, 0664);
    if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0) // left by a push that crashed
        fd = open(temporary.c_str(), flags, 0664);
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

// Where the push to `target` goes on: the mark's offset, or 0 and why not.
// No reason for a first push to a target when nothing was pushed anywhere.
std::pair<uint64_t, std::string> startAt(const Marks &marks, const Mark *mark, const Target &target,
                                         const std::string &path, bool all)
{
    const std::string file = station::kRecordsFile;
    if (all)
        return {0, "--all sends every record"};
    if (mark == nullptr)
        return {0, !marks.ignored.empty()   ? marks.ignored
                   : !marks.targets.empty() ? "nothing was pushed from here to this target before"
                                            : ""};
    if (mark->database != target.database)
        return {0, "the database was made again since the last push"};
    if (mark->table != target.table)
        return {0, "the table qdx5120_records was made again since the last push"};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return {0, ""};
    if (uint64_t(st.st_dev) != mark->device || uint64_t(st.st_ino) != mark->inode)
        return {0, file + " is not the file pushed before (it was replaced)"};
    if (uint64_t(st.st_size) < mark->offset)
        return {0, file + " is not the file pushed before (emptied or cut short)"};
    if (!mark->lastId.empty() && idEndingAt(path, mark->lastEnd) != mark->lastId)
        return {0, "the record before byte " + std::to_string(mark->lastEnd) + " of " + file +
                       " is no longer the last one pushed (the file was cut short and grew again)"};
    return {mark->offset, ""};
}

// Writes the target's mark into records.pushed, beside the other targets'
// marks as they are now: under a lock on the folder, so that pushes to other
// targets at once keep theirs.
std::string writeMark(const std::string &folder, const Mark &mark)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::strerror(errno);
    while (flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::vector<Mark> marks = readMarks(folder).targets;
    const auto same =
        std::find_if(marks.begin(), marks.end(), [&mark](const Mark &m) { return m.target == mark.target; });
    if (same != marks.end())
        *same = mark;
    else
        marks.push_back(mark);
    const std::string failed = writeMarks(folder, marks);
    close(dir); // and with it the lock
    return failed;
}

// ---- Records set aside: records.refused --------------------------------------------

// One JSON line per record a target refused:
//   {"id":"...","target":"host=...","reason":"ERROR: ...","time":"2026-12-16T15:40:01.123+01:00",
//    "record":"{\"schema\":1,...}"}
// each record once per target.
constexpr char kRefusedFile[] = "records.refused";

class SetAside {
public:
    SetAside(std::string folder, std::string target) : folder_(std::move(folder)), target_(std::move(target)) {}

    std::string path() const { return folder_ + '/' + kRefusedFile; }

    // Keeps the records durably (those not set aside for the target before);
    // throws when they cannot be kept.
    struct Refused {
        const std::string &id, &line, &reason;
    };
    void keep(const std::vector<Refused> &refused)
    {
        if (!loaded_)
            load();
        std::string lines;
        for (const auto &[id, line, reason] : refused) {
            const bool before = !kept_.insert(id).second;
            std::cerr << "qdx5120: the database refused record " << id << ": " << reason << "; "
                      << (before ? "set aside before in " : "set aside in ") << shownPath(path()) << '\n';
            if (!before)
                lines += nlohmann::ordered_json{{"id", id},
                                                {"target", target_},
                                                {"reason", reason},
                                                {"time", station::RecordTime()},
                                                {"record", line}}
                             .dump(-1, ' ', false, json::error_handler_t::replace) +
                         '\n';
        }
        if (lines.empty())
            return;
        const int fd = open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0664);
        const bool written =
            fd >= 0 && write(fd, lines.data(), lines.size()) == ssize_t(lines.size()) && fdatasync(fd) == 0;
        const int err = errno;
        if (fd >= 0)
            close(fd);
        if (!written)
            throw Failure(kRecords, shownPath(path()) + ": the refused records cannot be set aside (" +
                                        (err == ELOOP ? "a symbolic link, not followed" : std::strerror(err)) + ")" +
                                        kLeftLocal);
    }

private:
    void load()
    {
        loaded_ = true;
        int error = 0;
        const std::optional<std::string> bytes = readWhole(path(), error);
        if (!bytes)
            return;
        for (size_t at = 0, end; at < bytes->size(); at = end + 1) {
            end = bytes->find('\n', at);
            if (end == std::string::npos)
                end = bytes->size();
            const json entry = json::parse(bytes->substr(at, end - at), nullptr, false);
            if (entry.is_object() && Field(entry, "target") == target_)
                kept_.insert(Field(entry, "id"));
        }
    }

    std::string folder_, target_;
    bool loaded_ = false;
    std::set<std::string> kept_; // ids set aside for the target
};

// ---- The push ------------------------------------------------------------------

// Whether the records file is there to be read; one that cannot be read is
// said before any connection.
bool readable(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    const int error = fd < 0 || pread(fd, &byte, 1, 0) < 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (error != 0 && error != ENOENT)
        throw Failure(kRecords, shownPath(path) + ": " + std::strerror(error));
    return error == 0;
}

// The target's mark, made anew when the push goes from the start (said,
// with why), and where the push goes on.
std::pair<std::vector<Mark>::iterator, uint64_t> markFor(Context &ctx, Marks &marks, const Target &target,
                                                         const std::string &path, bool all)
{
    auto mark = std::find_if(marks.targets.begin(), marks.targets.end(),
                             [&target](const Mark &m) { return m.target == target.name; });
    const auto [from, why] = startAt(marks, mark == marks.targets.end() ? nullptr : &*mark, target, path, all);
    if (!why.empty()) {
        std::cerr << "qdx5120: " << shownPath(path)
                  << " is sent from its start (the database keeps one of each record): " << why << '\n';
        ctx.doc["from_start"] = why;
    }
    if (mark == marks.targets.end())
        mark = marks.targets.insert(marks.targets.end(), Mark());
    if (from == 0) {
        *mark = Mark();
        mark->target = target.name;
        mark->database = target.database;
        mark->table = target.table;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            mark->device = uint64_t(st.st_dev);
            mark->inode = uint64_t(st.st_ino);
        }
    }
    return {mark, from};
}

std::vector<Cell> rowOf(const PushRecord &record)
{
    std::vector<Cell> row;
    row.reserve(kColumnCount);
    for (size_t i = 0; i < kColumnCount; ++i)
        row.push_back(kColumns[i].cell(record.fields, record.line));
    return row;
}

// Records per transaction: where the push got to is remembered after each.
// Three batches live at once (one stored, one waiting, one being made), a
// few megabytes in all; larger batches are no faster.
constexpr size_t kBatch = 500;

// A batch: its rows, and of each record what the push needs once stored.
struct Batch {
    struct Entry {
        std::string id, line;
        uint64_t end;
    };
    CopyRows rows;
    std::vector<Entry> entries;
};

// Batches made on a thread of their own while the database stores the one
// before: reading and converting the records costs about as much as the
// server's work on them, and so the two overlap.  At most one batch waits.
class BatchMaker {
public:
    struct Stopped {}; // the taker gave up: the maker ends

    // `make` runs on the thread, handing each batch to put().
    explicit BatchMaker(std::function<ReadEnd(BatchMaker &)> make)
    {
        thread_ = std::thread([this, make] {
            ReadEnd end;
            std::exception_ptr error;
            try {
                end = make(*this);
            } catch (const Stopped &) {
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            end_ = end;
            error_ = error;
            finished_ = true;
            changed_.notify_all();
        });
    }
    ~BatchMaker()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void put(Batch &&batch)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || ready_.empty(); });
        if (stopped_)
            throw Stopped();
        ready_.push_back(std::move(batch));
        changed_.notify_all();
    }

    // The next batch; nullopt once all are taken.  What the maker threw is
    // thrown here.
    std::optional<Batch> take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
        if (ready_.empty()) {
            if (error_)
                std::rethrow_exception(error_);
            return std::nullopt;
        }
        std::optional<Batch> batch(std::move(ready_.front()));
        ready_.pop_front();
        changed_.notify_all();
        return batch;
    }

    // Where the read ended, once take() gave nullopt.
    ReadEnd end()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return end_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> ready_;
    bool finished_ = false, stopped_ = false;
    std::exception_ptr error_;
    ReadEnd end_;
    std::thread thread_;
};

int runPush(Context &ctx, const PushArgs &args)
{
    refusePassword(args.db);
    const std::string folder = logFolder(args.dataDir);
    const std::string path = station::RecordsPath(folder);
    const std::string shownFile = shownPath(path);
    Marks marks = readMarks(folder);
    if (!readable(path)) {
        ctx.doc["file"] = shownFile;
        ctx.doc["new_records"] = 0;
        ctx.doc["sent"] = 0;
        ctx.say("nothing to push: " + shownFile + " holds no records yet");
        return kOk;
    }

    Database db(args.db, args.timeout);
    db.prepare();
    const Target &target = db.target();
    const auto started = markFor(ctx, marks, target, path, args.all);
    const auto mark = started.first;
    const uint64_t from = started.second;

    ctx.doc["file"] = shownFile;
    ctx.doc["target"] = target.name;
    int64_t records = 0, refused = 0;
    // Written after a batch at most once a second, and at the end: a push
    // cut short sends what came after the mark again, which the database
    // keeps once.
    auto written = std::chrono::steady_clock::now();
    const auto remember = [&](uint64_t offset, bool now) {
        mark->offset = offset;
        if (!now && std::chrono::steady_clock::now() - written < std::chrono::seconds(1))
            return;
        const std::string failed = writeMark(folder, *mark);
        if (!failed.empty())
            throw Failure(kRecords, "the records are stored, but " + shownPath(pushedPath(folder)) +
                                        " that remembers it could not be written: " + failed +
                                        "; the next push sends them again (the database keeps one of each)");
        written = std::chrono::steady_clock::now();
    };

    SetAside setAside(folder, target.name);
    // Said also when the push fails; the maker (it writes "warnings") has
    // ended by then.
    struct Sent {
        Context &ctx;
        int64_t count = 0;
        ~Sent() { ctx.doc["sent"] = count; }
    } sent{ctx};
    BatchMaker maker([&ctx, &folder, from, &records](BatchMaker &self) {
        Batch batch;
        const ReadEnd end = forEachRecord(ctx, folder, from, [&](const PushRecord &record) {
            batch.rows.add(rowOf(record));
            batch.entries.push_back({Field(record.fields, "id"), std::string(record.line), record.end});
            ++records;
            if (batch.rows.size() == kBatch)
                self.put(std::exchange(batch, Batch()));
        });
        if (!batch.rows.empty())
            self.put(std::move(batch));
        return end;
    });
    while (std::optional<Batch> batch = maker.take()) {
        const BatchOutcome outcome = db.store(batch->rows, [&](const std::vector<Refusal> &refusals) {
            std::vector<SetAside::Refused> kept;
            for (const Refusal &r : refusals)
                kept.push_back({batch->entries[r.row].id, batch->entries[r.row].line, r.reason});
            setAside.keep(kept);
        });
        sent.count += outcome.stored;
        refused += int64_t(outcome.refused.size());
        mark->lastId = batch->entries.back().id;
        mark->lastEnd = batch->entries.back().end;
        remember(batch->entries.back().end, false);
    }
    // The lines read past after the last record are not read again.
    const uint64_t end = std::max(maker.end().end, mark->offset);
    if (records > 0 || end > mark->offset)
        remember(end, true);

    ctx.doc["new_records"] = records;
    ctx.doc["refused"] = refused;
    ctx.doc["offset"] = mark->offset;
    if (records == 0) {
        ctx.say("nothing to push: every record of " + shownFile + " is stored");
        return kOk;
    }
    ctx.say("pushed " + std::to_string(records) + " records of " + shownFile + ": " + std::to_string(sent.count) +
            " new, " + std::to_string(records - sent.count - refused) + " stored before" +
            (refused > 0 ? ", " + std::to_string(refused) + " refused (set aside in " + shownPath(setAside.path()) + ")"
                         : ""));
    return refused > 0 ? kRecords : kOk;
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
    push->add_flag("--all", args->all, "send every record again, not only those not yet sent to this database");
    addNumber(*push, "--timeout", args->timeout, 1, 600,
              "seconds to wait for each answer of the database before giving up (default 20)")
        ->type_name("SECONDS");
    return {push, [&ctx, args, parentDataDir] {
                PushArgs given = *args;
                if (given.dataDir.empty())
                    given.dataDir = parentDataDir();
                return runPush(ctx, given);
            }};
}

} // namespace tool
