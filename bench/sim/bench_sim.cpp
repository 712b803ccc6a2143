// One register access of a simulated card, through the bridge functions the
// card library calls.  Target: under 100 ns median per access.  Each case
// runs 9 repetitions and reports their mean, median and spread.  The cases
// named ".../state_file" run on a card whose state lives in its state file
// (a state folder: the state a later program finds), the others on a card
// whose state lives in the process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ch365_bridge.h"
#include "ch365sim.h"

namespace {

constexpr uint32_t kBase = 0xE000;

// The state folder of the ".../state_file" cases, removed at exit.
const std::string &stateFolder()
{
    static const std::string folder = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "bench_sim-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::perror("bench_sim: mkdtemp");
            std::exit(1);
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(stateFolder(), ec);
        });
        return templ;
    }();
    return folder;
}

// Card 0 on the real clock, opened, with all sixteen counters running.
void setUpCard(bool stateFile)
{
    ch365sim_reset();
    const std::string ini = (stateFile ? "[sim]\nstate_dir = " + stateFolder() + "\n" : std::string()) +
                            "[card.0]\nexternal_hz = 1000\n[card.1]\n";
    if (ch365sim_load_config_string(ini.c_str(), nullptr) != 0) {
        std::fprintf(stderr, "bench_sim: %s\n", ch365sim_last_error());
        std::exit(1);
    }
    CH365mOpenDevice(0, 0, 0);
    CH365mOpenDevice(1, 0, 0);
    for (uint32_t i = 0; i < 16; ++i)
        CH365mWriteIoWord(0, kBase + 0x80 + 2 * i, 999);
    CH365mWriteIoWord(0, kBase + 0x2C, 0xFF00);
    CH365mWriteIoByte(0, kBase + 0x3C, 0x0F);
    CH365mWriteIoWord(0, kBase + 0x38, 0xFFFF);
    CH365mWriteIoWord(0, kBase + 0x30, 0xFFFF);
}

void Setup(const benchmark::State &) { setUpCard(false); }
void SetupStateFile(const benchmark::State &) { setUpCard(true); }

void BM_ReadInputWord(benchmark::State &state)
{
    uint32_t v = 0;
    for (auto _ : state) {
        CH365mReadIoDword(0, kBase + 0x00, &v);
        benchmark::DoNotOptimize(v);
    }
}

void BM_WriteOutputWord(benchmark::State &state)
{
    uint32_t word = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CH365mWriteIoDword(0, kBase + 0x04, ++word));
}

void BM_ReadDeviceIdByte(benchmark::State &state)
{ // an 8-bit read of a 32-bit register
    uint8_t v = 0;
    for (auto _ : state) {
        CH365mReadIoByte(0, kBase + 0x40, &v);
        benchmark::DoNotOptimize(v);
    }
}

// The time-dependent paths read the real clock and bring the state up to it.
void BM_ReadCounterRunning(benchmark::State &state)
{
    uint16_t v = 0;
    uint32_t i = 0;
    for (auto _ : state) {
        CH365mReadIoWord(0, kBase + 0x80 + 2 * (i++ & 15), &v);
        benchmark::DoNotOptimize(v);
    }
}

void BM_ReadEepromStatus(benchmark::State &state)
{
    uint8_t v = 0;
    for (auto _ : state) {
        CH365mReadIoByte(0, kBase + 0x17, &v);
        benchmark::DoNotOptimize(v);
    }
}

// Two threads on two cards share the simulator's one lock.
void BM_ReadInputWordTwoThreads(benchmark::State &state)
{
    const uint32_t card = static_cast<uint32_t>(state.thread_index());
    const uint32_t base = kBase - 0x100 * card;
    uint32_t v = 0;
    for (auto _ : state) {
        CH365mReadIoDword(card, base, &v);
        benchmark::DoNotOptimize(v);
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Setup(Setup)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);
}

void configureStateFile(benchmark::internal::Benchmark *b)
{
    b->Setup(SetupStateFile)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);
}

} // namespace

BENCHMARK(BM_ReadInputWord)->Apply(configure);
BENCHMARK(BM_WriteOutputWord)->Apply(configure);
BENCHMARK(BM_ReadDeviceIdByte)->Apply(configure);
BENCHMARK(BM_ReadCounterRunning)->Apply(configure);
BENCHMARK(BM_ReadEepromStatus)->Apply(configure);
BENCHMARK(BM_ReadInputWordTwoThreads)->Apply(configure)->Threads(2)->UseRealTime();
BENCHMARK(BM_ReadInputWord)->Name("BM_ReadInputWord/state_file")->Apply(configureStateFile);
BENCHMARK(BM_WriteOutputWord)->Name("BM_WriteOutputWord/state_file")->Apply(configureStateFile);
BENCHMARK(BM_ReadCounterRunning)->Name("BM_ReadCounterRunning/state_file")->Apply(configureStateFile);
BENCHMARK(BM_ReadEepromStatus)->Name("BM_ReadEepromStatus/state_file")->Apply(configureStateFile);

BENCHMARK_MAIN();
