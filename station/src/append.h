// What the board logs and the records file share: appending one line to a
// file that several programs append to at once.  Inside the core only.
#ifndef STATION_APPEND_H
#define STATION_APPEND_H

#include <string>
#include <string_view>

#include "platform.h"

namespace station {
struct LogFailure;
}

namespace station::detail {

// A file that several programs append to, open and locked (flock) from
// Open() until Close() or the object's end.  The file is opened without
// following a symbolic link at its last component (a planted link is
// refused with ELOOP, never written through), and created when missing; a
// file just created gets its folder synced, so that its name survives a
// power cut as well as its lines.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // 0, or the errno value of the failing step.
    int Open(const std::string &path);
    // Appends `line` whole or not at all, on a line of its own (a file that
    // ends in a cut line gets `lineEnd` first), and flushes it to the disk
    // (fdatasync) before it answers: 0 only when the line is on the disk.
    // A write or flush that fails is taken back (the file is cut to its size
    // before the write).
    int Append(const std::string &line, std::string_view lineEnd);
    // Closes the file (and releases its lock); 0, or the errno value of a
    // failed close.
    int Close();

    int Fd() const { return m_fd; }
    // The file's bytes may be read (it was opened for reading too).
    bool Readable() const { return m_readable; }

private:
    int m_fd = -1;
    bool m_readable = false;
};

// Appends `line` to the file at `path` through an AppendFile: open, lock,
// append, flush, close.  0, or the errno value of the failing step.
int appendLine(const std::string &path, const std::string &line, std::string_view lineEnd);

// Opens `path` (never through a link at its last component), creating it
// (mode 0666 less the umask) when it is missing, and syncing its folder
// after a creation; *created tells whether this call made it.  The
// descriptor, or -1 with errno set.
int openOrCreate(const std::string &path, platform::Access access, bool append, bool *created = nullptr);

// Flushes the folder that holds `path` (its entries) to the disk; 0 or errno.
int syncFolderOf(const std::string &path);

// The folder for a log folder name (folderName not empty): "data" beside the
// program, or a folder of its own when it starts with '/'; created (one
// level) when nothing exists under its name.  File-system bytes, with `shown`
// the same as UTF-8 text for messages; empty on failure, and `failure` then
// says why: "program folder:<reason>" or "create folder <shown>:<reason>".
std::string openFolder(const std::string &folderName, std::string &shown, std::string &failure);
// The same, with what failed as its parts.
std::string openFolder(const std::string &folderName, std::string &shown, LogFailure &failure);

// folder + '/' + name, without doubling a trailing '/'.
std::string joinPath(const std::string &folder, const std::string &name);

// The system's text for an errno value.
std::string reason(int err);

} // namespace station::detail

#endif
