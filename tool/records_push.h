/*
 * records_push.h - qdx5120 records push: the station's records sent to the
 * line's PostgreSQL database, each record stored once.
 *
 * The command (records_push.cpp) reads the records not yet sent, remembers
 * where it got to, and hands batches of rows to the database layer
 * (records_db.h); what a row holds is the column table of records_row.h.
 */
#ifndef QDX_TOOL_RECORDS_PUSH_H
#define QDX_TOOL_RECORDS_PUSH_H

#include <functional>
#include <string>

#include "tool.h"

namespace tool {

/* Adds "push" under the "records" command.  `parentDataDir` gives the
 * --data-dir given to "records" before "push", taken when push has none of
 * its own. */
Command addRecordsPushCommand(CLI::App &records, Context &ctx, std::function<std::string()> parentDataDir);

} // namespace tool

#endif
