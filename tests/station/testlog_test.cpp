// The per-board test log on a temporary program folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "station/folder.h"
#include "station/gbk.h"
#include "station/testlog.h"

namespace fs = std::filesystem;

using station::TestLogFile;

namespace {

using LocalTime = station::LocalTime;

const LocalTime kMarch7{2024, 3, 7, 8, 5, 9, 42};

// Collects what a log object reports.
struct Reports {
    std::vector<std::string> lines;
    std::vector<station::LogFailure> failures;
    station::TestLogFile::ErrorReporter reporter()
    {
        return [this](const station::LogFailure &failure) {
            lines.push_back(failure.Line());
            failures.push_back(failure);
        };
    }
};

class TestLogFileTest : public stationtest::FolderTest {
protected:
    static station::TestLogFile::Clock at(LocalTime t)
    {
        return [t] { return t; };
    }
};

TEST_F(TestLogFileTest, WritesOneStampedLinePerCall)
{
    const struct {
        LocalTime time;
        bool stamp;
        const char *text;
        std::string line;
    } cases[] = {
        {kMarch7, true, "QDX5120_WriteSerialNO error:ret:-2,lastErr:0",
         "2024-03-07 08:05:09:042,QDX5120_WriteSerialNO error:ret:-2,lastErr:0\r\n"},
        {{2024, 1, 5, 23, 59, 59, 7}, true, "x", "2024-01-05 23:59:59:007,x\r\n"},
        {{2025, 12, 31, 0, 0, 0, 0}, true, "", "2025-12-31 00:00:00:000,\r\n"},
        {{987, 10, 10, 10, 10, 10, 999}, true, "y", "0987-10-10 10:10:10:999,y\r\n"},
        {kMarch7, true, "100% %d %s %n %%", "2024-03-07 08:05:09:042,100% %d %s %n %%\r\n"},
        {kMarch7, false, "no stamp", "no stamp\r\n"},
        {kMarch7, false, "", "\r\n"},
        // Text-mode file: an LF inside the text is stored as CR LF as well.
        {kMarch7, true, "two\nlines", "2024-03-07 08:05:09:042,two\r\nlines\r\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string name = "case" + std::to_string(n++) + ".txt";
        SCOPED_TRACE(c.line);
        TestLogFile log("data", name);
        log.SetClock(at(c.time));
        EXPECT_EQ(log.Path(), m_program + "/data/" + name);
        EXPECT_EQ(log.Write(c.stamp, c.text), 0);
        EXPECT_EQ(contents("data/" + name), c.line);
    }
}

TEST_F(TestLogFileTest, ChineseTextIsWrittenAsGbk)
{
    TestLogFile log("data", "SN0001.txt");
    log.SetClock(at(kMarch7));
    const std::string pass = "IO自动测试通过";
    EXPECT_EQ(log.WriteText(true, pass), 0);
    EXPECT_EQ(log.Write(true, station::ToGbk(pass).c_str()), 0);
    const std::string line = "2024-03-07 08:05:09:042,IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n";
    EXPECT_EQ(contents("data/SN0001.txt"), line + line);
}

TEST_F(TestLogFileTest, LongTextIsWrittenWhole)
{
    for (std::size_t size : {1023u, 1024u, 5000u}) {
        SCOPED_TRACE(size);
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('A' + i % 26);
        const std::string name = "long" + std::to_string(size) + ".txt";
        TestLogFile log("data", name);
        log.SetClock(at(kMarch7));
        EXPECT_EQ(log.Write(true, text.c_str()), 0);
        EXPECT_EQ(contents("data/" + name), "2024-03-07 08:05:09:042," + text + "\r\n");
    }
}

TEST_F(TestLogFileTest, DefaultClockStampsTheLocalTime)
{
    TestLogFile log("data", "now.txt");
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(log.Write(true, "now"), 0);
    const std::time_t after = std::time(nullptr);

    const std::string line = contents("data/now.txt");
    ASSERT_EQ(line.size(), 24u + 3u + 2u) << line;
    std::tm tm{};
    int ms = -1;
    char tail[8] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d:%3d,%7s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                          &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, tail),
              8);
    EXPECT_STREQ(tail, "now");
    EXPECT_TRUE(ms >= 0 && ms <= 999) << ms;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&tm);
    EXPECT_TRUE(stamped >= before && stamped <= after) << line;
}

TEST_F(TestLogFileTest, EmptyNameDisablesLoggingAndCreatesNothing)
{
    const struct {
        const char *folder;
        const char *file;
    } cases[] = {{"", "SN0001.txt"}, {"data", ""}, {"", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "|" + c.file);
        Reports reports;
        TestLogFile log(c.folder, c.file, reports.reporter());
        EXPECT_TRUE(log.Path().empty());
        EXPECT_EQ(log.Write(true, "lost"), -1);
        EXPECT_EQ(log.WriteText(true, "lost"), -1);
        EXPECT_TRUE(reports.lines.empty()); // disabled on purpose: nothing to report
        EXPECT_TRUE(entries().empty());
    }
}

TEST_F(TestLogFileTest, NullTextWritesNothing)
{
    TestLogFile log("data", "SN0001.txt");
    EXPECT_EQ(log.Write(true, static_cast<const char *>(nullptr)), -1);
    EXPECT_TRUE(entries("data").empty());
}

// Lines from earlier runs and from other objects for the same serial number
// stay; every object appends.
TEST_F(TestLogFileTest, AppendsAcrossRunsAndObjects)
{
    ASSERT_TRUE(fs::create_directory(m_program + "/data"));
    put("data/SN7.txt", "earlier run\r\n");
    {
        TestLogFile first("data", "SN7.txt");
        EXPECT_EQ(first.Write(false, "a"), 0);
    }
    TestLogFile second("data", "SN7.txt");
    TestLogFile third("data", "SN7.txt");
    EXPECT_EQ(second.Write(false, "b"), 0);
    EXPECT_EQ(third.Write(false, "c"), 0);
    EXPECT_EQ(second.Write(false, "d"), 0);
    EXPECT_EQ(contents("data/SN7.txt"), "earlier run\r\na\r\nb\r\nc\r\nd\r\n");

    // A new serial number gets its own file; the old one is left alone.
    TestLogFile other("data", "SN8.txt");
    EXPECT_EQ(other.Write(false, "e"), 0);
    EXPECT_EQ(contents("data/SN8.txt"), "e\r\n");
    EXPECT_EQ(contents("data/SN7.txt"), "earlier run\r\na\r\nb\r\nc\r\nd\r\n");
}

// Lines written at the same time through one object or two objects for the
// same file come out whole, none lost.
TEST_F(TestLogFileTest, ConcurrentWritersKeepEveryLineWhole)
{
    TestLogFile one("data", "SN9.txt");
    TestLogFile two("data", "SN9.txt");
    constexpr int kThreads = 4;
    constexpr int kLines = 150;
    auto body = [](int t, int i) {
        return "T" + std::to_string(t) + "-" + std::to_string(i) + ":" +
               std::string(static_cast<std::size_t>((t * 131 + i * 977) % 3000), 'a' + t);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TestLogFile &log = t % 2 ? two : one;
            for (int i = 0; i < kLines; ++i)
                log.Write(false, body(t, i).c_str());
        });
    }
    for (std::thread &th : threads)
        th.join();

    std::multiset<std::string> want;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            want.insert(body(t, i));
    std::multiset<std::string> got;
    const std::string all = contents("data/SN9.txt");
    for (std::size_t pos = 0; pos < all.size();) {
        const std::size_t end = all.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        got.insert(all.substr(pos, end - pos));
        pos = end + 2;
    }
    EXPECT_TRUE(got == want) << "lines: " << got.size() << " of " << want.size();
}

// A serial number comes from the card or the operator; whatever it holds, the
// record is kept inside "data", under a name that says which board it was.
TEST_F(TestLogFileTest, UnsafeSerialNumbersStayInsideTheFolder)
{
    const struct {
        std::string file;
        std::string kept;
    } cases[] = {
        {"../x.txt", ".._x.txt"},
        {"../../etc/passwd.txt", ".._.._etc_passwd.txt"},
        {"a/b.txt", "a_b.txt"},
        {"a\\b.txt", "a_b.txt"},
        {"/abs.txt", "_abs.txt"},
        {std::string("a\0b.txt", 7), "a_b.txt"},
        {"...txt", "...txt"}, // serial number ".."
        {"..txt", "..txt"},   // serial number "."
        {"..", "__"},
        {".", "_"},
        {"/", "_"},
        {"\xB0\xE5\xBF\xA8"
         "01.txt",
         "\xB0\xE5\xBF\xA8"
         "01.txt"}, // GBK bytes stay
        // The name is read as GBK characters: a 0x5C that is the second byte
        // of a two-byte character is no backslash and stays, so the name
        // still decodes; a single-byte '\\', '/' or NUL after a lead byte
        // that has no fitting trail byte is replaced.
        {"\x81\x5C"
         "01.txt",
         "\x81\x5C"
         "01.txt"},
        {"\xD7\xD4\x5C\x5C.txt", "\xD7\xD4__.txt"}, // a whole character, then two backslashes
        {"\xD7\xD4\\x.txt", "\xD7\xD4_x.txt"},
        {"\x81/x.txt", "\x81_x.txt"},
        {std::string("\x81\0x.txt", 7), "\x81_x.txt"},
        {"\x81\x5C\\.txt", "\x81\x5C_.txt"},
        {"\xFF\x5C.txt", "\xFF_.txt"}, // 0xFF is no lead byte
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kept);
        TestLogFile log("data", c.file);
        EXPECT_EQ(log.Path(), m_program + "/data/" + c.kept);
        EXPECT_EQ(log.Write(false, "line"), 0);
        EXPECT_EQ(contents("data/" + c.kept), "line\r\n");
        EXPECT_EQ(entries(), std::set<std::string>{"data"});
        EXPECT_EQ(entries("data"), std::set<std::string>{c.kept});
        fs::remove(m_program + "/data/" + c.kept);
    }
}

// A serial number whose characters end in 0x5C gets a file whose name
// decodes to the same text.
TEST_F(TestLogFileTest, MendedNameDecodesToTheSerialNumber)
{
    const std::string serial = "\x81\x5C\xD5\x5C"
                               "7";
    ASSERT_EQ(station::FromGbk(serial).find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(TestLogFile::SafeFileName(serial), serial);
    EXPECT_EQ(station::FromGbk(TestLogFile::SafeFileName(serial + "/x")), station::FromGbk(serial) + "_x");
}

// The program folder itself is gone: "data" cannot be created.
TEST_F(TestLogFileTest, FolderThatCannotBeCreatedIsReportedOnce)
{
    const std::string missing = m_program + "/missing";
    station::SetProgramFolderOverride(missing);
    const std::string expected = "TestLogFile error:create folder " + missing + "/data:" + std::strerror(ENOENT);

    Reports reports;
    TestLogFile log("data", "SN0001.txt", reports.reporter());
    EXPECT_TRUE(log.Path().empty());
    EXPECT_EQ(reports.lines, std::vector<std::string>{expected});
    EXPECT_EQ(log.Write(true, "first"), -1);
    EXPECT_EQ(log.Write(true, "second"), -1);
    EXPECT_EQ(reports.lines.size(), 1u);

    // A reporter set after the failure still hears of it, once.
    Reports late, later;
    TestLogFile quiet("data", "SN0001.txt");
    EXPECT_EQ(quiet.Write(true, "lost"), -1);
    quiet.SetErrorReporter(late.reporter());
    EXPECT_EQ(late.lines, std::vector<std::string>{expected});
    quiet.SetErrorReporter(later.reporter());
    EXPECT_EQ(quiet.Write(true, "lost"), -1);
    EXPECT_TRUE(later.lines.empty());

    EXPECT_TRUE(entries().empty());
}

// "data" is a regular file: every open fails, for root too.
TEST_F(TestLogFileTest, LineThatCannotBeWrittenIsReportedOnce)
{
    put("data", "not a folder");
    const std::string expected = "TestLogFile error:write " + m_program + "/data/SN0001.txt:" + std::strerror(ENOTDIR);

    Reports reports;
    TestLogFile log("data", "SN0001.txt", reports.reporter());
    EXPECT_FALSE(log.Path().empty());
    EXPECT_TRUE(reports.lines.empty()); // nothing has failed yet
    EXPECT_EQ(log.Write(true, "first"), -1);
    EXPECT_EQ(log.WriteText(true, "IO自动测试通过"), -1);
    EXPECT_EQ(reports.lines, std::vector<std::string>{expected});

    // Each new object (a new serial number confirmed) reports again, once.
    Reports again;
    TestLogFile next("data", "SN0001.txt");
    next.SetErrorReporter(again.reporter());
    EXPECT_TRUE(again.lines.empty());
    EXPECT_EQ(next.Write(true, "x"), -1);
    EXPECT_EQ(again.lines, std::vector<std::string>{expected});

    EXPECT_EQ(contents("data"), "not a folder");
}

// The reporter gets the failure in its parts: the path as the file system
// has it (GBK names) beside the same as text, so that a program can show the
// path its own way without taking the line apart.
TEST_F(TestLogFileTest, ReporterGetsWhatFailedThePathAndTheReason)
{
    const std::string gbkFolder = "\xC8\xD5\xD6\xBE";             // 日志
    const std::string gbkFile = "\xB0\xE5" + std::string(".txt"); // 板.txt
    put(gbkFolder, "not a folder");
    const struct {
        const char *name;
        std::string folder;
        station::LogFailure want;
    } cases[] = {
        {"write",
         gbkFolder,
         {"write", m_program + "/" + gbkFolder + "/" + gbkFile, m_program + "/日志/板.txt", std::strerror(ENOTDIR)}},
        {"create folder",
         "/" + gbkFolder + "-missing/data",
         {"create folder", "/" + gbkFolder + "-missing/data", "/日志-missing/data", std::strerror(ENOENT)}},
    };
    for (const auto &c : cases) {
        Reports reports;
        TestLogFile log(c.folder, gbkFile, reports.reporter());
        EXPECT_EQ(log.Write(true, "x"), -1) << c.name;
        ASSERT_EQ(reports.failures.size(), 1u) << c.name;
        const station::LogFailure &got = reports.failures[0];
        EXPECT_EQ(got.what, c.want.what) << c.name;
        EXPECT_EQ(got.path, c.want.path) << c.name;
        EXPECT_EQ(got.shown, c.want.shown) << c.name;
        EXPECT_EQ(got.reason, c.want.reason) << c.name;
        EXPECT_EQ(got.Line(), "TestLogFile error:" + c.want.what + " " + c.want.shown + ":" + c.want.reason) << c.name;
    }
}

// What became of a board's line: kept, or lost with the reason - the last
// line's, not the first failure's.
TEST_F(TestLogFileTest, RecordTellsWhetherTheLineWasKept)
{
    EXPECT_EQ(station::WriteRecord(nullptr, "x").error, "the board has no serial number");

    TestLogFile log("data", "SN1.txt");
    EXPECT_EQ(log.LastError(), "");
    station::LogOutcome outcome = station::WriteRecord(&log, "IO自动测试通过");
    EXPECT_TRUE(outcome.kept);
    EXPECT_EQ(outcome.error, "");

    ASSERT_TRUE(fs::remove(m_program + "/data/SN1.txt"));
    ASSERT_TRUE(fs::create_directory(m_program + "/data/SN1.txt"));
    outcome = station::WriteRecord(&log, "lost");
    EXPECT_FALSE(outcome.kept);
    EXPECT_EQ(outcome.error, "write " + m_program + "/data/SN1.txt:" + std::strerror(EISDIR));
    EXPECT_EQ(log.LastError(), outcome.error);

    ASSERT_TRUE(fs::remove(m_program + "/data/SN1.txt"));
    EXPECT_TRUE(station::WriteRecord(&log, "kept again").kept);
    EXPECT_EQ(log.LastError(), "");

    // A folder that cannot be created loses every line, for that reason.
    station::SetProgramFolderOverride(m_program + "/missing");
    TestLogFile nowhere("data", "SN1.txt");
    EXPECT_EQ(station::WriteRecord(&nowhere, "x").error,
              "create folder " + m_program + "/missing/data:" + std::strerror(ENOENT));
}

// The reporter may log through the same object without deadlocking.
TEST_F(TestLogFileTest, ReporterIsCalledOutsideTheLock)
{
    put("data", "not a folder");
    int calls = 0;
    TestLogFile log("data", "SN0001.txt");
    log.SetErrorReporter([&](const station::LogFailure &) {
        ++calls;
        EXPECT_EQ(log.Write(true, "from the reporter"), -1);
    });
    EXPECT_EQ(log.Write(true, "x"), -1);
    EXPECT_EQ(calls, 1);
}

// A folder name that starts with '/' is a folder of its own.
TEST_F(TestLogFileTest, AbsoluteFolderIsUsedAsItStands)
{
    const std::string own = m_program + "/elsewhere";
    TestLogFile log(own, "SN1.txt");
    EXPECT_EQ(log.Path(), own + "/SN1.txt");
    EXPECT_EQ(log.Write(false, "x"), 0);
    EXPECT_EQ(contents("elsewhere/SN1.txt"), "x\r\n");
}

// The board log: the serial number's bytes as they are, + ".txt" in "data";
// no serial number, no log.
TEST_F(TestLogFileTest, BoardLogIsNamedByTheSerialNumbersBytes)
{
    const struct {
        std::string serial;
        std::string file; // "" for no log
    } cases[] = {
        {"SN0001", "SN0001.txt"}, {"\xFF", "\xFF.txt"}, // a blank board: not the file of serial number "?"
        {"?", "?.txt"},           {"\xB0\xE5\x81\x5C", "\xB0\xE5\x81\x5C.txt"},
        {"a/b", "a_b.txt"},       {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto log = station::OpenBoardLog(c.serial);
        if (c.file.empty()) {
            EXPECT_EQ(log, nullptr);
            continue;
        }
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->Path(), m_program + "/data/" + c.file);
        EXPECT_EQ(log->Write(false, "x"), 0);
        EXPECT_EQ(contents("data/" + c.file), "x\r\n");
    }
    EXPECT_EQ(entries("data").size(), 5u);
}

// Writes `lines` (unstamped) through one log object in a child process whose
// files may not grow past `limit` bytes: a write that does not fit is cut
// short there, as on a full disk, and the next one fails with EFBIG (its
// SIGXFSZ ignored).  The results of Write(), in order.
std::vector<int> writeWithFileLimit(const std::string &file, rlim_t limit, const std::vector<std::string> &lines)
{
    int results[2];
    if (::pipe(results) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
            ::_exit(1);
        TestLogFile log("data", file);
        for (const std::string &line : lines) {
            const char result = static_cast<char>(log.Write(false, line.c_str()));
            if (::write(results[1], &result, 1) != 1)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(results[1]);
    std::vector<int> out;
    for (char result; ::read(results[0], &result, 1) == 1;)
        out.push_back(result);
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

// A line that does not fit (a full disk) is taken back whole, and the next
// one starts on a line of its own - also after a fragment that an earlier
// writer left behind.
TEST_F(TestLogFileTest, LineIsAppendedWholeOrNotAtAll)
{
    const struct {
        const char *what;
        std::string before;             // the file's bytes before
        rlim_t limit;                   // the file size limit
        std::vector<std::string> lines; // written in turn
        std::vector<int> results;
        std::string after;
    } cases[] = {
        {"a line that does not fit is lost whole",
         "first\r\n",
         16,
         {"a line of twenty....", "ok"},
         {-1, 0},
         "first\r\nok\r\n"},
        {"a cut line before starts a new one",
         "first\r\ncut sho",
         64,
         {"next", "last"},
         {0, 0},
         "first\r\ncut sho\r\nnext\r\nlast\r\n"},
        {"not even the line end fits", "cut", 5, {"x"}, {-1}, "cut"},
        {"a line that fits exactly", "", 9, {"exactly"}, {0}, "exactly\r\n"},
    };
    ASSERT_TRUE(fs::create_directory(m_program + "/data"));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "full" + std::to_string(n++) + ".txt";
        put("data/" + name, c.before);
        EXPECT_EQ(writeWithFileLimit(name, c.limit, c.lines), c.results);
        EXPECT_EQ(contents("data/" + name), c.after);
    }
}

} // namespace
