// The ABIF trace of real size the trace benchmarks share: a 3730 run's 16,000
// points and 1,100 calls, with the raw signal of the same dyes beside the
// analysed and the rest such a file carries, about 300 kB.
#ifndef SEQTRACE_BENCH_REAL_SIZE_H
#define SEQTRACE_BENCH_REAL_SIZE_H

#include <cstdint>
#include <vector>

#include "abi_fixture.h"

constexpr int32_t kPoints = 16000;
constexpr int32_t kCalls = 1100;

inline seqtrace_test::AbiFixture real_size_abif() {
    seqtrace_test::AbiFixture f = seqtrace_test::abi_fixture(kPoints, kCalls);
    for (int32_t n = 1; n <= 4; ++n)
        f.shorts("DATA", n, std::vector<int16_t>(kPoints + 1000, static_cast<int16_t>(n)));
    for (int32_t n = 5; n <= 8; ++n)
        f.shorts("DATA", n, std::vector<int16_t>(1200, static_cast<int16_t>(n)));
    return f;
}

#endif
