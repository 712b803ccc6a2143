// The reader of records.jsonl: where a read ends (a push goes on from
// there), the lines it reads past, and the times it understands.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "station/records_read.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, so records files of parallel or earlier runs cannot mix
// with it.
class RecordsReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qdx-records-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so templ holds the real folder name
        // only after this call and dir_ is set after it.
        ASSERT_NE(nullptr, mkdtemp(templ.data()));
        dir_ = templ;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string &bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a read follows. Each call replaces the whole file.
        std::ofstream(station::RecordsPath(dir_), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string dir_;
};

TEST_F(RecordsReadTest, AReadEndsAfterTheLastWholeLine)
{
    const std::string a = R"({"id":"a","kind":"walk","extra":{"unknown":1}})"
                          "\n";
    // 13 bytes before the line end; the warning counts those, while offsets count 14.
    const std::string damaged = "{\"id\":\"b\",\"ki\n";
    const std::string c = R"({"id":"c"})"
                          "\n";
    const std::string torn = R"({"id":"d","ki)";
    // Six lines: a good one, broken JSON, an array, an empty line, an object without an id,
    // another good one; then a tail with no line end.
    write(a + damaged + "[1]\n" + "\n" +
          R"({"kind":"walk"})"
          "\n" +
          c + torn);

    station::RecordsRead read = station::ReadRecords(station::RecordsPath(dir_));
    ASSERT_EQ(2u, read.records.size());
    EXPECT_EQ("a", read.records[0].fields["id"]);
    EXPECT_EQ(1, read.records[0].fields["extra"]["unknown"]);
    // An end is the offset just past the record's own line end, counted from the start of the
    // file.
    EXPECT_EQ(a.size(), read.records[0].end);
    EXPECT_EQ("c", read.records[1].fields["id"]);
    // 4 is "[1]" with its line end, 1 the empty line, 16 the 15 bytes of the object without an id
    // plus its line end.
    const uint64_t whole = a.size() + damaged.size() + 4 + 1 + 16 + c.size();
    EXPECT_EQ(whole, read.records[1].end);
    EXPECT_EQ(whole, read.end); // not past the torn line
    // Four lines are warned about, in file order; the empty line is passed over silently.
    ASSERT_EQ(4u, read.warnings.size());
    EXPECT_EQ("records.jsonl: byte " + std::to_string(a.size()) + ": not JSON (a damaged line of 13 bytes), read past",
              read.warnings[0]);
    EXPECT_NE(std::string::npos, read.warnings[1].find("not a JSON object"));
    EXPECT_NE(std::string::npos, read.warnings[2].find("no record id"));
    EXPECT_EQ("records.jsonl: byte " + std::to_string(whole) +
                  ": the last line is cut short (13 bytes without a line end), read past",
              read.warnings[3]);

    // The torn line's writer never finished; the next record starts on a
    // line of its own, and a read from the end before goes on from there.
    write(a + damaged + "[1]\n" + "\n" +
          R"({"kind":"walk"})"
          "\n" +
          c + torn + "\n" +
          R"({"id":"e"})"
          "\n");
    // Reading from whole, the former torn tail now has a line end, so it is warned about as
    // damaged JSON rather than as cut short. The offset in the warning still counts from the start
    // of the file.
    read = station::ReadRecords(station::RecordsPath(dir_), whole);
    ASSERT_EQ(1u, read.records.size());
    EXPECT_EQ("e", read.records[0].fields["id"]);
    ASSERT_EQ(1u, read.warnings.size());
    EXPECT_NE(std::string::npos, read.warnings[0].find("byte " + std::to_string(whole) + ": not JSON"));
    EXPECT_FALSE(read.missing);

    // A file that is not there is flagged as missing, with no records.
    fs::remove(station::RecordsPath(dir_));
    read = station::ReadRecords(station::RecordsPath(dir_));
    EXPECT_TRUE(read.missing);
    EXPECT_TRUE(read.records.empty());
}

TEST(RecordInstant, ReadsRfc3339Times)
{
    // Expected values are milliseconds since 1970 in UTC, so an offset is subtracted: 23:30 at
    // -00:30 is midnight, 0. A time without a zone, an offset without its colon, a bare fraction
    // point or an impossible date gives no value. The int64_t casts keep seconds times 1000 from
    // overflowing an int.
    const struct {
        const char *text;
        std::optional<int64_t> millis;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T01:00:00.123+01:00", 123},
        {"1969-12-31T23:30:00.000-00:30", 0},
        {"2026-12-16T15:40:01.123+00:00", int64_t(1797435601) * 1000 + 123},
        {"2026-12-16 15:40:01Z", int64_t(1797435601) * 1000},
        {"2026-12-16", std::nullopt},
        {"2026-12-16T15:40:01", std::nullopt},
        {"2026-12-16T15:40:01.Z", std::nullopt},
        {"2026-13-16T15:40:01Z", std::nullopt},
        {"2026-02-30T15:40:01Z", std::nullopt},
        {"2028-02-29T00:00:00Z", int64_t(1835395200) * 1000},
        {"2026-12-16T15:40:01+0100", std::nullopt},
        {"2026-12-16T15:40:01Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.millis, station::RecordInstant(c.text)) << c.text;
}

TEST(WalkFaultsText, NamesTheInputsOfEachFaultAsRanges)
{
    // The inputs come out of order on purpose: 7, 0, 1, 2 must become "0-2,7". The groups come out
    // as crossed, stuck high, stuck low, though stuck low is first in the array, and
    // follows_outputs leaves no trace in the text.
    const nlohmann::json faults = nlohmann::json::parse(R"([
        {"input": 7, "fault": "stuck low"}, {"input": 0, "fault": "stuck low"}, {"input": 1, "fault": "stuck low"},
        {"input": 2, "fault": "stuck low"}, {"input": 5, "fault": "stuck high"},
        {"input": 9, "fault": "crossed", "follows_outputs": [10]}, {"input": 10, "fault": "crossed"}])");
    EXPECT_EQ("inputs 9-10 crossed; input 5 stuck high; inputs 0-2,7 stuck low", station::WalkFaultsText(faults));
    EXPECT_EQ("", station::WalkFaultsText(nlohmann::json::array()));
}

} // namespace
