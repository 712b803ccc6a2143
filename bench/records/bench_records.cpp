// What it costs to keep a verdict on the disk before it is told: one board
// log line (TestLogFile::Write) and one record (RecordBook::Append, with its
// sequence number), each flushed with fdatasync, against a plain append of
// the same bytes (open with O_APPEND, lock, write, close - no flush).
//
// The files go into a fresh folder below QDX_BENCH_DIR (default: the current
// folder), removed at exit: run it on the disk a station keeps its data on;
// a tmpfs flushes nothing and shows no cost.  Each case runs 5 repetitions
// and reports their mean, median and spread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "station/records.h"
#include "station/testlog.h"

namespace {

const std::string &folder()
{
    static const std::string path = [] {
        const char *base = std::getenv("QDX_BENCH_DIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : ".") + "/bench_records-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) {
            std::perror("bench_records: mkdtemp");
            std::exit(1);
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder(), ec);
        });
        return std::filesystem::absolute(templ).string();
    }();
    return path;
}

// The bytes of a typical loopback record and of a pass line.
const std::string kLine = "2024-03-07 08:05:09:042,IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n";

station::Record loopbackRecord()
{
    station::Record record;
    record.board = {0, "SIM0001", "LINE-A"};
    record.kind = "loopback";
    record.verdict = station::Verdict::Pass;
    record.details = {{"rounds", 500},
                      {"failed_round", nullptr},
                      {"output", 0xAAAAAAAAu},
                      {"input", 0x55555555u},
                      {"failed_inputs", nlohmann::ordered_json::array()}};
    record.log = folder() + "/SIM0001.txt";
    return record;
}

// The append as it was before lines were flushed.
void plainAppend(const std::string &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror("bench_records: open");
        std::exit(1);
    }
    ::flock(fd, LOCK_EX);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror("bench_records: write");
        std::exit(1);
    }
    ::close(fd);
}

void BM_LogLine_Plain(benchmark::State &state)
{
    const std::string path = folder() + "/plain.txt";
    for (auto _ : state)
        plainAppend(path, kLine);
}

void BM_LogLine_Flushed(benchmark::State &state)
{
    station::TestLogFile log(folder(), "SIM0001.txt");
    for (auto _ : state)
        if (log.Write(false, kLine.c_str()) != 0)
            state.SkipWithError(log.LastError().c_str());
}

void BM_Record_Plain(benchmark::State &state)
{
    station::RecordBook book("qdx5120", folder());
    const std::string path = folder() + "/plain.jsonl";
    const station::Record record = loopbackRecord();
    for (auto _ : state)
        plainAppend(path, book.Make(record, 1).dump() + '\n');
}

void BM_Record_Flushed(benchmark::State &state)
{
    station::RecordBook book("qdx5120", folder());
    const station::Record record = loopbackRecord();
    for (auto _ : state) {
        const station::LogOutcome kept = book.Append(record);
        if (!kept.kept)
            state.SkipWithError(kept.error.c_str());
    }
}

// A verdict as the tool and the program keep it: its log line, then its
// record.
void BM_Verdict_Plain(benchmark::State &state)
{
    station::RecordBook book("qdx5120", folder());
    const station::Record record = loopbackRecord();
    for (auto _ : state) {
        plainAppend(folder() + "/plain.txt", kLine);
        plainAppend(folder() + "/plain.jsonl", book.Make(record, 1).dump() + '\n');
    }
}

void BM_Verdict_Flushed(benchmark::State &state)
{
    station::TestLogFile log(folder(), "SIM0001.txt");
    station::RecordBook book("qdx5120", folder());
    const station::Record record = loopbackRecord();
    for (auto _ : state) {
        log.Write(false, kLine.c_str());
        book.Append(record);
    }
}

#define CASE(name) BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)
CASE(BM_LogLine_Plain);
CASE(BM_LogLine_Flushed);
CASE(BM_Record_Plain);
CASE(BM_Record_Flushed);
CASE(BM_Verdict_Plain);
CASE(BM_Verdict_Flushed);

} // namespace

BENCHMARK_MAIN();
