/*
 * Appends lines of GBK text to a log file in a folder below the program's own, creating that
 * folder if needed. The constructor settles the path once; when that fails the path stays empty
 * and every write returns -1. Each write builds the complete line in memory, then opens, appends
 * and closes the file under a lock. The first failure is remembered and handed to the reporter at
 * most once per object, after the lock is released, or held back until a reporter is set.
 */
#include "TestLogFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "gbk.h"

namespace {

QString reason(int err) {
    return QString::fromLocal8Bit(std::generic_category().message(err).c_str());
}

// The program folder is in the file system's own encoding, the names below
// it are GBK; each is decoded as what it is.
QString shownPath(const std::string &programFolder, const std::string &name) {
    QString shown =
        QFile::decodeName(QByteArray(programFolder.data(), static_cast<qsizetype>(programFolder.size())));
    if (!shown.endsWith(QLatin1Char('/'))) shown += QLatin1Char('/');
    return shown + qdx::fromGbk(name);
}

// Adds a slash only where the folder lacks one: "/a" and "/a/" with "b" both give "/a/b".
std::string joinPath(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Text-mode line: every LF becomes CR LF.
void appendTextMode(std::string &line, const char *text) {
    // A CR already in the text is kept, so "a\r\n" comes out as "a\r\r\n".
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n') line += '\r';
        line += *p;
    }
}

// Appends `line` with one write on a file opened for this line only.
// 0, or the errno value of the failing step.
int appendLine(const std::string &path, const std::string &line) {
    // O_CREAT makes the file appear at the first write, not at construction; O_APPEND puts each
    // write at the current end, even if something else has extended the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    std::size_t done = 0;
    // A write may take only part of the line: if 20 of 30 bytes go out, the next pass sends the
    // last 10 from offset 20.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // Without this a write that makes no progress would repeat forever.
        if (n == 0) {
            err = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close() can report a failed write-back; EINTR still releases the file.
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
}

} // namespace

TestLogFile::TestLogFile(const std::string &folderName, const std::string &fileName,
                         ErrorReporter reporter)
    : m_reporter(std::move(reporter)) {
    // An empty name means no log: no failure is noted, and writes return -1 silently.
    if (folderName.empty() || fileName.empty()) return;

    int err = 0;
    const std::string programFolder = qdx::programFolderBytes(&err);
    if (programFolder.empty()) {
        noteFailure(QStringLiteral("TestLogFile error:program folder:%1").arg(reason(err)));
    } else {
        const std::string folder = joinPath(programFolder, folderName);
        // Only an existence test, as before: a "data" that is not a folder
        // shows up at the first write.  EEXIST: another window was quicker.
        struct stat st;
        err = 0;
        if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0777) != 0
            && errno != EEXIST)
            err = errno;
        if (err != 0) {
            noteFailure(QStringLiteral("TestLogFile error:create folder %1:%2")
                            .arg(shownPath(programFolder, folderName), reason(err)));
        } else {
            const std::string file = SafeFileName(fileName);
            // Set only once the folder is there, because a non-empty path is what lets Write go
            // ahead.
            m_strPath = joinPath(folder, file);
            m_shownPath = shownPath(programFolder, joinPath(folderName, file));
        }
    }

    ErrorReporter deliver;
    QString line;
    if (takeReport(deliver, line)) deliver(line);
}

TestLogFile::~TestLogFile() = default;

int TestLogFile::Write(bool timeStamp, const char *text) {
    if (m_strPath.empty() || text == nullptr) return -1;

    ErrorReporter deliver;
    QString report;
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string line;
        if (timeStamp) {
            // The clock runs with the lock held, so it must not call Write or a setter of this
            // object.
            const LocalTime t = m_clock ? m_clock() : Now();
            char stamp[256];
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:%03d,", t.year,
                          t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
            line = stamp;
        }
        appendTextMode(line, text);
        // The line end is added here, so text that already ends in LF leaves an empty line after
        // it.
        appendTextMode(line, "\n");

        const int err = appendLine(m_strPath, line);
        if (err != 0) {
            result = -1;
            noteFailure(QStringLiteral("TestLogFile error:write %1:%2").arg(m_shownPath, reason(err)));
            takeReport(deliver, report);
        }
    }
    // Called outside the lock so that the reporter may itself write to this log without
    // deadlocking.
    if (deliver) deliver(report);
    return result;
}

int TestLogFile::Write(bool timeStamp, const QString &text) {
    return Write(timeStamp, qdx::toGbk(text).c_str());
}

void TestLogFile::SetErrorReporter(ErrorReporter reporter) {
    ErrorReporter deliver;
    QString line;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reporter = std::move(reporter);
        // A failure noted while there was no reporter goes to the new one at once; an empty
        // reporter leaves it waiting.
        takeReport(deliver, line);
    }
    if (deliver) deliver(line);
}

void TestLogFile::SetClock(Clock clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = std::move(clock);
}

TestLogFile::LocalTime TestLogFile::Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::localtime_r(&ts.tv_sec, &tm);
    // tm counts years from 1900 and months from 0; nanoseconds are cut, not rounded, so 45999999
    // gives 45 ms.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
}

std::string TestLogFile::SafeFileName(const std::string &name) {
    std::string safe = name;
    // Keeps the name a single path component of unchanged length: "12/3" becomes "12_3" and ".."
    // becomes "__".
    for (char &c : safe) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    if (safe == "." || safe == "..") safe.assign(safe.size(), '_');
    return safe;
}

void TestLogFile::noteFailure(const QString &message) {
    // Later failures are dropped, so the report names the first one.
    if (m_failure.isEmpty()) m_failure = message;
}

bool TestLogFile::takeReport(ErrorReporter &reporter, QString &line) {
    // With no reporter nothing is marked as reported, which keeps the failure for later. Apart
    // from the constructor, callers hold the lock and use the copies after releasing it.
    if (m_reported || m_failure.isEmpty() || !m_reporter) return false;
    m_reported = true;
    reporter = m_reporter;
    line = m_failure;
    return true;
}
