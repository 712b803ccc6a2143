// Who holds a card: the process with a flock on the file that stands for it.
#include "lock_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ch365 {
namespace {

// Whether process pid has the file st open.
bool holdsFile(const std::string &pid, const struct stat &st)
{
    DIR *fds = ::opendir(("/proc/" + pid + "/fd").c_str());
    if (fds == nullptr)
        return false;
    bool holds = false;
    while (const dirent *e = ::readdir(fds)) {
        struct stat target {};
        if (e->d_name[0] != '.' && ::stat(("/proc/" + pid + "/fd/" + e->d_name).c_str(), &target) == 0 &&
            target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

// Another process that has the file st open, or "" when none is seen.
std::string fileHolder(const struct stat &st)
{
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return "";
    const std::string self = std::to_string(::getpid());
    std::string found;
    while (const dirent *e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") == std::string::npos && pid != self && holdsFile(pid, st)) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// "process N (name)".
std::string describe(const std::string &pid)
{
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? std::string() : " (" + name + ")");
}

} // namespace

std::string lockHolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "";
    char node[64];
    std::snprintf(node, sizeof node, "%02x:%02x:%" PRIu64, major(st.st_dev), minor(st.st_dev),
                  static_cast<uint64_t>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, pid, where;
        if (!(in >> number >> kind))
            continue;
        if (kind == "->") { // a waiter: "N: -> FLOCK ..."
            continue;
        }
        if (!(in >> mode >> access >> pid >> where))
            continue;
        if (kind != "FLOCK" || where != node)
            continue;
        // The lock belongs to the open file, and /proc/locks names the
        // process that took it: after a fork the one that still holds the
        // file may be another (the parent may have gone).
        if (!holdsFile(pid, st))
            pid = fileHolder(st);
        return pid.empty() ? "" : describe(pid);
    }
    return "";
}

std::string openedBy(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    const std::string pid = fileHolder(st);
    return pid.empty() ? "" : describe(pid);
}

} // namespace ch365
