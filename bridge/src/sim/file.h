// Reading a whole outside file with an upper bound on its size, so a device
// file or a huge (sparse) file can't exhaust the memory.
#ifndef CH365SIM_FILE_H
#define CH365SIM_FILE_H

#include <cstddef>
#include <string>

namespace ch365sim {

enum class FileRead { Ok, Missing, TooLarge, Failed };

// Reads the file at path into out, reading at most limit + 1 bytes.
// Missing: it does not exist; TooLarge: it holds more than limit bytes;
// Failed: problem says why ("cannot read: Is a directory").  Without
// followLink, a symbolic link at the path's last component is not read
// ("cannot read: Too many levels of symbolic links"), nor anything but a
// regular file ("not a regular file": a folder, a FIFO, a device).
FileRead readAtMost(const std::string &path, size_t limit, std::string &out, std::string &problem,
                    bool followLink = true);

} // namespace ch365sim

#endif
