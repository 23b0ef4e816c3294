// SCF files: every version and layout read, both versions written, damaged or
// hostile input, and allocations and threads.
#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "every_failure.h"
#include "failing_stream.h"
#include "files.h"
#include "scf_fixture.h"
#include "scf_test.h"

using namespace seqtrace_test;

// ---- Reading ------------------------------------------------------------------------

TEST_F(ScfFileTest, ReadsEveryVersionAndSampleSize) {
    struct Case {
        int layout;
        const char *version;
        uint32_t sample_size;
        uint32_t points;
    };
    // Long traces too: samples are decoded a piece at a time, and a file's are
    // read in batches of pieces.
    const Case cases[] = {
        {1, "1.00", 1, 300},  {2, "2.00", 1, 300}, {2, "2.00", 2, 300},  {3, "3.00", 1, 300},
        {3, "3.00", 2, 300},  {3, "3.10", 2, 300}, {3, "3.00", 1, 2500}, {3, "3.00", 2, 3072},
        {2, "2.00", 2, 2500}, {3, "3.00", 2, 1},   {3, "3.00", 2, 0},    {3, "3.00", 2, 140000},
    };
    for (const Case &c : cases) {
        // The label reads, for example, "3.00, 2 byte, 140000 points", so a failure names the case
        // that produced it.
        SCOPED_TRACE(std::string(c.version) + ", " + std::to_string(c.sample_size) + " byte, " +
                     std::to_string(c.points) + " points");
        // Layout and version text are passed separately: layout chooses which header fields the
        // fixture fills, and the version is the text written into the version field. The largest
        // case holds 140000 points with 2-byte samples on four channels, which is 1,120,000 bytes
        // of samples.
        const ScfFixture f = in_layout(c.layout, c.version, c.sample_size, c.points);
        // The fixture is both the source of the bytes and the expected record, so any field the
        // reader misdecodes shows up as a mismatch.
        expect_read_everywhere(f.bytes(), f);
        // A well-formed file must not lose its comments or private data along the way.
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ScfFileTest, FollowsTheOffsetsWhateverTheOrderOfSections) {
    using S = ScfFixture::Section;
    // Each entry is a permutation of the four sections. None of them is the samples, bases,
    // comments, private order that the writer produces, so the reader must follow each header
    // offset rather than assume a position.
    const std::vector<std::vector<S>> orders = {
        {S::Comments, S::Bases, S::Samples, S::Private},
        {S::Private, S::Samples, S::Comments, S::Bases},
        {S::Bases, S::Private, S::Comments, S::Samples},
        {S::Bases, S::Comments, S::Samples, S::Private},
    };
    // 2 layouts × 4 orders × 3 gaps gives 24 files, each read through every source the helper
    // covers.
    for (const int layout : {2, 3}) {
        for (const auto &order : orders) {
            // A gap of 0 leaves no space between sections. 3 and 1000 move every later offset by
            // an amount the reader can only learn from the header.
            for (const uint32_t gap : {0u, 3u, 1000u}) {
                SCOPED_TRACE("layout " + std::to_string(layout) + ", gap " + std::to_string(gap));
                // The version text follows the layout so that the header and the fields agree. The
                // samples are 2 bytes each.
                ScfFixture f = in_layout(layout, layout == 2 ? "2.00" : "3.00", 2);
                f.order = order;
                f.gap = gap;
                // A file is read in place, with the sections that follow the bases
                // taken in the same read: each source, each order.
                expect_read_everywhere(f.bytes(), f);
            }
        }
    }
}

TEST_F(ScfFileTest, ReadsLooseVersionFieldsByTheirLeadingDigits) {
    struct Case {
        std::string field;
        int layout;
    };
    // The layout column is both how the fixture builds the file and what the reader must infer
    // from the field's leading digits. "4.00" is read with the version 3 fields, "02.0" and "0002"
    // count as 2 despite the leading zeros, and " 3.0" shows that a leading space is passed over.
    const Case cases[] = {
        {std::string("2\0\0\0", 4), 2},
        {std::string("3\0\0\0", 4), 3},
        {std::string("1\0\0\0", 4), 1},
        {" 3.0", 3},
        {std::string("3.1\0", 4), 3},
        {"2.9x", 2},
        {"4.00", 3},
        {"1.99", 1},
        {"02.0", 2},
        {"0002", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("field \"" + c.field + "\"");
        // Version 1 files are built with 1-byte samples, and the other layouts with 2-byte
        // samples.
        const ScfFixture f = in_layout(c.layout, c.field, c.layout == 1 ? 1 : 2);
        // Only the in-memory source is checked here: the version parsing is the same whatever the
        // source.
        expect_record(from_memory(f.bytes()).get(), f);
    }
}

TEST_F(ScfFileTest, RefusesAVersionFieldWithoutDigits) {
    // " . 3" holds a digit, but not a leading one once the space is skipped, so it is refused like
    // the fields with no digits at all.
    for (const std::string &field : {std::string(4, '\0'), std::string("...."), std::string("abcd"),
                                     std::string(" . 3"), std::string("    ")}) {
        SCOPED_TRACE("field \"" + field + "\"");
        const ScfFixture f = in_layout(3, field, 2);
        test_alloc::reset();
        EXPECT_EQ(from_memory(f.bytes()), nullptr);
        // A null result leaves its reason in trace_error(), and a bad version field has a reason
        // of its own.
        EXPECT_EQ(trace_error(), TRACE_ERROR_VERSION);
    }
}

TEST_F(ScfFileTest, ReadsVersion1AsHavingOneByteSamplesAndNoPrivateData) {
    ScfFixture f = in_layout(1, "1.00", 1);
    // A mutable copy, so the fields that version 1 does not define can be overwritten.
    std::string bytes = f.bytes();
    // Junk where later versions keep the sample size, code set and private data.
    for (const size_t field : {kSampleSize, kCodeSet, kPrivateSize, kPrivateOffset})
        set_u32(bytes, field, 0xDEADBEEF);
    const Record r = from_memory(bytes);
    expect_record(r.get(), f);
    // For version 1 the record shows no code set and no private offset, whatever the file held in
    // those places.
    EXPECT_EQ(r->header.code_set, 0u);
    EXPECT_EQ(r->header.private_offset, 0u);
    EXPECT_EQ(r->private_data, nullptr);
}

TEST_F(ScfFileTest, RefusesDamagedHeadersAndSectionsWithTheirReason) {
    const ScfFixture f = in_layout(3, "3.00", 2);
    const std::string good = f.bytes();
    // Each call copies the good file and changes a single 32-bit field, so every case differs from
    // a readable file in one place only.
    auto with = [&](size_t field, uint32_t value) {
        std::string b = good;
        set_u32(b, field, value);
        return b;
    };
    // Taken from the good file so that the truncation cases can cut exactly one byte short of a
    // section's end.
    const uint32_t base_offset = get_u32(good, kBasesOffset);
    struct Case {
        const char *name;
        std::string bytes;
        int32_t reason;
    };
    // The 128-byte header splits the truncations: 127 bytes is a damaged header, while exactly 128
    // bytes is a whole header with missing samples. 40 * 12 is the length of this fixture's bases
    // section, so that case ends one byte before the bases end. A foreign trace format's magic
    // gives WRONG_FORMAT rather than NOT_TRACE.
    const Case cases[] = {
        {"empty", "", TRACE_ERROR_NOT_TRACE},
        {"not SCF", "hello, world", TRACE_ERROR_NOT_TRACE},
        {"a CTF trace", std::string("\x2E\x63\x74\x66", 4), TRACE_ERROR_WRONG_FORMAT},
        {"magic alone", good.substr(0, 4), TRACE_ERROR_DAMAGED_HEADER},
        {"header cut short", good.substr(0, 127), TRACE_ERROR_DAMAGED_HEADER},
        {"header only", good.substr(0, 128), TRACE_ERROR_DAMAGED_SAMPLES},
        {"samples cut short", good.substr(0, base_offset - 1), TRACE_ERROR_DAMAGED_SAMPLES},
        {"bases cut short", good.substr(0, base_offset + 40 * 12 - 1), TRACE_ERROR_DAMAGED_BASES},
        {"sample size 0", with(kSampleSize, 0), TRACE_ERROR_SAMPLE_SIZE},
        {"sample size 4", with(kSampleSize, 4), TRACE_ERROR_SAMPLE_SIZE},
        {"samples beyond the file", with(kSamples, 0x7FFFFFFF), TRACE_ERROR_DAMAGED_SAMPLES},
        {"sample count wrapping 32 bits", with(kSamples, 0x40000001), TRACE_ERROR_DAMAGED_SAMPLES},
        {"sample offset beyond the file", with(kSamplesOffset, 0xFFFFFFF0),
         TRACE_ERROR_DAMAGED_SAMPLES},
        {"samples inside the header", with(kSamplesOffset, 8), TRACE_ERROR_DAMAGED_SAMPLES},
        {"bases beyond the file", with(kBases, 0x15555556), TRACE_ERROR_DAMAGED_BASES},
        {"base offset beyond the file", with(kBasesOffset, 0xFFFFFFFF), TRACE_ERROR_DAMAGED_BASES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_alloc::reset();
        EXPECT_EQ(from_memory(c.bytes), nullptr);
        // The error string is streamed out so that a wrong reason is readable in the failure
        // message.
        EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
        // Refused before the record is made: nothing is allocated for counts
        // the data cannot back.
        EXPECT_LE(test_alloc::largest_request(), int64_t(c.bytes.size()) + 1);
    }
}

TEST_F(ScfFileTest, LeavesOutADamagedCommentOrPrivateSection) {
    const ScfFixture f = in_layout(3, "3.00", 2);
    struct Case {
        const char *name;
        size_t field;
        uint32_t value;
        uint32_t dropped;
    };
    // Unlike the samples and bases, these two sections are optional. Damage there costs only the
    // section, and trace_dropped() reports which one was lost.
    const Case cases[] = {
        {"comments too long", kCommentsSize, 0x7FFFFFFF, TRACE_DROPPED_COMMENTS},
        {"comments beyond the file", kCommentsOffset, 0xFFFFFF00, TRACE_DROPPED_COMMENTS},
        {"comments inside the header", kCommentsOffset, 4, TRACE_DROPPED_COMMENTS},
        {"private data too long", kPrivateSize, 0xFFFFFFFF, TRACE_DROPPED_PRIVATE},
        {"private data beyond the file", kPrivateOffset, 0x80000000, TRACE_DROPPED_PRIVATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = f.bytes();
        set_u32(bytes, c.field, c.value);
        const Record r = from_memory(bytes);
        // A damaged optional section must not fail the read: the rest of the record is still
        // returned.
        ASSERT_NE(r, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(trace_dropped(), c.dropped);
        // The expected record is the fixture with only the dropped section emptied. The samples,
        // bases and other section must come through unchanged.
        ScfFixture kept = f;
        (c.dropped == TRACE_DROPPED_COMMENTS ? kept.comments : kept.private_data).clear();
        expect_record(r.get(), kept);
    }
    // The next read starts afresh.
    EXPECT_NE(from_memory(f.bytes()), nullptr);
    EXPECT_EQ(trace_dropped(), 0u);
}

TEST_F(ScfFileTest, ReadsCompressedFiles) {
    // Without gzip and bzip2 support there is nothing to test, so the test is skipped rather than
    // failed.
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const ScfFixture f = in_layout(3, "3.00", 2);
    const std::string bytes = f.bytes();
    // The file is split at its midpoint so that each half is compressed on its own. The reader
    // must join concatenated gzip members and bzip2 streams into one file.
    const size_t half = bytes.size() / 2;
    struct Case {
        const char *name;
        std::string data;
    };
    // Zero bytes after a complete gzip member are padding: the file is still accepted.
    const Case cases[] = {
        {"gzip", gzip(bytes)},
        {"bzip2", bzip2(bytes)},
        {"two gzip members", gzip(bytes.substr(0, half)) + gzip(bytes.substr(half))},
        {"two bzip2 streams", bzip2(bytes.substr(0, half)) + bzip2(bytes.substr(half))},
        {"gzip with zeros after it", gzip(bytes) + std::string(512, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_read_everywhere(c.data, f);
    }
}

TEST_F(ScfFileTest, RefusesDamagedOrUnsupportedCompression) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const std::string bytes = in_layout(3, "3.00", 2).bytes();
    const std::string gz = gzip(bytes);
    const std::string bz = bzip2(bytes);
    std::string corrupt = gz;
    // XOR with 0x55 flips four bits of a byte in the middle of the stream, enough for the decoder
    // to detect damage.
    corrupt[gz.size() / 2] = static_cast<char>(corrupt[gz.size() / 2] ^ 0x55);
    std::string corrupt_bz = bz;
    corrupt_bz[bz.size() / 2] = static_cast<char>(corrupt_bz[bz.size() / 2] ^ 0x55);
    struct Case {
        const char *name;
        std::string data;
        int32_t reason;
    };
    // Dropping the last 4 bytes removes the length field that ends a gzip member. Damaged streams
    // give DAMAGED_COMPRESSION, formats the library cannot decode give COMPRESSION, and a valid
    // stream holding no trace gives NOT_TRACE.
    const Case cases[] = {
        {"gzip cut short", gz.substr(0, gz.size() / 2), TRACE_ERROR_DAMAGED_COMPRESSION},
        {"gzip without its trailer", gz.substr(0, gz.size() - 4), TRACE_ERROR_DAMAGED_COMPRESSION},
        {"gzip corrupted", corrupt, TRACE_ERROR_DAMAGED_COMPRESSION},
        {"gzip magic alone", "\x1F\x8B", TRACE_ERROR_DAMAGED_COMPRESSION},
        {"bzip2 cut short", bz.substr(0, bz.size() - 10), TRACE_ERROR_DAMAGED_COMPRESSION},
        {"bzip2 corrupted", corrupt_bz, TRACE_ERROR_DAMAGED_COMPRESSION},
        {"bzip2 header alone", "BZh9", TRACE_ERROR_DAMAGED_COMPRESSION},
        {"Unix compress", "\x1F\x9D\x90.scf", TRACE_ERROR_COMPRESSION},
        {"the old bzip", "BZ0hello", TRACE_ERROR_COMPRESSION},
        {"gzip of text", gzip("just some text"), TRACE_ERROR_NOT_TRACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_memory(c.data), nullptr);
        EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
    }
}

TEST_F(ScfFileTest, BoundsWhatDecompressionMayAllocate) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    // Small files that would decompress to one byte more than the limit (the
    // data ends as the room does), and two bytes more (the room fills first),
    // starting as an SCF file does, so that the limit is what stops them.
    for (const size_t beyond : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(std::to_string(beyond) + " beyond the limit");
        // The content is ".scf" followed by TRACE_MAX_DECOMPRESSED + beyond - 4 zero bytes, so it
        // is exactly 1 or 2 bytes longer than the limit. It starts like a trace, so the early
        // not-a-trace check cannot end the read first.
        const std::string bomb =
            gzip(".scf" + std::string(TRACE_MAX_DECOMPRESSED + beyond - 4, '\0'));
        // The compressed input must stay under 1 MiB, so any large allocation could only come from
        // decompression.
        ASSERT_LT(bomb.size(), size_t{1} << 20);
        test_alloc::reset();
        EXPECT_EQ(from_memory(bomb), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_TOO_LARGE);
        // Even refused at the limit, no single allocation may exceed the limit plus one byte.
        EXPECT_LE(test_alloc::largest_request(), int64_t{TRACE_MAX_DECOMPRESSED} + 1);
    }
}

// Content whose start is no trace is refused after its first bytes and a little
// more, enough for damage to show, not inflated to the limit first; damage
// within that little more is still damage.
TEST_F(ScfFileTest, RefusesCompressedContentThatIsNoTraceEarly) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    for (const bool use_bzip2 : {false, true}) {
        SCOPED_TRACE(use_bzip2 ? "bzip2" : "gzip");
        // Limit plus one zero bytes: too long for the limit, and with no SCF start, so the content
        // test decides, not the size.
        const std::string zeros(TRACE_MAX_DECOMPRESSED + size_t{1}, '\0');
        const std::string bomb = use_bzip2 ? bzip2(zeros) : gzip(zeros);
        test_alloc::reset();
        EXPECT_EQ(from_memory(bomb), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_NOT_TRACE);
        // 4 << 20 is 4,194,304 bytes: the read stops after a small prefix rather than inflating
        // toward the limit.
        EXPECT_LE(test_alloc::largest_request(), int64_t{4} << 20);
    }
}

// A version field SCF does not define is read by its leading digits, as loose
// writers need, and the read says so, so that a caller can tell.
TEST_F(ScfFileTest, NotesVersionFieldsTheFormatDoesNotDefine) {
    // "defined" marks the fields the format names, with loose padding allowed, such as "3.1 ", "
    // 3.0" and a NUL-padded "2". "3.11", "1.10", "0.00" and "3\0x\0" are still read, but they are
    // noted.
    const struct {
        std::string field;
        bool defined;
    } cases[] = {
        {"3.00", true},
        {"3.10", true},
        {"3.1 ", true},
        {"2.00", true},
        {"1.00", true},
        {" 3.0", true},
        {std::string("2\0\0\0", 4), true},
        {"9.99", false},
        {"4.00", false},
        {"2.5x", false},
        {"0.00", false},
        {"3.11", false},
        {"1.10", false},
        {std::string("3\0x\0", 4), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        // Only the version text changes; the layout stays 3, so every case reads successfully.
        ScfFixture f = in_layout(3, "3.00", 2);
        f.version = c.field;
        const std::string bytes = f.bytes();
        TraceInfo info;
        // The third argument is passed as null, and info receives the notes the read produced.
        const Trace t(read_trace_memory_with(bytes.data(), bytes.size(), nullptr, &info));
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        // notes is a bit mask: it is zero for a defined field and exactly the version bit
        // otherwise.
        EXPECT_EQ(info.notes, c.defined ? 0u : uint32_t{TRACE_NOTE_VERSION});
    }
    EXPECT_STREQ(trace_note_string(TRACE_NOTE_VERSION),
                 "the version field is not one the format defines; it was read by its leading "
                 "digits");
    EXPECT_STREQ(trace_note_string(TRACE_NOTE_SKIPPED),
                 "parts of the file this library does not use were skipped");
    EXPECT_STREQ(trace_note_string(0), "unknown");
    // trace_note_string names a single note. 0 and a combination of two bits both give "unknown".
    EXPECT_STREQ(trace_note_string(TRACE_NOTE_VERSION | TRACE_NOTE_SKIPPED), "unknown");
}

// ---- Writing ------------------------------------------------------------------------

TEST_F(ScfFileTest, RewritesPlainOrderVersion3FilesByteForByte) {
    for (const uint32_t sample_size : {1u, 2u}) {
        for (const bool with_private : {false, true}) {
            SCOPED_TRACE(std::to_string(sample_size) + " byte, private " +
                         std::to_string(with_private));
            ScfFixture f = in_layout(3, "3.00", sample_size);
            // A nonzero code set shows that the writer copies the field rather than writing a
            // fixed value.
            f.code_set = 9;
            if (!with_private)
                f.private_data.clear();
            const std::string bytes = f.bytes();
            const Record r = from_memory(bytes);
            ASSERT_NE(r, nullptr);
            // The fixture's default layout is already the plain order the writer uses, so the
            // output must match the input byte for byte.
            EXPECT_EQ(written(r.get()), bytes);
        }
    }
}

TEST_F(ScfFileTest, ReadsBackTheRecordItWrote) {
    TempDir dir;
    for (const int layout : {2, 3}) {
        for (const uint32_t sample_size : {1u, 2u}) {
            SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(sample_size) +
                         " byte");
            ScfFixture f = in_layout(layout, layout == 2 ? "2.00" : "3.00", sample_size);
            // The input is in a non-plain order with a 17-byte gap. The write must re-place the
            // sections, not copy the old offsets.
            f.order = {ScfFixture::Bases, ScfFixture::Private, ScfFixture::Samples,
                       ScfFixture::Comments};
            f.gap = 17;
            const Record original = from_memory(f.bytes());
            ASSERT_NE(original, nullptr);
            const std::string path = dir.path("out.scf");
            ASSERT_EQ(write_scf(path.c_str(), original.get()), 0)
                << trace_error_string(trace_error());
            const Record back(read_scf(path.c_str()));
            expect_record(back.get(), f);
            // And the file is in the plain order, whatever order it was read from.
            const std::string bytes = contents_of(path);
            // Each point holds four channels, so with 2-byte samples every point takes 8 bytes.
            const uint32_t sample_bytes = f.points() * 4 * sample_size;
            // The plain order puts the samples right after the 128-byte header, then the 12-byte
            // bases, then the comments, then the private data.
            EXPECT_EQ(get_u32(bytes, kSamplesOffset), 128u);
            EXPECT_EQ(get_u32(bytes, kBasesOffset), 128 + sample_bytes);
            EXPECT_EQ(get_u32(bytes, kCommentsOffset), 128 + sample_bytes + 40 * 12);
            EXPECT_EQ(get_u32(bytes, kPrivateOffset),
                      get_u32(bytes, kCommentsOffset) + f.comments.size());
            // The file ends where the private data ends: no gap or trailing bytes are written.
            EXPECT_EQ(bytes.size(), get_u32(bytes, kPrivateOffset) + f.private_data.size());
        }
    }
}

TEST_F(ScfFileTest, WritesVersion2ForRecordsBelowVersion3) {
    struct Case {
        std::string field;
        int layout;
        const char *written;
    };
    // Versions 1 and 2, including a NUL-padded "2", are written as "2.00". "3.10" is written as
    // "3.00", so only two version texts ever come out of these cases.
    const Case cases[] = {
        {"2.00", 2, "2.00"}, {std::string("2\0\0\0", 4), 2, "2.00"},
        {"1.00", 1, "2.00"}, {"3.10", 3, "3.00"},
        {"3.00", 3, "3.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("field \"" + c.field + "\"");
        ScfFixture f = in_layout(c.layout, c.field, c.layout == 1 ? 1 : 2);
        const Record r = from_memory(f.bytes());
        ASSERT_NE(r, nullptr);
        const std::string bytes = written(r.get());
        EXPECT_EQ(bytes.substr(kVersion, 4), c.written);
        // A version 1 record has no private data, so the expected file has none.
        if (c.layout == 1)
            f.private_data.clear();
        // The expected file is rebuilt in the layout the written version implies, and must match
        // the output exactly.
        f.layout = c.written[0] == '2' ? 2 : 3;
        f.version = c.written;
        // The sample size comes from the record, which for a version 1 read is 1 byte.
        f.sample_size = r->header.sample_size;
        EXPECT_EQ(bytes, f.bytes());
    }
}

TEST_F(ScfFileTest, WritesVersion3ForAVersionFieldWithoutDigits) {
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    // The reader refuses a version field with no digits, but the writer falls back to 3.00 for it.
    std::memcpy(r->header.version, "\0\0\0\0", 4);
    EXPECT_EQ(written(r.get()).substr(kVersion, 4), "3.00");
}

TEST_F(ScfFileTest, WritingLeavesTheRecordAsItWas) {
    ScfFixture f = in_layout(2, "2.00", 2);
    f.order = {ScfFixture::Comments, ScfFixture::Samples, ScfFixture::Bases, ScfFixture::Private};
    const Record r = from_memory(f.bytes());
    ASSERT_NE(r, nullptr);
    // Copies the whole header before writing. The record was read from a non-plain order, so a
    // writer that recomputed offsets in place would change it.
    const ScfHeader before = r->header;
    written(r.get());
    // Compared byte for byte, so any field the writer touched would be caught.
    EXPECT_EQ(std::memcmp(&before, &r->header, sizeof before), 0);
    expect_record(r.get(), f);
}

TEST_F(ScfFileTest, RefusesRecordsWithASectionButNoBlock) {
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    struct Case {
        const char *name;
        // Each case points at one block pointer, so the loop can null it and restore it. The
        // comments pointer is a char * and needs the cast.
        void **block;
    };
    const Case cases[] = {
        {"samples", &r->samples},
        {"bases", &r->bases},
        {"comments", reinterpret_cast<void **>(&r->comments)},
        {"private data", &r->private_data},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *kept = *c.block;
        *c.block = nullptr;
        auto stream = stream_with("");
        EXPECT_EQ(fwrite_scf(stream.get(), r.get()), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
        // The record is refused before any byte reaches the stream.
        EXPECT_EQ(contents_of(stream.get()), "");
        *c.block = kept;
    }
    auto stream = stream_with("");
    // A null record is refused with the same reason.
    EXPECT_EQ(fwrite_scf(stream.get(), nullptr), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(ScfFileTest, ReportsEveryFailedWrite) {
    const Record r = from_memory(in_layout(3, "3.00", 1).bytes());
    ASSERT_NE(r, nullptr);
    const size_t size = written(r.get()).size();
    // A stream that fails at the first byte, the second, just past the 128-byte header, the middle
    // and the last byte. Each failure must be reported, including one on the final byte.
    for (const size_t fail_at : {size_t{0}, size_t{1}, size_t{128}, size / 2, size - 1}) {
        SCOPED_TRACE(fail_at);
        File stream(failing_stream("", fail_at, "w"));
        EXPECT_EQ(fwrite_scf(stream.get(), r.get()), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
    }
    // Writes to /dev/full fail for lack of space, both through a caller's stream and through a
    // path.
    File full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(full);
    EXPECT_EQ(fwrite_scf(full.get(), r.get()), -1);
    EXPECT_EQ(write_scf("/dev/full", r.get()), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
}

TEST_F(ScfFileTest, WritesAFileWholeOrNotAtAll) {
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    const std::string expected = written(r.get());
    TempDir dir;
    const std::string path = dir.write("kept.scf", "the old contents");

    // A write that runs out of room (a file size limit, as a full disk would)
    // leaves the old file as it was and no temporary file behind.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    // Capping the file size at half the encoded length makes the write fail partway, as a full
    // disk would.
    small.rlim_cur = expected.size() / 2;
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
    // process.
    auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t status = write_scf(path.c_str(), r.get());
    // errno is saved before restoring the limit and the handler, since those calls may change it.
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents_of(path), "the old contents");
    // Exactly one entry must remain in the directory: the old file, with no leftover temporary
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // A record refused before encoding creates nothing.
    void *comments = r->comments;
    // A null comments block makes the record invalid. The pointer is put back before the later
    // writes.
    r->comments = nullptr;
    EXPECT_EQ(write_scf(dir.path("new.scf").c_str(), r.get()), -1);
    r->comments = static_cast<char *>(comments);
    EXPECT_FALSE(std::filesystem::exists(dir.path("new.scf")));

    // A folder that does not exist.
    EXPECT_EQ(write_scf(dir.path("no/such/folder.scf").c_str(), r.get()), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    // The open failure keeps the system's errno, so a caller can see why the open failed.
    EXPECT_EQ(errno, ENOENT);

    // A name as long as a name may be: the temporary file's must not be longer.
    const std::string longest = dir.path(std::string(251, 'n') + ".scf");
    EXPECT_EQ(write_scf(longest.c_str(), r.get()), 0) << trace_error_string(trace_error());
    EXPECT_EQ(contents_of(longest), expected);
}

TEST_F(ScfFileTest, ReplacingAFileKeepsItsPermissionsAndLinks) {
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    const std::string expected = written(r.get());
    TempDir dir;
    const std::string target = dir.write("target.scf", "old");
    // A mode other than the default, so keeping it can be told apart from creating a new file.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = dir.path("link.scf");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    // Written through the link: the file pointed to gets the new content, and the link itself
    // stays a link.
    ASSERT_EQ(write_scf(link.c_str(), r.get()), 0) << trace_error_string(trace_error());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents_of(target), expected);
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// ---- Allocation failures and threads ------------------------------------------------

TEST_F(ScfFileTest, ReleasesEverythingWhenAnyAllocationFails) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Each source is read while each allocation in turn fails, and every result is released with
    // scf_deallocate.
    std::vector<Case> cases = {
        {"version 3, 2-byte", in_layout(3, "3.00", 2).bytes()},
        {"version 3, 1-byte", in_layout(3, "3.00", 1).bytes()},
        {"version 2", in_layout(2, "2.00", 2).bytes()},
    };
    if (compression_built()) {
        cases.push_back({"gzip", gzip(cases[0].bytes)});
        cases.push_back({"bzip2", bzip2(cases[0].bytes)});
        // Decompressed beyond the first guess at its size: the output grows.
        cases.push_back({"bzip2, long", bzip2(in_layout(3, "3.00", 2, 40000).bytes())});
        // Streams one after another, as parallel compressors write them: each
        // stream after the first is decoded afresh.
        const std::string whole = cases[0].bytes;
        // The split at byte 1000 gives two streams, or two members, and each one after the first
        // starts a fresh decoder whose allocations can fail too.
        cases.push_back(
            {"bzip2, two streams", bzip2(whole.substr(0, 1000)) + bzip2(whole.substr(1000))});
        cases.push_back(
            {"gzip, two members", gzip(whole.substr(0, 1000)) + gzip(whole.substr(1000))});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(
            test_alloc::check_every_failure(
                [&] { return read_scf_memory(c.bytes.data(), c.bytes.size()); }, scf_deallocate),
            3);
        // After the checks, the last failing read must name lack of memory as its reason.
        EXPECT_EQ(trace_error(), TRACE_ERROR_NO_MEMORY);
    }

    const Record r = from_memory(cases[0].bytes);
    auto stream = stream_with("");
    const long writes = test_alloc::check_every_failure(
        [&]() -> const char * {
            // Rewinding lets every attempt write from the start of the same stream.
            std::rewind(stream.get());
            // Success is mapped to a non-null string so that a function returning an int fits the
            // helper. The second lambda frees nothing.
            return fwrite_scf(stream.get(), r.get()) == 0 ? "written" : nullptr;
        },
        [](const char *) {});
    EXPECT_GT(writes, 0);
    TempDir dir;
    const std::string path = dir.path("out.scf");
    EXPECT_GT(test_alloc::check_every_failure(
                  [&]() -> const char * {
                      return write_scf(path.c_str(), r.get()) == 0 ? "written" : nullptr;
                  },
                  [](const char *) {}),
              0);
    // Converting to a trace allocates more than reading: more than 10 is required here against
    // more than 3 for a read.
    EXPECT_GT(test_alloc::check_every_failure([&] { return scf_to_trace(r.get()); }, free_trace),
              10);
    const Trace t(scf_to_trace(r.get()));
    EXPECT_GT(
        test_alloc::check_every_failure([&] { return trace_to_scf(t.get(), 0); }, scf_deallocate),
        3);
}

TEST_F(ScfFileTest, ReadsWritesAndConvertsOnManyThreadsAtOnce) {
    TempDir dir;
    std::vector<std::thread> threads;
    // One slot per thread. Each thread writes only its own slot and the results are read after
    // join, so no lock is needed.
    std::vector<std::string> problems(8);
    for (size_t n = 0; n < problems.size(); ++n) {
        threads.emplace_back([&, n] {
            // Each thread builds a fixture of a different size, so the files and their expected
            // bytes differ from thread to thread.
            ScfFixture f = scf_fixture(200 + uint32_t(n) * 10, 20 + uint32_t(n), 2);
            for (auto &spare : f.spares) // the trace record has no place for them
                spare = {0, 0, 0};
            const std::string bytes = f.bytes();
            const std::string path = dir.path("thread" + std::to_string(n) + ".scf");
            // Up to 40 rounds per thread, stopping at the first problem so the first cause is the
            // one kept.
            for (int round = 0; round < 40 && problems[n].empty(); ++round) {
                // A chain of four steps: read, convert to a trace, convert back, write. A null at
                // any step skips the rest and is recorded below.
                Record r(read_scf_memory(bytes.data(), bytes.size()));
                Trace t(r ? scf_to_trace(r.get()) : nullptr);
                Record back(t ? trace_to_scf(t.get(), 2) : nullptr);
                // The output must equal the input byte for byte after the round trip. This holds
                // because the spares were zeroed.
                if (!back || write_scf(path.c_str(), back.get()) != 0)
                    problems[n] = trace_error_string(trace_error());
                else if (contents_of(path) != bytes)
                    problems[n] = "round " + std::to_string(round) + " wrote other bytes";
            }
        });
    }
    // Every thread is joined before the problems are read.
    for (auto &t : threads)
        t.join();
    for (size_t n = 0; n < problems.size(); ++n)
        EXPECT_EQ(problems[n], "") << "thread " << n;
}
