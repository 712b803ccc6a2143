/*
 * records_db.h - the push's connection to the line's PostgreSQL database.
 *
 * Every failure throws tool::Failure: kUsage for a connection string that
 * is refused before any connection, kRecords for a database that cannot be
 * reached or refuses what it is sent (the records stay local; a later push
 * sends them).
 */
#ifndef QDX_TOOL_RECORDS_DB_H
#define QDX_TOOL_RECORDS_DB_H

#include <cstdint>
#include <string>
#include <vector>

#include "records_row.h"

struct pg_conn;

namespace tool {

/* Refuses a connection string that is empty or names a password (it would
 * show in the process list, in shell histories and in the timer's
 * configuration). */
void refusePassword(const std::string &conninfo);

class Database {
public:
    /* Connects; conninfo is a libpq connection string or URI. */
    explicit Database(const std::string &conninfo);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    /* Creates the table and its views when the table is missing (under a
     * lock, so that stations that push at once create it once). */
    void ensureTable();

    void begin();
    void commit();

    /* Inserts one row (its cells in kColumns' order); the number of rows
     * stored, 0 when the database had the record already. */
    int64_t insert(const std::vector<Cell> &row);

private:
    void exec(const char *command, const std::string &doing);
    pg_conn *db_;
};

} // namespace tool

#endif
