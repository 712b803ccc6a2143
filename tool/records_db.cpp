/*
 * Sends batches of records to a PostgreSQL table through a libpq opened at run time, and singles
 * out the rows that the server will not take. The constructor connects; prepare() must come next,
 * since it makes the session's batch table and builds the INSERT in move_ that store() depends on.
 * Commands go out through run(), whose answers collect() drains under wait()'s deadline. exec()
 * turns a server's refusal into a Failure, while run(), copy() and move() hand it back, so that
 * store() can tell by its SQLSTATE whether to retry row by row.
 */
#include "records_db.h"

#include <dlfcn.h>
#include <poll.h>

#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "tool.h"

#ifndef QDX_LIBPQ_SONAME
// A build may name another library, but it has to be a string literal: the message for a missing
// function joins it to its neighbours at compile time.
#define QDX_LIBPQ_SONAME "libpq.so.5"
#endif

namespace tool {

// docs/records.sql, the table and its views (records_sql.cpp, made from that
// file by the build).
extern const char kRecordsSql[];

namespace {

const char kLeftLocal[] = "; the records stay here, and a later push sends them";

// ---- libpq, loaded when a push connects --------------------------------------

#define QDX_LIBPQ_FUNCTIONS(X)                                                                                         \
    X(PQconnectdbParams)                                                                                               \
    X(PQstatus)                                                                                                        \
    X(PQerrorMessage)                                                                                                  \
    X(PQfinish)                                                                                                        \
    X(PQconninfoParse)                                                                                                 \
    X(PQconninfoFree)                                                                                                  \
    X(PQfreemem)                                                                                                       \
    X(PQhost)                                                                                                          \
    X(PQport)                                                                                                          \
    X(PQdb)                                                                                                            \
    X(PQsocket)                                                                                                        \
    X(PQsendQuery)                                                                                                     \
    X(PQconsumeInput)                                                                                                  \
    X(PQisBusy)                                                                                                        \
    X(PQgetResult)                                                                                                     \
    X(PQresultStatus)                                                                                                  \
    X(PQresultErrorMessage)                                                                                            \
    X(PQresultErrorField)                                                                                              \
    X(PQclear)                                                                                                         \
    X(PQgetvalue)                                                                                                      \
    X(PQntuples)                                                                                                       \
    X(PQcmdTuples)                                                                                                     \
    X(PQputCopyData)                                                                                                   \
    X(PQputCopyEnd)                                                                                                    \
    X(PQtransactionStatus)

// One pointer per name in the list above, so a further libpq function needs a line there and
// nothing else. decltype takes the type from libpq-fe.h without calling the function, which leaves
// no link-time need for the library.
struct Libpq {
#define QDX_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    QDX_LIBPQ_FUNCTIONS(QDX_LIBPQ_MEMBER)
#undef QDX_LIBPQ_MEMBER
};

Libpq loadLibpq()
{
    // RTLD_NOW makes a library with unresolved symbols fail here, with a message, and not in the
    // middle of a push. The handle is not closed, because the pointers taken from it stay in use.
    void *handle = dlopen(QDX_LIBPQ_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw Failure(kRecords, std::string("cannot load libpq, which the push needs: ") + dlerror() + kLeftLocal);
    Libpq pq;
#define QDX_LIBPQ_RESOLVE(name)                                                                                        \
    pq.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                               \
    if (pq.name == nullptr)                                                                                            \
        throw Failure(kRecords, "cannot load libpq, which the push needs: " QDX_LIBPQ_SONAME " has no " #name);
    QDX_LIBPQ_FUNCTIONS(QDX_LIBPQ_RESOLVE)
#undef QDX_LIBPQ_RESOLVE
    return pq;
}

const Libpq &pq()
{
    // Loaded on the first call. If loadLibpq() throws, the static stays unset and the next call
    // tries again.
    static const Libpq loaded = loadLibpq();
    return loaded;
}

// A message of libpq or the server on one line: its line ends and tabs as
// single blanks.
std::string oneLine(const char *text)
{
    std::string message;
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; ++c) {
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

// ---- SQL made from the column table --------------------------------------------

// COPY's text form of a cell: \N for NULL, the backslash and the line
// ends escaped.  A NUL byte goes as \000, which the server refuses as it
// refuses any text that holds one.
void appendCell(std::string &line, const Cell &cell)
{
    // An empty string writes nothing at all, so NULL needs this mark of its own. A cell whose text
    // is really \N has its backslash doubled below and stays distinct.
    if (!cell) {
        line += "\\N";
        return;
    }
    const std::string &text = *cell;
    static const char kEscaped[] = "\\\n\r\t";
    for (size_t at = 0;;) {
        // The length is given because sizeof counts the array's closing NUL, which a plain C
        // string search would leave out. For a, tab, b: the tab is found at 1, "a" and the escape
        // are written, and the search goes on at 2, where nothing more is found and "b" ends the
        // cell.
        const size_t special = text.find_first_of(kEscaped, at, sizeof kEscaped); // the NUL too
        line.append(text, at, special == std::string::npos ? std::string::npos : special - at);
        if (special == std::string::npos)
            return;
        switch (text[special]) {
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            line += "\\000";
            break;
        }
        at = special + 1;
    }
}

const std::string &copyCommand()
{
    // The columns are named in the order in which CopyRows::add() gets its cells; the two must
    // agree, since COPY matches them by place. The pg_temp prefix keeps a permanent table of the
    // same name from being hit.
    static const std::string command = "COPY pg_temp.qdx5120_push (" + ColumnList() + ") FROM STDIN";
    return command;
}

// A refusal that is the row's own (a value its column cannot take, a
// constraint, a value too large), not the push's (rights, a lost
// connection, a timeout).
bool rowsFault(const char *sqlstate)
{
    // The first two characters of an SQLSTATE are its class. So 22P02 (text that is no number) and
    // 23514 (a failed check) count against the row, while 42501 (no right) and 57014 (cancelled,
    // as by the statement timeout) do not. An error that libpq made itself, such as a lost
    // connection, may carry no state, and null counts against the push.
    return sqlstate != nullptr && (std::strncmp(sqlstate, "22", 2) == 0 || std::strncmp(sqlstate, "23", 2) == 0 ||
                                   std::strncmp(sqlstate, "54", 2) == 0);
}

} // namespace

// ---- Connection ------------------------------------------------------------------

void refusePassword(const std::string &conninfo)
{
    if (conninfo.find_first_not_of(" \t\n") == std::string::npos)
        throw Failure(kUsage, "--db: the connection string is empty; name the database, e.g. 'host=db.line "
                              "dbname=line user=station1'");
    // The parser sets `error` for a malformed string; when it returns null with no message, memory
    // ran out. The message belongs to libpq and is copied before it is freed.
    char *error = nullptr;
    PQconninfoOption *options = pq().PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        std::string why = error != nullptr ? error : "out of memory";
        pq().PQfreemem(error);
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        throw Failure(kUsage, "--db: " + why);
    }
    bool password = false, keyPassword = false;
    // The array lists the options libpq knows, up to an entry with a null keyword; those the
    // string does not set have a null value. A "password" sets both flags and is reported by the
    // first test below, while "sslpassword" sets the second flag alone.
    for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr)
            continue;
        password = password || std::strcmp(o->keyword, "password") == 0;
        keyPassword = keyPassword || std::strstr(o->keyword, "password") != nullptr;
    }
    // The flags hold all that is needed from here on, so the options are freed before either
    // throw.
    pq().PQconninfoFree(options);
    if (password)
        throw Failure(kUsage, "--db: the connection string holds a password; put it in ~/.pgpass or the file "
                              "named by PGPASSFILE (host:port:database:user:password, mode 0600) instead");
    if (keyPassword)
        throw Failure(kUsage, "--db: the connection string holds a password (the client key's, sslpassword); "
                              "keep the key unencrypted in a file that only the pushing user may read "
                              "(sslkey=FILE, mode 0600) instead");
}

// Owns one PGresult and clears it once. An empty Answer is valid: libpq reports a null result as a
// fatal error, so ok() is false, and clearing null does nothing.
class Database::Answer {
public:
    explicit Answer(PGresult *result = nullptr) : result_(result) {}
    Answer(Answer &&other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Answer &operator=(Answer &&other) noexcept
    {
        // The swap hands the old result to `other`, whose destructor clears it.
        std::swap(result_, other.result_);
        return *this;
    }
    ~Answer() { pq().PQclear(result_); }
    ExecStatusType status() const { return pq().PQresultStatus(result_); }
    bool ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
    const char *sqlstate() const { return pq().PQresultErrorField(result_, PG_DIAG_SQLSTATE); }
    std::string reason() const { return oneLine(pq().PQresultErrorMessage(result_)); }
    int rows() const { return pq().PQntuples(result_); }
    std::string value(int row, int column) const { return pq().PQgetvalue(result_, row, column); }
    // libpq gives the count as text, and an empty one for commands that have none, which reads as
    // 0. For the INSERT it counts the rows really added, not those skipped as already there.
    int64_t changed() const { return std::atoll(pq().PQcmdTuples(result_)); }

private:
    PGresult *result_;
};

Database::Database(const std::string &conninfo, int timeoutSeconds) : timeout_(timeoutSeconds)
{
    // Defaults that the CONNINFO may override: it comes last.  The
    // keepalives notice a server gone quiet while the push waits, the user
    // timeout one that stopped taking what is sent.
    const std::string userTimeout = std::to_string(timeoutSeconds * 1000);
    // Keywords and values pair up by place, and the null ends the list; an entry added to one
    // array needs its partner at the same place in the other.
    const char *keywords[] = {
        "application_name",    "client_encoding",  "connect_timeout",  "keepalives", "keepalives_idle",
        "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname",     nullptr};
    const char *values[] = {"qdx5120 records push", "UTF8",           "10",   "1", "10", "5", "3",
                            userTimeout.c_str(),    conninfo.c_str(), nullptr};
    // The 1 lets "dbname" hold a whole connection string or URI, which libpq expands in place;
    // settings that come later win over earlier ones.
    db_ = pq().PQconnectdbParams(keywords, values, 1);
    // A failed connection still gives an object, which holds the reason; null means that there was
    // no memory for one. The reason is copied before PQfinish frees the object.
    if (db_ == nullptr || pq().PQstatus(db_) != CONNECTION_OK) {
        const std::string why = db_ != nullptr ? oneLine(pq().PQerrorMessage(db_)) : "out of memory";
        pq().PQfinish(db_);
        throw Failure(kRecords, "cannot reach the database: " + why + kLeftLocal);
    }
    exec("SET statement_timeout = '" + std::to_string(timeoutSeconds) + "s'; SET client_min_messages = warning",
         "its statement timeout");
    // Built from what libpq settled on, not from the string as typed. The push looks up its mark
    // in records.pushed by this exact text, so a change to its form makes known targets look new
    // and sends their records from the start.
    target_.name = std::string("host=") + pq().PQhost(db_) + " port=" + pq().PQport(db_) + " dbname=" + pq().PQdb(db_) +
                   " table=qdx5120_records";
}

// Closing the session also makes the server roll back a transaction still open and drop the batch
// table. The throws inside store() count on this.
Database::~Database() { pq().PQfinish(db_); }

// Until the answer is in, at most the timeout.
void Database::wait()
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, before the loop, so that neither a trickle of data nor a signal extends it: with
    // 20 s, a poll interrupted after 5 s is followed by one of at most 15 s.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_);
    while (pq().PQisBusy(db_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd socket{pq().PQsocket(db_), POLLIN, 0};
        // Once the time is up, poll is skipped and 0 stands for its timeout; a negative value
        // would make it wait without end.
        const int ready = left > 0 ? poll(&socket, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            throw Failure(kRecords, "the database did not answer within " + std::to_string(timeout_) +
                                        " s (a stalled network or server)" + kLeftLocal);
        // PQisBusy looks only at what was already read, so the loop gets on only through
        // PQconsumeInput.
        if (ready < 0 || pq().PQconsumeInput(db_) == 0)
            break; // the connection is lost: PQgetResult says so
    }
}

// The answers to what was sent: its first failure, else its first result
// (of several statements, the first's); a COPY waiting for its data as soon
// as it does.
Database::Answer Database::collect(const std::string &doing)
{
    Answer answer;
    bool any = false;
    for (;;) {
        wait();
        // Read until null, because libpq takes no new command while results of the last one are
        // pending. Each result gets a deadline of its own from wait().
        PGresult *next = pq().PQgetResult(db_);
        if (next == nullptr)
            break;
        Answer result(next);
        // Returned without draining: until the data is sent and ended, PQgetResult would go on
        // reporting the same COPY state.
        if (result.status() == PGRES_COPY_IN)
            return result;
        // For "INSERT ...; COMMIT" with both fine, the INSERT's result stays, and with it the row
        // count. If the INSERT succeeds and the COMMIT fails, the failure takes its place, so a
        // batch that was not committed does not look stored.
        if (!any || (answer.ok() && !result.ok()))
            answer = std::move(result);
        any = true;
    }
    if (!any)
        throw Failure(kRecords, "the database gave no answer to " + doing + ": " + oneLine(pq().PQerrorMessage(db_)) +
                                    kLeftLocal);
    return answer;
}

Database::Answer Database::run(const std::string &command, const std::string &doing)
{
    // This call takes several statements in one string, which the "BEGIN; COPY" and "INSERT;
    // COMMIT" pairs need. After one fails, the server skips the rest of the string.
    if (pq().PQsendQuery(db_, command.c_str()) == 0)
        throw Failure(kRecords, "the database could not be sent " + doing + ": " + oneLine(pq().PQerrorMessage(db_)) +
                                    kLeftLocal);
    return collect(doing);
}

void Database::exec(const std::string &command, const std::string &doing)
{
    const Answer answer = run(command, doing);
    if (!answer.ok())
        throw Failure(kRecords, "the database refused " + doing + ": " + answer.reason() + kLeftLocal);
}

// Rows in COPY's text form into the batch table; `before` goes first in the
// same message.
Database::Answer Database::copy(std::string_view data, const char *before, const std::string &doing)
{
    Answer started = run(before + copyCommand(), doing);
    // The server refused the BEGIN or the COPY, so it expects no data and the caller gets the
    // refusal.
    if (started.status() != PGRES_COPY_IN)
        return started;
    const bool sent = pq().PQputCopyData(db_, data.data(), int(data.size())) == 1;
    // A message in place of nullptr makes the server fail the COPY, so that rows sent in part are
    // not kept. The outcome of either ending comes from collect().
    if (pq().PQputCopyEnd(db_, sent ? nullptr : "the tool could not send the rows") != 1)
        throw Failure(kRecords, "the database could not be sent " + doing + ": " + oneLine(pq().PQerrorMessage(db_)) +
                                    kLeftLocal);
    return collect(doing);
}

// COPY, then the move; the first of them that failed, or the move's answer.
// A batch is a transaction of its own, begun with the COPY and committed
// with the move (a failed move rolls it back); a single row goes in the
// transaction open, and empties the batch table after it.
Database::Answer Database::move(std::string_view data, bool batch, const std::string &doing)
{
    Answer copied = copy(data, batch ? "BEGIN; " : "", doing);
    // Without this the move would run on a batch table that was not filled, in a transaction
    // already failed, and its error would hide the real one.
    if (!copied.ok())
        return copied;
    return run(move_ + (batch ? "; COMMIT" : "; TRUNCATE pg_temp.qdx5120_push"), doing);
}

void Database::prepare()
{
    const char *doing = "to look for the table qdx5120_records";
    exec("BEGIN", doing);
    // The lock lasts until the transaction ends, so a second station waits here and then finds the
    // table already made. A throw further down frees it when the connection closes.
    exec("SELECT pg_advisory_xact_lock(5120)", "the lock that creates the table");
    // to_regclass gives NULL for a missing table, so the query finds no rows where a direct cast
    // would raise an error and spoil the transaction. System columns (attnum below 1) and dropped
    // ones are left out.
    const std::string columns = "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
                                "WHERE a.attrelid = to_regclass('qdx5120_records') AND a.attnum > 0 "
                                "AND NOT a.attisdropped";
    std::map<std::string, std::string> types;
    // The first round looks and, if need be, runs the SQL; the second checks what that made. The
    // loop is left by `break` when no column is missing, or by a throw, so `types` has an entry
    // for each of kColumns afterwards.
    for (int round = 0; round < 2; ++round) {
        const Answer found = run(columns, doing);
        if (!found.ok())
            throw Failure(kRecords, std::string("the database refused ") + doing + ": " + found.reason() + kLeftLocal);
        types.clear();
        for (int i = 0; i < found.rows(); ++i)
            types[found.value(i, 0)] = found.value(i, 1);
        std::string missing;
        for (size_t i = 0; i < kColumnCount; ++i)
            if (types.count(kColumns[i].name) == 0)
                missing += (missing.empty() ? "" : ", ") + std::string(kColumns[i].name);
        if (missing.empty())
            break;
        if (round == 1)
            throw Failure(kRecords, "the table qdx5120_records lacks the columns " + missing +
                                        " after docs/records.sql ran" + kLeftLocal);
        // run() and not exec(), so that the message can say whether the whole table or some
        // columns were missing. It runs inside the transaction that holds the lock.
        const Answer made = run(kRecordsSql, "to create the table qdx5120_records or add its columns");
        if (!made.ok())
            throw Failure(kRecords, (types.empty() ? "the table qdx5120_records is missing"
                                                   : "the table qdx5120_records lacks the columns " + missing) +
                                        ", and the database refused to make them (docs/records.sql, run by the "
                                        "table's owner, does): " +
                                        made.reason() + kLeftLocal);
    }
    const Answer ids = run("SELECT d.oid, to_regclass('qdx5120_records')::oid FROM pg_database d "
                           "WHERE d.datname = current_database()",
                           doing);
    if (!ids.ok() || ids.rows() != 1)
        throw Failure(kRecords, std::string("the database refused ") + doing + ": " + ids.reason() + kLeftLocal);
    // The OIDs tell a database or table made again under the same name from the one pushed to
    // before; startAt() in the push compares them with its mark.
    target_.database = std::stoull(ids.value(0, 0));
    target_.table = std::stoull(ids.value(0, 1));
    exec("COMMIT", doing);

    // The batch table holds the cells as text: COPY takes them as they
    // come, and the move converts each to its column's type (where a value
    // its column cannot take is refused); what the table has already (by
    // its id, the primary key) is left as it is.
    std::string batchTable, converted;
    // For columns a integer and b text this makes "a text, b text" for the batch table and
    // "a::integer, b::text" for the SELECT. The types are those found in the catalog, so the casts
    // follow the table as it is.
    for (size_t i = 0; i < kColumnCount; ++i) {
        batchTable += (i == 0 ? "" : ", ") + std::string(kColumns[i].name) + " text";
        converted += (i == 0 ? "" : ", ") + std::string(kColumns[i].name) + "::" + types[kColumns[i].name];
    }
    // Made after the COMMIT, so it stands by itself and lasts for the session. ON COMMIT DELETE
    // ROWS empties it after each batch, which is why a batch's move needs no TRUNCATE.
    exec("CREATE TEMPORARY TABLE qdx5120_push (" + batchTable + ") ON COMMIT DELETE ROWS", "a table for the batches");
    // No conflict target is named, so a clash with any unique constraint skips the row; this also
    // covers one id that comes twice in the same batch.
    move_ = "INSERT INTO qdx5120_records (" + ColumnList() + ") SELECT " + converted +
            " FROM pg_temp.qdx5120_push ON CONFLICT DO NOTHING";
}

void CopyRows::add(const std::vector<Cell> &row)
{
    // The start is noted before the cells are written, and row() takes the next start as its end:
    // after rows of 4 and 6 bytes the starts are 0 and 4, and row(1) runs from 4 to 10.
    starts_.push_back(data_.size());
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            data_ += '\t';
        appendCell(data_, row[i]);
    }
    // Tabs and line ends inside cells were escaped, so a bare one here can only part cells or
    // rows.
    data_ += '\n';
}

BatchOutcome Database::store(const CopyRows &rows, const std::function<void(const std::vector<Refusal> &)> &keep)
{
    BatchOutcome outcome;
    // The usual path: the whole batch in two messages, with no savepoints.
    const Answer whole = move(rows.data(), true, "the records");
    if (whole.ok()) {
        outcome.stored = whole.changed();
        return outcome;
    }
    // A failed COPY or INSERT leaves the transaction open but unusable until it is rolled back.
    // After a COMMIT that itself failed, the session is idle already. On a lost connection the
    // status is not idle either, and exec() throws.
    if (pq().PQtransactionStatus(db_) != PQTRANS_IDLE)
        exec("ROLLBACK", "to roll back a refused batch");
    // A missing right or a timeout would hit each row alike, so sending them singly is of no use.
    if (!rowsFault(whole.sqlstate()))
        throw Failure(kRecords, "the database refused the records: " + whole.reason() + kLeftLocal);
    // One row or more that the table cannot take: each row again in a
    // savepoint of its own.
    exec("BEGIN", "a transaction");
    for (size_t i = 0; i < rows.size(); ++i) {
        exec("SAVEPOINT qdx5120_row", "a savepoint");
        // Sends the row's slice of the same COPY text, so nothing is converted again.
        const Answer one = move(rows.row(i), false, "a record");
        if (one.ok()) {
            outcome.stored += one.changed();
            exec("RELEASE SAVEPOINT qdx5120_row", "a savepoint");
        } else if (rowsFault(one.sqlstate())) {
            // The place in the batch is kept, as the caller uses it to find the record's id and
            // line.
            outcome.refused.push_back({i, one.reason()});
            // Undoes the failed statement and takes the row's text out of the batch table too, so
            // the next move starts with it empty. The savepoint itself remains, and the next one
            // of the same name hides it.
            exec("ROLLBACK TO SAVEPOINT qdx5120_row", "a savepoint");
        } else {
            // Nothing of the batch is committed, not even the rows that went in before this one.
            throw Failure(kRecords, "the database refused the records: " + one.reason() + kLeftLocal);
        }
    }
    // Before the COMMIT, since the push moves its mark past the batch once this method returns: a
    // refused row that could not be kept would otherwise be passed over for good. A throw from
    // `keep` skips the COMMIT.
    if (!outcome.refused.empty())
        keep(outcome.refused);
    exec("COMMIT", "the records");
    return outcome;
}

} // namespace tool
