#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

} // namespace ch365sim
