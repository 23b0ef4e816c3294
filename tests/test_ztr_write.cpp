// ZTR as the library writes it: the chunks and chains real files use, read back
// equal, and written whole or not at all.
#include <seqtrace/file_utils.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>
#include <seqtrace/ztr_file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "core/big_endian.h"
#include "every_failure.h"
#include "failing_stream.h"
#include "files.h"
#include "formats/ztr/filters.h"
#include "same_reads.h"
#include "scf_fixture.h"
#include "threads.h"

using namespace seqtrace_test;

namespace {

using Trace = seqtrace::trace;

// Fixture for the ZTR writer tests; it inherits CheckedTest's SetUp and then skips the whole test
// when compression_built() is false, reporting kNoCompression as the reason.
class ZtrWriteTest : public test_alloc::CheckedTest {
  protected:
    void SetUp() override {
        CheckedTest::SetUp();
        if (!compression_built())
            GTEST_SKIP() << kNoCompression;
    }
};

// A trace with every field filled: channels, calls with IUPAC codes among
// them, qualities, four probabilities, clip points and comments.
Trace full_trace(uint32_t points, uint32_t calls) {
    ScfFixture f = scf_fixture(points, calls);
    // Replaces every seventh call, starting at index 0, cycling through "NRYn-": index 0 gets 'N',
    // 7 gets 'R', 14 gets 'Y', 21 gets 'n', 28 gets '-', and 35 starts again at 'N'.
    for (size_t i = 0; i < f.calls.size(); i += 7)
        f.calls[i] = "NRYn-"[i / 7 % 5];
    f.left_clip = 3;
    f.right_clip = calls - 2;
    // NAME appears twice on purpose, so the TEXT chunk check can show that repeated names are
    // written as separate pairs rather than merged.
    f.comments = "NAME=sample 1\nLANE=7\nDATE=Sun 09 Sep 2007\nNAME=again\n";
    // Appends one NUL byte after the comment lines, so the comment bytes placed into the fixture's
    // file end with a terminator.
    f.comments += std::string(1, '\0');
    const std::string bytes = f.bytes();
    // The trace is whatever read_trace_memory makes of the fixture bytes, so every field holds a
    // reader-produced value before the ZTR writer sees it.
    return Trace(read_trace_memory(bytes.data(), bytes.size()));
}

// Writes t as ZTR into a stream that starts empty and returns the bytes written. EXPECT rather
// than ASSERT lets a failed write still return its partial output to the caller.
std::string ztr_of(const TraceRecord *t) {
    auto stream = stream_with("");
    EXPECT_EQ(fwrite_trace(stream.get(), t, TRACE_FORMAT_ZTR), 0)
        << trace_error_string(trace_error());
    return contents_of(stream.get());
}

// A chunk of a file: its type, its metadata's size, and its data.
struct Chunk {
    std::string type;
    uint32_t meta_size;
    std::string data;
};

// Skips the 10-byte header (8 magic bytes plus 2 version bytes, checked in the first test). Each
// chunk is a 4-byte type, a big-endian metadata length, the metadata, a big-endian data length,
// then the data. For example, a chunk at offset 10 with no metadata and 5 data bytes ends at 27,
// where the next chunk begins.
std::vector<Chunk> chunks_of(const std::string &file) {
    std::vector<Chunk> chunks;
    const auto *p = reinterpret_cast<const unsigned char *>(file.data());
    // Stops once fewer than 12 bytes remain, which is the size of a chunk with no metadata and no
    // data.
    for (size_t at = 10; at + 12 <= file.size();) {
        const uint32_t meta = seqtrace_internal::get_be32(p + at + 4);
        const uint32_t size = seqtrace_internal::get_be32(p + at + 8 + meta);
        chunks.push_back({file.substr(at, 4), meta, file.substr(at + 12 + meta, size)});
        at += 12 + meta + size;
    }
    return chunks;
}

// A chunk's data peeled: its content, and the codes of its chain outermost
// first, ending in 0.
struct Peeled {
    std::string content;
    std::vector<int> chain;
};

// Runs ztr_unfilter with TRACE_MAX_DECOMPRESSED as its budget and fails the test if it returns
// nonzero. A chunk with no filter layers peels to the chain {0}, as CLIP does.
Peeled peel(const std::string &data) {
    seqtrace_internal::ZtrContent c;
    size_t budget = TRACE_MAX_DECOMPRESSED;
    EXPECT_EQ(seqtrace_internal::ztr_unfilter(reinterpret_cast<const unsigned char *>(data.data()),
                                              data.size(), &budget, &c),
              0);
    Peeled p{std::string(reinterpret_cast<const char *>(c.data), c.size), {}};
    p.chain.assign(c.codes, c.codes + c.layers);
    // The trailing 0 makes every chain end the same way, so the expected chains can be written as
    // plain lists.
    p.chain.push_back(0);
    return p;
}

// expect_same_reads covers what the reads share; this adds the four probabilities (counted by a's
// num_bases), the clip points, and the comments.
void expect_same_traces(const TraceRecord *a, const TraceRecord *b) {
    expect_same_reads(a, b);
    const int32_t n = a->num_bases;
    EXPECT_EQ(values(a->prob_A, n), values(b->prob_A, n));
    EXPECT_EQ(values(a->prob_C, n), values(b->prob_C, n));
    EXPECT_EQ(values(a->prob_G, n), values(b->prob_G, n));
    EXPECT_EQ(values(a->prob_T, n), values(b->prob_T, n));
    EXPECT_EQ(a->left_clip, b->left_clip);
    EXPECT_EQ(a->right_clip, b->right_clip);
    EXPECT_STREQ(a->comments, b->comments);
}

} // namespace

TEST_F(ZtrWriteTest, WritesVersion12WithTheChainsRealFilesUse) {
    const Trace t = full_trace(400, 60);
    ASSERT_NE(t, nullptr);
    const std::string file = ztr_of(t.get());
    // The last two header bytes are the version 1 and 2, which the test name calls 1.2.
    EXPECT_EQ(file.substr(0, 10), std::string("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A\x01\x02", 10));
    struct Expected {
        const char *type;
        std::vector<int> chain;
    };
    const Expected expected[] = {
        {"SMP4", {2, 1, 72, 70, 65, 0}}, {"BASE", {2, 0}}, {"BPOS", {2, 71, 66, 0}},
        {"CNF4", {2, 1, 64, 0}},         {"TEXT", {2, 0}}, {"CLIP", {0}},
    };
    const std::vector<Chunk> chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), std::size(expected));
    for (size_t k = 0; k < chunks.size(); ++k) {
        SCOPED_TRACE(expected[k].type);
        EXPECT_EQ(chunks[k].type, expected[k].type);
        // The writer puts no metadata in any of these chunks.
        EXPECT_EQ(chunks[k].meta_size, 0u);
        EXPECT_EQ(peel(chunks[k].data).chain, expected[k].chain);
    }
    // The text is every comment line as a pair, repeated names included.
    const char text[] = "\0NAME\0sample 1\0LANE\0"
                        "7\0DATE\0Sun 09 Sep 2007\0NAME\0again\0";
    // sizeof counts the literal's implicit terminator, so the expected content starts with a NUL
    // and ends "again" followed by two NULs.
    EXPECT_EQ(peel(chunks[4].data).content, std::string(text, sizeof text));
}

TEST_F(ZtrWriteTest, ReadsBackEqualWhateverTheTraceHolds) {
    struct Case {
        const char *name;
        uint32_t points, calls;
        void (*change)(TraceRecord &);
    };
    const Case cases[] = {
        {"everything", 2000, 150, [](TraceRecord &) {}},
        {"no calls", 300, 0, [](TraceRecord &) {}},
        {"no points, no calls", 0, 0, [](TraceRecord &) {}},
        {"no comments", 50, 5,
         [](TraceRecord &t) {
             // Freeing and nulling the comments checks that the writer and reader accept a trace
             // with no text. EXPECT_STREQ treats two null pointers as equal.
             xfree(t.comments);
             t.comments = nullptr;
         }},
        {"samples at the extremes", 50, 5,
         [](TraceRecord &t) {
             // Alternates 65535 and 0 so G's samples span the whole 16-bit range.
             for (int32_t i = 0; i < t.num_points; ++i)
                 t.trace_G[i] = i % 2 ? 65535 : 0;
         }},
        {"clip points below zero", 50, 5, [](TraceRecord &t) { t.left_clip = -5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Trace t = full_trace(c.points, c.calls);
        ASSERT_NE(t, nullptr);
        // Each change is applied to the filled trace before writing, so every case differs from
        // "everything" only in that change.
        c.change(*t);
        const std::string file = ztr_of(t.get());
        ZtrSummary summary{};
        const Trace back(read_ztr_memory(file.data(), file.size(), &summary));
        ASSERT_NE(back, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(trace_dropped(), 0u);
        EXPECT_EQ(back->format, TRACE_FORMAT_ZTR);
        // summary.skipped must be zero: the reader must not skip any chunk the writer produced.
        EXPECT_EQ(summary.skipped, 0);
        expect_same_traces(back.get(), t.get());
    }
}

TEST_F(ZtrWriteTest, WritesQualitiesAloneAsOneConfidenceAndNoneWhenThereAreNone) {
    Trace t = full_trace(100, 10);
    ASSERT_NE(t, nullptr);
    // With all four probabilities gone, only base_quality remains, and chunk 3 (after SMP4, BASE
    // and BPOS) must be CNF1 instead of CNF4.
    for (uint8_t **p : {&t->prob_A, &t->prob_C, &t->prob_G, &t->prob_T}) {
        xfree(*p);
        *p = nullptr;
    }
    std::string file = ztr_of(t.get());
    std::vector<Chunk> chunks = chunks_of(file);
    ASSERT_EQ(chunks[3].type, "CNF1");
    Trace back(read_trace_memory(file.data(), file.size()));
    ASSERT_NE(back, nullptr);
    expect_same_reads(back.get(), t.get());
    EXPECT_EQ(back->prob_A, nullptr);

    // Dropping the qualities too must leave no chunk whose type begins with CNF, and the read-back
    // trace must carry no qualities.
    xfree(t->base_quality);
    t->base_quality = nullptr;
    file = ztr_of(t.get());
    chunks = chunks_of(file);
    for (const Chunk &c : chunks)
        EXPECT_NE(c.type.substr(0, 3), "CNF");
    back = Trace(read_trace_memory(file.data(), file.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->base_quality, nullptr);
}

// Traced through the expected result: "FLAG" becomes the name FLAG with an empty value, the empty
// line is dropped, and "KEY=a=b" splits at its first '=' after the name. "=lead" keeps its '=' in
// the name and gets an empty value, giving "=lead=". "=x=y" becomes name "=x" with value "y". The
// last line gains a newline.
TEST_F(ZtrWriteTest, KeepsLinesWithoutAValueAsNamesWithAnEmptyOne) {
    Trace t = full_trace(20, 2);
    ASSERT_NE(t, nullptr);
    xfree(t->comments);
    const char text[] = "FLAG\n\nKEY=a=b\nEMPTY=\n=lead\n=x=y";
    // sizeof text includes the terminator, so the copy is a complete C string.
    t->comments = static_cast<char *>(xmalloc(sizeof text));
    std::memcpy(t->comments, text, sizeof text);
    const std::string file = ztr_of(t.get());
    const Trace back(read_trace_memory(file.data(), file.size()));
    ASSERT_NE(back, nullptr);
    // A line that starts with '=' keeps it in its name: an empty name would end
    // the pairs.
    EXPECT_STREQ(back->comments, "FLAG=\nKEY=a=b\nEMPTY=\n=lead=\n=x=y\n");
}

TEST_F(ZtrWriteTest, RefusesInconsistentTracesBeforeWritingAnything) {
    Trace t = full_trace(20, 2);
    ASSERT_NE(t, nullptr);
    uint32_t *const peaks = t->base_peaks;
    // num_bases stays 2 while base_peaks is null, so the trace is inconsistent. The writer must
    // report TRACE_ERROR_INVALID and must not create the file.
    t->base_peaks = nullptr;
    TempDir dir;
    const std::string path = dir.path("never.ztr");
    EXPECT_EQ(write_trace(path.c_str(), t.get(), TRACE_FORMAT_ZTR), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    EXPECT_EQ(file_exists(path.c_str()), 0);
    // Restores the saved pointer so the peaks array is again held by the record when t is
    // destroyed.
    t->base_peaks = peaks;
}

TEST_F(ZtrWriteTest, RefusesTracesItsReaderWouldRefuseAsTooLarge) {
    // SMP4's layers decode to 40 bytes a point and more in all: 1.2 million
    // points stay within the reader's bound, 3 million do not.
    for (const int32_t points : {1200000, 3000000}) {
        SCOPED_TRACE(points);
        Trace t = full_trace(1, 0);
        ASSERT_NE(t, nullptr);
        for (uint16_t **channel : {&t->trace_A, &t->trace_C, &t->trace_G, &t->trace_T}) {
            xfree(*channel);
            *channel = static_cast<uint16_t *>(xcalloc(points, 2));
            ASSERT_NE(*channel, nullptr);
            for (int32_t i = 0; i < points; ++i)
                (*channel)[i] = static_cast<uint16_t>(static_cast<uint32_t>(i) * 7919u % 4000u);
        }
        t->num_points = points;
        auto stream = stream_with("");
        const int32_t written = fwrite_trace(stream.get(), t.get(), TRACE_FORMAT_ZTR);
        const std::string file = contents_of(stream.get());
        // The 2-million threshold sits between the two sizes; only the smaller one must be written
        // and read back.
        if (points < 2000000) {
            ASSERT_EQ(written, 0);
            const Trace back(read_trace_memory(file.data(), file.size()));
            ASSERT_NE(back, nullptr) << trace_error_string(trace_error());
            EXPECT_EQ(back->num_points, points);
        } else {
            EXPECT_EQ(written, -1);
            EXPECT_EQ(trace_error(), TRACE_ERROR_TOO_LARGE);
            // A refused trace must leave the stream empty, not holding a partial header.
            EXPECT_TRUE(file.empty()) << file.size() << " bytes written";
        }
    }
}

TEST_F(ZtrWriteTest, WritesWholeOrNotAtAllWhenMemoryOrTheStreamFails) {
    const Trace t = full_trace(500, 40);
    ASSERT_NE(t, nullptr);
    const std::string file = ztr_of(t.get());
    TempDir dir;
    const std::string path = dir.path("out.ztr");
    // check_every_failure's result must exceed 5 for the writer's run under injected failures.
    EXPECT_GT(test_alloc::check_every_failure(
                  [&]() -> const char * {
                      return write_trace(path.c_str(), t.get(), TRACE_FORMAT_ZTR) == 0 ? "written"
                                                                                       : nullptr;
                  },
                  [](const char *) {}),
              5);
    // After all those runs, the file at path must hold exactly the bytes of an undisturbed write.
    EXPECT_EQ(contents_of(path), file);
    // Cuts the stream at every byte offset up to 64, then every 97 bytes (64, 161, 258, and so
    // on). Any cut short of the full size must make fwrite_trace fail, and a cut at exactly the
    // file's size must succeed.
    for (size_t at = 0; at <= file.size(); at += at < 64 ? 1 : 97) {
        SCOPED_TRACE(at);
        FILE *failing = failing_stream("", at, "w");
        EXPECT_EQ(fwrite_trace(failing, t.get(), TRACE_FORMAT_ZTR), at < file.size() ? -1 : 0);
        std::fclose(failing);
    }
}

TEST_F(ZtrWriteTest, WritesAndReadsOnManyThreadsAtOnce) {
    const Trace t = full_trace(800, 60);
    ASSERT_NE(t, nullptr);
    const std::string expected = ztr_of(t.get());
    // Eight threads each write and read 20 times. Returning a nonempty string reports the first
    // thing that went wrong, and each write must match the single-threaded bytes exactly.
    expect_on_threads(8, [&](size_t) -> std::string {
        for (int round = 0; round < 20; ++round) {
            auto stream = stream_with("");
            if (fwrite_trace(stream.get(), t.get(), TRACE_FORMAT_ZTR) != 0)
                return "write failed";
            const std::string file = contents_of(stream.get());
            if (file != expected)
                return "a different file";
            const Trace back(read_ztr_memory(file.data(), file.size(), nullptr));
            if (back == nullptr || back->num_bases != t->num_bases)
                return "read back wrong";
        }
        return "";
    });
}

TEST_F(ZtrWriteTest, FollowDecodesLongBlocksWhoseStretchesNeverAgreeWithAGuess) {
    // Each byte one more than the one before: decoded in stretches side by
    // side, no stretch started from a guessed byte ever meets the true chain,
    // so each must be redone whole.
    for (const size_t length : {2u, 513u, 801u, 5000u}) {
        SCOPED_TRACE(length);
        // The block is one leading byte, a 256-byte table holding b + 1 for each b (the last entry
        // wraps to 0 as a char), then length zero bytes.
        std::string block(1, '\x48');
        for (int b = 0; b < 256; ++b)
            block.push_back(static_cast<char>(b + 1));
        block += std::string(length, '\0');
        std::string expected;
        // The expected output counts up from 0 and wraps at 256. With length 513, for example,
        // that is 0 to 255 twice, followed by one 0.
        for (size_t i = 0; i < length; ++i)
            expected.push_back(static_cast<char>(i));
        seqtrace_internal::ZtrContent c;
        size_t budget = TRACE_MAX_DECOMPRESSED;
        ASSERT_EQ(
            seqtrace_internal::ztr_unfilter(reinterpret_cast<const unsigned char *>(block.data()),
                                            block.size(), &budget, &c),
            0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(c.data), c.size), expected);
    }
}
