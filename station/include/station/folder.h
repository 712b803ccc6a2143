/*
 * station/folder.h - the program's own folder and the station's folder.
 *
 * The test log folder "data" and the test program's "config.txt" live in the
 * station's folder: the running program's own folder, except for a program
 * installed on Windows, whose folder under Program Files operators may not
 * write.  Tests point the program's folder at a temporary one with
 * SetProgramFolderOverride().  Thread-safe.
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

/* The file the Windows installer puts beside the programs it installs: a
 * program whose folder holds it keeps its data in the machine's common data
 * folder (see StationFolder()). */
inline constexpr char kInstalledMarker[] = "installed.txt";

/* The station's folder, without a trailing separator: the folder that holds
 * "data" (the test logs and the records) and the test program's
 * "config.txt".  It is ProgramFolder(), except on Windows for a program
 * whose folder holds kInstalledMarker: there it is "QDX5120" in the
 * machine's common data folder (FOLDERID_ProgramData, as a rule
 * "C:\ProgramData\QDX5120"), which the installer makes writable for the
 * Users group.  Empty when it cannot be found, and then *error (when given)
 * receives the errno value. */
std::string StationFolder(int *error = nullptr);

/* Makes ProgramFolder() answer `folder` (a trailing '/' is dropped); an empty
 * string removes the override.  Meant for tests. */
void SetProgramFolderOverride(const std::string &folder);

} // namespace station

#endif
