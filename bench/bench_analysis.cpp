// What a trace says about itself, timed beside reading the trace with
// read_trace: the mixed-base pass over every call, and the figures of the read,
// on a trace of real size (a 3730 run: 16,000 points, 1,100 calls, raw data
// beside the analysed, about 300 kB) in a file.
#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi_fixture.h"
#include "files.h"
#include "per_trace.h"
#include "real_size.h"

namespace {

class Run {
  public:
    Run() {
        const seqtrace_test::AbiFixture f = real_size_abif();
        path_ = dir_.write("run.ab1", f.bytes());
        trace_ = read_trace(path_.c_str());
    }
    ~Run() { free_trace(trace_); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    const std::string &path() const { return path_; }
    // The trace read from the file, or NULL when it could not be.
    const TraceRecord *trace() const { return trace_; }

  private:
    seqtrace_test::TempDir dir_;
    std::string path_;
    TraceRecord *trace_ = nullptr;
};

Run &run() {
    static Run r;
    return r;
}

// The reference: reading the very trace the passes below look at.
void BM_analysis_read_trace(benchmark::State &state) {
    const char *path = run().path().c_str();
    for (auto _ : state) {
        TraceRecord *t = read_trace(path);
        benchmark::DoNotOptimize(t);
        free_trace(t);
    }
    per_trace(state);
}

void BM_analysis_secondary_peaks(benchmark::State &state) {
    const TraceRecord *t = run().trace();
    if (t == nullptr || t->num_bases != kCalls) {
        state.SkipWithError("the trace could not be read");
        return;
    }
    std::vector<char> primary(kCalls), secondary(kCalls);
    std::vector<double> ratio(kCalls);
    for (auto _ : state) {
        trace_secondary_peaks(t, primary.data(), secondary.data(), ratio.data());
        benchmark::DoNotOptimize(ratio.data());
        benchmark::ClobberMemory();
    }
    per_trace(state);
}

void BM_analysis_metrics(benchmark::State &state) {
    const TraceRecord *t = run().trace();
    if (t == nullptr) {
        state.SkipWithError("the trace could not be read");
        return;
    }
    TraceMetrics m;
    for (auto _ : state) {
        trace_metrics(t, TRACE_DEFAULT_CUTOFF, TRACE_DEFAULT_MIXED_RATIO, &m);
        benchmark::DoNotOptimize(&m);
        benchmark::ClobberMemory();
    }
    per_trace(state);
}

} // namespace

BENCHMARK(BM_analysis_read_trace);
BENCHMARK(BM_analysis_secondary_peaks);
BENCHMARK(BM_analysis_metrics);
