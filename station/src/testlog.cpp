#include "station/testlog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <system_error>

#include "append.h"
#include "platform.h"
#include "station/folder.h"
#include "station/gbk.h"

namespace station {

using detail::joinPath;
using detail::reason;

namespace {

// Text-mode line: every LF becomes CR LF.
void appendTextMode(std::string &line, const char *text)
{
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            line += '\r';
        line += *p;
    }
}

} // namespace

namespace detail {

// Every log writer of the station (test program and tool, any number of
// them) appends through an AppendFile and holds the file's lock (flock) from
// its look at the end of the file until its write is done, so meanwhile the
// file ends where it ended when the lock was taken:
//  - a file that does not end in a line end (a line cut short by a power
//    loss, or by a writer that took no lock) gets `lineEnd` first;
//  - a write that stops short (a full disk, a file size limit) is taken back:
//    the file is cut to its size before the write.  Without the lock that
//    could cut a line that another writer appended after the fragment (an
//    O_APPEND write lands wherever the end is then); with it, only a writer
//    that takes no lock could be cut, and should the cut fail, the next
//    line's CR LF keeps its own line apart from the fragment.
// A line counts as written only once fdatasync() has put it on the disk: a
// verdict is told after its line, and a station switched off right after
// must still have it.

int syncFolderOf(const std::string &name)
{
    std::string path = name;
    while (path.size() > 1 && platform::isSeparator(path.back()))
        path.pop_back();
    std::size_t slash = path.size();
    while (slash > 0 && !platform::isSeparator(path[slash - 1]))
        --slash;
    const std::string folder = slash == 0   ? std::string(".")
                               : slash == 1 ? path.substr(0, 1)
                                            : path.substr(0, slash - 1);
    return platform::syncFolder(folder);
}

int openOrCreate(const std::string &path, platform::Access access, bool append, bool *created)
{
    if (created != nullptr)
        *created = false;
    // Missing, then there: another writer was quicker (a link stays refused
    // by the open without creation).  A name that keeps coming and going is
    // given up on.
    for (int tries = 0;; ++tries) {
        int fd = platform::openFile(path, access, append, false);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = platform::openFile(path, access, append, true);
        if (fd < 0) {
            if (errno == EEXIST && tries < 100)
                continue;
            return -1;
        }
        if (created != nullptr)
            *created = true;
        if (const int err = syncFolderOf(path)) {
            platform::closeFile(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
}

AppendFile::~AppendFile() { Close(); }

int AppendFile::Open(const std::string &path)
{
    Close();
    // Read access only to look at the last byte; a log that may be written
    // but not read is appended to without the look.
    m_fd = openOrCreate(path, platform::Access::ReadWrite, true);
    m_readable = m_fd >= 0;
    if (m_fd < 0 && errno == EACCES)
        m_fd = openOrCreate(path, platform::Access::WriteOnly, true);
    if (m_fd < 0)
        return errno;
    // A file system without locks still takes the line: the lock only keeps
    // the writers' looks at the end apart.
    (void)platform::lockFile(m_fd);
    return 0;
}

int AppendFile::Append(const std::string &line, std::string_view lineEnd)
{
    if (m_fd < 0)
        return EBADF;
    const int64_t size = platform::fileSize(m_fd);
    char last = '\n';
    const bool cut = m_readable && size > 0 && platform::readAt(m_fd, &last, 1, size - 1) == 1 && last != '\n';
    const std::string whole = cut ? std::string(lineEnd) + line : line;

    int err = 0;
    std::size_t done = 0;
    while (done < whole.size()) {
        const long n = platform::writeSome(m_fd, whole.data() + done, whole.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == 0)
        err = platform::syncFile(m_fd);
    if (err != 0 && done > 0 && size >= 0)
        (void)platform::truncateFile(m_fd, size);
    return err;
}

int AppendFile::Close()
{
    if (m_fd < 0)
        return 0;
    const int fd = m_fd;
    m_fd = -1;
    return platform::closeFile(fd);
}

int appendLine(const std::string &path, const std::string &line, std::string_view lineEnd)
{
    AppendFile file;
    int err = file.Open(path);
    if (err == 0)
        err = file.Append(line, lineEnd);
    const int closed = file.Close();
    return err != 0 ? err : closed;
}

std::string openFolder(const std::string &folderName, std::string &shown, LogFailure &failure)
{
    // The station's folder (when the log folder is in it) is in the file
    // system's own encoding, the names below it are GBK; each is shown as
    // what it is.
    int err = 0;
    std::string folder;
    if (platform::isAbsolute(folderName)) {
        folder = folderName;
        shown = FromGbk(folderName);
    } else {
        const std::string base = StationFolder(&err);
        if (base.empty()) {
            failure = LogFailure{"program folder", std::string(), std::string(), reason(err)};
            return std::string();
        }
        folder = joinPath(base, folderName);
        shown = joinPath(base, FromGbk(folderName));
    }
    // Only an existence test: a "data" that is not a folder shows up at the
    // first write.  EEXIST: another log object or program was quicker.
    // A folder made here gets its name flushed into its parent, as a file
    // made in it does.
    if (!platform::exists(folder)) {
        const int made = platform::makeFolder(folder);
        if (made == 0) {
            if (const int err = syncFolderOf(folder)) {
                failure = LogFailure{"create folder", folder, shown, reason(err)};
                return std::string();
            }
        } else if (made != EEXIST) {
            failure = LogFailure{"create folder", folder, shown, reason(made)};
            return std::string();
        }
    }
    return folder;
}

std::string openFolder(const std::string &folderName, std::string &shown, std::string &failure)
{
    LogFailure failed;
    const std::string folder = openFolder(folderName, shown, failed);
    if (folder.empty())
        failure = failed.Text();
    return folder;
}

std::string joinPath(const std::string &folder, const std::string &name) { return platform::joinPath(folder, name); }

std::string reason(int err) { return std::generic_category().message(err); }

} // namespace detail

std::string LogFailure::Text() const { return what + (path.empty() ? std::string() : " " + shown) + ":" + reason; }

std::string LogFailure::Line() const { return "TestLogFile error:" + Text(); }

LocalTime Now()
{
    const platform::LocalClock t = platform::localNow();
    return LocalTime{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

std::string FormatStamp(const LocalTime &t)
{
    char stamp[256];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:%03d,", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return stamp;
}

TestLogFile::TestLogFile(const std::string &folderName, const std::string &fileName, ErrorReporter reporter)
    : m_reporter(std::move(reporter))
{
    if (folderName.empty() || fileName.empty())
        return;

    std::string shownFolder;
    LogFailure failure;
    const std::string folder = detail::openFolder(folderName, shownFolder, failure);
    if (folder.empty()) {
        noteFailure(failure);
    } else {
        const std::string file = SafeFileName(fileName);
        m_strPath = joinPath(folder, file);
        m_shownPath = joinPath(shownFolder, FromGbk(file));
    }

    ErrorReporter deliver;
    LogFailure failed;
    if (takeReport(deliver, failed))
        deliver(failed);
}

TestLogFile::~TestLogFile() = default;

int TestLogFile::Write(bool timeStamp, const char *text)
{
    if (m_strPath.empty() || text == nullptr)
        return -1;

    ErrorReporter deliver;
    LogFailure report;
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string line;
        if (timeStamp)
            line = FormatStamp(m_clock ? m_clock() : Now());
        appendTextMode(line, text);
        appendTextMode(line, "\n");

        const int err = detail::appendLine(m_strPath, line, "\r\n");
        if (err != 0) {
            result = -1;
            noteFailure(LogFailure{"write", m_strPath, m_shownPath, reason(err)});
            takeReport(deliver, report);
        } else {
            m_lastError.clear();
        }
    }
    if (deliver)
        deliver(report);
    return result;
}

int TestLogFile::WriteText(bool timeStamp, std::string_view utf8) { return Write(timeStamp, ToGbk(utf8).c_str()); }

void TestLogFile::SetErrorReporter(ErrorReporter reporter)
{
    ErrorReporter deliver;
    LogFailure failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reporter = std::move(reporter);
        takeReport(deliver, failed);
    }
    if (deliver)
        deliver(failed);
}

void TestLogFile::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = std::move(clock);
}

std::string TestLogFile::SafeFileName(const std::string &name)
{
    std::string safe = name;
    for (std::size_t i = 0; i < safe.size();) {
        const std::size_t n = GbkCharLength(safe, i);
        if (n == 1 && (safe[i] == '/' || safe[i] == '\\' || safe[i] == '\0'))
            safe[i] = '_';
        i += n;
    }
    if (safe == "." || safe == "..")
        safe.assign(safe.size(), '_');
    return safe;
}

std::string TestLogFile::LastError()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastError;
}

void TestLogFile::noteFailure(const LogFailure &failure)
{
    m_lastError = failure.Text();
    if (m_failure.what.empty())
        m_failure = failure;
}

bool TestLogFile::takeReport(ErrorReporter &reporter, LogFailure &failure)
{
    if (m_reported || m_failure.what.empty() || !m_reporter)
        return false;
    m_reported = true;
    reporter = m_reporter;
    failure = m_failure;
    return true;
}

LogOutcome WriteRecord(TestLogFile *log, std::string_view utf8)
{
    if (log == nullptr)
        return LogOutcome{false, "the board has no serial number"};
    if (log->WriteText(true, utf8) == 0)
        return LogOutcome{true, std::string()};
    std::string error = log->LastError();
    if (error.empty())
        error = "logging is off"; // a log set up without names
    return LogOutcome{false, error};
}

std::unique_ptr<TestLogFile> OpenBoardLog(const std::string &serial, TestLogFile::ErrorReporter reporter,
                                          const std::string &folder)
{
    if (serial.empty())
        return nullptr;
    return std::unique_ptr<TestLogFile>(new (std::nothrow)
                                            TestLogFile(folder, serial + kLogSuffix, std::move(reporter)));
}

} // namespace station
