// qdx5120 records on Windows: the records are written here (records.jsonl,
// the same file as on Linux), but listed, summed up, checked and pushed by
// the tool on Linux, which has the readers and the database client.
#include "tool.h"

namespace tool {

void addRecordsCommand(CLI::App &app, Context &, Commands &out)
{
    const auto onLinux = []() -> int {
        throw Failure(kRecords, "records are listed, summed up, checked and pushed by qdx5120 on Linux, not on "
                                "Windows: copy records.jsonl (the same file) to a Linux station and run "
                                "qdx5120 records there");
    };
    CLI::App *records = app.add_subcommand("records", "list, sum up, check and push the test records (on Linux)");
    records->allow_extras();
    records->fallthrough(false); // keeps every word of the Linux command line
    records->require_subcommand(0, 1);
    // A subcommand before its parent, as on Linux.
    for (const char *name : {"summary", "verify", "report", "push"}) {
        CLI::App *sub = records->add_subcommand(name, "on Linux only");
        sub->allow_extras();
        sub->fallthrough(false);
        out.push_back({sub, onLinux});
    }
    out.push_back({records, onLinux});
}

} // namespace tool
