/*
 * station/testlog.h - the per-board test log.
 *
 * Every board has one log file, named after its serial number, in the folder
 * "data" beside the program: <program folder>/data/<serial number>.txt.  The
 * name is made from the serial number's bytes as the card delivered them (or
 * as they will be written to it), so no two serial numbers share a file; only
 * the bytes that cannot stand in a file name are mended (SafeFileName).
 *
 * The file is a plain GBK text file that is only ever appended to; other
 * tools read it, so its format is fixed byte for byte.  One line per Write():
 *
 *     2024-03-07 08:05:09:042,QDX5120_WriteSerialNO error:ret:-2,lastErr:0\r\n
 *
 * the local-time stamp "%04d-%02d-%02d %02d:%02d:%02d:%03d," (left out when
 * the stamp flag is false), the text byte for byte, and CR LF.  The lines are
 * those of a text-mode file on the card's original platform: every LF byte
 * of the line, the closing one and any inside the text, is stored as CR LF.
 * The file is opened, locked, appended to and closed for every line, so
 * several log objects (on any thread, in one program or several) may log to
 * the same file.  A line is appended whole or not at all - one that does not
 * fit on a full disk is taken back - and always starts on a line of its own:
 * after a line that an earlier writer left cut short, CR LF comes first.
 *
 * A log that cannot be kept is reported, never silently dropped: when the
 * folder cannot be created or a line cannot be written, the object hands one
 * line naming the folder or file and the system's reason to its error
 * reporter - once per object, at the first failure.  Write() still answers
 * -1 for every lost line.
 */
#ifndef STATION_TESTLOG_H
#define STATION_TESTLOG_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace station {

/* The folder of the board logs beside the program, and the file name's end. */
inline constexpr char kLogFolder[] = "data";
inline constexpr char kLogSuffix[] = ".txt";

/* Local calendar time with milliseconds; month 1-12, hour 0-23. */
struct LocalTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};

/* The current local time from the system clock. */
LocalTime Now();

/* The stamp that starts a log line: "2024-03-07 08:05:09:042," (always 24
 * bytes for years 0-9999). */
std::string FormatStamp(const LocalTime &time);

/* Why a test log cannot be kept: what failed, on which path, and the
 * system's reason.  A program that shows paths its own way builds its line
 * from the parts; Line() is the log's own. */
struct LogFailure {
    std::string what;   // "create folder", "write" or "program folder"
    std::string path;   // file system bytes; empty for "program folder"
    std::string shown;  // path as UTF-8 text (its GBK names decoded)
    std::string reason; // "No space left on device"

    /* "write /opt/qdx/data/SN0001.txt:No space left on device",
     * "program folder:No such file or directory" */
    std::string Text() const;
    /* "TestLogFile error:" and Text() */
    std::string Line() const;
};

class TestLogFile {
public:
    using LocalTime = station::LocalTime;
    using Clock = std::function<LocalTime()>;
    /* Receives the failure, e.g. for a log pane or standard error, whose
     * Line() is ready to show:
     *   "TestLogFile error:create folder /opt/qdx/data:Permission denied"
     *   "TestLogFile error:write /opt/qdx/data/SN0001.txt:No space left on device"
     *   "TestLogFile error:program folder:No such file or directory"
     * Called outside the object's lock, on the thread that met the failure. */
    using ErrorReporter = std::function<void(const LogFailure &)>;

    /* Sets up the log <program folder>/<folderName>/<fileName>; a folderName
     * that starts with '/' is a folder of its own, not one beside the program.
     * Both names are narrow GBK bytes (the board log passes "data" and the
     * serial number + ".txt").  Creates the folder, one level, when nothing
     * exists under its name; neither opens nor creates the file.
     *
     * The file name is made safe first (see SafeFileName), so that no
     * serial number writes outside the folder.
     *
     * Never fails visibly: when either name is empty (logging disabled,
     * not reported), the program's folder cannot be found or the folder
     * cannot be created (reported), Path() stays empty and every Write()
     * answers -1.  A reporter given here hears of a failure at once. */
    TestLogFile(const std::string &folderName, const std::string &fileName, ErrorReporter reporter = ErrorReporter());
    ~TestLogFile();
    TestLogFile(const TestLogFile &) = delete;
    TestLogFile &operator=(const TestLogFile &) = delete;

    /* Appends one line: the stamp when timeStamp is true, text verbatim (a
     * '%' is just a '%'; no length limit), CR LF.  text is zero-terminated
     * GBK.  0 when the whole line was written; -1 when the path is empty, text
     * is null, the file cannot be opened or not the whole line was written.
     * The file is closed on every path. */
    int Write(bool timeStamp, const char *text);
    /* The same for a UTF-8 text, converted with ToGbk (characters GBK cannot
     * hold become '?'; the text ends at an embedded NUL). */
    int WriteText(bool timeStamp, std::string_view utf8);

    /* Why the last Write() lost its line, or why the log cannot be kept at
     * all (its folder); empty when the last line was written.  The text of
     * the reporter's line without its "TestLogFile error:", e.g.
     * "write /opt/qdx/data/SN0001.txt:No space left on device". */
    std::string LastError();

    /* Sets or replaces the reporter.  A failure met before a reporter was
     * set (e.g. in the constructor) is handed to it now, if not yet reported. */
    void SetErrorReporter(ErrorReporter reporter);

    /* Replaces the clock that stamps the lines (default: Now()).  For tests. */
    void SetClock(Clock clock);

    /* The file name under which a log is kept, read as GBK characters: every
     * single-byte '/', '\\' and NUL becomes '_', and a name that is then "."
     * or ".." becomes "_" or "__".  A two-byte character stays whole even when
     * its second byte is 0x5C ('\\'), and every other byte stays as it is, so
     * the name still decodes to the serial number. */
    static std::string SafeFileName(const std::string &name);

    /* Full path of the log file (file system bytes), set by the constructor
     * and the same afterwards.  Empty: logging disabled for this object. */
    const std::string &Path() const { return m_strPath; }

private:
    // Both with m_lock held (or in the constructor): noteFailure records a
    // failure ("write <file>:<reason>") as the last error and keeps the
    // first one for the reporter; takeReport hands that out once, when there
    // is a reporter to take it.
    void noteFailure(const LogFailure &failure);
    bool takeReport(ErrorReporter &reporter, LogFailure &failure);

    std::string m_strPath;    // Path(); set by the constructor only
    std::mutex m_lock;        // held by Write() while it builds and writes one line
    std::string m_shownPath;  // m_strPath as UTF-8 text, for the error line
    ErrorReporter m_reporter; // guarded by m_lock
    Clock m_clock;            // guarded by m_lock
    LogFailure m_failure;     // first failure met, guarded by m_lock
    std::string m_lastError;  // what lost the last line, guarded by m_lock
    bool m_reported = false;  // m_failure handed to a reporter
};

/* What became of a line meant for a board's log: kept, or lost and why. */
struct LogOutcome {
    bool kept = false;
    std::string error; // UTF-8, empty when kept: "the board has no serial
                       // number", or the log's LastError()
};

/* Writes the stamped UTF-8 text into the board's log `log` (null: the board
 * has no log, as a board without a serial number) and tells what became of
 * the line. */
LogOutcome WriteRecord(TestLogFile *log, std::string_view utf8);

/* The log of the board with serial number `serial` (its bytes as the card
 * delivered them, or GBK bytes about to be written to it): folder `folder`
 * (default "data" beside the program), file serial + ".txt".  Null when the
 * serial number is empty (the board has no log) or memory ran out. */
std::unique_ptr<TestLogFile> OpenBoardLog(const std::string &serial, TestLogFile::ErrorReporter reporter = {},
                                          const std::string &folder = kLogFolder);

} // namespace station

#endif
