// Any trace by its content: the reader chosen by the first bytes, compressed
// input, the failure reasons, writing in a named format, and threads.
#include <seqtrace/abi_file.h>
#include <seqtrace/ctf_codec.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi_fixture.h"
#include "compress.h"
#include "every_failure.h"
#include "failing_stream.h"
#include "files.h"
#include "same_reads.h"
#include "scf_fixture.h"
#include "shrinking_file.h"
#include "threads.h"
#include "unprivileged.h"

using namespace seqtrace_test;

namespace {

using TraceTest = test_alloc::CheckedTest;

using Trace = seqtrace::trace;

// Wraps the raw result of read_trace_memory in the seqtrace::trace type, so a failed read stays
// comparable to nullptr and a good one is reached through get() and ->.
Trace from_memory(const std::string &bytes) {
    return Trace(read_trace_memory(bytes.data(), bytes.size()));
}

// Copies a vector into a block from xmalloc, so the copy is allocated the same way as the
// library's own blocks. An empty vector gives nullptr rather than a zero-size block, so an empty
// field reads as absent. For example, four uint16_t values give an 8-byte block.
template <typename T> T *copy_of(const std::vector<T> &values) {
    if (values.empty())
        return nullptr;
    auto *block = static_cast<T *>(xmalloc(static_cast<int32_t>(values.size() * sizeof(T))));
    std::memcpy(block, values.data(), values.size() * sizeof(T));
    return block;
}

// A trace with every field filled, its blocks from the allocation services.
Trace full_trace(int32_t points, int32_t bases) {
    // xcalloc zeroes the record, so every field not set below, file_name among them, starts as
    // null or zero.
    Trace t(static_cast<TraceRecord *>(xcalloc(1, sizeof(TraceRecord))));
    t->format = TRACE_FORMAT_SCF;
    t->num_points = points;
    t->num_bases = bases;
    // One scratch vector is refilled for each channel. Sample i of channel c is i * 97 + c * 3000,
    // wrapping in uint16_t. For example, channel 2 at i = 5 holds 485 + 6000 = 6485. The offsets
    // keep the four channels apart, so a channel swapped with another shows up in a comparison.
    std::vector<uint16_t> channel(static_cast<size_t>(points));
    uint16_t **channels[] = {&t->trace_A, &t->trace_C, &t->trace_G, &t->trace_T};
    for (size_t c = 0; c < 4; ++c) {
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = static_cast<uint16_t>(i * 97 + c * 3000);
        *channels[c] = copy_of(channel);
    }
    // Per-base arrays are built in step, so each one holds exactly `bases` entries.
    std::vector<char> calls;
    std::vector<uint32_t> peaks;
    std::vector<uint8_t> quality, probabilities[4];
    for (int32_t i = 0; i < bases; ++i) {
        // The calls cycle A, C, G, T, N, so base 7 is G. The peaks are spaced 8 apart from 4, so
        // base 2 peaks at 20.
        calls.push_back("ACGTN"[i % 5]);
        peaks.push_back(static_cast<uint32_t>(i * 8 + 4));
        // Quality is i % 60, so it stays below 60 and repeats every 60 bases.
        quality.push_back(static_cast<uint8_t>(i % 60));
        // Channel c gets i % 60 only where the call is its own base (i % 5 == c). An N call (i % 5
        // == 4) gets the value in all four channels. For example, base 6 is C and has prob_C = 6
        // with the others 0, while base 9 is N and has 9 in all four.
        for (size_t c = 0; c < 4; ++c)
            probabilities[c].push_back(
                static_cast<uint8_t>(size_t(i % 5) == c || i % 5 == 4 ? i % 60 : 0));
    }
    // Each copy_of result is a separate block, so zero bases would leave every per-base pointer
    // null.
    t->bases = copy_of(calls);
    t->base_peaks = copy_of(peaks);
    t->base_quality = copy_of(quality);
    t->prob_A = copy_of(probabilities[0]);
    t->prob_C = copy_of(probabilities[1]);
    t->prob_G = copy_of(probabilities[2]);
    t->prob_T = copy_of(probabilities[3]);
    // The clips sit inside the bases: with 30 bases, left_clip is 3 and right_clip is 28.
    t->left_clip = 3;
    t->right_clip = bases - 2;
    const std::string comments = "NAME=full\nMACH=test";
    // The copy takes size() + 1 characters, so the terminating NUL travels with it and comments is
    // a C string.
    t->comments =
        copy_of(std::vector<char>(comments.c_str(), comments.c_str() + comments.size() + 1));
    // The private bytes include 0 and 255, so a zero byte and the top byte value both have to
    // survive a round trip.
    t->private_data = copy_of(std::vector<unsigned char>{0, 1, 2, 255});
    t->private_size = 4;
    return t;
}

// Every field of two traces but format and file_name.
void expect_same_trace(const TraceRecord *got, const TraceRecord *want) {
    // ASSERT inside a helper returns only from the helper; the calling test goes on, with the
    // failure recorded. The error text names the read that gave null.
    ASSERT_NE(got, nullptr) << trace_error_string(trace_error());
    ASSERT_EQ(got->num_points, want->num_points);
    ASSERT_EQ(got->num_bases, want->num_bases);
    // Every array is compared over the counts taken from want, and the counts were first asserted
    // equal. A short or long array in got therefore cannot be compared over the wrong length.
    const int32_t p = want->num_points;
    const int32_t b = want->num_bases;
    EXPECT_EQ(values(got->trace_A, p), values(want->trace_A, p));
    EXPECT_EQ(values(got->trace_C, p), values(want->trace_C, p));
    EXPECT_EQ(values(got->trace_G, p), values(want->trace_G, p));
    EXPECT_EQ(values(got->trace_T, p), values(want->trace_T, p));
    EXPECT_EQ(values(got->bases, b), values(want->bases, b));
    EXPECT_EQ(values(got->base_peaks, b), values(want->base_peaks, b));
    EXPECT_EQ(values(got->base_quality, b), values(want->base_quality, b));
    EXPECT_EQ(values(got->prob_A, b), values(want->prob_A, b));
    EXPECT_EQ(values(got->prob_C, b), values(want->prob_C, b));
    EXPECT_EQ(values(got->prob_G, b), values(want->prob_G, b));
    EXPECT_EQ(values(got->prob_T, b), values(want->prob_T, b));
    EXPECT_EQ(got->left_clip, want->left_clip);
    EXPECT_EQ(got->right_clip, want->right_clip);
    // Comments must be absent in both traces or present in both; only when both are present are
    // their texts compared.
    EXPECT_EQ(got->comments == nullptr, want->comments == nullptr);
    if (got->comments != nullptr && want->comments != nullptr) {
        EXPECT_STREQ(got->comments, want->comments);
    }
    // The sizes are asserted before the bytes are compared, so each side's size is its own and
    // they are known to match.
    ASSERT_EQ(got->private_size, want->private_size);
    EXPECT_EQ(values(static_cast<const char *>(got->private_data), got->private_size),
              values(static_cast<const char *>(want->private_data), want->private_size));
}

// Writes the trace into an empty stream and returns everything written. The check uses EXPECT, so
// a failed write still returns whatever bytes were left, and the caller's comparison fails as
// well.
std::string encoded(const TraceRecord *trace, int32_t format) {
    auto stream = stream_with("");
    EXPECT_EQ(fwrite_trace(stream.get(), trace, format), 0) << trace_error_string(trace_error());
    return contents_of(stream.get());
}

// A trace as each format the library writes, and each of those compressed as
// the library reads them.
struct Encoding {
    // name labels SCOPED_TRACE output; bytes hold one whole encoded trace.
    const char *name;
    std::string bytes;
};
// The uncompressed encodings come first, so all[0] is SCF and all[1] is CTF when the compressed
// forms are made from them. The gzip and bzip2 entries exist only when compression_built() is
// true.
std::vector<Encoding> encodings(const TraceRecord *trace) {
    std::vector<Encoding> all = {{"SCF", encoded(trace, TRACE_FORMAT_SCF)},
                                 {"CTF", encoded(trace, TRACE_FORMAT_CTF)}};
    if (compression_built()) {
        all.push_back({"gzip of SCF", gzip(all[0].bytes)});
        all.push_back({"bzip2 of CTF", bzip2(all[1].bytes)});
    }
    return all;
}

// The length is given explicitly, so all ten bytes are kept as written. The tests use them as a
// ZTR header with nothing after it.
const std::string kZtrMagic("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A\x01\x02", 10);

} // namespace

// ---- Reading by content --------------------------------------------------------------

TEST_F(TraceTest, ChoosesTheReaderByContentNotByName) {
    // Each encoding is stored under a suffix belonging to another format, so a reader picked by
    // file name would fail. Only the content can give the expected trace and format.
    const Trace original = full_trace(120, 30);
    struct Case {
        const char *name;
        std::string bytes;
        int32_t format;
    };
    std::vector<Case> cases = {
        {"scf named .ab1", encoded(original.get(), TRACE_FORMAT_SCF), TRACE_FORMAT_SCF},
        {"ctf named .scf", encoded(original.get(), TRACE_FORMAT_CTF), TRACE_FORMAT_CTF},
    };
    if (compression_built()) {
        // A compressed trace reports the format of the data inside it, SCF here, not anything
        // about the compression.
        cases.push_back({"gzip named .ztr", gzip(cases[0].bytes), TRACE_FORMAT_SCF});
        cases.push_back({"bzip2 named .txt", bzip2(cases[1].bytes), TRACE_FORMAT_CTF});
    }
    TempDir dir;
    // There are four names for at most four cases, taken by the same index i.
    const char *names[] = {"trace.ab1", "trace.scf", "trace.ztr", "trace.txt"};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string path = dir.write(names[i], cases[i].bytes);
        // Read by path, the trace records that path as file_name.
        const Trace by_path(read_trace(path.c_str()));
        expect_same_trace(by_path.get(), original.get());
        EXPECT_EQ(by_path->format, cases[i].format);
        EXPECT_STREQ(by_path->file_name, path.c_str());
        auto stream = stream_with(cases[i].bytes);
        // Read from a stream, the trace has no file name to record, so file_name must stay null.
        const Trace by_stream(fread_trace(stream.get()));
        expect_same_trace(by_stream.get(), original.get());
        EXPECT_EQ(by_stream->file_name, nullptr);
        const Trace by_memory = from_memory(cases[i].bytes);
        expect_same_trace(by_memory.get(), original.get());
        EXPECT_EQ(by_memory->format, cases[i].format);
        // trace_format must agree with the format a full read reports for the same file.
        EXPECT_EQ(trace_format(path.c_str()), cases[i].format);
    }
}

TEST_F(TraceTest, GivesAReasonForEveryFailure) {
    // An SCF fixture of 50 samples and 10 bases supplies the damaged inputs below.
    const std::string scf = scf_fixture(50, 10).bytes();
    std::string no_bases = scf;
    // The base count is set to 0x10000000, far more than the file holds, which must give the
    // damaged-bases reason.
    set_u32(no_bases, kBases, 0x10000000);
    struct Case {
        const char *name;
        std::string bytes;
        int32_t reason;
    };
    // Each input must fail with null and exactly this reason. The reason must be the same whether
    // the bytes come from memory or from a file.
    std::vector<Case> cases = {
        {"empty", "", TRACE_ERROR_NOT_TRACE},
        {"text", "Sequence: ACGT\n", TRACE_ERROR_NOT_TRACE},
        {"ZTR header alone", kZtrMagic, TRACE_ERROR_DAMAGED_SAMPLES},
        {"Unix compress", "\x1F\x9D\x90\x2E", TRACE_ERROR_COMPRESSION},
        {"the old bzip", "BZ0\x2E\x73\x63\x66", TRACE_ERROR_COMPRESSION},
        {"SCF cut short", scf.substr(0, 100), TRACE_ERROR_DAMAGED_HEADER},
        {"SCF with too many bases", no_bases, TRACE_ERROR_DAMAGED_BASES},
        {"CTF magic and nothing else", "\x2E\x63\x74\x66", TRACE_ERROR_DAMAGED_DATA},
    };
    if (compression_built()) {
        cases.push_back({"gzip of text", gzip("not a trace"), TRACE_ERROR_NOT_TRACE});
        cases.push_back(
            {"gzip cut short", gzip(scf).substr(0, 40), TRACE_ERROR_DAMAGED_COMPRESSION});
    }
    TempDir dir;
    // Memory and path reads run back to back on the same bytes, each followed by its own check of
    // trace_error(), so one reading's reason cannot cover for the other's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_memory(c.bytes), nullptr);
        EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
        const std::string path = dir.write("bad", c.bytes);
        EXPECT_EQ(read_trace(path.c_str()), nullptr);
        EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
    }
}

TEST_F(TraceTest, ReportsFilesThatCannotBeOpenedOrRead) {
    TempDir dir;
    // errno is cleared first, so the ENOENT checked below must come from this call and not from an
    // earlier one.
    errno = 0;
    EXPECT_EQ(read_trace(dir.path("missing.scf").c_str()), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(errno, ENOENT);
    // A directory opens but cannot be read, so the reason is READ, not OPEN, and errno is EISDIR.
    EXPECT_EQ(read_trace(dir.path().c_str()), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_READ);
    EXPECT_EQ(errno, EISDIR);
    // trace_format and trace_compression both signal a file they cannot open with -1. trace_format
    // also sets the OPEN reason.
    EXPECT_EQ(trace_format(dir.path("missing.scf").c_str()), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(trace_compression(dir.path("missing.scf").c_str()), -1);
    // A null path is refused before any open, with the INVALID reason.
    EXPECT_EQ(read_trace(nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(TraceTest, RefusesNoPathOrStream) {
    // A small valid SCF trace is read first, so the write calls below can only fail because of
    // their null target.
    const std::string bytes = scf_fixture(3, 1).bytes();
    const Trace t(read_trace_memory(bytes.data(), bytes.size()));
    ASSERT_NE(t, nullptr);
    struct Case {
        const char *name;
        std::function<bool()> fails;
    };
    // Each case returns true when the call refused its null path or stream. trace_error() is
    // checked after each one.
    const Case cases[] = {
        {"fread_trace", [] { return Trace(fread_trace(nullptr)) == nullptr; }},
        {"trace_format", [] { return trace_format(nullptr) == -1; }},
        {"trace_compression", [] { return trace_compression(nullptr) == -1; }},
        {"write_trace", [&] { return write_trace(nullptr, t.get(), TRACE_FORMAT_SCF) == -1; }},
        {"fwrite_trace", [&] { return fwrite_trace(nullptr, t.get(), TRACE_FORMAT_SCF) == -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    }
}

TEST_F(TraceTest, StopsAtOnceOnEndlessInputThatIsNotATrace) {
    // /dev/zero never ends, so the reader has to give up on the first bytes. A reader that read to
    // the end would never return.
    EXPECT_EQ(read_trace("/dev/zero"), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_NOT_TRACE);
    File zero(std::fopen("/dev/zero", "rb"));
    ASSERT_TRUE(zero);
    EXPECT_EQ(fread_trace(zero.get()), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_NOT_TRACE);
    // Zeros are not a failure for trace_format: it answers TRACE_FORMAT_UNKNOWN, not -1.
    EXPECT_EQ(trace_format("/dev/zero"), TRACE_FORMAT_UNKNOWN);
}

TEST_F(TraceTest, ReadsAPipeLikeAStream) {
    // A named pipe has no size: it is read to its end, or only as far as its
    // first bytes when they are no trace, without waiting for a writer that
    // stays.
    const Trace original = full_trace(40, 8);
    struct Case {
        const char *name;
        std::string bytes;
        bool stays_open;
        int32_t reason; // 0: the trace is read
    };
    // The last case writes 64 KiB of text and then keeps its end of the pipe open. The reader must
    // refuse it from its first bytes, not by waiting for the writer to close.
    const Case cases[] = {
        {"a trace", encoded(original.get(), TRACE_FORMAT_SCF), false, 0},
        {"nothing", "", false, TRACE_ERROR_NOT_TRACE},
        {"text, its writer staying", std::string(65536, 't'), true, TRACE_ERROR_NOT_TRACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string fifo = dir.path("pipe");
        // Each case gets a fresh directory and pipe, so no case reads bytes a previous writer left
        // behind.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<bool> answered{false};
        std::thread writer([&] {
            // Opening the write end blocks until read_trace opens the read end. If the open fails,
            // the thread returns, so join() below still finishes.
            FILE *pipe = std::fopen(fifo.c_str(), "wb");
            if (pipe == nullptr)
                return;
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), pipe);
            std::fflush(pipe);
            // A writer that stays open holds the pipe for up to 1000 × 10 ms, 10 s, or until the
            // reader has answered. Only a read that stops at the first bytes returns before that.
            for (int i = 0; i < 1000 && c.stays_open && !answered; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::fclose(pipe);
        });
        const Trace t(read_trace(fifo.c_str()));
        // Setting answered after the read lets a staying writer close at once instead of sleeping
        // out its loop.
        answered = true;
        writer.join();
        // A reason of 0 marks the case where the whole trace is expected back.
        if (c.reason == 0) {
            expect_same_trace(t.get(), original.get());
        } else {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
        }
    }
}

TEST_F(TraceTest, GivesAReasonForAFileThatShrinksWhileItIsRead) {
    // The file is cut right after its size is taken, at every point of every
    // kind of trace: the reader meets the new end where it expected data, and
    // must say the trace is damaged (or read what is whole, as from the bytes
    // left), never read past the end or give no reason.
    const Trace original = full_trace(300, 60);
    // The kinds cover every written encoding, an ABIF file, and two SCF layouts, so the cut lands
    // in the sections each reader handles differently.
    std::vector<Encoding> kinds = encodings(original.get());
    kinds.push_back({"ABIF", abi_fixture(300, 60).bytes()});
    // Version 2's samples are read otherwise than version 3's channels, and
    // sections apart from the bases are each read on their own.
    ScfFixture version2 = scf_fixture(300, 60);
    // Layout 2 with version "2.00" makes the fixture store its samples the version-2 way.
    version2.layout = 2;
    version2.version = "2.00";
    kinds.push_back({"SCF version 2", version2.bytes()});
    ScfFixture apart = scf_fixture(300, 60);
    // Private data and comments are placed after the bases, each in its own section. Their sizes,
    // 500 and 1000 bytes, give the cuts room to land inside them.
    apart.order = {ScfFixture::Samples, ScfFixture::Bases, ScfFixture::Private,
                   ScfFixture::Comments};
    apart.private_data = std::string(500, 'p');
    apart.comments = "COMM=" + std::string(1000, 'c') + "\n";
    kinds.push_back({"SCF, the private data and comments apart", apart.bytes()});
    TempDir dir;
    for (const Encoding &k : kinds) {
        SCOPED_TRACE(k.name);
        // About 97 cut points per encoding; for a 5000-byte encoding, step is 51. The minimum of 1
        // keeps the loop moving on tiny inputs.
        const size_t step = std::max<size_t>(1, k.bytes.size() / 97);
        for (size_t cut = 0; cut < k.bytes.size(); cut += step) {
            SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(k.bytes.size()));
            // The file is written whole again each time, because the previous round left it cut.
            const std::string path = dir.write("shrinking", k.bytes);
            shrink_after_next_fstat(path, cut);
            const Trace t(read_trace(path.c_str()));
            // shrank() must confirm that the cut happened during the read, or the round would
            // prove nothing.
            ASSERT_TRUE(shrank());
            const int32_t reason = trace_error();
            // The reference is the same truncated bytes read from memory: what a whole read of
            // what was left would give.
            const Trace left = from_memory(k.bytes.substr(0, cut));
            if (t == nullptr) {
                // This relies on the damaged reasons being numbered contiguously from
                // DAMAGED_COMPRESSION to DAMAGED_TAG. NOT_TRACE is allowed too, for a cut inside
                // the first bytes.
                EXPECT_TRUE(reason == TRACE_ERROR_NOT_TRACE ||
                            (reason >= TRACE_ERROR_DAMAGED_COMPRESSION &&
                             reason <= TRACE_ERROR_DAMAGED_TAG))
                    << reason << ": " << trace_error_string(reason);
            } else {
                // Only what a reader may leave out can be missing.
                ASSERT_NE(left, nullptr);
                expect_same_trace(t.get(), left.get());
            }
        }
    }
}

TEST_F(TraceTest, RefusesWhatThePermissionsForbidWithTheSystemsReason) {
    // Run as a user the permissions bind: root may read and write anything.
    TempDir dir;
    const Trace original = full_trace(40, 8);
    const std::string scf = encoded(original.get(), TRACE_FORMAT_SCF);
    // Five targets are prepared: an unreadable SCF, an unreadable ABIF file, a file inside a
    // closed directory, a read-only file in a read-only directory, and a new name in that same
    // directory.
    const std::string unreadable = dir.write("unreadable.scf", scf);
    const std::string abif = dir.write("unreadable.ab1", abi_fixture(100, 10).bytes());
    ASSERT_EQ(mkdir(dir.path("closed").c_str(), 0755), 0);
    const std::string behind = dir.write("closed/behind.scf", scf);
    ASSERT_EQ(mkdir(dir.path("fixed").c_str(), 0755), 0);
    const std::string kept = dir.write("fixed/kept.scf", "old contents");
    // The temporary directory itself stays searchable, so only the modes set below decide what the
    // unprivileged user is refused.
    set_mode(dir.path(), 0755);
    set_mode(unreadable, 0);
    set_mode(abif, 0);
    set_mode(dir.path("closed"), 0);
    set_mode(kept, 0444);
    set_mode(dir.path("fixed"), 0555);
    // The lambda runs without privileges and returns its log as run.output. Its results come back
    // as run.ran, run.problem and run.output.
    const Unprivileged run = run_unprivileged([&] {
        // One line a call: refused or not, the library's reason, the system's.
        std::string out;
        // is_scf has no reason of its own: -1 and errno say it.
        auto note = [&out](const char *what, bool refused, bool has_reason = true) {
            // Each line records refused or accepted, the library's reason, and strerror(errno).
            // is_scf sets no reason, so OPEN is written for it, keeping its line equal to the
            // others when it refuses for the same cause.
            const int32_t reason = has_reason ? trace_error() : TRACE_ERROR_OPEN;
            out += std::string(what) + ": " + (refused ? "refused" : "accepted") + ", " +
                   std::to_string(reason) + ", " + std::strerror(errno) + "\n";
        };
        for (const std::string &path : {unreadable, behind}) {
            // errno is cleared before each call, so each line's system reason belongs to that call
            // alone.
            errno = 0;
            note("read_trace", Trace(read_trace(path.c_str())) == nullptr);
            errno = 0;
            ScfRecord *record = read_scf(path.c_str());
            note("read_scf", record == nullptr);
            // A record that was read anyway is released here, inside the unprivileged run.
            if (record != nullptr)
                scf_deallocate(record);
            errno = 0;
            note("trace_format", trace_format(path.c_str()) == -1);
            errno = 0;
            note("trace_compression", trace_compression(path.c_str()) == -1);
            errno = 0;
            note("is_scf", is_scf(path.c_str()) == -1, false);
        }
        errno = 0;
        note("read_abi", Trace(read_abi(abif.c_str(), ABI_CALLS_DEFAULT)) == nullptr);
        errno = 0;
        AbiFile *file = abi_open(abif.c_str());
        note("abi_open", file == nullptr);
        abi_close(file);
        errno = 0;
        // Writing a new file into a read-only directory must be refused.
        note("write_trace, a new file",
             write_trace(dir.path("fixed/new.scf").c_str(), original.get(), TRACE_FORMAT_SCF) != 0);
        errno = 0;
        // Writing over a read-only file must also be refused, and the checks below show its
        // contents were kept.
        note("write_trace, a file kept",
             write_trace(kept.c_str(), original.get(), TRACE_FORMAT_CTF) != 0);
        return out;
    });
    // Search and write permission are given back to the two directories, so their entries can be
    // removed again.
    set_mode(dir.path("closed"), 0755);
    set_mode(dir.path("fixed"), 0755);
    // When the unprivileged run could not take place, run.problem says why and the test is skipped
    // instead of failing.
    if (!run.ran)
        GTEST_SKIP() << run.problem;
    ASSERT_EQ(run.problem, "");
    // Every call is expected to be refused with the OPEN reason and the system's permission error.
    const std::string refused =
        ": refused, " + std::to_string(TRACE_ERROR_OPEN) + ", Permission denied\n";
    std::string want;
    // Two paths × five calls give ten lines, followed by the four ABIF and writing lines, in the
    // order the lambda made them.
    for (int i = 0; i < 2; ++i)
        for (const char *what :
             {"read_trace", "read_scf", "trace_format", "trace_compression", "is_scf"})
            want += what + refused;
    for (const char *what :
         {"read_abi", "abi_open", "write_trace, a new file", "write_trace, a file kept"})
        want += what + refused;
    EXPECT_EQ(run.output, want);
    // A refused write must leave the old file's contents intact.
    EXPECT_EQ(contents_of(kept), "old contents");
    // No new file, and no leftover file of any other name, may remain in the read-only directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path("fixed/new.scf")));
    for (const auto &entry : std::filesystem::directory_iterator(dir.path("fixed")))
        EXPECT_EQ(entry.path().filename(), "kept.scf");
}

TEST_F(TraceTest, ReadsAStreamFromItsPosition) {
    const Trace original = full_trace(40, 8);
    const std::string bytes = encoded(original.get(), TRACE_FORMAT_SCF);
    // Four bytes of junk come before the trace, and the seek passes them. The reader must start at
    // the stream's current position, not at its beginning.
    auto stream = stream_with("skip" + bytes);
    ASSERT_EQ(std::fseek(stream.get(), 4, SEEK_SET), 0);
    const Trace t(fread_trace(stream.get()));
    expect_same_trace(t.get(), original.get());
    // After the read nothing is left in the stream: the read went to the end of the trace.
    EXPECT_EQ(std::fgetc(stream.get()), EOF);
}

TEST_F(TraceTest, SaysWhichDamagedSectionsWereLeftOut) {
    // Each case points the chosen offset fields at 0xFFFFFFF0, beyond the data. The read still
    // succeeds, leaves those sections null, and reports them through trace_dropped().
    const std::string scf = scf_fixture(50, 10).bytes();
    struct Case {
        const char *name;
        std::vector<size_t> fields;
        uint32_t dropped;
    };
    const Case cases[] = {
        {"comments", {kCommentsOffset}, TRACE_DROPPED_COMMENTS},
        {"private data", {kPrivateOffset}, TRACE_DROPPED_PRIVATE},
        {"both", {kCommentsOffset, kPrivateOffset}, TRACE_DROPPED_COMMENTS | TRACE_DROPPED_PRIVATE},
        {"neither", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = scf;
        for (const size_t field : c.fields)
            set_u32(bytes, field, 0xFFFFFFF0);
        const Trace t = from_memory(bytes);
        ASSERT_NE(t, nullptr);
        // trace_dropped() holds the sections left out by the last read on this thread.
        EXPECT_EQ(trace_dropped(), c.dropped);
        EXPECT_EQ(t->comments == nullptr, (c.dropped & TRACE_DROPPED_COMMENTS) != 0);
        EXPECT_EQ(t->private_data == nullptr, (c.dropped & TRACE_DROPPED_PRIVATE) != 0);
    }
    // A read that drops the comments sets the flags, and the failed read after it must reset them
    // to 0.
    std::string both = scf;
    set_u32(both, kCommentsOffset, 0xFFFFFFF0);
    EXPECT_NE(from_memory(both), nullptr);
    EXPECT_EQ(from_memory("not a trace"), nullptr);
    EXPECT_EQ(trace_dropped(), 0u);
}

// ---- Telling the format ------------------------------------------------------------

TEST_F(TraceTest, TellsFormatAndCompressionFromTheFirstBytes) {
    const Trace original = full_trace(30, 5);
    const std::string scf = encoded(original.get(), TRACE_FORMAT_SCF);
    const std::string ctf = encoded(original.get(), TRACE_FORMAT_CTF);
    // An ABIF header padded with zeros is enough for detection; no whole ABIF file is needed.
    const std::string abif = "ABIF\x00\x65" + std::string(200, '\0');
    struct Case {
        const char *name;
        std::string bytes;
        int32_t format;
        int32_t compression;
    };
    std::vector<Case> cases = {
        {"SCF", scf, TRACE_FORMAT_SCF, TRACE_COMPRESSION_NONE},
        {"CTF", ctf, TRACE_FORMAT_CTF, TRACE_COMPRESSION_NONE},
        {"ABIF", abif, TRACE_FORMAT_ABI, TRACE_COMPRESSION_NONE},
        {"ABIF behind a Macintosh prefix", std::string(128, 'm') + abif, TRACE_FORMAT_ABI,
         TRACE_COMPRESSION_NONE},
        {"ZTR", kZtrMagic, TRACE_FORMAT_ZTR, TRACE_COMPRESSION_NONE},
        {"empty", "", TRACE_FORMAT_UNKNOWN, TRACE_COMPRESSION_NONE},
        {"three bytes of SCF magic", "\x2E\x73\x63", TRACE_FORMAT_UNKNOWN, TRACE_COMPRESSION_NONE},
        {"text", "hello", TRACE_FORMAT_UNKNOWN, TRACE_COMPRESSION_NONE},
    };
    if (compression_built()) {
        cases.push_back({"gzip of SCF", gzip(scf), TRACE_FORMAT_SCF, TRACE_COMPRESSION_GZIP});
        cases.push_back({"bzip2 of CTF", bzip2(ctf), TRACE_FORMAT_CTF, TRACE_COMPRESSION_BZIP2});
        cases.push_back({"gzip of ABIF", gzip(abif), TRACE_FORMAT_ABI, TRACE_COMPRESSION_GZIP});
        cases.push_back(
            {"gzip of text", gzip("text"), TRACE_FORMAT_UNKNOWN, TRACE_COMPRESSION_GZIP});
        // What the first bytes give is enough, even when the data stops there.
        const std::string gz = gzip(scf);
        ASSERT_GT(gz.size(), size_t{60});
        cases.push_back(
            {"gzip of SCF cut short", gz.substr(0, 60), TRACE_FORMAT_SCF, TRACE_COMPRESSION_GZIP});
        // A gzip header of 10 bytes followed by 0xFF noise is recognised as gzip. Its content
        // cannot be decompressed, so trace_format gives -1 with DAMAGED_COMPRESSION.
        std::string corrupt = gz.substr(0, 10) + std::string(100, '\xFF');
        cases.push_back({"gzip corrupted at once", corrupt, -1, TRACE_COMPRESSION_GZIP});
    }
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("f", c.bytes);
        EXPECT_EQ(trace_format(path.c_str()), c.format);
        // Only the -1 cases carry a reason. Successful detection leaves the reason untouched.
        if (c.format == -1) {
            EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_COMPRESSION);
        }
        EXPECT_EQ(trace_compression(path.c_str()), c.compression);
    }
    // Unix compress is recognised but not decompressed. trace_compression names it, while
    // trace_format fails with the COMPRESSION reason.
    const std::string unix_compress = dir.write("f.Z", "\x1F\x9D\x90");
    EXPECT_EQ(trace_compression(unix_compress.c_str()), TRACE_COMPRESSION_COMPRESS);
    EXPECT_EQ(trace_format(unix_compress.c_str()), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_COMPRESSION);
    const std::string bzip = dir.write("f.bz", "BZ0");
    EXPECT_EQ(trace_compression(bzip.c_str()), TRACE_COMPRESSION_BZIP);
}

TEST_F(TraceTest, TellsACompressedFormatWithoutReadingToTheEnd) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    // A pipe that gives the first part of a large gzip'd trace and then stays
    // open: trace_format must answer from that part, without waiting for more.
    // The magic, then noise: the data stays large compressed, and the first bytes
    // read hold less than the decompressor wants to see.
    std::string content = "\x2E\x73\x63\x66";
    // A fixed seed of 5 makes the noise, and so the compressed size, the same on every run. Random
    // bytes barely compress, which keeps the gzip output above 20000 bytes.
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; ++i)
        content.push_back(static_cast<char>(rng()));
    const std::string gz = gzip(content);
    ASSERT_GT(gz.size(), size_t{20000});
    TempDir dir;
    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> answered{false};
    std::atomic<bool> closed_early{false};
    std::thread writer([&] {
        FILE *pipe = std::fopen(fifo.c_str(), "wb");
        // Only the first 16384 bytes are sent, less than the whole compressed stream. The writer
        // then waits for the answer instead of sending the rest.
        std::fwrite(gz.data(), 1, 16384, pipe);
        std::fflush(pipe);
        for (int i = 0; i < 1000 && !answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // closed_early is true only when the writer gave up after 10 s before trace_format
        // answered.
        closed_early = !answered;
        std::fclose(pipe);
    });
    EXPECT_EQ(trace_format(fifo.c_str()), TRACE_FORMAT_SCF);
    answered = true;
    writer.join();
    EXPECT_FALSE(closed_early) << "trace_format waited for the end of the data";
}

// ---- What a read learns, and its options ----------------------------------------------

// One read tells the format, the compression and the version, as far as it got,
// whether or not it could make the trace; by path, stream and memory alike.
TEST_F(TraceTest, TellsWhatAReadLearnedWhetherOrNotItSucceeded) {
    const Trace t = full_trace(40, 10);
    const std::string scf = encoded(t.get(), TRACE_FORMAT_SCF);
    std::string damaged = scf;
    // A base offset of 1 << 30 points the bases outside the file, while the header and its version
    // stay readable.
    set_u32(damaged, kBasesOffset, 1u << 30);
    AbiFixture future = abi_fixture(50, 5);
    // Version 201 of the ABIF fixture must be refused with the VERSION reason, yet still be
    // reported as version "201".
    future.version = 201;
    struct Case {
        const char *name;
        std::string bytes;
        int32_t reason; // 0: read
        int32_t format;
        int32_t compression;
        const char *version;
    };
    // Each case lists what a read of it must report in TraceInfo, whether it fails or not. CTF
    // reports an empty version.
    std::vector<Case> cases = {
        {"SCF", scf, 0, TRACE_FORMAT_SCF, TRACE_COMPRESSION_NONE, "3.00"},
        {"CTF", encoded(t.get(), TRACE_FORMAT_CTF), 0, TRACE_FORMAT_CTF, TRACE_COMPRESSION_NONE,
         ""},
        {"ABIF", abi_fixture(50, 5).bytes(), 0, TRACE_FORMAT_ABI, TRACE_COMPRESSION_NONE, "101"},
        {"SCF with its bases out of bounds", damaged, TRACE_ERROR_DAMAGED_BASES, TRACE_FORMAT_SCF,
         TRACE_COMPRESSION_NONE, "3.00"},
        {"ABIF of a later version", future.bytes(), TRACE_ERROR_VERSION, TRACE_FORMAT_ABI,
         TRACE_COMPRESSION_NONE, "201"},
        {"ZTR header alone", kZtrMagic, TRACE_ERROR_DAMAGED_SAMPLES, TRACE_FORMAT_ZTR,
         TRACE_COMPRESSION_NONE, "1.2"},
        {"Unix compress", std::string("\x1F\x9D\x90", 3), TRACE_ERROR_COMPRESSION,
         TRACE_FORMAT_UNKNOWN, TRACE_COMPRESSION_COMPRESS, ""},
        {"not a trace", "plain text", TRACE_ERROR_NOT_TRACE, TRACE_FORMAT_UNKNOWN,
         TRACE_COMPRESSION_NONE, ""},
    };
    if (compression_built()) {
        cases.push_back(
            {"gzip of SCF", gzip(scf), 0, TRACE_FORMAT_SCF, TRACE_COMPRESSION_GZIP, "3.00"});
        cases.push_back({"bzip2 of a ZTR header", bzip2(kZtrMagic), TRACE_ERROR_DAMAGED_SAMPLES,
                         TRACE_FORMAT_ZTR, TRACE_COMPRESSION_BZIP2, "1.2"});
    }
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("input", c.bytes);
        // The stream is made once per case and only the stream branch reads it, so it is still at
        // its start when that branch runs.
        auto stream = stream_with(c.bytes);
        for (const char *how : {"path", "stream", "memory"}) {
            SCOPED_TRACE(how);
            TraceInfo info;
            // Filling info with 0x55 bytes means any field the read did not write shows up as
            // wrong, proving the read fills the whole struct.
            std::memset(&info, 0x55, sizeof info); // filled afresh, not added to
            // The first letter of `how` picks the entry point: path, stream or memory.
            const Trace read(how[0] == 'p'   ? read_trace_with(path.c_str(), nullptr, &info)
                             : how[0] == 's' ? fread_trace_with(stream.get(), nullptr, &info)
                                             : read_trace_memory_with(
                                                   c.bytes.data(), c.bytes.size(), nullptr, &info));
            EXPECT_EQ(read == nullptr, c.reason != 0);
            if (c.reason != 0) {
                EXPECT_EQ(trace_error(), c.reason);
            }
            EXPECT_EQ(info.format, c.format);
            EXPECT_EQ(info.compression, c.compression);
            EXPECT_STREQ(info.version, c.version);
        }
    }
    // A stream that fails part-way has still shown its first bytes: gzip here.
    if (compression_built()) {
        // This stream fails part-way, after the gzip magic has been read. The read fails with
        // READ, but info still reports GZIP.
        FILE *failing = failing_stream(gzip(scf), 100, "r");
        TraceInfo info;
        EXPECT_EQ(fread_trace_with(failing, nullptr, &info), nullptr);
        std::fclose(failing);
        EXPECT_EQ(trace_error(), TRACE_ERROR_READ);
        EXPECT_EQ(info.compression, TRACE_COMPRESSION_GZIP);
    }
    // Every format detection can tell has its row in the table.
    for (const Case &c : cases) {
        // Each format that detection produced in the cases above must have a row in
        // trace_format_info.
        if (c.format != TRACE_FORMAT_UNKNOWN) {
            EXPECT_NE(trace_format_info(c.format), nullptr) << c.name;
        }
    }
    // A file that cannot be opened has been learned nothing of.
    TraceInfo info;
    // A file that cannot be opened leaves info at its empty values: unknown format, empty version.
    EXPECT_EQ(read_trace_with(dir.path("missing").c_str(), nullptr, &info), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(info.format, TRACE_FORMAT_UNKNOWN);
    EXPECT_STREQ(info.version, "");
}

TEST_F(TraceTest, TakesTheAbifCallSetFromTheOptions) {
    AbiFixture f = abi_fixture(100, 20);
    // The PBAS entry numbered 1 is set to twenty N calls, so the call sets read below need not
    // agree.
    f.chars("PBAS", 1, std::string(20, 'N'));
    const std::string bytes = f.bytes();
    TempDir dir;
    const std::string path = dir.write("run.ab1", bytes);
    // For each call set, reading through options must give the same trace as read_abi with that
    // set, and still record the path.
    for (const int32_t calls : {ABI_CALLS_DEFAULT, ABI_CALLS_EDITED, ABI_CALLS_BASECALLER}) {
        SCOPED_TRACE(calls);
        TraceReadOptions options{};
        options.abi_calls = calls;
        const Trace with(read_trace_with(path.c_str(), &options, nullptr));
        const Trace direct(read_abi(path.c_str(), calls));
        expect_same_trace(with.get(), direct.get());
        EXPECT_STREQ(with->file_name, path.c_str());
    }
    // Formats with one set of calls ignore it; a set that is none is refused.
    TraceReadOptions basecaller{};
    basecaller.abi_calls = ABI_CALLS_BASECALLER;
    const std::string scf = encoded(full_trace(10, 4).get(), TRACE_FORMAT_SCF);
    // SCF has a single set of calls, so an ABIF call-set option is ignored and the read succeeds.
    EXPECT_NE(Trace(read_trace_memory_with(scf.data(), scf.size(), &basecaller, nullptr)), nullptr);
    TraceReadOptions none{};
    // 7 is not one of the call-set values, so the read is refused with INVALID before any trace is
    // made.
    none.abi_calls = 7;
    EXPECT_EQ(read_trace_with(path.c_str(), &none, nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST(FormatTable, NamesEveryFormatAndSaysWhatItDoes) {
    const struct {
        int32_t format;
        const char *name, *key, *suffixes;
        bool readable, writable;
        std::string magic;
    } rows[] = {
        {TRACE_FORMAT_SCF, "SCF", "scf", ".scf", true, true, ".scf"},
        {TRACE_FORMAT_CTF, "CTF", "ctf", ".ctf", true, true, ".ctf"},
        {TRACE_FORMAT_ABI, "ABIF", "abi", ".ab1 .abi .fsa", true, false, "ABIF"},
        {TRACE_FORMAT_ZTR, "ZTR", "ztr", ".ztr", true, compression_built(), kZtrMagic},
    };
    // The table is walked by code from 1, so the rows must appear in the order of their codes.
    int32_t code = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each code from 1 to 4 must have an entry matching its row; code 5 must have none.
        const TraceFormatInfo *info = trace_format_info(code++);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->format, row.format);
        EXPECT_STREQ(info->name, row.name);
        EXPECT_STREQ(info->key, row.key);
        EXPECT_STREQ(info->suffixes, row.suffixes);
        EXPECT_EQ(info->readable, row.readable ? 1 : 0);
        EXPECT_EQ(info->writable, row.writable ? 1 : 0);
        EXPECT_STREQ(trace_format_name(row.format), row.name);
        // What the row says is what reading and writing do: a format read finds
        // the magic alone damaged, one not read refuses it by name.
        EXPECT_EQ(read_trace_memory(row.magic.data(), row.magic.size()), nullptr);
        EXPECT_EQ(trace_error() == TRACE_ERROR_UNREAD_FORMAT, !row.readable);
        // A zeroed record, with no points and no bases, is written. Writable formats accept it,
        // and ABIF is refused.
        TraceRecord empty{};
        auto stream = stream_with("");
        EXPECT_EQ(fwrite_trace(stream.get(), &empty, row.format), row.writable ? 0 : -1);
    }
    // After the loop, code is 5, one past the last row.
    EXPECT_EQ(trace_format_info(code), nullptr);
    EXPECT_EQ(trace_format_info(TRACE_FORMAT_UNKNOWN), nullptr);
    EXPECT_EQ(trace_format_info(-1), nullptr);
    EXPECT_STREQ(trace_format_name(TRACE_FORMAT_UNKNOWN), "unknown");
    EXPECT_STREQ(trace_format_name(99), "unknown");
    // Compression codes 0 to 4 are named in this order; 5 and -1 fall outside and give "unknown".
    const char *const compressions[] = {"none", "gzip", "bzip2", "compress", "bzip"};
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_STREQ(trace_compression_name(k), compressions[k]);
    EXPECT_STREQ(trace_compression_name(5), "unknown");
    EXPECT_STREQ(trace_compression_name(-1), "unknown");
}

TEST(TraceComment, FindsTheFirstLineOfAWholeName) {
    // The comments hold a name that begins like NAME, two NAME lines, an empty value, a line with
    // no '=', and a line with an empty name.
    char comments[] = "NAMES=plural\nNAME=first\nEMPTY=\nNAME=second\nBARE\n=nameless";
    TraceRecord t{};
    t.comments = comments;
    const struct {
        const char *name;
        const char *value; // NULL: no such line
    } cases[] = {
        {"NAME", "first"}, {"NAMES", "plural"}, {"EMPTY", ""},     {"NAM", nullptr},
        {"BARE", nullptr}, {"", "nameless"},    {"name", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // length starts at 99, so a found value must overwrite it with its true length, such as 5
        // for "first".
        size_t length = 99;
        const char *value = trace_comment(&t, c.name, &length);
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(value, length), c.value);
        }
    }
    size_t length = 0;
    // A null trace, name or length pointer gives null, as do comments that are null.
    EXPECT_EQ(trace_comment(nullptr, "NAME", &length), nullptr);
    EXPECT_EQ(trace_comment(&t, nullptr, &length), nullptr);
    EXPECT_EQ(trace_comment(&t, "NAME", nullptr), nullptr);
    t.comments = nullptr;
    EXPECT_EQ(trace_comment(&t, "NAME", &length), nullptr);
}

// ---- Writing --------------------------------------------------------------------------

TEST_F(TraceTest, WritesEveryFormatItWritesAndReadsItBack) {
    const Trace original = full_trace(300, 60);
    TempDir dir;
    for (const int32_t format : {TRACE_FORMAT_SCF, TRACE_FORMAT_CTF}) {
        SCOPED_TRACE(format);
        // Each format writes to its own file, named by its format code.
        const std::string path = dir.path("out" + std::to_string(format));
        ASSERT_EQ(write_trace(path.c_str(), original.get(), format), 0)
            << trace_error_string(trace_error());
        EXPECT_EQ(trace_format(path.c_str()), format);
        const Trace back(read_trace(path.c_str()));
        expect_same_trace(back.get(), original.get());
        // The file written by path must hold exactly the bytes written to a stream.
        EXPECT_EQ(contents_of(path), encoded(original.get(), format));
    }
}

TEST_F(TraceTest, RefusesFormatsItCannotWriteAndInvalidTraces) {
    const Trace good = full_trace(10, 4);
    struct Case {
        const char *name;
        int32_t format;
        std::function<void(TraceRecord &)> spoil;
        int32_t reason;
    };
    // Each case spoils one part of a good trace or names a format that cannot be written. The
    // reasons tell these apart: an unwritable format, an invalid argument, or a count past
    // CTF_MAX_COUNT.
    const Case cases[] = {
        {"ABIF", TRACE_FORMAT_ABI, nullptr, TRACE_ERROR_WRITE_FORMAT},
        {"unknown format", TRACE_FORMAT_UNKNOWN, nullptr, TRACE_ERROR_INVALID},
        {"format 99", 99, nullptr, TRACE_ERROR_INVALID},
        {"negative points", TRACE_FORMAT_SCF, [](TraceRecord &t) { t.num_points = -1; },
         TRACE_ERROR_INVALID},
        {"missing channel", TRACE_FORMAT_CTF, [](TraceRecord &t) { t.trace_C = nullptr; },
         TRACE_ERROR_INVALID},
        {"missing peaks", TRACE_FORMAT_SCF, [](TraceRecord &t) { t.base_peaks = nullptr; },
         TRACE_ERROR_INVALID},
        {"missing private data", TRACE_FORMAT_CTF, [](TraceRecord &t) { t.private_data = nullptr; },
         TRACE_ERROR_INVALID},
        {"too many points for CTF", TRACE_FORMAT_CTF,
         [](TraceRecord &t) { t.num_points = CTF_MAX_COUNT + 1; }, TRACE_ERROR_TOO_LARGE},
    };
    TempDir dir;
    const std::string path = dir.path("never.scf");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The struct copy copies the pointer fields, so a spoil clears a pointer only in t and
        // leaves good's blocks in place.
        TraceRecord t = *good;
        if (c.spoil)
            c.spoil(t);
        auto stream = stream_with("");
        EXPECT_EQ(fwrite_trace(stream.get(), &t, c.format), -1);
        EXPECT_EQ(trace_error(), c.reason);
        // A refused write leaves the stream empty: checking comes before any byte is written.
        EXPECT_EQ(contents_of(stream.get()), "");
        EXPECT_EQ(write_trace(path.c_str(), &t, c.format), -1);
        EXPECT_EQ(trace_error(), c.reason);
        // A refused write by path creates no file at all.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(write_trace(path.c_str(), nullptr, TRACE_FORMAT_SCF), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(TraceTest, ReportsAFullDisk) {
    const Trace t = full_trace(100, 10);
    for (const int32_t format : {TRACE_FORMAT_SCF, TRACE_FORMAT_CTF}) {
        SCOPED_TRACE(format);
        // /dev/full fails every write with ENOSPC. The reason is WRITE, and errno keeps the
        // system's cause.
        EXPECT_EQ(write_trace("/dev/full", t.get(), format), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
        EXPECT_EQ(errno, ENOSPC);
        File full(std::fopen("/dev/full", "wb"));
        EXPECT_EQ(fwrite_trace(full.get(), t.get(), format), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
    }
}

// ---- Reasons ---------------------------------------------------------------------------

TEST_F(TraceTest, EveryThreadHasItsOwnReason) {
    // The main thread is left holding the NOT_TRACE reason.
    EXPECT_EQ(from_memory("not a trace"), nullptr);
    int32_t fresh = -1;
    int32_t other = -1;
    std::thread([&] {
        // A new thread starts with TRACE_ERROR_NONE, whatever the main thread holds.
        fresh = trace_error();
        EXPECT_EQ(read_trace_memory(kZtrMagic.data(), kZtrMagic.size()), nullptr);
        other = trace_error();
    }).join();
    EXPECT_EQ(fresh, TRACE_ERROR_NONE);
    EXPECT_EQ(other, TRACE_ERROR_DAMAGED_SAMPLES);
    // The other thread's failure leaves the main thread's reason untouched.
    EXPECT_EQ(trace_error(), TRACE_ERROR_NOT_TRACE);
    // Success leaves the reason as it was.
    const Trace t = from_memory(encoded(full_trace(5, 2).get(), TRACE_FORMAT_CTF));
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_NOT_TRACE);
}

TEST_F(TraceTest, NamesEveryReasonInItsOwnWords) {
    std::set<std::string> seen;
    // The codes from NONE through DAMAGED_CHECKSUM are contiguous. Each one must have its own
    // text, and none may be "unknown error".
    for (int32_t code = TRACE_ERROR_NONE; code <= TRACE_ERROR_DAMAGED_CHECKSUM; ++code) {
        SCOPED_TRACE(code);
        const std::string text = trace_error_string(code);
        EXPECT_NE(text, "unknown error");
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    // A ZTR data format's reason names its code, whether the format is one
    // not read or one that does not exist.
    for (const int32_t code : {73, 74, 77, 78, 79, 80, 5, 255}) {
        SCOPED_TRACE(code);
        const std::string text = trace_error_string(TRACE_ERROR_ZTR_DATA_FORMAT + code);
        EXPECT_NE(text.find(" " + std::to_string(code)), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    // These values fall outside both ranges; ZTR_DATA_FORMAT + 256 is past the last ZTR code.
    for (const int32_t code :
         {-1, TRACE_ERROR_DAMAGED_CHECKSUM + 1, TRACE_ERROR_ZTR_DATA_FORMAT - 1,
          TRACE_ERROR_ZTR_DATA_FORMAT + 256, 1000})
        EXPECT_STREQ(trace_error_string(code), "unknown error");
    EXPECT_STREQ(trace_error_string(TRACE_ERROR_DAMAGED_BASES),
                 "damaged: the base section is cut short or out of bounds");
}

TEST(DroppedString, NamesEverySectionLeftOutAndWhy) {
    std::set<std::string> seen;
    // The flags are single bits, contiguous from COMMENTS to CLIP, so shifting left by one visits
    // each of them.
    for (uint32_t flag = TRACE_DROPPED_COMMENTS; flag <= TRACE_DROPPED_CLIP; flag <<= 1) {
        SCOPED_TRACE(flag);
        const std::string text = trace_dropped_string(flag);
        EXPECT_NE(text, "unknown");
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    // Only a single flag is named. Zero, the bit after CLIP, and 0x3, which is two flags together,
    // all give "unknown".
    for (const uint32_t flag : {0u, uint32_t{TRACE_DROPPED_CLIP} << 1, 0x3u})
        EXPECT_STREQ(trace_dropped_string(flag), "unknown");
    EXPECT_STREQ(trace_dropped_string(TRACE_DROPPED_PEAKS),
                 "peaks: more peak positions than calls");
}

// ---- Allocation failures and threads ----------------------------------------------------

TEST_F(TraceTest, ReleasesEverythingWhenAnyAllocationFails) {
    const Trace t = full_trace(200, 40);
    TempDir dir;
    // Every encoding is read under every allocation failure, by memory and by path. free_trace
    // releases each trace that does come back.
    for (const Encoding &c : encodings(t.get())) {
        SCOPED_TRACE(c.name);
        // The count from check_every_failure must be above 5 by memory and above 6 by path.
        EXPECT_GT(
            test_alloc::check_every_failure(
                [&] { return read_trace_memory(c.bytes.data(), c.bytes.size()); }, free_trace),
            5);
        const std::string path = dir.write("t", c.bytes);
        EXPECT_GT(
            test_alloc::check_every_failure([&] { return read_trace(path.c_str()); }, free_trace),
            6);
    }
    for (const int32_t format : {TRACE_FORMAT_SCF, TRACE_FORMAT_CTF}) {
        SCOPED_TRACE(format);
        auto stream = stream_with("");
        EXPECT_GE(test_alloc::check_every_failure(
                      [&]() -> const char * {
                          // Each attempt rewinds the stream and writes the whole trace again from
                          // the start.
                          std::rewind(stream.get());
                          // A successful write maps to a non-null marker, so the checker can tell
                          // success from failure. Nothing needs releasing, so the release function
                          // does nothing.
                          return fwrite_trace(stream.get(), t.get(), format) == 0 ? "written"
                                                                                  : nullptr;
                      },
                      [](const char *) {}),
                  0);
    }
}

TEST_F(TraceTest, ReadsAndWritesDistinctTracesOnManyThreadsAtOnce) {
    TempDir dir;
    std::vector<std::thread> threads;
    std::vector<std::string> problems(8);
    // Eight threads each get their own file, size and format (SCF on even n, CTF on odd), and
    // their own slot in problems, so no thread writes another's data.
    for (size_t n = 0; n < problems.size(); ++n) {
        threads.emplace_back([&, n] {
            const Trace original = full_trace(100 + int32_t(n) * 7, 10 + int32_t(n));
            const int32_t format = n % 2 == 0 ? TRACE_FORMAT_SCF : TRACE_FORMAT_CTF;
            const std::string path = dir.path("thread" + std::to_string(n));
            // A thread stops at its first problem, or after 40 write-and-read rounds.
            for (int round = 0; round < 40 && problems[n].empty(); ++round) {
                if (write_trace(path.c_str(), original.get(), format) != 0) {
                    problems[n] = trace_error_string(trace_error());
                    break;
                }
                const Trace back(read_trace(path.c_str()));
                // The T channel is compared over num_points × 2 bytes, since each sample is a
                // uint16_t.
                if (!back || back->num_bases != original->num_bases ||
                    std::memcmp(back->trace_T, original->trace_T,
                                size_t(original->num_points) * 2) != 0)
                    problems[n] = "round " + std::to_string(round) + " read back other data";
            }
        });
    }
    for (auto &t : threads)
        t.join();
    for (size_t n = 0; n < problems.size(); ++n)
        EXPECT_EQ(problems[n], "") << "thread " << n;
}

TEST_F(TraceTest, EveryThreadKeepsItsOwnReasonWhileOthersFail) {
    // Each thread fails with a reason of its own, or keeps a section left out of
    // its own trace, over and over while the others do the same: what it reads
    // back from trace_error() and trace_dropped() must always be its own.
    const std::string scf = scf_fixture(50, 10).bytes();
    // Three changes of one SCF fixture: too many bases, which fails, and out-of-range comments or
    // private data, which succeed with a section dropped.
    std::string no_bases = scf;
    set_u32(no_bases, kBases, 0x10000000);
    std::string no_comments = scf;
    set_u32(no_comments, kCommentsOffset, 0xFFFFFFF0);
    std::string no_private = scf;
    set_u32(no_private, kPrivateOffset, 0xFFFFFFF0);
    struct Case {
        std::string bytes;
        int32_t reason;   // for a failure, else 0
        uint32_t dropped; // for a success
    };
    // Six inputs fail, each with its own reason, and two succeed, each with its own dropped flag.
    // No two threads expect the same result.
    std::vector<Case> cases = {
        {"not a trace", TRACE_ERROR_NOT_TRACE, 0},
        {kZtrMagic, TRACE_ERROR_DAMAGED_SAMPLES, 0},
        {"\x1F\x9D\x90\x2E", TRACE_ERROR_COMPRESSION, 0},
        {scf.substr(0, 100), TRACE_ERROR_DAMAGED_HEADER, 0},
        {no_bases, TRACE_ERROR_DAMAGED_BASES, 0},
        {"\x2E\x63\x74\x66", TRACE_ERROR_DAMAGED_DATA, 0},
        {no_comments, 0, TRACE_DROPPED_COMMENTS},
        {no_private, 0, TRACE_DROPPED_PRIVATE},
    };
    // Each of the eight cases gets a thread of its own. An empty string means that thread saw only
    // its own results for all 500 rounds.
    expect_on_threads(cases.size(), [&](size_t n) -> std::string {
        const Case &c = cases[n];
        for (int round = 0; round < 500; ++round) {
            const Trace t = from_memory(c.bytes);
            // The reason and flags are taken right after the read, before anything else on this
            // thread can change them.
            const int32_t reason = trace_error();
            const uint32_t dropped = trace_dropped();
            const std::string where = "round " + std::to_string(round) + ": ";
            // A case with a reason must fail and one without must succeed; either way round is
            // reported.
            if ((t == nullptr) != (c.reason != 0))
                return where + "read the wrong way";
            if (c.reason != 0 && reason != c.reason)
                return where + "reason " + std::to_string(reason) + ", not " +
                       std::to_string(c.reason);
            if (c.reason == 0 && dropped != c.dropped)
                return where + "dropped " + std::to_string(dropped) + ", not " +
                       std::to_string(c.dropped);
        }
        return "";
    });
}

TEST(FreeTrace, AcceptsNull) {
    // free_trace must accept a null trace and do nothing with it.
    free_trace(nullptr);
}
