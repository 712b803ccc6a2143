// qdx5120 records push on Windows: the line's database client (libpq) is not
// part of the Windows tool, so the push says where it runs instead.  The
// records file is the same on both systems: a Linux station pushes a copy of
// it, each record stored once however often it is sent.
#include "records_push.h"

namespace tool {

Command addRecordsPushCommand(CLI::App &records, Context &, std::function<std::string()>)
{
    CLI::App *push = records.add_subcommand("push", "send the records to a PostgreSQL database (on Linux)");
    // Whatever the Linux command line holds, the same plain answer.
    push->allow_extras();
    push->fallthrough(false);
    return {push, []() -> int {
                throw Failure(kRecords, "records push runs on Linux, not on Windows (the Windows tool has no "
                                        "PostgreSQL client): copy records.jsonl (the same file) to a Linux station "
                                        "and run qdx5120 records push there; the records stay here");
            }};
}

} // namespace tool
