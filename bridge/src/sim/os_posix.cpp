// The simulated cards' system calls on Linux (os.h).
#include "os.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "file.h"
#include "lock_holder.h"
#include "state_file.h"

namespace ch365sim {

FileRead readAtMost(const std::string &path, size_t limit, std::string &out, std::string &problem, bool followLink)
{
    out.clear();
    // Without followLink, a FIFO or a device is not waited on: O_NONBLOCK
    // opens it at once, and it is refused as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW | O_NONBLOCK));
    if (fd < 0) {
        problem = std::string("cannot read: ") + std::strerror(errno);
        return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    struct stat st {};
    if (!followLink && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        problem = "not a regular file";
        ::close(fd);
        return FileRead::Failed;
    }
    char chunk[65536];
    FileRead result = FileRead::Ok;
    for (;;) {
        const size_t want = std::min(sizeof chunk, limit + 1 - out.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::string("cannot read: ") + std::strerror(errno);
            result = FileRead::Failed;
            break;
        }
        if (n == 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
        if (out.size() > limit) {
            result = FileRead::TooLarge;
            break;
        }
    }
    ::close(fd);
    if (result != FileRead::Ok)
        out.clear();
    return result;
}

const std::string &bootId()
{
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string line;
        std::getline(in, line);
        return line;
    }();
    return id;
}

namespace os {
namespace {

std::string sysError(const std::string &what) { return what + ": " + std::strerror(errno); }

bool writeAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool isSeparator(char c) { return c == '/'; }

std::string variable(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

bool isAbsolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

std::string makeFolder(const std::string &dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? "" : "exists and is not a folder";
    const auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = makeFolder(dir.substr(0, slash));
        if (!parent.empty())
            return parent;
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return std::strerror(errno);
    return "";
}

FileId fileId(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return FileId{};
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool replaceFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &problem)
{
    // A name of its own for each save, so saves at the same time never meet.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        problem = sysError("cannot create " + tmp);
        return false;
    }
    ::fchmod(fd, 0644);
    const bool written = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const std::string writeProblem = written ? std::string() : sysError("cannot write " + tmp);
    if (::close(fd) != 0 && written) {
        problem = sysError("cannot write " + tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (!written) {
        problem = writeProblem;
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        problem = sysError("cannot rename " + tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int64_t sinceBoot()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd *account = ::getpwuid(::getuid());
    return account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/' ? account->pw_dir : "";
}

bool LockedFile::isOpen() const { return fd_ >= 0; }

bool LockedFile::open(const std::string &path)
{
    close();
    path_ = path;
    // Never another file through a link planted in a shared folder.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0)
        problem_ = std::strerror(errno);
    return fd_ >= 0;
}

bool LockedFile::isRegular()
{
    problem_.clear();
    struct stat st {};
    if (::fstat(fd_, &st) == 0)
        return S_ISREG(st.st_mode);
    problem_ = std::strerror(errno);
    return false;
}

LockedFile::Lock LockedFile::tryLock()
{
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return Lock::Taken;
    problem_ = std::strerror(errno);
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
}

bool LockedFile::size(int64_t &bytes)
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        problem_ = std::strerror(errno);
        return false;
    }
    bytes = st.st_size;
    return true;
}

bool LockedFile::resize(int64_t bytes)
{
    if (::ftruncate(fd_, 0) == 0 && ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0)
        return true;
    problem_ = std::strerror(errno);
    return false;
}

LockedFile::Reserve LockedFile::reserve(int64_t bytes)
{
    // A file already sized may still be sparse: its blocks are taken too.
    const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(bytes));
    if (error == 0)
        return Reserve::Done;
    problem_ = std::strerror(error);
    return error == ENOSPC || error == EDQUOT ? Reserve::NoRoom : Reserve::Failed;
}

void *LockedFile::map(size_t size)
{
    void *at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (at != MAP_FAILED)
        return at;
    problem_ = std::strerror(errno);
    return nullptr;
}

void LockedFile::unmap(void *at, size_t size)
{
    if (at != nullptr)
        ::munmap(at, size);
}

void LockedFile::close()
{
    if (fd_ >= 0)
        ::close(fd_); // gives up the lock too
    fd_ = -1;
}

std::string LockedFile::holder() const { return fd_ >= 0 ? ch365::lockHolder(fd_) : std::string(); }

} // namespace os
} // namespace ch365sim
