/*
 * usage.h - how the qdx5120 tool tells a command line it refused, and a
 * command that failed, on standard error and in its JSON document.
 */
#ifndef QDX_TOOL_USAGE_H
#define QDX_TOOL_USAGE_H

#include <CLI/CLI.hpp>

#include "tool.h"

namespace tool {

/* Whether the command line asks for --json (before a "--"), so that even a
 * command line that does not parse gets its JSON document. */
bool jsonAsked(int argc, const char *const *argv);

/* A command line that did not parse: says why in the tool's words on
 * standard error and in ctx.doc ("error", and "card" when -c names a valid
 * one); the exit code kUsage. */
int refuseUsage(Context &ctx, const CLI::App &app, const CLI::ParseError &error);

/* A command that failed: its message, the library's result code, the
 * bridge's diagnostics and the card it acted on (-c, or the default 0; none
 * with --all) into ctx.doc. */
void noteFailure(Context &ctx, const CLI::App &command, const Failure &failure);

} // namespace tool

#endif
