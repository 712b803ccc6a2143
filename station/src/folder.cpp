/*
 * Finds the folder of the running executable through /proc/self/exe, unless a folder set earlier
 * under the lock takes its place.
 */
#include "station/folder.h"

#include <cerrno>
#include <mutex>

#include <unistd.h>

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
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            if (error != nullptr)
                *error = errno;
            return std::string();
        }
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete: the buffer doubles, 256 to 512 and on, until there is room to spare.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        if (error != nullptr)
            *error = ENOENT;
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void SetProgramFolderOverride(const std::string &folder)
{
    std::string f = folder;
    // "/opt/qdx//" becomes "/opt/qdx", while "/" stays; an empty folder ends the override.
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_override = f;
}

} // namespace station
