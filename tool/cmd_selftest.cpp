// qdx5120 selftest: the automatic loopback test, on one card or on all.
#include "tool.h"

namespace tool {

void addSelftestCommand(CLI::App &, Context &, Commands &)
{
}

} // namespace tool
