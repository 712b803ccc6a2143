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

// Who holds a card as programs are told it: holder, or "another program"
// when the holder can't be seen.
inline std::string heldBy(const std::string &holder) { return holder.empty() ? "another program" : holder; }

// The line for an access refused because another program holds the card:
// "FILE is in use by HOLDER; a card can be driven by one program at a time",
// FILE the one whose holder has the card.  Both backends say it in these
// words, after their own "ch365...: card: " head.
inline std::string inUseLine(const std::string &file, const std::string &holder)
{
    return file + " is in use by " + heldBy(holder) + "; a card can be driven by one program at a time";
}

} // namespace ch365

#endif
