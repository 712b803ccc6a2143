/*
 * records_row.h - a record as a row of the table qdx5120_records
 * (docs/records.sql).
 *
 * The columns are written once, in kColumns: each with the cell it takes
 * from the record, or none (NULL) for what the record does not have.  The
 * SQL text, the rows and their NULLs are all made from that table, so a
 * column added to docs/records.sql is one line there.
 */
#ifndef QDX_TOOL_RECORDS_ROW_H
#define QDX_TOOL_RECORDS_ROW_H

#include "station/records_read.h"

#include <optional>
#include <string>
#include <string_view>

namespace tool {

/* A record as the push reads it. */
using PushFields = station::RecordFields;

using Cell = std::optional<std::string>; // nullopt: NULL

/* A column and its cell of a record: from its fields, or its line as
 * written (`record`, the record whole). */
struct Column {
    const char *name;
    Cell (*cell)(const PushFields &record, std::string_view line);
};

/* The columns the push fills, in the order of docs/records.sql.  The
 * table's own column pushed_at is the server's. */
extern const Column kColumns[];
extern const size_t kColumnCount;

/* "id, time, day, ..." */
std::string ColumnList();

} // namespace tool

#endif
