// Reading and writing a version 3 SCF trace of real size (11,000 points, 1,000
// bases, 2-byte samples), each beside the work no reader or writer can skip:
// moving the file's bytes and undoing (or doing) the delta filter on its four
// channels, byte order included.
#include <seqtrace/scf_file.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "files.h"
#include "per_trace.h"

namespace {

// Eleven points a base: base b peaks at 5 + 11b, so the last, base 999, peaks at 10,994, inside
// the 11,000 points.
constexpr int32_t kPoints = 11000;
constexpr int32_t kBases = 1000;

// A smooth synthetic trace, a peak per call, written once to a file, its bytes
// and its gzip form kept in memory.
class Sample {
  public:
    // Builds the trace, has the library write it, then keeps the file's bytes, a record parsed
    // from them and their gzip form, so the timed loops only read or write.
    Sample() {
        std::vector<uint16_t> channels[4];
        // Every channel starts at a baseline of 20.
        for (auto &c : channels)
            c.assign(kPoints, 20);
        std::string calls;
        std::vector<uint32_t> peaks;
        std::vector<uint8_t> quality;
        for (int32_t b = 0; b < kBases; ++b) {
            // Spreads the calls over the four dyes: base 4 gives (28 + 1) % 4 = 1, a C.
            const int c = (b * 7 + b / 3) % 4;
            const int32_t peak = 5 + b * 11;
            calls.push_back("ACGT"[c]);
            peaks.push_back(static_cast<uint32_t>(peak));
            quality.push_back(static_cast<uint8_t>(10 + b % 50));
            // Adds a Gaussian of height 1500 over the 24 points from peak - 12 to peak + 11,
            // clipped to the trace; at the peak the channel reads 1520, and windows of nearby
            // calls on the same channel overlap and add.
            for (int32_t i = std::max(0, peak - 12); i < std::min(kPoints, peak + 12); ++i)
                channels[c][static_cast<size_t>(i)] = static_cast<uint16_t>(
                    channels[c][static_cast<size_t>(i)] +
                    std::lround(1500.0 * std::exp(-(i - peak) * (i - peak) / 18.0)));
        }
        // Zeroed, then pointed at the local vectors, so it is valid only inside this constructor;
        // any field not set stays zero.
        TraceRecord t{};
        t.num_points = kPoints;
        t.trace_A = channels[0].data();
        t.trace_C = channels[1].data();
        t.trace_G = channels[2].data();
        t.trace_T = channels[3].data();
        t.num_bases = kBases;
        t.bases = calls.data();
        t.base_peaks = peaks.data();
        t.base_quality = quality.data();
        path_ = dir_.path("trace.scf");
        // Every benchmark depends on this file, so failing to write it stops the program.
        if (write_trace(path_.c_str(), &t, TRACE_FORMAT_SCF) != 0)
            std::abort();
        const std::string written = seqtrace_test::contents_of(path_);
        bytes_.assign(written.begin(), written.end());
        // Parsed once, so the write benchmarks have a record to serialise and to take samples
        // from.
        record_ = read_scf_memory(bytes_.data(), bytes_.size());
        const std::string gzip = seqtrace_test::gzip(written);
        gzip_.assign(gzip.begin(), gzip.end());
        // A sink that discards what is written, so the write benchmarks do not depend on storage.
        null_ = std::fopen("/dev/null", "wb");
    }
    ~Sample() {
        std::fclose(null_);
        scf_deallocate(record_);
    }
    const std::string &path() const { return path_; }
    const std::vector<char> &bytes() const { return bytes_; }
    const std::vector<char> &gzip() const { return gzip_; }
    const ScfRecord *record() const { return record_; }
    FILE *null() const { return null_; }

  private:
    // Declared first, so the directory is made before the file is written into it and is destroyed
    // last.
    seqtrace_test::TempDir dir_;
    std::string path_;
    std::vector<char> bytes_, gzip_;
    ScfRecord *record_ = nullptr;
    FILE *null_ = nullptr;
};

// Built on first use and shared by every benchmark in this file.
Sample &sample() {
    static Sample s;
    return s;
}

// The channels of a version 3 file's bytes decoded into channels: big-endian to
// host order, then the delta filter.
void decode_channels(const char *file, std::vector<uint16_t> &channels) {
    // Samples start 128 bytes in and are read as consecutive big-endian pairs, all four channels
    // in a row; channels must hold 4 * kPoints values.
    const auto *p = reinterpret_cast<const unsigned char *>(file) + 128;
    for (size_t i = 0; i < channels.size(); ++i)
        channels[i] = static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
    // The filter runs along one channel at a time, undone (job 0) in place over its kPoints
    // values.
    for (int c = 0; c < 4; ++c)
        delta_samples2(channels.data() + c * kPoints, kPoints, 0);
}

void BM_read_scf_path(benchmark::State &state) {
    const char *path = sample().path().c_str();
    for (auto _ : state) {
        ScfRecord *r = read_scf(path);
        benchmark::DoNotOptimize(r);
        scf_deallocate(r);
    }
    per_trace(state);
}

// Opens the file, reads it whole into a buffer of its known size, then decodes the channels; a
// short read marks the run as failed.
void BM_read_scf_path_fread_decode(benchmark::State &state) {
    const char *path = sample().path().c_str();
    std::vector<char> buffer(sample().bytes().size());
    std::vector<uint16_t> channels(size_t{kPoints} * 4);
    for (auto _ : state) {
        FILE *f = std::fopen(path, "rb");
        if (std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size())
            state.SkipWithError("short read");
        std::fclose(f);
        decode_channels(buffer.data(), channels);
        benchmark::DoNotOptimize(channels.data());
    }
    per_trace(state);
}

void BM_read_scf_memory(benchmark::State &state) {
    const std::vector<char> &bytes = sample().bytes();
    for (auto _ : state) {
        ScfRecord *r = read_scf_memory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(r);
        scf_deallocate(r);
    }
    per_trace(state);
}

void BM_read_scf_memory_memcpy_decode(benchmark::State &state) {
    const std::vector<char> &bytes = sample().bytes();
    std::vector<char> copy(bytes.size());
    std::vector<uint16_t> channels(size_t{kPoints} * 4);
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        // Makes the copy count as done before decoding reads it.
        benchmark::ClobberMemory();
        decode_channels(copy.data(), channels);
        benchmark::DoNotOptimize(channels.data());
    }
    per_trace(state);
}

// The format-generic memory reader, timed on the same SCF bytes as read_scf_memory.
void BM_read_trace_memory(benchmark::State &state) {
    const std::vector<char> &bytes = sample().bytes();
    for (auto _ : state) {
        TraceRecord *t = read_trace_memory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(t);
        free_trace(t);
    }
    per_trace(state);
}

// Serialises the one prepared record to the discarding sink on each pass.
void BM_write_scf(benchmark::State &state) {
    FILE *null = sample().null();
    for (auto _ : state)
        if (fwrite_scf(null, sample().record()) != 0)
            state.SkipWithError("write failed");
    per_trace(state);
}

void BM_write_scf_encode_fwrite(benchmark::State &state) {
    FILE *null = sample().null();
    // The record's samples, one struct per point; (&points[i].sample_A)[c] takes the c-th of the
    // four sample fields, counting from sample_A.
    const auto *points = static_cast<const ScfSamples2 *>(sample().record()->samples);
    std::vector<uint16_t> channel(kPoints);
    std::vector<unsigned char> file(sample().bytes().size());
    for (auto _ : state) {
        // Only the sample region after the 128-byte header is filled; the rest of the buffer stays
        // zero, but the full file size is still written.
        unsigned char *out = file.data() + 128;
        for (int c = 0; c < 4; ++c) {
            // Gathers one channel into a copy, so the record's own samples stay unchanged from
            // pass to pass.
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = (&points[i].sample_A)[c];
            // Encodes (job 1) the copy in place before it is stored big-endian.
            delta_samples2(channel.data(), kPoints, 1);
            for (const uint16_t v : channel) {
                *out++ = static_cast<unsigned char>(v >> 8);
                *out++ = static_cast<unsigned char>(v);
            }
        }
        // Written as one item of the file's size and then flushed, so the bytes leave stdio's
        // buffer within the timed pass.
        if (std::fwrite(file.data(), file.size(), 1, null) != 1 || std::fflush(null) != 0)
            state.SkipWithError("write failed");
    }
    per_trace(state);
}

// read_scf_memory is given the gzip form itself, to set against inflating first and then reading.
void BM_read_scf_gzip(benchmark::State &state) {
    const std::vector<char> &gz = sample().gzip();
    for (auto _ : state) {
        ScfRecord *r = read_scf_memory(gz.data(), gz.size());
        benchmark::DoNotOptimize(r);
        scf_deallocate(r);
    }
    per_trace(state);
}

void BM_read_scf_gzip_inflate_read(benchmark::State &state) {
    const std::vector<char> &gz = sample().gzip();
    std::vector<char> plain(sample().bytes().size());
    for (auto _ : state) {
        z_stream z{};
        // Window bits of 16 + 15 ask zlib for a gzip wrapper and the largest window.
        inflateInit2(&z, 16 + 15);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
        z.avail_in = static_cast<uInt>(gz.size());
        z.next_out = reinterpret_cast<Bytef *>(plain.data());
        z.avail_out = static_cast<uInt>(plain.size());
        // A single Z_FINISH call needs room for all of the output; plain has the size of the
        // uncompressed file, so a complete stream ends here.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&z);
        ScfRecord *r = read_scf_memory(plain.data(), plain.size());
        benchmark::DoNotOptimize(r);
        scf_deallocate(r);
    }
    per_trace(state);
}

} // namespace

BENCHMARK(BM_read_scf_path);
BENCHMARK(BM_read_scf_path_fread_decode);
BENCHMARK(BM_read_scf_memory);
BENCHMARK(BM_read_scf_memory_memcpy_decode);
BENCHMARK(BM_read_trace_memory);
BENCHMARK(BM_write_scf);
BENCHMARK(BM_write_scf_encode_fwrite);
BENCHMARK(BM_read_scf_gzip);
BENCHMARK(BM_read_scf_gzip_inflate_read);
