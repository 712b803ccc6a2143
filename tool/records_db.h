/*
 * records_db.h - the push's connection to the line's PostgreSQL database.
 *
 * libpq is loaded when a push connects (dlopen), so that no other command
 * of the tool pays for it and its libraries at start-up.
 *
 * Rows go in batches: streamed with COPY into a temporary table of the
 * session (its cells as text), then moved into qdx5120_records with one
 * INSERT ... SELECT ... ON CONFLICT DO NOTHING, which converts them to
 * their columns' types and needs nothing but INSERT on the table (a record
 * the table has already is left as it is).  A batch that the
 * database refuses for one of its rows (a value that its column cannot
 * take) is sent again row by row, each in a savepoint of its own, so that
 * only that row is refused.
 *
 * Every wait for the server is bounded: connect_timeout, TCP keepalives and
 * a TCP user timeout on the connection (what the connection string does not
 * set itself), the session's statement_timeout, and a deadline of the
 * tool's own on every answer.  Every failure throws tool::Failure: kUsage
 * for a connection string refused before any connection, kRecords for a
 * database that cannot be reached, stalls or refuses what it is sent (the
 * records stay local; a later push sends them).
 */
#ifndef QDX_TOOL_RECORDS_DB_H
#define QDX_TOOL_RECORDS_DB_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records_row.h"

struct pg_conn;

namespace tool {

/* Refuses a connection string that is empty or holds a password of any
 * kind (password, sslpassword): it would show in the process list, in
 * shell histories and in the timer's configuration. */
void refusePassword(const std::string &conninfo);

/* What the push sends to, as the server and the catalog name it once
 * connected: a push remembers where it got to per target. */
struct Target {
    std::string name;      // "host=/run/postgresql port=5432 dbname=line table=qdx5120_records"
    uint64_t database = 0; // the database's OID
    uint64_t table = 0;    // the table's OID: a table dropped and made again has another
};

/* Rows in COPY's text form, as the batches are sent. */
class CopyRows {
public:
    /* Adds a row: its cells in kColumns' order. */
    void add(const std::vector<Cell> &row);
    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    const std::string &data() const { return data_; }
    /* Row i with its line end. */
    std::string_view row(size_t i) const
    {
        const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : data_.size();
        return std::string_view(data_).substr(starts_[i], end - starts_[i]);
    }

private:
    std::string data_;
    std::vector<size_t> starts_;
};

/* A row the database refused, and its reason (the server's message). */
struct Refusal {
    size_t row = 0; // its place in the batch
    std::string reason;
};

struct BatchOutcome {
    int64_t stored = 0; // rows new to the table
    std::vector<Refusal> refused;
};

class Database {
public:
    /* Connects; conninfo is a libpq connection string or URI.  timeoutSeconds
     * bounds every wait for an answer. */
    Database(const std::string &conninfo, int timeoutSeconds);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    /* Makes sure the table has every column of kColumns: runs
     * docs/records.sql when the table or a column is missing (under a lock,
     * so that stations that push at once create it once), and prepares the
     * session's batch table. */
    void prepare();

    /* The target, once prepared. */
    const Target &target() const { return target_; }

    /* Stores a batch in one transaction.
     * `keep` is handed the rows refused, if any, before the commit; what it
     * throws rolls the whole batch back. */
    BatchOutcome store(const CopyRows &rows, const std::function<void(const std::vector<Refusal> &)> &keep);

private:
    class Answer;
    Answer collect(const std::string &doing);
    Answer run(const std::string &command, const std::string &doing);
    Answer copy(std::string_view data, const char *before, const std::string &doing);
    Answer move(std::string_view data, bool batch, const std::string &doing);
    void exec(const std::string &command, const std::string &doing);
    void wait();
    pg_conn *db_ = nullptr;
    int timeout_;
    Target target_;
    std::string move_; // the batch table into the records' table
};

} // namespace tool

#endif
