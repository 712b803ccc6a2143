// What the board logs and the records file share: appending one line to a
// file that several programs append to at once.  Inside the core only.
#ifndef STATION_APPEND_H
#define STATION_APPEND_H

#include <string>
#include <string_view>

namespace station {
struct LogFailure;
}

namespace station::detail {

// Appends `line` to the file at `path` (created when missing) whole or not at
// all, under the file's lock, on a line of its own: a file that ends in a cut
// line gets `lineEnd` first.  0, or the errno value of the failing step.
int appendLine(const std::string &path, const std::string &line, std::string_view lineEnd);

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
