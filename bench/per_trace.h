// The traces-a-second counter the trace benchmarks report.
#ifndef SEQTRACE_BENCH_PER_TRACE_H
#define SEQTRACE_BENCH_PER_TRACE_H

#include <benchmark/benchmark.h>

inline void per_trace(benchmark::State &state) {
    state.counters["traces/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

#endif
