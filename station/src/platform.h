// What the core needs of the operating system, in one place:
// platform_posix.cpp holds the POSIX calls, platform_win.cpp the Windows
// ones.  Paths and texts are UTF-8 inside (on Windows wide characters at the
// system's calls, and both '/' and '\' separate folders).  Files are C
// runtime descriptors; failures are errno values on every platform.
#ifndef STATION_PLATFORM_H
#define STATION_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace station::platform {

// How openFile opens a file.
enum class Access { ReadOnly, ReadWrite, WriteOnly };

// Opens the file at path without following a symbolic link (or any other
// reparse point) at its last component: a link there is refused with
// ELOOP.  `append` makes every write land at the end.  With `create` the
// file is made (mode 0666 less the umask) and must not exist yet (EEXIST).
// The descriptor, or -1 with errno set.
int openFile(const std::string &path, Access access, bool append, bool create);
// Opens the file at path (links followed) to be read once from its start;
// the descriptor, or -1 with errno set.
int openForReading(const std::string &path);
// Which file the descriptor is open on: equal pairs are one file.  0 or
// errno.
int fileIdentity(int fd, uint64_t &device, uint64_t &node);
// 0, or the errno value of a failed close.
int closeFile(int fd);
// The bytes read at offset (fewer at the end), or -1 with errno set.
long readAt(int fd, void *buffer, std::size_t size, int64_t offset);
// Writes at offset; the bytes written, or -1 with errno set.
long writeAt(int fd, const void *buffer, std::size_t size, int64_t offset);
// Writes at the descriptor's place (the end for an appending one).
long writeSome(int fd, const void *buffer, std::size_t size);
// The file's size, or -1 with errno set.
int64_t fileSize(int fd);
// Cuts the file to size; 0 or errno.
int truncateFile(int fd, int64_t size);
// Puts the file's data on the disk before it answers; 0 or errno.
int syncFile(int fd);
// Puts a folder's entries (a name just made in it) on the disk; 0 or errno.
int syncFolder(const std::string &folder);
// Waits until this process alone holds the file's lock (every writer of
// the file takes it); it ends with the descriptor.  0 or errno.
int lockFile(int fd);

// Whether something exists at path.
bool exists(const std::string &path);
// Whether path (links followed) is a regular file, and its size in bytes
// (-1 with errno set when it cannot be told).
bool isFile(const std::string &path);
int64_t sizeAt(const std::string &path);
// Makes the folder (one level); 0 or errno (EEXIST when it is there).
int makeFolder(const std::string &path);
// Whether c separates the folders of a path, and whether path is absolute.
bool isSeparator(char c);
bool isAbsolute(const std::string &path);
// name in folder, joined by the system's own separator ('\\' on Windows)
// unless folder already ends in one.
std::string joinPath(const std::string &folder, const std::string &name);

// The path of the running program, or "" with *error set.
std::string programPath(int *error);
// The station's folder for programs in programFolder (station/folder.h):
// programFolder itself, or on Windows, when programFolder holds the file
// `marker`, "QDX5120" in the machine's common data folder.  "" with *error
// set when that folder cannot be told.
std::string stationFolder(const std::string &programFolder, const char *marker, int *error);
// The environment variable, UTF-8; "" when it is not set.
std::string variable(const char *name);
// The machine's own name, and the name of the user running the program.
std::string hostName();
std::string userName();
// Fills buffer from the system's source of random bytes; false when it
// cannot.
bool randomBytes(void *buffer, std::size_t size);

// The wall clock now, in local time with its offset from UTC.
struct LocalClock {
    int year, month, day, hour, minute, second, millisecond;
    long offsetMinutes; // east of UTC
};
LocalClock localNow();
// The seconds since 1970 of a UTC calendar time (timegm), and back: false
// when it cannot be told.
time_t utcSeconds(std::tm &utc);
bool utcFields(time_t seconds, std::tm &utc);

// The function `name` of the bridge library that the card library loaded,
// or null (the bridge's own functions beyond the card library's).
void *bridgeFunction(const char *name);

// Memory of its own pages for a large table: `bytes` (a multiple of
// pageSize()) holding the first `oldBytes` of `old` (null for none), which
// is given back.  Null when there is no room.
void *growPages(void *old, std::size_t oldBytes, std::size_t bytes);
void freePages(void *at, std::size_t bytes);
std::size_t pageSize();

// Sleeps one millisecond, overrunning it as little as the system allows.
void sleepOneMs();

// A character set conversion, "GBK" to or from "UTF-8": run() converts as
// much as it can; on a character it cannot convert (or a damaged one) `in`
// and `inLeft` point at it and a non-zero errno value is returned (0 when
// all was done).  reset() starts afresh after such a stop.
class Converter {
public:
    Converter(const char *to, const char *from);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool ok() const;
    int run(char *&in, std::size_t &inLeft, std::string &out);
    void reset();

private:
    void *m_state;
    bool m_toGbk = false;
};

} // namespace station::platform

#endif
