// What the tool needs of the operating system beyond the core: its
// arguments, its standard streams and the console.  system_posix.cpp holds
// the POSIX calls, system_win.cpp the Windows ones.
#ifndef TOOL_SYSTEM_H
#define TOOL_SYSTEM_H

#include <string>
#include <vector>

namespace tool::os {

// The command line's words as UTF-8 text (on Windows taken from the wide
// command line, so that a path in any script survives).
std::vector<std::string> arguments(int argc, char **argv);

// A standard stream that the tool was started without would be handed to
// the next file opened - a board's log, a card's port file - and output
// meant for the terminal would land there.  Each is taken by a harmless
// file instead: standard output by one that fails every write, as on a
// full disk.  True when standard output was closed.
bool takeClosedStreams();

// Standard output carries the very bytes the tool writes, the same on every
// system: a Windows C runtime would otherwise write each LF as CR LF, and a
// CSV line's own CR LF as CR CR LF.
void writeBytesToStandardOutput();

// Whether standard error is a terminal (a console) that the progress bar
// may be drawn on with its control sequences.
bool progressOnConsole();

} // namespace tool::os

#endif
