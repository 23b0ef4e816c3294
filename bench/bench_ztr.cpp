// Reading and writing a ZTR trace of real size (a 3730 run: 16,000 points,
// 1,100 calls with qualities and probabilities, twenty lines of text), each
// beside the part no reader or writer can skip: zlib inflating the file's
// compressed chunks, or deflating the filtered blocks the writer hands it, at
// the writer's level and strategies.
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "per_trace.h"

namespace {

constexpr int32_t kPoints = 16000;
constexpr int32_t kCalls = 1100;

// A fixed sequence of pseudo-random numbers, so that every run times the same
// trace.
class Numbers {
  public:
    // The next number in [0, 1).
    double next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

  private:
    uint64_t state_ = 2024;
};

// The four channels of a trace as an analysed 3730 run shows them: a peak of
// varying height under each call, wider further on, a smaller one of another
// dye beneath some calls, and a baseline of a few counts that wanders smoothly,
// touching zero. The filters shrink it as they shrink real files (2.3 bytes a
// point, as GBKAK82TF.ztr's samples), where random data would not shrink at all.
struct Channels {
    std::vector<uint16_t> c[4];
    std::string calls;
    std::vector<uint32_t> peaks;
};

void add_peak(std::vector<double> &channel, double centre, double height, double width) {
    const auto from = static_cast<int32_t>(std::max(0.0, centre - 5 * width));
    const auto to = static_cast<int32_t>(std::min<double>(kPoints - 1, centre + 5 * width));
    for (int32_t i = from; i <= to; ++i) {
        const double d = (i - centre) / width;
        channel[static_cast<size_t>(i)] += height * std::exp(-0.5 * d * d);
    }
}

Channels make_channels(Numbers &n) {
    std::vector<double> level[4];
    for (auto &l : level)
        l.assign(kPoints, 0.0);
    Channels out;
    const double spacing = (kPoints - 400) / static_cast<double>(kCalls);
    for (int32_t b = 0; b < kCalls; ++b) {
        const int dye = static_cast<int>(n.next() * 4);
        const double centre = 200 + b * spacing + (n.next() - 0.5) * 3;
        const double width = 2.2 + 1.8 * b / kCalls;
        add_peak(level[dye], centre, 300 + 1700 * n.next(), width);
        if (n.next() < 0.3)
            add_peak(level[(dye + 1 + static_cast<int>(n.next() * 3)) % 4], centre + 1,
                     30 + 150 * n.next(), width);
        out.calls.push_back("ACGT"[dye]);
        out.peaks.push_back(static_cast<uint32_t>(std::lround(centre)));
    }
    for (int k = 0; k < 4; ++k) {
        out.c[k].resize(kPoints);
        // The baseline wanders smoothly: noise twice smoothed, not white.
        double wander = 0, smooth = 0;
        for (int32_t i = 0; i < kPoints; ++i) {
            wander = 0.9 * wander + (n.next() - 0.5) * 4;
            smooth = 0.7 * smooth + 0.3 * wander;
            const double v =
                level[k][static_cast<size_t>(i)] + 6 + 5 * std::sin(i / 700.0 + k) + 3 * smooth;
            out.c[k][static_cast<size_t>(i)] = static_cast<uint16_t>(std::lround(std::max(0.0, v)));
        }
    }
    return out;
}

// Twenty lines of a run's facts, of the names and lengths a sequencer's files
// carry.
std::string make_comments() {
    return "NAME=BENCH_SAMPLE_0042_7700131\nLANE=17\nSIGN=A:4810,C:5020,G:3390,T:4970\n"
           "SPAC=12.41\nDATE=Mon 03 Mar 10:02:11 2025 to Mon 03 Mar 11:20:45 2025\n"
           "RUND=20250303.100211 - 20250303.112045\nDYEP=POP7_BDTv3.mob\n"
           "MCHN=3730-0001-0001\nMODL=3730\nBCAL=KB.bcp\nVER1=3.0\nVER2=KB 1.2\n"
           "PRON=BENCH_PROTOCOL\nPROV=2\nMODF=78_64\nLNTD=50\nRUNN=Run_3730-0001_2025-03-03_10-02\n"
           "TUBE=B07\nNPTS=16000\nNBAS=1100\n";
}

// A zlib-wrapped chunk of the file: where its stream lies, the filtered block
// it inflates to, and the strategy the writer deflated that block with.
struct ZlibChunk {
    const unsigned char *stream;
    size_t stream_size;
    std::vector<unsigned char> block;
    int strategy;
};

uint32_t be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t le32(const unsigned char *p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Stops the run, saying why: a benchmark of the wrong work is worse than none.
[[noreturn]] void fail(const char *why) {
    std::fprintf(stderr, "bench_ztr: %s\n", why);
    std::abort();
}

// zlib's streams as the writer keeps them: at its best level, the largest
// window and the default memory level, one for each strategy, made once and
// reset between blocks, so that only the deflating itself is timed.
class Deflaters {
  public:
    Deflaters() {
        for (int k = 0; k < 2; ++k)
            if (deflateInit2(&z_[k], Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8,
                             k == 0 ? Z_DEFAULT_STRATEGY : Z_HUFFMAN_ONLY) != Z_OK)
                fail("deflateInit2 failed");
    }
    ~Deflaters() {
        for (z_stream &z : z_)
            deflateEnd(&z);
    }
    Deflaters(const Deflaters &) = delete;
    Deflaters &operator=(const Deflaters &) = delete;

    // Deflates the chunk's block with its strategy into room bytes at out, and
    // gives the stream's size, or 0 when it did not fit.
    size_t deflate_block(const ZlibChunk &c, unsigned char *out, size_t room) {
        z_stream &z = z_[c.strategy == Z_HUFFMAN_ONLY ? 1 : 0];
        if (deflateReset(&z) != Z_OK)
            fail("deflateReset failed");
        z.next_in = const_cast<Bytef *>(c.block.data());
        z.avail_in = static_cast<uInt>(c.block.size());
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        const int status = deflate(&z, Z_FINISH);
        return status == Z_STREAM_END ? z.total_out : 0;
    }

  private:
    z_stream z_[2] = {};
};

// The trace, written once as a ZTR file by the library, its bytes, and its
// zlib chunks found by walking the file here, apart from the library.
class Sample {
  public:
    Sample() {
        Numbers n;
        channels_ = make_channels(n);
        quality_.resize(kCalls);
        for (auto &p : probability_)
            p.resize(kCalls);
        for (size_t b = 0; b < kCalls; ++b) {
            quality_[b] = static_cast<uint8_t>(4 + 58 * n.next());
            for (int k = 0; k < 4; ++k)
                probability_[k][b] = channels_.calls[b] == "ACGT"[k]
                                         ? quality_[b]
                                         : static_cast<uint8_t>(n.next() < 0.9 ? 0 : 9 * n.next());
        }
        comments_ = make_comments();
        TraceRecord &t = trace_;
        t.num_points = kPoints;
        t.trace_A = channels_.c[0].data();
        t.trace_C = channels_.c[1].data();
        t.trace_G = channels_.c[2].data();
        t.trace_T = channels_.c[3].data();
        t.num_bases = kCalls;
        t.bases = channels_.calls.data();
        t.base_peaks = channels_.peaks.data();
        t.base_quality = quality_.data();
        t.prob_A = probability_[0].data();
        t.prob_C = probability_[1].data();
        t.prob_G = probability_[2].data();
        t.prob_T = probability_[3].data();
        t.comments = comments_.data();
        const std::string path = dir_.path("trace.ztr");
        if (write_trace(path.c_str(), &t, TRACE_FORMAT_ZTR) != 0)
            fail("the trace cannot be written");
        const std::string written = seqtrace_test::contents_of(path);
        bytes_.assign(written.begin(), written.end());
        find_chunks();
        check_read();
        null_ = std::fopen("/dev/null", "wb");
    }
    ~Sample() { std::fclose(null_); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;

    const std::vector<unsigned char> &bytes() const { return bytes_; }
    const std::vector<ZlibChunk> &chunks() const { return chunks_; }
    const TraceRecord *trace() const { return &trace_; }
    FILE *null() const { return null_; }

  private:
    // Walks the chunks: type, metadata length, metadata, data length, data;
    // zlib data is its code 2, the inflated length little-endian, the stream.
    void find_chunks() {
        const unsigned char *file = bytes_.data();
        for (size_t at = 10; at < bytes_.size();) {
            const std::string type(reinterpret_cast<const char *>(file + at), 4);
            const size_t data_at = at + 12 + be32(file + at + 4);
            const unsigned char *data = file + data_at;
            const size_t size = be32(file + data_at - 4);
            at = data_at + size;
            if (data[0] != 2)
                continue;
            ZlibChunk c{data + 5, size - 5, std::vector<unsigned char>(le32(data + 1)),
                        type == "CNF4" || type == "TEXT" ? Z_DEFAULT_STRATEGY : Z_HUFFMAN_ONLY};
            uLongf made = c.block.size();
            if (uncompress(c.block.data(), &made, c.stream, c.stream_size) != Z_OK ||
                made != c.block.size())
                fail("a zlib chunk does not inflate to its stated length");
            // The reference must make the writer's very stream, or it times
            // other work than the writer's.
            std::vector<unsigned char> again(c.stream_size);
            if (Deflaters().deflate_block(c, again.data(), again.size()) != c.stream_size ||
                std::memcmp(again.data(), c.stream, c.stream_size) != 0)
                fail("the writer's zlib streams are not deflated as the reference deflates");
            chunks_.push_back(std::move(c));
        }
        if (chunks_.size() != 5)
            fail("the file has not the five zlib chunks the writer makes");
    }

    // The file must read back as the trace written, or the timings mean nothing.
    void check_read() const {
        TraceRecord *r = read_ztr_memory(bytes_.data(), bytes_.size(), nullptr);
        const bool same = r != nullptr && r->num_points == kPoints && r->num_bases == kCalls &&
                          std::memcmp(r->trace_T, trace_.trace_T, 2 * size_t{kPoints}) == 0 &&
                          std::memcmp(r->base_peaks, trace_.base_peaks, 4 * size_t{kCalls}) == 0 &&
                          std::memcmp(r->prob_G, trace_.prob_G, kCalls) == 0 &&
                          r->comments != nullptr && comments_ == r->comments;
        free_trace(r);
        if (!same)
            fail("the file does not read back as the trace written");
    }

    seqtrace_test::TempDir dir_;
    Channels channels_;
    std::vector<uint8_t> quality_, probability_[4];
    std::string comments_;
    TraceRecord trace_{};
    std::vector<unsigned char> bytes_;
    std::vector<ZlibChunk> chunks_;
    FILE *null_ = nullptr;
};

Sample &sample() {
    static Sample s;
    return s;
}

void BM_read_ztr_memory(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = sample().bytes();
    for (auto _ : state) {
        TraceRecord *t = read_ztr_memory(bytes.data(), bytes.size(), nullptr);
        benchmark::DoNotOptimize(t);
        free_trace(t);
    }
    per_trace(state);
    state.counters["file bytes"] = static_cast<double>(bytes.size());
}

void BM_read_trace_memory_ztr(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = sample().bytes();
    for (auto _ : state) {
        TraceRecord *t = read_trace_memory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(t);
        free_trace(t);
    }
    per_trace(state);
}

// Each zlib chunk's stream inflated into a buffer ready for it: no filters, no
// trace. One stream, reset between chunks, the cheapest way zlib has to start
// a stream; the reader starts a new one for each chunk.
void BM_read_ztr_inflate_chunks(benchmark::State &state) {
    const std::vector<ZlibChunk> &chunks = sample().chunks();
    std::vector<std::vector<unsigned char>> out;
    for (const ZlibChunk &c : chunks)
        out.emplace_back(c.block.size());
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        fail("inflateInit failed");
    for (auto _ : state) {
        for (size_t k = 0; k < chunks.size(); ++k) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef *>(chunks[k].stream);
            z.avail_in = static_cast<uInt>(chunks[k].stream_size);
            z.next_out = out[k].data();
            z.avail_out = static_cast<uInt>(out[k].size());
            if (inflate(&z, Z_FINISH) != Z_STREAM_END)
                state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    per_trace(state);
}

void BM_write_ztr(benchmark::State &state) {
    FILE *null = sample().null();
    for (auto _ : state)
        if (fwrite_trace(null, sample().trace(), TRACE_FORMAT_ZTR) != 0)
            state.SkipWithError("write failed");
    per_trace(state);
}

// Each filtered block deflated as the writer deflates it, Huffman-only where
// the filters did the modelling, into a buffer ready for it: no filters, no
// chunks, no file.
void BM_write_ztr_deflate_blocks(benchmark::State &state) {
    const std::vector<ZlibChunk> &chunks = sample().chunks();
    std::vector<std::vector<unsigned char>> out;
    for (const ZlibChunk &c : chunks)
        out.emplace_back(compressBound(static_cast<uLong>(c.block.size())) + 64);
    Deflaters deflaters;
    for (auto _ : state) {
        for (size_t k = 0; k < chunks.size(); ++k)
            if (deflaters.deflate_block(chunks[k], out[k].data(), out[k].size()) == 0)
                state.SkipWithError("deflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    per_trace(state);
}

} // namespace

BENCHMARK(BM_read_ztr_memory);
BENCHMARK(BM_read_trace_memory_ztr);
BENCHMARK(BM_read_ztr_inflate_chunks);
BENCHMARK(BM_write_ztr);
BENCHMARK(BM_write_ztr_deflate_blocks);
