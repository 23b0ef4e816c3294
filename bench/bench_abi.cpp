// Reading an ABIF trace of real size (a 3730 run: 16,000 points, 1,100 calls,
// raw data beside the analysed, about 300 kB), beside the work no reader can
// skip: moving the file's bytes and turning its four analysed channels to host
// order.
#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi_fixture.h"
#include "files.h"
#include "per_trace.h"
#include "real_size.h"

namespace {

// Built once by run(): it turns the real-size ABIF fixture into bytes, writes them to a file in
// its own temporary directory, and records where the analysed channels start inside those bytes,
// so the timed loops do no setup.
class Run {
  public:
    Run() {
        const seqtrace_test::AbiFixture f = real_size_abif();
        bytes_ = f.bytes();
        // Only DATA 9 to 12 are kept, in the order the fixture lists its tags; each offset is the
        // first place that tag's data occurs in the bytes, and swap_channels reads exactly four of
        // them.
        for (const seqtrace_test::AbiTag &t : f.tags)
            if (t.name == "DATA" && t.number >= 9 && t.number <= 12)
                channels_.push_back(bytes_.find(t.data));
        path_ = dir_.write("run.ab1", bytes_);
    }
    const std::string &bytes() const { return bytes_; }
    const std::string &path() const { return path_; }
    // Where each of DATA 9 to 12 lies in the file.
    const std::vector<size_t> &channels() const { return channels_; }

  private:
    // Declared before path_, so the directory exists when the constructor writes into it and is
    // destroyed after the other members.
    seqtrace_test::TempDir dir_;
    std::string bytes_, path_;
    std::vector<size_t> channels_;
};

// A function-local static: the fixture is built on first use and shared by every benchmark here.
Run &run() {
    static Run r;
    return r;
}

// The four analysed channels of file's bytes into host order.
void swap_channels(const char *file, std::vector<uint16_t> &channels) {
    // Each channel is kPoints big-endian 16-bit values from its recorded offset, stored one
    // channel after another, so channels must hold 4 * kPoints; the bytes 0x01 0x2C become 300.
    for (size_t c = 0; c < 4; ++c) {
        const auto *p = reinterpret_cast<const unsigned char *>(file) + run().channels()[c];
        uint16_t *out = channels.data() + c * kPoints;
        for (size_t i = 0; i < kPoints; ++i)
            out[i] = static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
    }
}

// Each pass reads and then frees, so allocation and release are timed along with parsing.
void BM_read_abi_memory(benchmark::State &state) {
    const std::string &bytes = run().bytes();
    for (auto _ : state) {
        TraceRecord *t = read_abi_memory(bytes.data(), bytes.size(), ABI_CALLS_DEFAULT);
        benchmark::DoNotOptimize(t);
        free_trace(t);
    }
    per_trace(state);
}

void BM_read_abi_memory_memcpy_swap(benchmark::State &state) {
    const std::string &bytes = run().bytes();
    std::vector<char> copy(bytes.size());
    std::vector<uint16_t> channels(size_t{kPoints} * 4);
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        // Makes the copy count as done before swap_channels reads it, so it cannot be dropped.
        benchmark::ClobberMemory();
        swap_channels(copy.data(), channels);
        benchmark::DoNotOptimize(channels.data());
    }
    per_trace(state);
}

void BM_read_abi_path(benchmark::State &state) {
    const char *path = run().path().c_str();
    for (auto _ : state) {
        TraceRecord *t = read_abi(path, ABI_CALLS_DEFAULT);
        benchmark::DoNotOptimize(t);
        free_trace(t);
    }
    per_trace(state);
}

// Opens the file, reads it whole into a buffer sized from the fixture's bytes, then swaps the
// channels; a read shorter than that marks the run as failed.
void BM_read_abi_path_fread_swap(benchmark::State &state) {
    const char *path = run().path().c_str();
    std::vector<char> buffer(run().bytes().size());
    std::vector<uint16_t> channels(size_t{kPoints} * 4);
    for (auto _ : state) {
        FILE *f = std::fopen(path, "rb");
        if (std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size())
            state.SkipWithError("short read");
        std::fclose(f);
        swap_channels(buffer.data(), channels);
        benchmark::DoNotOptimize(channels.data());
    }
    per_trace(state);
}

} // namespace

BENCHMARK(BM_read_abi_memory);
BENCHMARK(BM_read_abi_memory_memcpy_swap);
BENCHMARK(BM_read_abi_path);
BENCHMARK(BM_read_abi_path_fread_swap);
