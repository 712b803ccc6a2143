/*
 * station/folder.h - the program's own folder.
 *
 * The test log folder "data" lives beside the running program (and the test
 * program's "config.txt" with it).  Tests point the folder at a temporary one
 * with SetProgramFolderOverride().  Thread-safe.
 */
#ifndef STATION_FOLDER_H
#define STATION_FOLDER_H

#include <string>

namespace station {

/* The folder that holds the running program, without a trailing '/' (the root
 * folder stays "/"): the override when one is set, else the folder of
 * /proc/self/exe.  File-system bytes; empty when the program's path cannot be
 * found, and then *error (when given) receives the errno value. */
std::string ProgramFolder(int *error = nullptr);

/* Makes ProgramFolder() answer `folder` (a trailing '/' is dropped); an empty
 * string removes the override.  Meant for tests. */
void SetProgramFolderOverride(const std::string &folder);

} // namespace station

#endif
