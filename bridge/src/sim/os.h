// What the simulated cards need of the operating system, in one place:
// os_posix.cpp holds the POSIX calls, os_win.cpp the Windows ones.  Paths
// are UTF-8 everywhere; on Windows both '/' and '\' separate folders.
// Besides these, the platform file defines readAtMost (file.h) and
// bootId (state_file.h).
#ifndef CH365SIM_OS_H
#define CH365SIM_OS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ch365sim::os {

// Whether c separates the folders of a path, and whether path is absolute
// (else it is taken relative to the folder of the file that names it).
bool isSeparator(char c);
bool isAbsolute(const std::string &path);

// The environment variable name, UTF-8; "" when it is not set.
std::string variable(const char *name);

// Creates dir and its missing parents: "" on success, else the problem.
std::string makeFolder(const std::string &dir);

// Which file is at path now; equal identities are one file.  All zero
// when there is none.
struct FileId {
    uint64_t volume = 0;
    uint64_t node = 0;
    bool operator==(const FileId &o) const { return volume == o.volume && node == o.node; }
    bool operator!=(const FileId &o) const { return !(*this == o); }
};
FileId fileId(const std::string &path);

// Puts bytes in place of the file at path, durably and at once: written to
// a file of its own beside it, flushed, renamed over it.  problem says why
// it failed.
bool replaceFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &problem);

// Nanoseconds since the machine booted, the same clock in every process.
int64_t sinceBoot();

// The user's own folder ("~" of a state_dir); "" when it cannot be told.
std::string homeFolder();

// A file that one process at a time holds: opened (created when missing,
// never through a symbolic link at its last component), locked without
// waiting, sized and mapped.  Closing it gives the lock up.
class LockedFile {
public:
    enum class Lock { Taken, Busy, Failed };

    LockedFile() = default;
    ~LockedFile() { close(); }
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    bool isOpen() const;
    bool open(const std::string &path);
    // Whether the open file is a regular file (not a FIFO, a folder or a
    // device someone put in its place); problem() is empty when it is
    // known not to be one, and says why when that cannot be told.
    bool isRegular();
    Lock tryLock();
    bool size(int64_t &bytes);
    // Empties the file, then makes it size bytes of zeros.
    bool resize(int64_t bytes);
    // Takes the blocks of the file's first bytes now, so that a write to
    // its mapping never meets a full file system.
    enum class Reserve { Done, NoRoom, Failed };
    Reserve reserve(int64_t bytes);
    // The first size bytes, shared with every process that maps them;
    // nullptr on failure.
    void *map(size_t size);
    void unmap(void *at, size_t size);
    void close();
    // Who holds the lock, as "process N (name)"; "" when it can't be told.
    std::string holder() const;
    // Why the last call failed.
    const std::string &problem() const { return problem_; }

private:
    std::string path_;
    std::string problem_;
#if defined(_WIN32)
    void *handle_ = nullptr;  // the file
    void *mapping_ = nullptr; // its mapping object while mapped
    bool locked_ = false;
#else
    int fd_ = -1;
#endif
};

} // namespace ch365sim::os

#endif
