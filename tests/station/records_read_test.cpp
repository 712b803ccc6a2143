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
    const std::string damaged = "{\"id\":\"b\",\"ki\n";
    const std::string c = R"({"id":"c"})"
                          "\n";
    const std::string torn = R"({"id":"d","ki)";
    write(a + damaged + "[1]\n" + "\n" +
          R"({"kind":"walk"})"
          "\n" +
          c + torn);

    station::RecordsList read = station::ReadRecordsWhole(station::RecordsPath(dir_));
    ASSERT_EQ(2u, read.list.size());
    EXPECT_EQ("a", read.list[0].fields["id"]);
    EXPECT_EQ(1, read.list[0].fields["extra"]["unknown"]);
    EXPECT_EQ(a.size(), read.list[0].end);
    EXPECT_EQ("c", read.list[1].fields["id"]);
    const uint64_t whole = a.size() + damaged.size() + 4 + 1 + 16 + c.size();
    EXPECT_EQ(whole, read.list[1].end);
    EXPECT_EQ(whole, read.end); // not past the torn line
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
    read = station::ReadRecordsWhole(station::RecordsPath(dir_), whole);
    ASSERT_EQ(1u, read.list.size());
    EXPECT_EQ("e", read.list[0].fields["id"]);
    ASSERT_EQ(1u, read.warnings.size());
    EXPECT_NE(std::string::npos, read.warnings[0].find("byte " + std::to_string(whole) + ": not JSON"));
    EXPECT_FALSE(read.missing);

    fs::remove(station::RecordsPath(dir_));
    read = station::ReadRecordsWhole(station::RecordsPath(dir_));
    EXPECT_TRUE(read.missing);
    EXPECT_TRUE(read.list.empty());
}

// Lines no writer makes (nested past any record, longer than any record, a
// string no UTF-8 text holds) are read past like any damaged line: the
// records around them are read, and the read does not crash on them.
TEST_F(RecordsReadTest, LinesNoWriterMakesAreReadPast)
{
    const std::string good = R"({"id":"g","kind":"walk","details":{"faults":[{"input":1}]}})";
    const struct {
        const char *what;
        std::string line;
        const char *why;
    } cases[] = {
        {"10,000 deep", std::string(10000, '[') + std::string(10000, ']'), "nested deeper than any record"},
        {"100,000 deep in a record",
         R"({"id":"x","details":)" + std::string(100000, '{') + std::string(100000, '}') + "}",
         "nested deeper than any record"},
        {"1,000,000 deep", std::string(1000000, '[') + std::string(1000000, ']'), "longer than any record"},
        {"longer than any record", R"({"id":"x","name":")" + std::string(station::kMaxRecordLine, 'a') + "\"}",
         "longer than any record"},
        {"a lone surrogate", R"({"id":"x","name":"\ud800"})", "not JSON"},
        {"bytes that are no UTF-8", "{\"id\":\"x\",\"name\":\"\xff\xfe\"}", "not JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(good + "\n" + c.line + "\n" + good + "\n");
        std::vector<uint64_t> ends;
        std::vector<station::DamagedLine> damaged;
        const station::RecordsRead read = station::ReadRecords(
            station::RecordsPath(dir_), 0,
            [&](const station::RecordLine &line) {
                EXPECT_EQ(good, line.line);
                ends.push_back(line.end);
            },
            [&](const station::DamagedLine &line) { damaged.push_back(line); });
        const uint64_t second = good.size() + 1 + c.line.size() + 1;
        EXPECT_EQ((std::vector<uint64_t>{good.size() + 1, second + good.size() + 1}), ends);
        EXPECT_EQ(2u, read.records);
        ASSERT_EQ(1u, damaged.size());
        EXPECT_EQ(good.size() + 1, damaged[0].start);
        EXPECT_EQ(c.line.size(), damaged[0].length);
        EXPECT_EQ(c.why, damaged[0].why);
        EXPECT_EQ(second + good.size() + 1, read.end);
        ASSERT_EQ(1u, read.warnings.size());
        EXPECT_NE(std::string::npos, read.warnings[0].find(c.why)) << read.warnings[0];
    }

    // A record as deep as records go is one.
    write(R"({"id":"d","details":{"faults":[{"follows_outputs":[1]}]}})"
          "\n");
    EXPECT_EQ(1u, station::ReadRecordsWhole(station::RecordsPath(dir_)).list.size());
}

// A line the filter does not want is still checked: the same lines are read
// past as in a whole read, and the records' ids are told.
TEST_F(RecordsReadTest, LinesNotWantedAreStillChecked)
{
    write(R"({"id":"a","kind":"walk"})"
          "\n"
          R"({"id":"b","ki)"
          "\n[1]\n"
          R"({"kind":"walk"})"
          "\n"
          R"({"id":"","kind":"walk"})"
          "\n" +
          std::string(20, '[') + std::string(20, ']') + "\n" + R"({"id":"c","name":"\u0041"})" + "\n" +
          R"({"id":"d"})" + "\n");
    const station::RecordsRead whole = station::ReadRecords(station::RecordsPath(dir_), 0, [](const auto &) {});
    std::vector<std::string> skipped, handed;
    const station::LineFilter filter{[](std::string_view line) { return line.find("\"d\"") != line.npos; },
                                     [&](std::string_view id) { skipped.emplace_back(id); }};
    const station::RecordsRead read = station::ReadRecords(
        station::RecordsPath(dir_), 0, filter, [&](const auto &line) { handed.push_back(line.fields["id"]); });
    EXPECT_EQ(whole.warnings, read.warnings);
    EXPECT_EQ(5u, read.damaged);
    EXPECT_EQ(std::vector<std::string>{"a"}, skipped);
    // A line with an escape is always read whole: \u0041 may spell anything.
    EXPECT_EQ((std::vector<std::string>{"c", "d"}), handed);
}

// Each id is new once, also after the ids met were merged into their
// sorted store.
TEST(SeenIds, TellsAnIdMetBefore)
{
    station::SeenIds seen;
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(seen.Insert(std::to_string(i))) << i;
    for (int i = 0; i < 20000; i += 7)
        ASSERT_FALSE(seen.Insert(std::to_string(i))) << i;
    EXPECT_TRUE(seen.Insert("20000"));
    EXPECT_FALSE(seen.Insert("20000"));
}

// Entries keep their bits through the merges into the sorted store, hashes
// that share their top bits (one prefix crowded) included, and a hash that
// differs only in its two own bits is the same entry.
TEST(HashSet, KeepsEachHashWithItsBits)
{
    station::HashSet set;
    const auto hashOf = [](uint64_t i) {
        // Every third hash under one prefix, the others spread.
        return i % 3 == 0 ? (uint64_t(0xABCD) << 48) | (i << 2) : (i * 0x9E3779B97F4A7C15ull) & ~uint64_t(3);
    };
    constexpr uint64_t kCount = 30000;
    for (uint64_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(-1, set.Get(hashOf(i))) << i;
        set.Set(hashOf(i), unsigned(i % 4));
    }
    for (uint64_t i = 0; i < kCount; i += 2)
        set.Set(hashOf(i) | 3u, unsigned((i + 1) % 4));
    EXPECT_EQ(kCount, set.Size());
    for (uint64_t i = 0; i < kCount; ++i)
        ASSERT_EQ(int(i % 2 == 0 ? (i + 1) % 4 : i % 4), set.Get(hashOf(i))) << i;
    EXPECT_EQ(-1, set.Get((uint64_t(0xABCD) << 48) | (kCount << 2)));
}

namespace {

station::RecordFields test(const std::string &id, const std::string &time, const std::string &station,
                           const std::string &serial, const std::string &verdict)
{
    station::RecordFields r = {{"id", id},         {"time", time},          {"station", station}, {"operator", "op1"},
                               {"serial", serial}, {"serial_hex", nullptr}, {"kind", "loopback"}, {"verdict", verdict}};
    r["details"] = {{"failed_inputs", verdict == "fail" ? station::RecordFields{5} : station::RecordFields::array()}};
    if (serial.empty())
        r["serial_hex"] = "ff";
    return r;
}

} // namespace

// The summary counts records in time order as they come and forgets a day's
// boards once the reading has passed it; the same records in another order
// give the same figures (read again into the summary that keeps every
// board's tests).
TEST(Summary, GivesTheSameFiguresInAnyOrder)
{
    const std::vector<station::RecordFields> inOrder = {
        test("a1", "2026-03-01T08:00:00.000+00:00", "st1", "B1", "fail"),
        test("b1", "2026-03-01T09:00:00.000+00:00", "st1", "B2", "pass"),
        test("c1", "2026-03-01T09:00:00.000+00:00", "st2", "", "fail"), // same time: by id
        test("d1", "2026-03-01T10:00:00.000+00:00", "st2", "B2", "fail"),
        test("e1", "2026-03-01T11:00:00.000+00:00", "st1", "B1", "pass"),
        {{"id", "f1"},
         {"time", "2026-03-01T12:00:00.000+00:00"},
         {"station", "st2"},
         {"kind", "loopback"},
         {"verdict", "error"}},
        test("a2", "2026-03-02T08:00:00.000+00:00", "st1", "B1", "pass"), // repaired yesterday
        test("b2", "2026-03-02T09:00:00.000+00:00", "st2", "B3", "pass"),
        test("c2", "2026-03-02T10:00:00.000+00:00", "st2", "B2", "pass"),
        test("a3", "2026-03-03T08:00:00.000+00:00", "st1", "B4", "fail"),
    };
    const auto rows = [](const std::vector<station::RecordFields> &records, const std::vector<station::SummaryBy> &by,
                         bool *ordered) {
        station::Summary summary(by);
        for (const station::RecordFields &r : records)
            summary.Add(r);
        *ordered = summary.InOrder();
        return station::Summarize(records, by);
    };
    const auto text = [](const std::vector<station::SummaryRow> &rows) {
        std::string all;
        for (const station::SummaryRow &r : rows) {
            for (const std::string &g : r.group)
                all += g + " ";
            all += std::to_string(r.tested) + "/" + std::to_string(r.passed) + "/" + std::to_string(r.failed) + "/" +
                   std::to_string(r.firstPass) + " blank " + std::to_string(r.blankTests) + " faults " +
                   std::to_string(r.stationFaults);
            for (const station::FailureCount &f : r.failures)
                all += ", " + f.text + " " + std::to_string(f.count);
            all += "\n";
        }
        return all;
    };
    using By = station::SummaryBy;
    const struct {
        std::vector<By> by;
        const char *expected;
    } cases[] = {
        {{By::Day},
         "2026-03-01 3/1/2/1 blank 1 faults 1, loopback: input 5 3\n"
         "2026-03-02 3/3/0/2 blank 0 faults 0\n"
         "2026-03-03 1/0/1/0 blank 0 faults 0, loopback: input 5 1\n"},
        {{By::Station, By::Day},
         "st1 2026-03-01 2/2/0/1 blank 0 faults 0, loopback: input 5 1\n"
         "st1 2026-03-02 1/1/0/0 blank 0 faults 0\n"
         "st1 2026-03-03 1/0/1/0 blank 0 faults 0, loopback: input 5 1\n"
         "st2 2026-03-01 2/0/2/1 blank 1 faults 1, loopback: input 5 2\n"
         "st2 2026-03-02 2/2/0/2 blank 0 faults 0\n"},
        {{By::Station},
         "st1 3/2/1/1 blank 0 faults 0, loopback: input 5 2\n"
         "st2 3/2/1/2 blank 1 faults 1, loopback: input 5 2\n"},
        {{}, "5/3/2/2 blank 1 faults 1, loopback: input 5 4\n"},
    };
    for (const auto &c : cases) {
        bool ordered = false;
        EXPECT_EQ(c.expected, text(rows(inOrder, c.by, &ordered)));
        EXPECT_TRUE(ordered);
        // Out of order at the start, after a day was passed, and at the very end.
        std::vector<station::RecordFields> reversed(inOrder.rbegin(), inOrder.rend());
        std::vector<station::RecordFields> lateDay = inOrder, lastSwapped = inOrder;
        lateDay.push_back(test("z9", "2026-03-01T23:00:00.000+00:00", "st1", "B9", "pass"));
        std::swap(lastSwapped[8], lastSwapped[9]);
        for (const auto *shuffled : {&reversed, &lastSwapped}) {
            EXPECT_EQ(c.expected, text(rows(*shuffled, c.by, &ordered)));
            EXPECT_FALSE(ordered);
        }
        std::vector<station::RecordFields> lateSorted = lateDay;
        std::stable_sort(lateSorted.begin(), lateSorted.end(), [](const auto &a, const auto &b) {
            return a["time"].template get<std::string>() < b["time"].template get<std::string>();
        });
        bool sortedOrdered = false;
        EXPECT_EQ(text(rows(lateSorted, c.by, &sortedOrdered)), text(rows(lateDay, c.by, &ordered)));
        EXPECT_FALSE(ordered);
        EXPECT_TRUE(sortedOrdered);
        // Times written with other offsets: a later instant on an earlier
        // day, whose day's boards were forgotten.
        std::vector<station::RecordFields> offsets = inOrder;
        offsets.insert(offsets.begin() + 6, {test("x1", "2026-03-02T01:00:00.000+05:00", "st2", "B5", "pass"),
                                             test("y1", "2026-03-01T22:00:00.000+00:00", "st1", "B1", "fail")});
        station::Summary anyOrder(c.by, true);
        for (const station::RecordFields &r : offsets)
            anyOrder.Add(r);
        EXPECT_EQ(text(anyOrder.Rows()), text(rows(offsets, c.by, &ordered)));
    }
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
    const station::RecordFields faults = station::RecordFields::parse(R"([
        {"input": 7, "fault": "stuck low"}, {"input": 0, "fault": "stuck low"}, {"input": 1, "fault": "stuck low"},
        {"input": 2, "fault": "stuck low"}, {"input": 5, "fault": "stuck high"},
        {"input": 9, "fault": "crossed", "follows_outputs": [10]}, {"input": 10, "fault": "crossed"}])");
    EXPECT_EQ("inputs 9-10 crossed; input 5 stuck high; inputs 0-2,7 stuck low", station::WalkFaultsText(faults));
    EXPECT_EQ("", station::WalkFaultsText(station::RecordFields::array()));
}

} // namespace
