// Cost of the card library's calls over a bridge that does nothing, beside
// the bare bridge calls they make.  Library overhead per register access =
// (library call - bare bridge calls) / register accesses of the call.
#include <benchmark/benchmark.h>

#include "ch365_bridge.h"
#include "qdx5120.h"

namespace {

CardHandle card()
{
    static CardHandle h = QDX5120_OpenDevice(0);
    return h;
}

void BM_Bare_ReadIoDword(benchmark::State &state)
{
    uint32_t v = 0;
    for (auto _ : state) {
        CH365mReadIoDword(0, 0xE000, &v);
        benchmark::DoNotOptimize(v);
    }
}

void BM_Bare_ReadIoWord(benchmark::State &state)
{
    uint16_t v = 0;
    for (auto _ : state) {
        CH365mReadIoWord(0, 0xE080, &v);
        benchmark::DoNotOptimize(v);
    }
}

// What DOBit makes: one read and one write.
void BM_Bare_ReadWriteDword(benchmark::State &state)
{
    uint32_t v = 0;
    for (auto _ : state) {
        CH365mReadIoDword(0, 0xE004, &v);
        benchmark::DoNotOptimize(CH365mWriteIoDword(0, 0xE004, v | 1u));
    }
}

void BM_DIBit(benchmark::State &state)
{
    CardHandle h = card();
    uint32_t bit = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QDX5120_DIBit(h, bit));
        bit = (bit + 1) & 31u;
    }
}

void BM_DOBit(benchmark::State &state)
{
    CardHandle h = card();
    uint32_t bit = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QDX5120_DOBit(h, bit, 1));
        bit = (bit + 1) & 31u;
    }
}

void BM_CTRead(benchmark::State &state)
{
    CardHandle h = card();
    uint32_t v = 0, counter = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QDX5120_CTRead(h, counter, &v));
        counter = (counter + 1) & 15u;
    }
}

} // namespace

BENCHMARK(BM_Bare_ReadIoDword);
BENCHMARK(BM_DIBit);
BENCHMARK(BM_Bare_ReadWriteDword);
BENCHMARK(BM_DOBit);
BENCHMARK(BM_Bare_ReadIoWord);
BENCHMARK(BM_CTRead);
BENCHMARK_MAIN();
