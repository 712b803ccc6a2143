#include "system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tool::os {

std::vector<std::string> arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

bool takeClosedStreams()
{
    bool stdoutClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        stdoutClosed = stdoutClosed || fd == 1;
        int taken = open(fd == 1 ? "/dev/full" : "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (taken < 0)
            taken = open("/dev/null", O_RDWR);
        if (taken >= 0 && taken != fd) {
            dup2(taken, fd);
            close(taken);
        }
    }
    return stdoutClosed;
}

void writeBytesToStandardOutput() {} // a POSIX stream writes its bytes

bool progressOnConsole() { return isatty(STDERR_FILENO) == 1; }

} // namespace tool::os
