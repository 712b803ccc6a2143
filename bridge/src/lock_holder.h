// Who holds a card: the process with a flock on the file that stands for it
// (the hardware backend's port file, the simulator's state file).
#ifndef CH365_LOCK_HOLDER_H
#define CH365_LOCK_HOLDER_H

#include <string>

namespace ch365 {

// The process that holds a flock on the file open at fd, as
// "process N (name)", found in /proc/locks; "" when it can't be told.  After
// a fork it names the process that still has the file open, not the one
// that took the lock and may have gone.
std::string lockHolder(int fd);

// Another process that has the file at path open, as "process N (name)";
// "" when none is seen (a process of another user is seen by root only).
std::string openedBy(const std::string &path);

} // namespace ch365

#endif
