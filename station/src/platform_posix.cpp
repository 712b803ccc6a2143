/*
 * Carries out the calls of platform.h with Linux and POSIX system calls. A descriptor from
 * openFile or openForReading goes through the read, write, size, lock and flush functions and ends
 * in closeFile, which also gives up a lock taken by lockFile. Failures come back as errno values
 * or as -1 with errno left set by the system call. The flushes, the lock and the random source
 * repeat a call that a signal interrupted, while readAt, writeAt and writeSome hand the
 * interruption to their caller. Nothing is kept here between calls: the descriptor, the pages or
 * the Converter is the caller's to hold and give back.
 */
#include "platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station::platform {

int openFile(const std::string &path, Access access, bool append, bool create)
{
    // O_NOFOLLOW covers the last component only; links among the folders before it are still
    // followed. O_CLOEXEC keeps the descriptor, and a lock on it, from passing to a program
    // started by exec.
    int flags = (access == Access::ReadOnly    ? O_RDONLY
                 : access == Access::ReadWrite ? O_RDWR
                                               : O_WRONLY) |
                O_NOFOLLOW | O_CLOEXEC;
    if (append)
        flags |= O_APPEND;
    // O_EXCL makes the test and the creation one step: of two processes making the same name, one
    // gets the file and the other EEXIST.
    if (create)
        flags |= O_CREAT | O_EXCL;
    return ::open(path.c_str(), flags, 0666);
}

int openForReading(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a hint to read ahead (length 0 means up to the end), so its result does not matter.
    if (fd >= 0)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

int fileIdentity(int fd, uint64_t &device, uint64_t &node)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    // An inode number is unique only within its device, so the two values must be compared
    // together.
    device = uint64_t(st.st_dev);
    node = uint64_t(st.st_ino);
    return 0;
}

int closeFile(int fd)
{
    // close() can report a failed write-back; EINTR still releases the file
    // (and its lock).
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

long readAt(int fd, void *buffer, std::size_t size, int64_t offset)
{
    return static_cast<long>(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

long writeAt(int fd, const void *buffer, std::size_t size, int64_t offset)
{
    // On Linux a descriptor opened with O_APPEND ignores the offset and writes at the end, so a
    // positioned write needs one opened without append.
    return static_cast<long>(::pwrite(fd, buffer, size, static_cast<off_t>(offset)));
}

long writeSome(int fd, const void *buffer, std::size_t size) { return static_cast<long>(::write(fd, buffer, size)); }

int64_t fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int truncateFile(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno; }

int syncFile(int fd)
{
    // fdatasync also writes what is needed to read the data back, such as a new size, but may
    // leave out the timestamps.
    while (::fdatasync(fd) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

int syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            // Kept before close() below, which may overwrite errno.
            err = errno;
            break;
        }
    }
    ::close(fd);
    return err;
}

int lockFile(int fd)
{
    // flock belongs to the open file, not the process: a second open of the same file in this
    // process waits here too.
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t sizeAt(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int makeFolder(const std::string &path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

bool isSeparator(char c) { return c == '/'; }

std::string joinPath(const std::string &folder, const std::string &name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool isAbsolute(const std::string &path) { return !path.empty() && path.front() == '/'; }

std::string programPath(int *error)
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            *error = errno;
            return std::string();
        }
        // readlink cuts a long path without saying so and adds no terminator. A result that fills
        // the buffer may be cut, so it is read again with 512 bytes, then 1024, until room is left
        // over.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string stationFolder(const std::string &programFolder, const char *, int *) { return programFolder; }

std::string variable(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

std::string hostName()
{
    // Zeroed, with the last byte held back from the call, so the name ends in a null even when it
    // is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        return host;
    return std::string();
}

std::string userName()
{
    const uid_t uid = ::getuid();
    std::string buffer(1024, '\0');
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // Grows from 1 KiB by fours up to 1 MiB; ERANGE at that size ends in the fallback below.
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (err == 0 && found != nullptr && found->pw_name != nullptr)
            return found->pw_name;
        // A user without an entry, as in some containers, is named by the number.
        return std::to_string(uid);
    }
}

bool randomBytes(void *buffer, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

LocalClock localNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::localtime_r(&ts.tv_sec, &tm);
    // tm counts years from 1900 and months from 0, and tm_gmtoff is in seconds: 28800 for UTC+8
    // gives 480 minutes.
    return LocalClock{tm.tm_year + 1900,
                      tm.tm_mon + 1,
                      tm.tm_mday,
                      tm.tm_hour,
                      tm.tm_min,
                      tm.tm_sec,
                      static_cast<int>(ts.tv_nsec / 1000000),
                      tm.tm_gmtoff / 60};
}

void *bridgeFunction(const char *name)
{
    // The card library loaded libCH365DLL into the global scope; failing
    // that, ask the loaded library itself.
    void *symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) {
        // RTLD_NOLOAD gives a handle only to a library already loaded, so this never brings in a
        // second bridge.
        if (void *bridge = dlopen("libCH365DLL.so.1", RTLD_NOLOAD | RTLD_NOW)) {
            symbol = dlsym(bridge, name);
            dlclose(bridge); // it stays loaded: the card library holds it
        }
    }
    return symbol;
}

void *growPages(void *old, std::size_t oldBytes, std::size_t bytes)
{
    // When mremap fails the old pages stay valid and still belong to the caller. After a success
    // the old address must not be used, since the table may have moved.
    void *grown = old == nullptr ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(old, oldBytes, bytes, MREMAP_MAYMOVE);
    return grown == MAP_FAILED ? nullptr : grown;
}

void freePages(void *at, std::size_t bytes) { munmap(at, bytes); }

std::size_t pageSize() { return std::size_t(sysconf(_SC_PAGESIZE)); }

time_t utcSeconds(std::tm &utc) { return ::timegm(&utc); }

bool utcFields(time_t seconds, std::tm &utc) { return ::gmtime_r(&seconds, &utc) != nullptr; }

void sleepOneMs()
{
    // The kernel lets a sleep run over by the thread's timer slack (50 us by
    // default), 5% on every round; the wait asks for 1 us instead.
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (slack > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
}

Converter::Converter(const char *to, const char *from) : m_state(iconv_open(to, from)) {}

Converter::~Converter()
{
    if (ok())
        iconv_close(static_cast<iconv_t>(m_state));
}

// iconv_open reports failure as -1, not null.
bool Converter::ok() const { return m_state != reinterpret_cast<void *>(-1); }

int Converter::run(char *&in, std::size_t &inLeft, std::string &out)
{
    while (inLeft > 0) {
        char buf[1024];
        char *o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = iconv(static_cast<iconv_t>(m_state), &in, &inLeft, &o, &oLeft);
        const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buf, static_cast<std::size_t>(o - buf));
        // E2BIG only means that buf is full: its bytes are already in out, and the next round goes
        // on from in. Other errors return after the characters before the stop have been added.
        if (err != 0 && err != E2BIG)
            return err;
    }
    return 0;
}

void Converter::reset() { iconv(static_cast<iconv_t>(m_state), nullptr, nullptr, nullptr, nullptr); }

} // namespace station::platform
