// The header-only C++ layer: owners, the list range and the typed views.
#include <seqtrace/seqtrace.hpp>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "every_failure.h"
#include "files.h"

using seqtrace_test::TempDir;

using CppLayerTest = test_alloc::CheckedTest;

TEST_F(CppLayerTest, OwnersReleaseEverythingTheyHold) {
    {
        // An SCF record with comments and private data holds five blocks, so the array owner
        // accounts for the other two of the seven; leaving the scope must release all of them.
        seqtrace::scf_record record = seqtrace::make_scf_record(10, 1, 2, 3, 4);
        seqtrace::array array = seqtrace::make_array(4, 8);
        ASSERT_TRUE(record);
        ASSERT_TRUE(array);
        EXPECT_EQ(test_alloc::live_blocks(), 7);
    }
    EXPECT_EQ(test_alloc::live_blocks(), 0);

    TempDir dir;
    const std::string path = dir.path("t.ctf");
    // An all-zero record is written as CTF and read back; the loaded trace keeps the path it was
    // read from in file_name.
    TraceRecord empty{};
    ASSERT_EQ(write_ctf(path.c_str(), &empty), 0);
    {
        seqtrace::trace trace = seqtrace::load_ctf(path.c_str());
        ASSERT_TRUE(trace);
        EXPECT_STREQ(trace->file_name, path.c_str());
    }
    EXPECT_FALSE(seqtrace::load_ctf(dir.path("missing").c_str()));
}

// One name means one thing in both layers: read_trace reads any format, as its
// C namesake does, and only load_ctf is bound to CTF.
TEST_F(CppLayerTest, ReadTraceReadsAnyFormatAsInC) {
    TempDir dir;
    const std::string scf = dir.path("t.scf");
    const std::string ctf = dir.path("t.ctf");
    TraceRecord empty{};
    // Both files come from the same empty record, so only the format differs.
    ASSERT_EQ(write_trace(scf.c_str(), &empty, TRACE_FORMAT_SCF), 0);
    ASSERT_EQ(write_trace(ctf.c_str(), &empty, TRACE_FORMAT_CTF), 0);
    for (const std::string &path : {scf, ctf}) {
        SCOPED_TRACE(path);
        const seqtrace::trace trace = seqtrace::read_trace(path.c_str());
        ASSERT_TRUE(trace);
        EXPECT_EQ(trace->format, path == scf ? TRACE_FORMAT_SCF : TRACE_FORMAT_CTF);
    }
    // load_ctf refuses the SCF file that read_trace reads.
    EXPECT_FALSE(seqtrace::load_ctf(scf.c_str()));
    // A buffer and a size of 0 are memory, whatever the buffer holds: never a
    // path to open.
    EXPECT_FALSE(seqtrace::load_trace(scf.c_str(), 0));
    // The path text is read as trace bytes and matches no format.
    EXPECT_EQ(trace_error(), TRACE_ERROR_NOT_TRACE);
    TraceInfo info;
    // With a null second argument load_trace_with opens the path and fills info, which names SCF.
    EXPECT_TRUE(seqtrace::load_trace_with(scf.c_str(), nullptr, &info));
    EXPECT_EQ(info.format, TRACE_FORMAT_SCF);
}

TEST_F(CppLayerTest, OwnersAreEmptyWhenTheCallFails) {
    // Failing the first allocation leaves each owner empty, and make_array reports the failure
    // through ArrayError.
    test_alloc::fail_at(1);
    EXPECT_FALSE(seqtrace::make_scf_record(10, 1, 2, 0, 0));
    test_alloc::fail_at(1);
    EXPECT_FALSE(seqtrace::make_array(4, 8));
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
}

TEST_F(CppLayerTest, ListOwnerClosesTheStream) {
    TempDir dir;
    const std::string path = dir.write("list", "a\n");
    // The owner holds one descriptor while it lives and closes it on leaving the scope.
    const int before = seqtrace_test::open_descriptor_count();
    {
        seqtrace::fofn list = seqtrace::open_list(path.c_str());
        ASSERT_TRUE(list);
        EXPECT_EQ(seqtrace_test::open_descriptor_count(), before + 1);
    }
    EXPECT_EQ(seqtrace_test::open_descriptor_count(), before);
}

TEST_F(CppLayerTest, FofnNamesRangesOverTheNames) {
    TempDir dir;
    // Each non-blank line gives its first whitespace-separated word: leading spaces and tabs are
    // skipped, "trailing" after the name is dropped, the blank line yields nothing and the last
    // line counts without a final newline.
    const std::string path = dir.write("list", "  a.scf trailing\n\n\tb.scf\nc.scf");
    std::vector<std::string> names;
    seqtrace::fofn_names listed(path);
    EXPECT_TRUE(listed.opened());
    for (std::string_view name : listed)
        names.emplace_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.scf", "b.scf", "c.scf"}));
}

TEST_F(CppLayerTest, FofnNamesOfAMissingOrEmptyListIsEmpty) {
    TempDir dir;
    // A missing list reports opened() false and an empty range; a list of blank and space-only
    // lines opens yet yields no names.
    seqtrace::fofn_names missing(dir.path("missing"));
    EXPECT_FALSE(missing.opened());
    EXPECT_TRUE(missing.begin() == missing.end());
    seqtrace::fofn_names empty(dir.write("empty", "\n \n"));
    EXPECT_TRUE(empty.opened());
    EXPECT_TRUE(empty.begin() == empty.end());
}

TEST_F(CppLayerTest, SampleViewFollowsTheSampleSize) {
    for (const int32_t sample_size : {1, 2, 4}) {
        SCOPED_TRACE(sample_size);
        seqtrace::scf_record record = seqtrace::make_scf_record(5, sample_size, 0, 0, 0);
        ASSERT_TRUE(record);
        // The allocated header holds only sample_size, so the count the view takes its length from
        // is set by hand.
        record->header.samples = 5;
        seqtrace::sample_view view = seqtrace::samples(*record);
        // Size 1 gives one-byte points; sizes 2 and 4 both give two-byte points, as scf_allocate
        // sizes them alike.
        if (sample_size == 1) {
            ASSERT_TRUE(std::holds_alternative<seqtrace::view<ScfSamples1>>(view));
            auto points = std::get<seqtrace::view<ScfSamples1>>(view);
            EXPECT_EQ(points.size(), 5u);
            points[4].sample_T = 200;
            // Four values per point with T last: point 4's T is the byte at 4 * 4 + 3 = 19.
            EXPECT_EQ(static_cast<uint8_t *>(record->samples)[4 * 4 + 3], 200);
        } else {
            ASSERT_TRUE(std::holds_alternative<seqtrace::view<ScfSamples2>>(view));
            auto points = std::get<seqtrace::view<ScfSamples2>>(view);
            EXPECT_EQ(points.size(), 5u);
            // The view points into the record's own block, so writes through it land there.
            EXPECT_EQ(static_cast<void *>(points.data()), record->samples);
            points[4].sample_T = 60000;
            EXPECT_EQ(static_cast<uint16_t *>(record->samples)[4 * 4 + 3], 60000);
        }
    }
}

TEST_F(CppLayerTest, BasesViewCoversTheHeadersBases) {
    seqtrace::scf_record record = seqtrace::make_scf_record(0, 1, 3, 0, 0);
    ASSERT_TRUE(record);
    record->header.bases = 3;
    seqtrace::view<ScfBase> bases = seqtrace::bases(*record);
    ASSERT_EQ(bases.size(), 3u);
    for (const ScfBase &b : bases)
        EXPECT_EQ(b.base, 0); // zeroed by scf_allocate
    bases[2].base = 'T';
    EXPECT_EQ(static_cast<ScfBase *>(record->bases)[2].base, 'T');
}

namespace {

// A small trace of three points and two calls, written as SCF; the bytes.
std::string small_scf() {
    // 300 in the T channel does not fit a byte, which makes the written SCF use two-byte samples
    // and lets a one-byte conversion fail later.
    uint16_t a[3] = {1, 2, 3}, c[3] = {4, 5, 6}, g[3] = {7, 8, 9}, t[3] = {10, 11, 300};
    char calls[2] = {'G', 'T'};
    uint32_t peaks[2] = {0, 2};
    uint8_t quality[2] = {20, 30};
    TraceRecord trace{};
    trace.num_points = 3;
    trace.trace_A = a;
    trace.trace_C = c;
    trace.trace_G = g;
    trace.trace_T = t;
    trace.num_bases = 2;
    trace.bases = calls;
    trace.base_peaks = peaks;
    trace.base_quality = quality;
    seqtrace_test::File stream(std::tmpfile());
    EXPECT_EQ(fwrite_trace(stream.get(), &trace, TRACE_FORMAT_SCF), 0);
    return seqtrace_test::contents_of(stream.get());
}

} // namespace

TEST_F(CppLayerTest, TraceOwnersReadAnyFormatFromEverySource) {
    const std::string bytes = small_scf();
    TempDir dir;
    const std::string path = dir.write("small.trace", bytes);
    auto stream = seqtrace_test::stream_with(bytes);
    // The same bytes as a path, an open stream and a memory buffer must all load to the same
    // trace.
    seqtrace::trace traces[] = {seqtrace::load_trace(path.c_str()),
                                seqtrace::load_trace(stream.get()),
                                seqtrace::load_trace(bytes.data(), bytes.size())};
    for (const seqtrace::trace &t : traces) {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->format, TRACE_FORMAT_SCF);
        const auto values = seqtrace::channel(*t, 'T');
        EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.end()),
                  (std::vector<uint16_t>{10, 11, 300}));
        // A letter that names no channel gives an empty view.
        EXPECT_TRUE(seqtrace::channel(*t, 'N').empty());
        EXPECT_EQ(seqtrace::calls(*t), "GT");
        EXPECT_EQ(seqtrace::peaks(*t)[1], 2u);
        EXPECT_EQ(seqtrace::qualities(*t)[1], 30);
    }
    EXPECT_FALSE(seqtrace::load_trace(dir.path("missing").c_str()));
    // After the failed load, error() describes it as text.
    EXPECT_EQ(seqtrace::error(), "cannot open the file");
}

TEST_F(CppLayerTest, ScfOwnersReadAndConvert) {
    const std::string bytes = small_scf();
    seqtrace::scf_record record = seqtrace::load_scf(bytes.data(), bytes.size());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->header.sample_size, 2u);
    seqtrace::trace trace = seqtrace::to_trace(*record);
    ASSERT_TRUE(trace);
    EXPECT_EQ(seqtrace::calls(*trace), "GT");
    EXPECT_FALSE(seqtrace::to_scf(*trace, 1)); // 300 does not fit a byte
    EXPECT_EQ(trace_error(), TRACE_ERROR_SAMPLE_RANGE);
    // The default conversion succeeds where the one-byte one failed.
    seqtrace::scf_record back = seqtrace::to_scf(*trace);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->header.bases, 2u);
    EXPECT_FALSE(seqtrace::load_scf("not an SCF file", 15));
}

TEST_F(CppLayerTest, AbifOwnersOpenTagsAndReadTraces) {
    // The minimal ABIF file the C interface test uses: one tag, SMPL 1 = "ab".
    std::string bytes(128, '\0');
    const unsigned char header[] = {'A', 'B', 'I', 'F', 0,    101,  't', 'd', 'i', 'r',
                                    0,   0,   0,   1,   0x03, 0xFF, 0,   28,  0,   0,
                                    0,   1,   0,   0,   0,    28,   0,   0,   0,   128};
    bytes.replace(0, sizeof header, reinterpret_cast<const char *>(header), sizeof header);
    bytes += std::string("SMPL\0\0\0\1\0\x12\0\1\0\0\0\3\0\0\0\3\2ab\0\0\0\0\0", 28);
    // open_abi reads the file from memory and entries lists its one tag; loading it as a trace
    // turns that tag's text into the "NAME=ab\n" comment.
    seqtrace::abi file = seqtrace::open_abi(bytes.data(), bytes.size());
    ASSERT_TRUE(file);
    std::vector<std::string> names;
    for (const AbiEntry &e : seqtrace::entries(*file))
        names.emplace_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"SMPL"});
    seqtrace::trace trace = seqtrace::load_abi_memory(bytes.data(), bytes.size());
    ASSERT_TRUE(trace);
    EXPECT_STREQ(trace->comments, "NAME=ab\n");
    EXPECT_FALSE(seqtrace::open_abi("not ABIF", 8));
    // The same message serves a buffer that is not an ABIF file.
    EXPECT_EQ(seqtrace::error(), "not a trace in any known format");
}

TEST_F(CppLayerTest, ZtrReadersHandOutOwnedTraces) {
    ZtrSummary summary{};
    const std::string future("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A\x02\x00", 10);
    // The load is refused, yet summary is filled with the major version read from the header, 2
    // here.
    EXPECT_FALSE(seqtrace::load_ztr_memory(future.data(), future.size(), &summary));
    EXPECT_EQ(seqtrace::error(), "unsupported version of the format");
    EXPECT_EQ(summary.major, 2);
    EXPECT_FALSE(seqtrace::load_ztr("/nonexistent/trace.ztr"));
    EXPECT_EQ(seqtrace::error(), "cannot open the file");
}
