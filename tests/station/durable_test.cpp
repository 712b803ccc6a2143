// What keeps a verdict's lines: every log line and record flushed to the
// disk before it counts as written (a failed flush is a lost line), files
// never written through a planted symbolic link, and the records' sequence
// numbers - one more each time after a crash between the record and its
// number, after the records file was emptied (across processes: records_test).
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "station/records.h"
#include "station/testlog.h"
#include "json_lines.h"

using namespace stationtest;
using nlohmann::json;

namespace {

// fdatasync() as the core calls it, counted, and failing with g_syncError
// when that is set.  Defined here, it takes the calls of the core linked
// into this test program.
std::atomic<int> g_syncs{0};
std::atomic<int> g_syncError{0};

} // namespace

extern "C" int fdatasync(int fd)
{
    ++g_syncs;
    if (const int err = g_syncError.load()) {
        errno = err;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

class Durable : public FolderTest {
protected:
    void TearDown() override
    {
        g_syncError = 0;
        FolderTest::TearDown();
    }
    std::vector<json> records() const { return testsupport::jsonLines(contents("data/records.jsonl")); }
    std::vector<uint64_t> seqs() const
    {
        std::vector<uint64_t> out;
        for (const json &r : records())
            out.push_back(r["seq"].get<uint64_t>());
        return out;
    }
    station::LogOutcome append()
    {
        station::Record record;
        record.kind = "walk";
        return m_book.Append(record);
    }

    station::RecordBook m_book{"station_tests"};
};

} // namespace

// A line counts as written once it is flushed; a flush that fails loses the
// line (taken back), told as any failed write.
TEST_F(Durable, LinesAreFlushedAndAFailedFlushIsALostLine)
{
    station::TestLogFile log("data", "SN1.txt");
    g_syncs = 0;
    ASSERT_EQ(log.Write(false, "one"), 0);
    EXPECT_GE(g_syncs.load(), 1) << "the log line";
    g_syncs = 0;
    ASSERT_TRUE(append().kept);
    EXPECT_GE(g_syncs.load(), 2) << "the record and its number";

    g_syncError = EIO;
    EXPECT_EQ(log.Write(false, "two"), -1);
    EXPECT_EQ(log.LastError(), "write " + m_program + "/data/SN1.txt:Input/output error");
    const station::LogOutcome lost = append();
    EXPECT_FALSE(lost.kept);
    EXPECT_EQ(lost.error, "write " + m_program + "/data/records.jsonl:Input/output error");
    g_syncError = 0;

    EXPECT_EQ(contents("data/SN1.txt"), "one\r\n") << "the unflushed line is taken back";
    EXPECT_EQ(seqs(), (std::vector<uint64_t>{1}));
    ASSERT_TRUE(append().kept);
    EXPECT_EQ(seqs(), (std::vector<uint64_t>{1, 2})) << "a lost record takes no number";
}

// A symbolic link planted where a log, the records or their number file
// should be is never written through: the line is lost with the system's
// reason, and the link's target stays as it was.
TEST_F(Durable, PlantedLinksAreNotFollowed)
{
    for (const char *name : {"SN1.txt", "records.jsonl", "records.seq"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(m_program + "/data");
        ASSERT_TRUE(std::filesystem::create_directory(m_program + "/data"));
        put("target", "private\n");
        std::filesystem::create_symlink(m_program + "/target", m_program + "/data/" + name);

        station::TestLogFile log("data", "SN1.txt");
        const int written = log.Write(false, "line");
        const station::LogOutcome recorded = append();
        if (std::string(name) == "SN1.txt") {
            EXPECT_EQ(written, -1);
            EXPECT_EQ(log.LastError(), "write " + m_program + "/data/SN1.txt:Too many levels of symbolic links");
            EXPECT_TRUE(recorded.kept);
        } else {
            EXPECT_EQ(written, 0);
            EXPECT_FALSE(recorded.kept);
            EXPECT_EQ(recorded.error, "write " + m_program + "/data/" + name + ":Too many levels of symbolic links");
        }
        EXPECT_EQ(contents("target"), "private\n");
        // A dangling link is no file to create either.
        std::filesystem::remove(m_program + "/target");
        if (std::string(name) == "SN1.txt") {
            EXPECT_EQ(log.Write(false, "line"), -1);
        } else {
            EXPECT_FALSE(append().kept);
        }
        EXPECT_FALSE(std::filesystem::exists(m_program + "/target"));
    }
}

// Numbers go on from the larger of the number file and the last record:
// neither a crash between the record and its number, nor an emptied records
// file, nor a lost or damaged number file gives a number twice.
TEST_F(Durable, SequenceSurvivesCrashesAndEmptiedFiles)
{
    const struct {
        const char *what;
        const char *records; // null: as the appends left it
        const char *seq;     // null: as the appends left it; "-": removed
        uint64_t next;
    } cases[] = {
        {"as written", nullptr, nullptr, 4},
        {"crash before the number was kept", nullptr, "2\n", 4},
        {"number file lost", nullptr, "-", 4},
        {"number file damaged", nullptr, "x\n", 4},
        {"records emptied in place", "", nullptr, 4},
        {"records cut in their last line", nullptr, nullptr, 4},
        {"records and number both gone", "", "-", 1},
        {"a longer number file than the number", nullptr, "00000000000000000002\n", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_program + "/data");
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(append().kept);
        ASSERT_EQ(seqs(), (std::vector<uint64_t>{1, 2, 3}));
        if (c.records != nullptr)
            put("data/records.jsonl", c.records);
        if (std::string(c.what) == "records cut in their last line")
            put("data/records.jsonl", contents("data/records.jsonl") + "{\"schema\":1,\"id\":\"ab\",\"seq\":9");
        if (c.seq != nullptr && std::string(c.seq) == "-")
            std::filesystem::remove(m_program + "/data/records.seq");
        else if (c.seq != nullptr)
            put("data/records.seq", c.seq);

        ASSERT_TRUE(append().kept);
        const std::string text = contents("data/records.jsonl");
        const size_t last = text.rfind("\"seq\":");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(std::stoull(text.substr(last + 6)), c.next);
        EXPECT_EQ(contents("data/records.seq"), std::to_string(c.next) + "\n");
    }
}

// A record's log is the path's bytes in the tool's escape: a blank board's
// log name (0xFF) and a backslash come back with printf '%b'.
TEST(RecordLog, PathIsEscapedWhereItIsNoUtf8)
{
    const struct {
        std::string bytes;
        const char *shown;
    } paths[] = {
        {"/d/SN1.txt", "/d/SN1.txt"},
        {"/d/\xFF.txt", "/d/\\xFF.txt"},
        {"/d/a\\b.txt", "/d/a\\\\b.txt"},
        {"/d/\xE6\x97\xA5.txt", "/d/\xE6\x97\xA5.txt"}, // UTF-8 stays
        {"/d/\xB0\xE5.txt", "/d/\\xB0\\xE5.txt"},       // GBK is no UTF-8
        {"/d/\x01\x7F.txt", "/d/\\x01\\x7F.txt"},
        {"/d/\xED\xA0\x80.txt", "/d/\\xED\\xA0\\x80.txt"}, // a surrogate
    };
    station::RecordBook book("p", "/nonexistent-folder");
    for (const auto &p : paths) {
        SCOPED_TRACE(p.shown);
        EXPECT_EQ(station::EscapePath(p.bytes), p.shown);
        station::Record record;
        record.log = p.bytes;
        EXPECT_EQ(book.Make(record)["log"], p.shown);
    }
}
