// SCF files: every version and layout read, both versions written, the
// conversions to and from the trace record, and damaged or hostile input.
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

using namespace seqtrace_test;

namespace {

using ScfFileTest = test_alloc::CheckedTest;

using Record = seqtrace::scf_record;

using Trace = seqtrace::trace;

Record from_memory(const std::string &bytes) {
    return Record(read_scf_memory(bytes.data(), bytes.size()));
}

uint16_t sample(const ScfRecord &r, size_t point, size_t c) {
    if (r.header.sample_size == 1)
        return (&static_cast<const ScfSamples1 *>(r.samples)[point].sample_A)[c];
    return (&static_cast<const ScfSamples2 *>(r.samples)[point].sample_A)[c];
}

// The record holds exactly what the fixture put into the file.
void expect_record(const ScfRecord *r, const ScfFixture &f) {
    ASSERT_NE(r, nullptr) << trace_error_string(trace_error());
    const ScfHeader &h = r->header;
    ASSERT_EQ(h.samples, f.points());
    ASSERT_EQ(h.bases, f.calls.size());
    EXPECT_EQ(h.sample_size, f.layout == 1 ? 1u : f.sample_size);
    EXPECT_EQ(std::string(h.version, 4), f.version.substr(0, 4));
    EXPECT_EQ(h.bases_left_clip, f.left_clip);
    EXPECT_EQ(h.bases_right_clip, f.right_clip);
    for (size_t i = 0; i < f.points(); ++i)
        for (size_t c = 0; c < 4; ++c)
            ASSERT_EQ(sample(*r, i, c), f.channels[c][i]) << "point " << i << " channel " << c;
    const auto *bases = static_cast<const ScfBase *>(r->bases);
    for (size_t i = 0; i < f.calls.size(); ++i) {
        SCOPED_TRACE("base " + std::to_string(i));
        EXPECT_EQ(bases[i].base, f.calls[i]);
        EXPECT_EQ(bases[i].peak_index, f.peaks[i]);
        EXPECT_EQ(bases[i].prob_A, f.probabilities[i][0]);
        EXPECT_EQ(bases[i].prob_C, f.probabilities[i][1]);
        EXPECT_EQ(bases[i].prob_G, f.probabilities[i][2]);
        EXPECT_EQ(bases[i].prob_T, f.probabilities[i][3]);
        EXPECT_EQ(0, std::memcmp(bases[i].spare, f.spares[i].data(), 3));
    }
    ASSERT_EQ(h.comments_size, f.comments.size());
    if (!f.comments.empty()) {
        EXPECT_EQ(std::string(r->comments, h.comments_size), f.comments);
        EXPECT_EQ(r->comments[h.comments_size], '\0');
    }
    const std::string private_data = f.layout == 1 ? "" : f.private_data;
    ASSERT_EQ(h.private_size, private_data.size());
    if (!private_data.empty()) {
        EXPECT_EQ(std::string(static_cast<const char *>(r->private_data), h.private_size),
                  private_data);
    }
}

// Reads bytes by path, from a stream and from memory, and checks each record.
void expect_read_everywhere(const std::string &bytes, const ScfFixture &f) {
    TempDir dir;
    const std::string path = dir.write("trace.scf", bytes);
    Record by_path(read_scf(path.c_str()));
    expect_record(by_path.get(), f);
    auto stream = stream_with(bytes);
    Record by_stream(fread_scf(stream.get()));
    expect_record(by_stream.get(), f);
    expect_record(from_memory(bytes).get(), f);
}

std::string written(const ScfRecord *r) {
    auto stream = stream_with("");
    EXPECT_EQ(fwrite_scf(stream.get(), r), 0) << trace_error_string(trace_error());
    return contents_of(stream.get());
}

ScfFixture in_layout(int layout, const std::string &version, uint32_t sample_size,
                     uint32_t points = 300) {
    ScfFixture f = scf_fixture(points, 40, sample_size);
    f.layout = layout;
    f.version = version;
    return f;
}

} // namespace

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
        SCOPED_TRACE(std::string(c.version) + ", " + std::to_string(c.sample_size) + " byte, " +
                     std::to_string(c.points) + " points");
        const ScfFixture f = in_layout(c.layout, c.version, c.sample_size, c.points);
        expect_read_everywhere(f.bytes(), f);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ScfFileTest, FollowsTheOffsetsWhateverTheOrderOfSections) {
    using S = ScfFixture::Section;
    const std::vector<std::vector<S>> orders = {
        {S::Comments, S::Bases, S::Samples, S::Private},
        {S::Private, S::Samples, S::Comments, S::Bases},
        {S::Bases, S::Private, S::Comments, S::Samples},
        {S::Bases, S::Comments, S::Samples, S::Private},
    };
    for (const int layout : {2, 3}) {
        for (const auto &order : orders) {
            for (const uint32_t gap : {0u, 3u, 1000u}) {
                SCOPED_TRACE("layout " + std::to_string(layout) + ", gap " + std::to_string(gap));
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
        const ScfFixture f = in_layout(c.layout, c.field, c.layout == 1 ? 1 : 2);
        expect_record(from_memory(f.bytes()).get(), f);
    }
}

TEST_F(ScfFileTest, RefusesAVersionFieldWithoutDigits) {
    for (const std::string &field : {std::string(4, '\0'), std::string("...."), std::string("abcd"),
                                     std::string(" . 3"), std::string("    ")}) {
        SCOPED_TRACE("field \"" + field + "\"");
        const ScfFixture f = in_layout(3, field, 2);
        test_alloc::reset();
        EXPECT_EQ(from_memory(f.bytes()), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_VERSION);
    }
}

TEST_F(ScfFileTest, ReadsVersion1AsHavingOneByteSamplesAndNoPrivateData) {
    ScfFixture f = in_layout(1, "1.00", 1);
    std::string bytes = f.bytes();
    // Junk where later versions keep the sample size, code set and private data.
    for (const size_t field : {kSampleSize, kCodeSet, kPrivateSize, kPrivateOffset})
        set_u32(bytes, field, 0xDEADBEEF);
    const Record r = from_memory(bytes);
    expect_record(r.get(), f);
    EXPECT_EQ(r->header.code_set, 0u);
    EXPECT_EQ(r->header.private_offset, 0u);
    EXPECT_EQ(r->private_data, nullptr);
}

TEST_F(ScfFileTest, RefusesDamagedHeadersAndSectionsWithTheirReason) {
    const ScfFixture f = in_layout(3, "3.00", 2);
    const std::string good = f.bytes();
    auto with = [&](size_t field, uint32_t value) {
        std::string b = good;
        set_u32(b, field, value);
        return b;
    };
    const uint32_t base_offset = get_u32(good, kBasesOffset);
    struct Case {
        const char *name;
        std::string bytes;
        int32_t reason;
    };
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
        ASSERT_NE(r, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(trace_dropped(), c.dropped);
        ScfFixture kept = f;
        (c.dropped == TRACE_DROPPED_COMMENTS ? kept.comments : kept.private_data).clear();
        expect_record(r.get(), kept);
    }
    // The next read starts afresh.
    EXPECT_NE(from_memory(f.bytes()), nullptr);
    EXPECT_EQ(trace_dropped(), 0u);
}

TEST_F(ScfFileTest, ReadsCompressedFiles) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const ScfFixture f = in_layout(3, "3.00", 2);
    const std::string bytes = f.bytes();
    const size_t half = bytes.size() / 2;
    struct Case {
        const char *name;
        std::string data;
    };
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
    corrupt[gz.size() / 2] = static_cast<char>(corrupt[gz.size() / 2] ^ 0x55);
    std::string corrupt_bz = bz;
    corrupt_bz[bz.size() / 2] = static_cast<char>(corrupt_bz[bz.size() / 2] ^ 0x55);
    struct Case {
        const char *name;
        std::string data;
        int32_t reason;
    };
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
    // data ends as the room does), and two bytes more (the room fills first).
    for (const size_t beyond : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(std::to_string(beyond) + " beyond the limit");
        const std::string bomb = gzip(std::string(TRACE_MAX_DECOMPRESSED + beyond, '\0'));
        ASSERT_LT(bomb.size(), size_t{1} << 20);
        test_alloc::reset();
        EXPECT_EQ(from_memory(bomb), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_TOO_LARGE);
        EXPECT_LE(test_alloc::largest_request(), int64_t{TRACE_MAX_DECOMPRESSED} + 1);
    }
}

// ---- Writing ------------------------------------------------------------------------

TEST_F(ScfFileTest, RewritesPlainOrderVersion3FilesByteForByte) {
    for (const uint32_t sample_size : {1u, 2u}) {
        for (const bool with_private : {false, true}) {
            SCOPED_TRACE(std::to_string(sample_size) + " byte, private " +
                         std::to_string(with_private));
            ScfFixture f = in_layout(3, "3.00", sample_size);
            f.code_set = 9;
            if (!with_private)
                f.private_data.clear();
            const std::string bytes = f.bytes();
            const Record r = from_memory(bytes);
            ASSERT_NE(r, nullptr);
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
            const uint32_t sample_bytes = f.points() * 4 * sample_size;
            EXPECT_EQ(get_u32(bytes, kSamplesOffset), 128u);
            EXPECT_EQ(get_u32(bytes, kBasesOffset), 128 + sample_bytes);
            EXPECT_EQ(get_u32(bytes, kCommentsOffset), 128 + sample_bytes + 40 * 12);
            EXPECT_EQ(get_u32(bytes, kPrivateOffset),
                      get_u32(bytes, kCommentsOffset) + f.comments.size());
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
        if (c.layout == 1)
            f.private_data.clear();
        f.layout = c.written[0] == '2' ? 2 : 3;
        f.version = c.written;
        f.sample_size = r->header.sample_size;
        EXPECT_EQ(bytes, f.bytes());
    }
}

TEST_F(ScfFileTest, WritesVersion3ForAVersionFieldWithoutDigits) {
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    std::memcpy(r->header.version, "\0\0\0\0", 4);
    EXPECT_EQ(written(r.get()).substr(kVersion, 4), "3.00");
}

TEST_F(ScfFileTest, WritingLeavesTheRecordAsItWas) {
    ScfFixture f = in_layout(2, "2.00", 2);
    f.order = {ScfFixture::Comments, ScfFixture::Samples, ScfFixture::Bases, ScfFixture::Private};
    const Record r = from_memory(f.bytes());
    ASSERT_NE(r, nullptr);
    const ScfHeader before = r->header;
    written(r.get());
    EXPECT_EQ(std::memcmp(&before, &r->header, sizeof before), 0);
    expect_record(r.get(), f);
}

TEST_F(ScfFileTest, RefusesRecordsWithASectionButNoBlock) {
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    struct Case {
        const char *name;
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
        EXPECT_EQ(contents_of(stream.get()), "");
        *c.block = kept;
    }
    auto stream = stream_with("");
    EXPECT_EQ(fwrite_scf(stream.get(), nullptr), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(ScfFileTest, ReportsEveryFailedWrite) {
    const Record r = from_memory(in_layout(3, "3.00", 1).bytes());
    ASSERT_NE(r, nullptr);
    const size_t size = written(r.get()).size();
    for (const size_t fail_at : {size_t{0}, size_t{1}, size_t{128}, size / 2, size - 1}) {
        SCOPED_TRACE(fail_at);
        File stream(failing_stream("", fail_at, "w"));
        EXPECT_EQ(fwrite_scf(stream.get(), r.get()), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
    }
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
    small.rlim_cur = expected.size() / 2;
    auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t status = write_scf(path.c_str(), r.get());
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents_of(path), "the old contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // A record refused before encoding creates nothing.
    void *comments = r->comments;
    r->comments = nullptr;
    EXPECT_EQ(write_scf(dir.path("new.scf").c_str(), r.get()), -1);
    r->comments = static_cast<char *>(comments);
    EXPECT_FALSE(std::filesystem::exists(dir.path("new.scf")));

    // A folder that does not exist.
    EXPECT_EQ(write_scf(dir.path("no/such/folder.scf").c_str(), r.get()), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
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
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = dir.path("link.scf");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    ASSERT_EQ(write_scf(link.c_str(), r.get()), 0) << trace_error_string(trace_error());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents_of(target), expected);
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// ---- Conversions --------------------------------------------------------------------

TEST_F(ScfFileTest, ConvertsToATraceKeepingEverythingTheyShare) {
    for (const uint32_t sample_size : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(sample_size) + " byte");
        const ScfFixture f = in_layout(3, "3.00", sample_size);
        const Record r = from_memory(f.bytes());
        ASSERT_NE(r, nullptr);
        const Trace t(scf_to_trace(r.get()));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->format, TRACE_FORMAT_SCF);
        EXPECT_EQ(t->file_name, nullptr);
        ASSERT_EQ(t->num_points, int32_t(f.points()));
        const uint16_t *channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(std::vector<uint16_t>(channels[c], channels[c] + t->num_points),
                      f.channels[c]);
        ASSERT_EQ(t->num_bases, int32_t(f.calls.size()));
        EXPECT_EQ(std::string(t->bases, size_t(t->num_bases)), f.calls);
        const uint8_t *probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
        for (size_t i = 0; i < f.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i) + " '" + f.calls[i] + "'");
            EXPECT_EQ(t->base_peaks[i], f.peaks[i]);
            for (size_t c = 0; c < 4; ++c)
                EXPECT_EQ(probabilities[c][i], f.probabilities[i][c]);
            // The quality is the called base's probability; for anything but
            // A, C, G and T (either case) the largest of the four.
            const auto &p = f.probabilities[i];
            const char *at =
                std::strchr("ACGT", std::toupper(static_cast<unsigned char>(f.calls[i])));
            const uint8_t quality = at != nullptr && *at != '\0'
                                        ? p[size_t(at - "ACGT")]
                                        : std::max({p[0], p[1], p[2], p[3]});
            EXPECT_EQ(t->base_quality[i], quality);
        }
        EXPECT_EQ(t->left_clip, 2);
        EXPECT_EQ(t->right_clip, 40);
        EXPECT_STREQ(t->comments, "NAME=fixture\nLANE=7\n");
        EXPECT_EQ(std::string(static_cast<const char *>(t->private_data), size_t(t->private_size)),
                  f.private_data);
    }
}

TEST_F(ScfFileTest, ReadsAsATraceWhatTheRecordConvertsTo) {
    // read_trace parses SCF straight into a trace; it must give what reading the
    // record and converting it gives, for every layout.
    struct Case {
        int layout;
        const char *version;
        uint32_t sample_size;
        uint32_t points = 300;
        uint32_t bases = 40;
    };
    const Case cases[] = {{1, "1.00", 1},       {2, "2.00", 1},       {2, "2.00", 2},
                          {3, "3.00", 1},       {3, "3.10", 2},       {2, "2.00", 2, 0, 0},
                          {3, "3.00", 2, 0, 0}, {2, "2.00", 1, 5, 0}, {3, "3.00", 2, 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version + std::string(", ") + std::to_string(c.sample_size) + " byte, " +
                     std::to_string(c.points) + " points, " + std::to_string(c.bases) + " bases");
        ScfFixture f = scf_fixture(c.points, c.bases, c.sample_size);
        f.layout = c.layout;
        f.version = c.version;
        const std::string bytes = f.bytes();
        const Record r = from_memory(bytes);
        const Trace converted(scf_to_trace(r.get()));
        const Trace read(read_trace_memory(bytes.data(), bytes.size()));
        ASSERT_NE(converted, nullptr);
        ASSERT_NE(read, nullptr);
        const int32_t p = read->num_points;
        const int32_t n = read->num_bases;
        ASSERT_EQ(p, converted->num_points);
        ASSERT_EQ(n, converted->num_bases);
        auto same = [](const void *a, const void *b, size_t size) {
            return size == 0 || std::memcmp(a, b, size) == 0;
        };
        const size_t samples = size_t(p) * 2;
        EXPECT_TRUE(same(read->trace_A, converted->trace_A, samples));
        EXPECT_TRUE(same(read->trace_C, converted->trace_C, samples));
        EXPECT_TRUE(same(read->trace_G, converted->trace_G, samples));
        EXPECT_TRUE(same(read->trace_T, converted->trace_T, samples));
        EXPECT_TRUE(same(read->bases, converted->bases, size_t(n)));
        EXPECT_TRUE(same(read->base_peaks, converted->base_peaks, size_t(n) * 4));
        EXPECT_TRUE(same(read->base_quality, converted->base_quality, size_t(n)));
        EXPECT_TRUE(same(read->prob_A, converted->prob_A, size_t(n)));
        EXPECT_TRUE(same(read->prob_T, converted->prob_T, size_t(n)));
        EXPECT_STREQ(read->comments, converted->comments);
        EXPECT_EQ(read->private_size, converted->private_size);
        EXPECT_EQ(read->left_clip, converted->left_clip);
        EXPECT_EQ(read->right_clip, converted->right_clip);
    }
}

TEST_F(ScfFileTest, ConvertsATraceBackToTheSameRecord) {
    // Plain order and comments that end in their NUL: the record that a trace
    // converts back into is the one it came from.
    for (const uint32_t sample_size : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(sample_size) + " byte");
        ScfFixture f = in_layout(3, "3.00", sample_size);
        for (auto &spare : f.spares) // the trace record has no place for them
            spare = {0, 0, 0};
        const std::string bytes = f.bytes();
        const Record r = from_memory(bytes);
        const Trace t(scf_to_trace(r.get()));
        const Record back(trace_to_scf(t.get(), 0));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->header.sample_size, sample_size);
        EXPECT_EQ(written(back.get()), bytes);
    }
}

TEST_F(ScfFileTest, ChoosesTheSampleSizeAndRefusesValuesThatDoNotFit) {
    const Record wide = from_memory(in_layout(3, "3.00", 2).bytes());
    const Trace t(scf_to_trace(wide.get()));
    ASSERT_NE(t, nullptr);
    struct Case {
        int32_t asked;
        uint16_t largest;
        uint32_t sample_size; // 0: refused
        int32_t reason;
    };
    const Case cases[] = {
        {0, 255, 1, 0},
        {0, 256, 2, 0},
        {1, 255, 1, 0},
        {1, 256, 0, TRACE_ERROR_SAMPLE_RANGE},
        {2, 7, 2, 0},
        {3, 7, 0, TRACE_ERROR_INVALID},
        {-1, 7, 0, TRACE_ERROR_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("asked " + std::to_string(c.asked) + ", largest " + std::to_string(c.largest));
        for (uint16_t *channel : {t->trace_A, t->trace_C, t->trace_G, t->trace_T})
            for (int32_t i = 0; i < t->num_points; ++i)
                channel[i] = static_cast<uint16_t>(i % (c.largest + 1));
        const Record r(trace_to_scf(t.get(), c.asked));
        if (c.sample_size == 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(trace_error(), c.reason);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->header.sample_size, c.sample_size);
        EXPECT_EQ(sample(*r, size_t(c.largest), 3), c.largest);
    }
}

TEST_F(ScfFileTest, PutsQualitiesWhereScfReadersLookForThem) {
    char calls[] = "ACGTaNR-";
    uint32_t peaks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t quality[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    TraceRecord trace{};
    trace.num_bases = 8;
    trace.bases = calls;
    trace.base_peaks = peaks;
    trace.base_quality = quality;
    const Record r(trace_to_scf(&trace, 0));
    ASSERT_NE(r, nullptr);
    const auto *bases = static_cast<const ScfBase *>(r->bases);
    const uint8_t expected[8][4] = {
        {10, 0, 0, 0}, {0, 20, 0, 0},    {0, 0, 30, 0},    {0, 0, 0, 40},
        {50, 0, 0, 0}, {60, 60, 60, 60}, {70, 70, 70, 70}, {80, 80, 80, 80},
    };
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(std::string("call ") + calls[i]);
        EXPECT_EQ(bases[i].prob_A, expected[i][0]);
        EXPECT_EQ(bases[i].prob_C, expected[i][1]);
        EXPECT_EQ(bases[i].prob_G, expected[i][2]);
        EXPECT_EQ(bases[i].prob_T, expected[i][3]);
    }
    // Read back, every call has its quality again.
    const Trace back(scf_to_trace(r.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(back->base_quality, back->base_quality + 8),
              std::vector<uint8_t>(quality, quality + 8));
}

TEST_F(ScfFileTest, KeepsTheProbabilitiesATraceHasAndZeroForTheRest) {
    char calls[] = "ACG";
    uint32_t peaks[3] = {1, 2, 3};
    uint8_t quality[3] = {10, 20, 30};
    uint8_t probability[3] = {7, 8, 9};
    struct Case {
        const char *name;
        int channel; // the one probability array the trace has, or -1
        bool qualities;
    };
    const Case cases[] = {
        {"only T's probabilities", 3, true},
        {"only G's probabilities", 2, false},
        {"only C's probabilities", 1, false},
        {"neither probabilities nor qualities", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecord trace{};
        trace.num_bases = 3;
        trace.bases = calls;
        trace.base_peaks = peaks;
        trace.base_quality = c.qualities ? quality : nullptr;
        uint8_t **const arrays[] = {&trace.prob_A, &trace.prob_C, &trace.prob_G, &trace.prob_T};
        if (c.channel >= 0)
            *arrays[c.channel] = probability;
        const Record r(trace_to_scf(&trace, 0));
        ASSERT_NE(r, nullptr);
        const auto *bases = static_cast<const ScfBase *>(r->bases);
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t got[4] = {bases[i].prob_A, bases[i].prob_C, bases[i].prob_G,
                                    bases[i].prob_T};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], k == c.channel ? probability[i] : 0) << "call " << i << ", " << k;
        }
    }
}

TEST_F(ScfFileTest, RefusesConversionsOfInconsistentInput) {
    uint16_t values[2] = {1, 2};
    struct Case {
        const char *name;
        std::function<void(TraceRecord &)> spoil;
    };
    const Case cases[] = {
        {"negative points", [](TraceRecord &t) { t.num_points = -1; }},
        {"negative bases", [](TraceRecord &t) { t.num_bases = -2; }},
        {"points without a channel",
         [&](TraceRecord &t) {
             t.num_points = 2;
             t.trace_A = t.trace_C = t.trace_G = values;
         }},
        {"bases without calls", [](TraceRecord &t) { t.num_bases = 1; }},
        {"private size without data", [](TraceRecord &t) { t.private_size = 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecord t{};
        c.spoil(t);
        EXPECT_EQ(trace_to_scf(&t, 2), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    }
    EXPECT_EQ(trace_to_scf(nullptr, 2), nullptr);
    EXPECT_EQ(scf_to_trace(nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(ScfFileTest, RefusesMissingFilesAndArguments) {
    TempDir dir;
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    // scf_to_trace of the record with one count set to value; true when refused.
    const auto too_large_for_a_trace = [&](uint32_t ScfHeader::*count, uint32_t value) {
        const uint32_t kept = r->header.*count;
        r->header.*count = value;
        const bool failed = Trace(scf_to_trace(r.get())) == nullptr;
        r->header.*count = kept;
        return failed;
    };
    const std::unique_ptr<FILE, int (*)(FILE *)> write_only(
        std::fopen(dir.path("write-only").c_str(), "w"), std::fclose);
    ASSERT_NE(write_only, nullptr);
    struct Case {
        const char *name;
        std::function<bool()> fails;
        int32_t error;
    };
    const Case cases[] = {
        {"a missing file",
         [&] { return Record(read_scf(dir.path("missing.scf").c_str())) == nullptr; },
         TRACE_ERROR_OPEN},
        {"no path", [] { return Record(read_scf(nullptr)) == nullptr; }, TRACE_ERROR_INVALID},
        {"no stream", [] { return Record(fread_scf(nullptr)) == nullptr; }, TRACE_ERROR_INVALID},
        {"a stream that cannot be read",
         [&] { return Record(fread_scf(write_only.get())) == nullptr; }, TRACE_ERROR_READ},
        {"writing to no path", [&] { return write_scf(nullptr, r.get()) == -1; },
         TRACE_ERROR_INVALID},
        {"writing to no stream", [&] { return fwrite_scf(nullptr, r.get()) == -1; },
         TRACE_ERROR_INVALID},
        {"writing a record of more than 2 GiB",
         [&] {
             auto stream = stream_with("");
             const uint32_t samples = r->header.samples;
             r->header.samples = 0x10000000u; // 2 GiB of 2-byte points, 4 channels
             const bool failed = fwrite_scf(stream.get(), r.get()) == -1;
             r->header.samples = samples;
             return failed && contents_of(stream.get()).empty();
         },
         TRACE_ERROR_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(trace_error(), c.error);
    }
    // A record whose count is more than a trace holds.
    const struct {
        const char *name;
        uint32_t ScfHeader::*count;
        uint32_t value;
    } counts[] = {{"samples", &ScfHeader::samples, 0x80000000u},
                  {"bases", &ScfHeader::bases, 0x80000000u},
                  {"comments", &ScfHeader::comments_size, 0x7FFFFFFFu},
                  {"private data", &ScfHeader::private_size, 0x80000000u}};
    for (const auto &c : counts) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(too_large_for_a_trace(c.count, c.value));
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    }
}

// ---- Allocation failures and threads ------------------------------------------------

TEST_F(ScfFileTest, ReleasesEverythingWhenAnyAllocationFails) {
    struct Case {
        const char *name;
        std::string bytes;
    };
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
        EXPECT_EQ(trace_error(), TRACE_ERROR_NO_MEMORY);
    }

    const Record r = from_memory(cases[0].bytes);
    auto stream = stream_with("");
    const long writes = test_alloc::check_every_failure(
        [&]() -> const char * {
            std::rewind(stream.get());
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
    std::vector<std::string> problems(8);
    for (size_t n = 0; n < problems.size(); ++n) {
        threads.emplace_back([&, n] {
            ScfFixture f = scf_fixture(200 + uint32_t(n) * 10, 20 + uint32_t(n), 2);
            for (auto &spare : f.spares) // the trace record has no place for them
                spare = {0, 0, 0};
            const std::string bytes = f.bytes();
            const std::string path = dir.path("thread" + std::to_string(n) + ".scf");
            for (int round = 0; round < 40 && problems[n].empty(); ++round) {
                Record r(read_scf_memory(bytes.data(), bytes.size()));
                Trace t(r ? scf_to_trace(r.get()) : nullptr);
                Record back(t ? trace_to_scf(t.get(), 2) : nullptr);
                if (!back || write_scf(path.c_str(), back.get()) != 0)
                    problems[n] = trace_error_string(trace_error());
                else if (contents_of(path) != bytes)
                    problems[n] = "round " + std::to_string(round) + " wrote other bytes";
            }
        });
    }
    for (auto &t : threads)
        t.join();
    for (size_t n = 0; n < problems.size(); ++n)
        EXPECT_EQ(problems[n], "") << "thread " << n;
}
