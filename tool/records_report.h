// qdx5120 records report: the records of a period as one HTML page for a
// supervisor, written on standard output.
#ifndef QDX_TOOL_RECORDS_REPORT_H
#define QDX_TOOL_RECORDS_REPORT_H

#include <functional>
#include <string>
#include <vector>

#include "station/records_filter.h"
#include "station/records_read.h"
#include "tool.h"

namespace tool {

/* Hands every selected record to `each`, in the files' order. */
using RecordSource = std::function<void(const std::function<void(const station::RecordFields &)> &each)>;

/* Reads the records from `read` and writes the page; `folders` are the data
 * folders read and `filters` what selected the records, both named on the
 * page. */
int runReport(Context &ctx, const std::vector<std::string> &folders, const station::RecordFilter &filters,
              const RecordSource &read);

} // namespace tool

#endif
