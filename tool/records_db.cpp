#include "records_db.h"

#include <libpq-fe.h>

#include <cstring>

#include "tool.h"

namespace tool {

// docs/records.sql, the table and the summary view (records_sql.cpp, made
// from that file by the build).
extern const char kRecordsSql[];

namespace {

const char kLeftLocal[] = "; the records stay here, and a later push sends them";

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

struct Result {
    PGresult *result;
    ~Result() { PQclear(result); }
};

std::string insertCommand()
{
    std::string values;
    for (size_t i = 1; i <= kColumnCount; ++i)
        values += (i == 1 ? "$" : ", $") + std::to_string(i);
    return "INSERT INTO qdx5120_records (" + ColumnList() + ") VALUES (" + values + ") ON CONFLICT (id) DO NOTHING";
}

} // namespace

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

Database::Database(const std::string &conninfo)
{
    // Defaults that the CONNINFO may override: it comes last.
    const char *keywords[] = {"application_name", "client_encoding", "connect_timeout", "dbname", nullptr};
    const char *values[] = {"qdx5120 records push", "UTF8", "10", conninfo.c_str(), nullptr};
    db_ = PQconnectdbParams(keywords, values, 1);
    if (db_ == nullptr || PQstatus(db_) != CONNECTION_OK) {
        const std::string why = db_ != nullptr ? pqMessage(db_) : "out of memory";
        PQfinish(db_);
        throw Failure(kRecords, "cannot reach the database: " + why + kLeftLocal);
    }
}

Database::~Database() { PQfinish(db_); }

void Database::exec(const char *command, const std::string &doing)
{
    Result r{PQexec(db_, command)};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw Failure(kRecords, "the database refused " + doing + ": " + pqMessage(db_) + kLeftLocal);
}

void Database::ensureTable()
{
    exec("BEGIN", "a transaction");
    exec("SELECT pg_advisory_xact_lock(5120)", "the lock that creates the table");
    {
        Result r{PQexec(db_, "SELECT to_regclass('qdx5120_records') IS NULL")};
        if (PQresultStatus(r.result) != PGRES_TUPLES_OK)
            throw Failure(kRecords, "the database refused to look for its table: " + pqMessage(db_) + kLeftLocal);
        if (std::strcmp(PQgetvalue(r.result, 0, 0), "t") == 0)
            exec(kRecordsSql, "to create the table qdx5120_records");
    }
    exec("COMMIT", "to create the table qdx5120_records");
}

void Database::begin() { exec("BEGIN", "a transaction"); }

void Database::commit() { exec("COMMIT", "the records"); }

int64_t Database::insert(const std::vector<Cell> &row)
{
    static const std::string command = insertCommand();
    std::vector<const char *> params;
    for (const Cell &cell : row)
        params.push_back(cell ? cell->c_str() : nullptr);
    Result r{PQexecParams(db_, command.c_str(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0)};
    if (PQresultStatus(r.result) != PGRES_COMMAND_OK)
        throw Failure(kRecords, "the database refused record " + row.front().value_or("") + ": " + pqMessage(db_) +
                                    kLeftLocal);
    return std::atoll(PQcmdTuples(r.result));
}

} // namespace tool
