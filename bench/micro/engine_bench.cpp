// Throughput of the digest engines on a buffer held in memory: 1 MiB, and
// for the CRC-32 paths also 128 KiB (the programs' block size, which stays
// in the second-level cache).  The multi-stream MD5 paths digest 1, 8 or 16
// streams of 64 KiB each, side by side, from the same 1 MiB.
//
// Besides bytes per second each benchmark reports, on x86-64:
//   tsc_per_byte   time-stamp counter ticks per byte.  The counter runs at
//                  the processor's nominal frequency whatever the clock is
//                  doing, so this is "cycles per byte at nominal frequency".
//   cycles_per_byte  an estimate of core clock cycles per byte: ticks per
//                  byte divided by ticks per core cycle, the latter measured
//                  just before and after the timed loop by a chain of
//                  dependent one-cycle additions (clock_ratio).  Under turbo
//                  the core runs faster than the counter and clock_ratio is
//                  below 1.  On a shared or virtual machine both figures are
//                  only as steady as the host lets them be; take the best of
//                  several repetitions (--benchmark_repetitions=10).
// The multi-stream benchmarks give cycles_per_byte over the bytes of all
// streams together, and cycles_per_byte_per_stream over the bytes of one
// (the first times the number of streams): what one stream costs when it
// shares the path with the others.
#include "crc32.h"
#include "md5.h"
#include "md5_multi.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <x86intrin.h>
#define LUMO_BENCH_TSC 1
#endif

namespace {

constexpr std::size_t BENCH_BUFFER_SIZE = std::size_t{1} << 20;

const std::vector<unsigned char>& bench_buffer() {
    static const std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> bytes(BENCH_BUFFER_SIZE);
        std::mt19937 rng(1321);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
        return bytes;
    }();
    return buffer;
}

#if defined(LUMO_BENCH_TSC)

// Time-stamp ticks per core cycle: 2,000,000 additions, each waiting for the
// one before (one cycle of latency apiece); the loop counter runs alongside.
double tsc_per_core_cycle() {
    constexpr int rounds = 20000;
    constexpr int adds_per_round = 100;
    unsigned value = 0;
    const std::uint64_t start = __rdtsc();
    for (int i = 0; i < rounds; ++i) {
        asm volatile(".rept 100\n\taddl $1, %0\n\t.endr" : "+r"(value));
    }
    const std::uint64_t ticks = __rdtsc() - start;
    return static_cast<double>(ticks) / (static_cast<double>(rounds) * adds_per_round);
}

class CycleCounter {
public:
    CycleCounter() : ratio_before_(tsc_per_core_cycle()), start_(__rdtsc()) {}

    void report(benchmark::State& state, std::uint64_t bytes) {
        const std::uint64_t ticks = __rdtsc() - start_;
        const double ratio = (ratio_before_ + tsc_per_core_cycle()) / 2;
        const double tsc_per_byte = static_cast<double>(ticks) / static_cast<double>(bytes);
        state.counters["tsc_per_byte"] = tsc_per_byte;
        state.counters["clock_ratio"] = ratio;
        state.counters["cycles_per_byte"] = tsc_per_byte / ratio;
    }

private:
    double ratio_before_;
    std::uint64_t start_;
};

#else

class CycleCounter {
public:
    void report(benchmark::State&, std::uint64_t) {}
};

#endif

void finish_bytes(benchmark::State& state, CycleCounter& cycles, std::size_t size = BENCH_BUFFER_SIZE) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.iterations()) * size;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    cycles.report(state, bytes);
}

void BM_Md5Feed(benchmark::State& state) {
    const std::vector<unsigned char>& buffer = bench_buffer();
    unsigned char digest[MD5_DIGEST_SIZE];
    CycleCounter cycles;
    for (auto _ : state) {
        Md5Context ctx;
        md5_reset(&ctx);
        md5_feed(&ctx, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        md5_final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    finish_bytes(state, cycles);
}
BENCHMARK(BM_Md5Feed);

// The first state.range(0) bytes of the buffer, in one call.
template <std::uint32_t (*Update)(std::uint32_t, const void*, std::size_t)>
void BM_Crc32(benchmark::State& state) {
    const std::vector<unsigned char>& buffer = bench_buffer();
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    CycleCounter cycles;
    for (auto _ : state) {
        std::uint32_t crc = Update(CRC32_INITIAL, buffer.data(), size);
        benchmark::DoNotOptimize(crc);
    }
    finish_bytes(state, cycles, size);
}

// A path the processor lacks is reported as skipped rather than measured
// on the narrower path it falls back to.
bool skip_unless(benchmark::State& state, bool available) {
    if (!available) state.SkipWithError("instructions not available on this processor");
    return !available;
}

// state.range(0) streams of MD5_STREAM_SIZE bytes, stream i at i times that
// in the buffer, in one call of the path.
constexpr std::size_t MD5_STREAM_SIZE = 64 * 1024;
static_assert(MD5_LANES * MD5_STREAM_SIZE <= BENCH_BUFFER_SIZE, "the streams fit in the buffer");

void BM_Md5LanesOn(benchmark::State& state, void (*blocks)(Md5Lanes*, const unsigned char* const[MD5_LANES], std::size_t)) {
    const std::vector<unsigned char>& buffer = bench_buffer();
    const std::size_t streams = static_cast<std::size_t>(state.range(0));
    const unsigned char* data[MD5_LANES] = {};
    Md5Lanes group{};
    Md5Context start;
    md5_reset(&start);
    for (std::size_t i = 0; i < streams; ++i) {
        data[i] = buffer.data() + i * MD5_STREAM_SIZE;
        md5_lanes_put(&group, i, &start);
    }
    CycleCounter cycles;
    for (auto _ : state) {
        blocks(&group, data, MD5_STREAM_SIZE / MD5_BLOCK_SIZE);
        benchmark::DoNotOptimize(group);
    }
    finish_bytes(state, cycles, streams * MD5_STREAM_SIZE);
    const auto total = state.counters.find("cycles_per_byte");
    if (total != state.counters.end()) {
        state.counters["cycles_per_byte_per_stream"] = total->second.value * static_cast<double>(streams);
    }
}

void md5_lanes_args(benchmark::internal::Benchmark* b) { b->ArgName("streams")->Arg(1)->Arg(8)->Arg(16); }

void BM_Md5LanesScalar(benchmark::State& state) { BM_Md5LanesOn(state, md5_lanes_blocks_scalar); }
BENCHMARK(BM_Md5LanesScalar)->Apply(md5_lanes_args);

void BM_Md5LanesAvx2(benchmark::State& state) {
    if (skip_unless(state, md5_lanes_avx2_available())) return;
    BM_Md5LanesOn(state, md5_lanes_blocks_avx2);
}
BENCHMARK(BM_Md5LanesAvx2)->Apply(md5_lanes_args);

void BM_Md5LanesAvx512(benchmark::State& state) {
    if (skip_unless(state, md5_lanes_avx512_available())) return;
    BM_Md5LanesOn(state, md5_lanes_blocks_avx512);
}
BENCHMARK(BM_Md5LanesAvx512)->Apply(md5_lanes_args);

// The path md5_lanes_blocks takes, as the programs call it.
void BM_Md5LanesBlocks(benchmark::State& state) { BM_Md5LanesOn(state, md5_lanes_blocks); }
BENCHMARK(BM_Md5LanesBlocks)->Apply(md5_lanes_args);

constexpr std::int64_t PROGRAM_BLOCK_SIZE = 128 * 1024;
constexpr std::int64_t BIG_SIZE = static_cast<std::int64_t>(BENCH_BUFFER_SIZE);

void BM_Crc32Table(benchmark::State& state) { BM_Crc32<crc32_update_table>(state); }
BENCHMARK(BM_Crc32Table)->Arg(PROGRAM_BLOCK_SIZE)->Arg(BIG_SIZE);

void BM_Crc32Clmul(benchmark::State& state) {
    if (skip_unless(state, crc32_clmul_available())) return;
    BM_Crc32<crc32_update_clmul>(state);
}
BENCHMARK(BM_Crc32Clmul)->Arg(PROGRAM_BLOCK_SIZE)->Arg(BIG_SIZE);

void BM_Crc32Clmul256(benchmark::State& state) {
    if (skip_unless(state, crc32_clmul256_available())) return;
    BM_Crc32<crc32_update_clmul256>(state);
}
BENCHMARK(BM_Crc32Clmul256)->Arg(PROGRAM_BLOCK_SIZE)->Arg(BIG_SIZE);

void BM_Crc32Clmul512(benchmark::State& state) {
    if (skip_unless(state, crc32_clmul512_available())) return;
    BM_Crc32<crc32_update_clmul512>(state);
}
BENCHMARK(BM_Crc32Clmul512)->Arg(PROGRAM_BLOCK_SIZE)->Arg(BIG_SIZE);

// The path crc32_update_block takes, as the programs call it.
void BM_Crc32Block(benchmark::State& state) { BM_Crc32<crc32_update_block>(state); }
BENCHMARK(BM_Crc32Block)->Arg(PROGRAM_BLOCK_SIZE)->Arg(BIG_SIZE);

// The one-byte step, as a caller that feeds single bytes sees it.
void BM_Crc32Bytewise(benchmark::State& state) {
    const std::vector<unsigned char>& buffer = bench_buffer();
    CycleCounter cycles;
    for (auto _ : state) {
        std::uint32_t crc = CRC32_INITIAL;
        for (unsigned char b : buffer) crc = crc32_update(crc, b);
        benchmark::DoNotOptimize(crc);
    }
    finish_bytes(state, cycles);
}
BENCHMARK(BM_Crc32Bytewise);

}  // namespace

BENCHMARK_MAIN();
