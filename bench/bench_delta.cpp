// The delta filters against the plain loops (the algorithm written
// straightforwardly) and against memcpy of the same array.
#include <seqtrace/scf_support.h>

#include <benchmark/benchmark.h>

#include "support/delta_plain.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The plain loops are the library's own reference, compiled here with the
// benchmark's flags.
template <typename T> void plain_encode(T *s, int32_t n) {
    // Forwards to the library's plain loop; the template lets one name serve both the 8-bit and
    // the 16-bit runs.
    seqtrace_internal::delta_encode_plain(s, n);
}

// The same loop with the compiler's own vectoriser turned off: GCC vectorises the
// 16-bit plain encode at -O3, so this shows what the plain loop costs as written.
#if defined(__clang__)
template <typename T> void scalar_encode(T *s, int32_t n) {
#pragma clang loop vectorize(disable) interleave(disable)
    // A second-order difference taken from the end backwards, so s[i - 1] and s[i - 2] still hold
    // inputs when s[i] is replaced: 10, 13, 17, 22 becomes 10, -7, 1, 1, the -7 wrapping in the
    // unsigned type.
    for (int32_t i = n - 1; i >= 2; --i)
        s[i] = static_cast<T>(s[i] - 2 * s[i - 1] + s[i - 2]);
    // For n of 0 or 1 nothing changes, and s[0] is kept as it is in every case.
    if (n >= 2)
        s[1] = static_cast<T>(s[1] - 2 * s[0]);
}
#else
// GCC's counterpart: the optimize attribute turns off tree vectorisation for this one function.
template <typename T>
__attribute__((optimize("no-tree-vectorize"))) void scalar_encode(T *s, int32_t n) {
    for (int32_t i = n - 1; i >= 2; --i)
        s[i] = static_cast<T>(s[i] - 2 * s[i - 1] + s[i - 2]);
    if (n >= 2)
        s[1] = static_cast<T>(s[1] - 2 * s[0]);
}
#endif

template <typename T> void plain_decode(T *s, int32_t n) {
    seqtrace_internal::delta_decode_plain(s, n);
}

// Fills range(0) values, each computed from its index alone, so every run filters the same input.
template <typename T> std::vector<T> samples(benchmark::State &state) {
    std::vector<T> v(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<T>(i * 2654435761u >> 13);
    return v;
}

// Counts elements times their size, so the 8-bit and 16-bit runs report comparable bytes per
// second.
template <typename T> void finish(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                            static_cast<int64_t>(sizeof(T)));
}

// Filters one array in place over and over, so after the first pass each pass works on the
// previous pass's output; ClobberMemory keeps the writes from being dropped.
template <typename T, typename Filter> void run(benchmark::State &state, Filter filter) {
    std::vector<T> v = samples<T>(state);
    const auto n = static_cast<int32_t>(v.size());
    for (auto _ : state) {
        filter(v.data(), n);
        benchmark::ClobberMemory();
    }
    finish<T>(state);
}

// Adapts the unsigned 8-bit samples to the signed pointer delta_samples1 takes; the benchmarks
// below pass 1 to encode and 0 to decode.
void lib1(uint8_t *s, int32_t n, int32_t job) {
    delta_samples1(reinterpret_cast<int8_t *>(s), n, job);
}

void BM_delta2_encode(benchmark::State &s) {
    run<uint16_t>(s, [](uint16_t *v, int32_t n) { delta_samples2(v, n, 1); });
}
void BM_delta2_encode_plain(benchmark::State &s) {
    run<uint16_t>(s, plain_encode<uint16_t>);
}
void BM_delta2_encode_scalar(benchmark::State &s) {
    run<uint16_t>(s, scalar_encode<uint16_t>);
}
void BM_delta2_decode(benchmark::State &s) {
    run<uint16_t>(s, [](uint16_t *v, int32_t n) { delta_samples2(v, n, 0); });
}
void BM_delta2_decode_plain(benchmark::State &s) {
    run<uint16_t>(s, plain_decode<uint16_t>);
}
void BM_delta1_encode(benchmark::State &s) {
    run<uint8_t>(s, [](uint8_t *v, int32_t n) { lib1(v, n, 1); });
}
void BM_delta1_encode_plain(benchmark::State &s) {
    run<uint8_t>(s, plain_encode<uint8_t>);
}
void BM_delta1_decode(benchmark::State &s) {
    run<uint8_t>(s, [](uint8_t *v, int32_t n) { lib1(v, n, 0); });
}
void BM_delta1_decode_plain(benchmark::State &s) {
    run<uint8_t>(s, plain_decode<uint8_t>);
}

// Copies an array of the same size and type, the yardstick each filter pass over it is set
// against.
template <typename T> void BM_memcpy(benchmark::State &state) {
    std::vector<T> from = samples<T>(state);
    std::vector<T> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(T));
        benchmark::ClobberMemory();
    }
    finish<T>(state);
}
void BM_delta2_memcpy(benchmark::State &s) {
    BM_memcpy<uint16_t>(s);
}
void BM_delta1_memcpy(benchmark::State &s) {
    BM_memcpy<uint8_t>(s);
}

} // namespace

// Two sizes counted in elements, 16,384 and 1,048,576, so a 16-bit run moves 32 KiB or 2 MiB per
// pass.
#define SIZES Arg(16 << 10)->Arg(1 << 20)
BENCHMARK(BM_delta2_encode)->SIZES;
BENCHMARK(BM_delta2_encode_plain)->SIZES;
BENCHMARK(BM_delta2_encode_scalar)->SIZES;
BENCHMARK(BM_delta2_decode)->SIZES;
BENCHMARK(BM_delta2_decode_plain)->SIZES;
BENCHMARK(BM_delta2_memcpy)->SIZES;
BENCHMARK(BM_delta1_encode)->SIZES;
BENCHMARK(BM_delta1_encode_plain)->SIZES;
BENCHMARK(BM_delta1_decode)->SIZES;
BENCHMARK(BM_delta1_decode_plain)->SIZES;
BENCHMARK(BM_delta1_memcpy)->SIZES;
