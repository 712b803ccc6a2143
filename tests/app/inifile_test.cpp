// The settings file's reader and writer: other lines of the file survive a
// write byte for byte, and the file looks like any INI file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_fixture.h"
#include "dialog/inifile.h"

using apptest::readFile;
using apptest::writeFile;

namespace {

// Runs qdx::iniWriteString and qdx::iniReadInt on "config.txt" in a temporary folder, which is new
// for each test because gtest builds a fresh fixture every time. Two tests walk tables of cases:
// the file is removed, written again only if the case has content, and then passed to the function
// under test, so no case sees what the one before it left. The last test passes paths that cannot
// be opened as a file and expects a false result from the write and the caller's default from the
// read.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string path() const { return m_dir.filePath("config.txt").toStdString(); }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(IniFile, WritingChangesOnlyItsKey)
{
    const struct {
        const char *what;
        std::optional<std::string> before;
        std::string after; // after writing s/k = v
    } cases[] = {
        {"no file", std::nullopt, "[s]\r\nk=v\r\n"},
        {"empty file", "", "[s]\r\nk=v\r\n"},
        {"value replaced, LF kept", "[s]\nk=1\nz=2\n", "[s]\nk=v\nz=2\n"},
        {"key added after the section's last line", "[s]\r\na=1\r\n\r\n[t]\r\nk=1\r\n",
         "[s]\r\na=1\r\nk=v\r\n\r\n[t]\r\nk=1\r\n"},
        {"last line without line end", "[s]\r\na=1", "[s]\r\na=1\r\nk=v\r\n"},
        {"section added at the end", "; note", "; note\r\n[s]\r\nk=v\r\n"},
        {"names match in any case", "[ S ]\r\n K = 1 \r\n", "[ S ]\r\nk=v\r\n"},
        {"comments are no keys", "[s]\r\n;k=1\r\n", "[s]\r\n;k=1\r\nk=v\r\n"},
        {"only the first section of a name", "[s]\nk=1\n[s]\nk=2\n", "[s]\nk=v\n[s]\nk=2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path().c_str());
        if (c.before)
            writeFile(path(), *c.before);
        EXPECT_TRUE(qdx::iniWriteString(path(), "s", "k", "v"));
        // The whole file is compared, so a changed line end or a touched neighbouring line fails
        // as well as a wrong value.
        EXPECT_EQ(readFile(path()), c.after);
    }
}

TEST_F(IniFile, ReadingIntegers)
{
    const struct {
        std::optional<std::string> file;
        // No case stores 7, so a 7 can only be the default. It stands for a missing file, section
        // or key, while a key that is there with empty or non-numeric text reads as 0.
        int want; // reading s/k with default 7
    } cases[] = {
        {std::nullopt, 7},
        {"[s]\nk=-12\n", -12},
        {"[s]\r\n  k =  42abc \r\n", 42},
        {"[s]\nk=+5\n", 5},
        {"[s]\nk=\n", 0},
        {"[s]\nk=abc\n", 0},
        {"[s]\n", 7},
        {"[t]\nk=5\n[s]\nj=1\n", 7},
        {"k=5\n[s]\n", 7},
        {"[s]\nk=99999999999\n", INT_MAX},
        {"[s]\nk=-99999999999\n", INT_MIN},
        {"[S]\nK=3\nk=4\n", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.value_or("no file"));
        std::remove(path().c_str());
        if (c.file)
            writeFile(path(), *c.file);
        EXPECT_EQ(qdx::iniReadInt(path(), "s", "k", 7), c.want);
    }
}

TEST_F(IniFile, UnusableFile)
{
    // A folder in the file's place, and a file in a folder that does not exist.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    for (const std::string &p : {folder, folder + "/missing/config.txt"}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(qdx::iniWriteString(p, "s", "k", "1"));
        // The default is -3 so that it cannot be mistaken for a plain 0 or -1.
        EXPECT_EQ(qdx::iniReadInt(p, "s", "k", -3), -3);
    }
}

// A write that fails half-way (here the process's file size limit, as a full
// disk would) leaves the file as it was, not cut short.
TEST_F(IniFile, AFailedWriteLeavesTheFileWhole)
{
    const std::string before = "[infoDlg]\r\ntop=12\r\nleft=-40\r\n; " + std::string(2000, 'x') + "\r\n";
    writeFile(path(), before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(qdx::iniWriteString(path(), "infoDlg", "top", "13") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status)) << "the write was said to succeed";
    EXPECT_EQ(before, readFile(path()));
    EXPECT_EQ(12, qdx::iniReadInt(path(), "infoDlg", "top", 0));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(std::filesystem::path(path()).parent_path()),
                               std::filesystem::directory_iterator()))
        << "the new file was left behind";
    // Without the limit the same write goes through.
    EXPECT_TRUE(qdx::iniWriteString(path(), "infoDlg", "top", "13"));
    EXPECT_EQ(13, qdx::iniReadInt(path(), "infoDlg", "top", 0));
}
