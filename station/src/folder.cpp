/*
 * Works out the folder the program lies in and, from that, the station's folder. An override, kept
 * under a lock, takes the place of the program's real path, and StationFolder sees it too because
 * it goes through ProgramFolder. Both answer an empty string on failure, with the reason in *error
 * when asked for.
 */
#include "station/folder.h"

#include <cerrno>
#include <mutex>

#include "platform.h"

namespace station {

namespace {
std::mutex g_overrideLock;
std::string g_override;
} // namespace

std::string ProgramFolder(int *error)
{
    if (error != nullptr)
        *error = 0;
    {
        std::lock_guard<std::mutex> guard(g_overrideLock);
        if (!g_override.empty())
            return g_override;
    }
    int err = 0;
    const std::string path = platform::programPath(&err);
    if (path.empty()) {
        if (error != nullptr)
            *error = err != 0 ? err : ENOENT;
        return std::string();
    }
    // slash ends just past the last separator: "/opt/app/run" gives 9 and so "/opt/app", while
    // "/run" gives 1 and keeps the root "/".
    std::size_t slash = path.size();
    while (slash > 0 && !platform::isSeparator(path[slash - 1]))
        --slash;
    if (slash == 0) {
        if (error != nullptr)
            *error = ENOENT;
        return std::string();
    }
    return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}

std::string StationFolder(int *error)
{
    int err = 0;
    const std::string program = ProgramFolder(&err);
    // An empty program folder is passed on, so that err still holds ProgramFolder's reason.
    std::string folder = program.empty() ? program : platform::stationFolder(program, kInstalledMarker, &err);
    if (error != nullptr)
        *error = folder.empty() ? (err != 0 ? err : ENOENT) : 0;
    return folder;
}

void SetProgramFolderOverride(const std::string &folder)
{
    std::string f = folder;
    // A lone "/" stays, since stripping it would leave an empty string, which means no override.
    while (f.size() > 1 && platform::isSeparator(f.back()))
        f.pop_back();
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_override = f;
}

} // namespace station
