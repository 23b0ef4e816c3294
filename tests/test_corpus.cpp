// Real trace files from other projects' public test data, reached through the
// folder given at configure time (SEQTRACE_TRACES_DIR). Without it every test
// here skips, saying so.
#include <seqtrace/abi_file.h>
#include <seqtrace/analysis.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compress.h"
#include "every_failure.h"
#include "files.h"
#include "formats/ztr/filters.h"
#include "same_reads.h"
#include "scf_fixture.h"

namespace fs = std::filesystem;
using seqtrace_test::expect_same_reads;
using seqtrace_test::get_u32;
using seqtrace_test::values;

namespace {

using Trace = seqtrace::trace;

using Record = seqtrace::scf_record;

// Checks the library against real trace files found under the folder given at configure time, and
// skips every test when that folder is absent. files() lists the corpus recursively by names
// relative to the root; those names key kRefused and are passed to path() to read each file. Tests
// read the same read from ABIF, SCF and ZTR, write it again and read it back, and compare the
// results with expect_same_reads. ZTR chunks are walked here with plain offsets so the library's
// output can be checked against the file's own bytes. Agreement pools per-call secondary-peak
// ratios from several ABIF reads and compares them with the basecaller's stored ones through a
// rank correlation and shares of mixed calls.
class CorpusTest : public test_alloc::CheckedTest {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running. The test then reports as skipped
        // with this message, naming the folder it looked for.
        CheckedTest::SetUp();
        if (root_.empty() || !fs::is_directory(root_))
            GTEST_SKIP() << "skipped: no folder of real traces (configure with "
                            "-DSEQTRACE_TRACES_DIR=...; looked for \""
                         << root_ << "\")";
    }

    std::string path(const std::string &name) const { return root_ + "/" + name; }

    // Every file of the corpus, by its name under the root.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // Only regular files are kept, and their names are relative to the root, such as
        // "biopython/fake.ab1", so they match the keys of kRefused.
        for (const auto &entry : fs::recursive_directory_iterator(root_))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), root_).string());
        // Sorting makes the order independent of the order the filesystem lists entries in.
        std::sort(names.begin(), names.end());
        return names;
    }

    // When the folder was not configured this is empty, and SetUp skips.
    const std::string root_ = SEQTRACE_TRACES_DIR;
};

bool ends_with(const std::string &s, const std::string &end) {
    // The size check comes first, so compare is never given a start before the string's beginning.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What each file that is not a readable trace must be refused with.
const std::map<std::string, int32_t> kRefused = {
    {"biopython/fake.ab1", TRACE_ERROR_NOT_TRACE},
    {"stuckyb/error-bad_samp_size.scf", TRACE_ERROR_SAMPLE_SIZE},
    {"stuckyb/error-missing_bases.scf", TRACE_ERROR_DAMAGED_BASES},
    {"stuckyb/error-invalid_file.ztr", TRACE_ERROR_NOT_TRACE},
    {"stuckyb/error-wrong_version.ab1", TRACE_ERROR_VERSION},
};

bool is_document(const std::string &name) {
    // Text files kept beside the traces are not traces and are skipped.
    return ends_with(name, ".md") || ends_with(name, ".tsv") || ends_with(name, ".rst");
}

} // namespace

TEST_F(CorpusTest, EveryFileReadsOrIsRefusedWithItsReason) {
    for (const std::string &name : files()) {
        if (is_document(name))
            continue;
        SCOPED_TRACE(name);
        // Trace owns the result; on failure it holds null and trace_error gives the reason.
        const Trace t(read_trace(path(name).c_str()));
        const auto refused = kRefused.find(name);
        if (refused != kRefused.end()) {
            EXPECT_EQ(t, nullptr);
            // A refused file must fail with its own reason, not merely fail.
            EXPECT_EQ(trace_error(), refused->second) << trace_error_string(trace_error());
        } else if (ends_with(name, ".scf") || ends_with(name, ".ztr")) {
            ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
            // trace_dropped of 0 means the read kept everything the file held.
            EXPECT_EQ(trace_dropped(), 0u);
            EXPECT_EQ(t->format, ends_with(name, ".scf") ? TRACE_FORMAT_SCF : TRACE_FORMAT_ZTR);
            EXPECT_GT(t->num_points, 1000);
            EXPECT_GT(t->num_bases, 100);
            // Every call's peak must index a point inside the trace.
            for (int32_t i = 0; i < t->num_bases; ++i)
                ASSERT_LT(t->base_peaks[i], uint32_t(t->num_points)) << "base " << i;
        } else {
            // ABIF: every file keeps all its calls and points.
            ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
            EXPECT_EQ(t->format, TRACE_FORMAT_ABI);
            EXPECT_EQ(trace_dropped(), 0u);
            // .fsa files hold no analysed data and no calls, so for them both counts must be at or
            // below the thresholds that other ABIF files exceed.
            const bool fragments = ends_with(name, ".fsa"); // no analysed data, no calls
            EXPECT_EQ(t->num_points > 1000, !fragments);
            EXPECT_EQ(t->num_bases > 0, !fragments);
        }
    }
}

namespace {

// Reads name as ABIF with the basecaller's calls.
Trace basecaller(const std::string &path) {
    // Picks the basecaller's call set. For jillion/5565810.ab1 the default set gives 326 calls and
    // this one gives 511, as a later test checks.
    return Trace(read_abi(path.c_str(), ABI_CALLS_BASECALLER));
}

} // namespace

TEST_F(CorpusTest, AbifAndScfOfOneReadAgree) {
    struct Case {
        const char *abif;
        const char *scf;
        // When false, expect_same_reads is told not to compare qualities.
        bool qualities; // heterozygous.scf holds none
    };
    const Case cases[] = {{"stuckyb/forward.ab1", "stuckyb/forward.scf", true},
                          {"sangerseqR/heterozygous.ab1", "sangerseqR/heterozygous.scf", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.abif);
        const Trace abif = basecaller(path(c.abif));
        const Trace scf(read_trace(path(c.scf).c_str()));
        ASSERT_NE(abif, nullptr) << trace_error_string(trace_error());
        ASSERT_NE(scf, nullptr);
        expect_same_reads(abif.get(), scf.get(), c.qualities);
    }
}

TEST_F(CorpusTest, AbifCallSetsAndMissingFactsAreAsTheFilesHaveThem) {
    const std::string edited_file = path("jillion/5565810.ab1");
    // The default call set and the basecaller's differ on this file, so both are read and counted.
    const Trace edited(read_abi(edited_file.c_str(), ABI_CALLS_DEFAULT));
    const Trace called = basecaller(edited_file);
    ASSERT_NE(edited, nullptr);
    ASSERT_NE(called, nullptr);
    EXPECT_EQ(edited->num_bases, 326);
    EXPECT_EQ(called->num_bases, 511);
    const Trace unnamed(read_trace(path("biopython/no_smpl1.ab1").c_str()));
    ASSERT_NE(unnamed, nullptr);
    // A file without a sample name may have no comments or comments without a NAME= line; both are
    // accepted.
    EXPECT_TRUE(unnamed->comments == nullptr || std::strstr(unnamed->comments, "NAME=") == nullptr);
    const Trace empty(read_trace(path("biopython/empty.ab1").c_str()));
    ASSERT_NE(empty, nullptr);
    // The file is read and has 5 calls despite its name.
    EXPECT_EQ(empty->num_bases, 5);
    const Trace named(read_trace(path("biopython/3730.ab1").c_str()));
    ASSERT_NE(named, nullptr);
    // The sample name turns into a NAME= comment line ending in a newline.
    EXPECT_NE(std::strstr(named->comments, "NAME=226032_C-ME-18_pCAGseqF\n"), nullptr);
}

TEST_F(CorpusTest, VersionPairsDecodeIdentically) {
    // Each folder holds a version 2 and a version 3 file of one read, which must decode to the
    // same read.
    for (const std::string dir : {"bioperl-live", "jillion"}) {
        SCOPED_TRACE(dir);
        const Trace v2(read_trace(path(dir + "/version2.scf").c_str()));
        const Trace v3(read_trace(path(dir + "/version3.scf").c_str()));
        expect_same_reads(v2.get(), v3.get());
        const Record r2(read_scf(path(dir + "/version2.scf").c_str()));
        const Record r3(read_scf(path(dir + "/version3.scf").c_str()));
        ASSERT_NE(r2, nullptr);
        ASSERT_NE(r3, nullptr);
        // header.version is 4 characters with no terminator, so exactly 4 are taken.
        EXPECT_EQ(std::string(r2->header.version, 4), "2.00");
        EXPECT_EQ(std::string(r3->header.version, 4), "3.00");
    }
}

TEST_F(CorpusTest, PlainOrderVersion3FilesRewriteByteForByte) {
    for (const std::string name :
         {"biojava-legacy/normal.scf", "bioperl-live/version3.scf", "jillion/GBKAK82TF.scf",
          "jillion/version3.scf", "sangerseqR/heterozygous.scf", "stuckyb/forward.scf"}) {
        SCOPED_TRACE(name);
        const Record r(read_scf(path(name).c_str()));
        ASSERT_NE(r, nullptr) << trace_error_string(trace_error());
        // An empty in-memory stream receives the written record, and its bytes must equal the
        // file's.
        auto stream = seqtrace_test::stream_with("");
        ASSERT_EQ(fwrite_scf(stream.get(), r.get()), 0);
        EXPECT_TRUE(seqtrace_test::contents_of(stream.get()) ==
                    seqtrace_test::contents_of(path(name)));
    }
}

TEST_F(CorpusTest, ScfFilesSurviveEveryConversion) {
    // SCF to trace to SCF 2 and 3, and compressed copies, all read back alike.
    for (const std::string &name : files()) {
        if (!ends_with(name, ".scf") || kRefused.count(name) != 0)
            continue;
        SCOPED_TRACE(name);
        const Trace original(read_trace(path(name).c_str()));
        ASSERT_NE(original, nullptr);
        // The record is made from the decoded trace rather than from the file, so this tests the
        // trace-to-SCF path.
        const Record record(trace_to_scf(original.get(), 0));
        ASSERT_NE(record, nullptr);
        for (const char *version : {"2.00", "3.00"}) {
            SCOPED_TRACE(version);
            // The same record is written twice. Only the version in its header changes, and that
            // chooses the layout fwrite_scf writes.
            std::memcpy(record->header.version, version, 4);
            auto stream = seqtrace_test::stream_with("");
            ASSERT_EQ(fwrite_scf(stream.get(), record.get()), 0);
            const std::string bytes = seqtrace_test::contents_of(stream.get());
            // Each written copy is read back from memory and must match the read of the original
            // file.
            const Trace back(read_trace_memory(bytes.data(), bytes.size()));
            expect_same_reads(back.get(), original.get());
        }
        // The compressed cases are run only when compression was built.
        if (!seqtrace_test::compression_built())
            continue;
        const std::string bytes = seqtrace_test::contents_of(path(name));
        for (const std::string &packed :
             {seqtrace_test::gzip(bytes), seqtrace_test::bzip2(bytes)}) {
            const Trace back(read_trace_memory(packed.data(), packed.size()));
            expect_same_reads(back.get(), original.get());
        }
    }
}

// ---- ZTR ------------------------------------------------------------------------------

namespace {

// The ZTR files of the corpus and the SCF files of the same reads.
const std::pair<const char *, const char *> kZtrTwins[] = {
    {"jillion/GBKAK82TF.ztr", "jillion/GBKAK82TF.scf"},
    {"stuckyb/forward.ztr", "stuckyb/forward.scf"},
};

// The pairs of a ZTR file's TEXT chunks as comment lines, read here apart from
// the library: each chunk zlib-wrapped raw text, as every real file has it.
std::string text_pairs_of(const std::string &file) {
    std::string lines;
    // Chunks begin after the file's header. Each is a 4-byte type, a 4-byte metadata length, the
    // metadata, a 4-byte data length and the data, so one chunk takes 12 + meta + size bytes.
    for (size_t at = 10; at + 12 <= file.size();) {
        const uint32_t meta = get_u32(file, at + 4);
        const uint32_t size = get_u32(file, at + 8 + meta);
        const std::string data = file.substr(at + 12 + meta, size);
        at += 12 + meta + size;
        // at has already moved past the chunk, so its start is found by stepping back over it to
        // compare the type.
        if (file.compare(at - 12 - meta - size, 4, "TEXT") != 0)
            continue;
        EXPECT_EQ(data[0], '\x02');
        // The format byte and the four bytes after it are skipped before inflating.
        const std::string raw = seqtrace_test::inflate_zlib(data.substr(5));
        // Key and value strings each end in a NUL, and a NUL where a key would start ends the
        // list. For "\0K\0V\0\0", p starts at 1, reads K=V, moves to 5 and stops at the NUL there.
        for (size_t p = 1; p < raw.size() && raw[p] != '\0';) {
            const std::string key = raw.c_str() + p;
            const std::string value = raw.c_str() + p + key.size() + 1;
            lines += key + "=" + value + "\n";
            p += key.size() + value.size() + 2;
        }
    }
    return lines;
}

// Each chunk's type and content, peeled of its filters by the library.
std::vector<std::pair<std::string, std::string>> ztr_contents(const std::string &file) {
    // Uses the same chunk walk as above, but the library removes each chunk's filters. Two files
    // then compare equal when their chunks hold the same content in the same order, even if they
    // were filtered differently.
    std::vector<std::pair<std::string, std::string>> contents;
    for (size_t at = 10; at + 12 <= file.size();) {
        const uint32_t meta = get_u32(file, at + 4);
        const uint32_t size = get_u32(file, at + 8 + meta);
        seqtrace_internal::ZtrContent c;
        // The budget caps how much unfiltering may produce, at the library's own limit.
        size_t budget = TRACE_MAX_DECOMPRESSED;
        const auto *data = reinterpret_cast<const unsigned char *>(file.data()) + at + 12 + meta;
        EXPECT_EQ(seqtrace_internal::ztr_unfilter(data, size, &budget, &c), 0);
        contents.emplace_back(file.substr(at, 4),
                              std::string(reinterpret_cast<const char *>(c.data), c.size));
        at += 12 + meta + size;
    }
    return contents;
}

} // namespace

TEST_F(CorpusTest, ZtrAndScfOfOneReadAgree) {
    for (const auto &[ztr, scf] : kZtrTwins) {
        SCOPED_TRACE(ztr);
        ZtrSummary summary{};
        const Trace z(read_ztr(path(ztr).c_str(), &summary));
        const Trace s(read_trace(path(scf).c_str()));
        ASSERT_NE(z, nullptr) << trace_error_string(trace_error());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(summary.major, 1);
        EXPECT_EQ(summary.minor, 2);
        // summary reports version 1.2, six chunks and none skipped for both twins.
        EXPECT_EQ(summary.chunks, 6);
        EXPECT_EQ(summary.skipped, 0);
        expect_same_reads(z.get(), s.get());
        const int32_t n = z->num_bases;
        // The per-base probabilities must also match for every call, beyond what expect_same_reads
        // compares.
        EXPECT_EQ(values(z->prob_A, n), values(s->prob_A, n));
        EXPECT_EQ(values(z->prob_C, n), values(s->prob_C, n));
        EXPECT_EQ(values(z->prob_G, n), values(s->prob_G, n));
        EXPECT_EQ(values(z->prob_T, n), values(s->prob_T, n));
    }
}

TEST_F(CorpusTest, ZtrCommentsKeepEveryTextPair) {
    if (!seqtrace_test::compression_built())
        GTEST_SKIP() << seqtrace_test::kNoCompression;
    for (const auto &twin : kZtrTwins) {
        SCOPED_TRACE(twin.first);
        const std::string file = seqtrace_test::contents_of(path(twin.first));
        const Trace z(read_trace_memory(file.data(), file.size()));
        ASSERT_NE(z, nullptr);
        const std::string lines = text_pairs_of(file);
        // More than 10 pairs are required, so an empty comment could not pass against an empty
        // walk.
        EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 10);
        // The comments must be exactly the pairs of every TEXT chunk, in file order, one per line.
        EXPECT_EQ(z->comments, lines);
    }
}

TEST_F(CorpusTest, ZtrWrittenAgainKeepsEveryChunksContent) {
    if (!seqtrace_test::compression_built())
        GTEST_SKIP() << seqtrace_test::kNoCompression;
    for (const auto &twin : kZtrTwins) {
        SCOPED_TRACE(twin.first);
        const Trace z(read_trace(path(twin.first).c_str()));
        ASSERT_NE(z, nullptr);
        auto stream = seqtrace_test::stream_with("");
        ASSERT_EQ(fwrite_trace(stream.get(), z.get(), TRACE_FORMAT_ZTR), 0);
        const std::string again = seqtrace_test::contents_of(stream.get());
        // The written file must have the same chunks in the same order with the same contents once
        // unfiltered, whatever filters the writer chose.
        EXPECT_EQ(ztr_contents(again), ztr_contents(seqtrace_test::contents_of(path(twin.first))));
        const Trace back(read_trace_memory(again.data(), again.size()));
        expect_same_reads(back.get(), z.get());
    }
}

TEST_F(CorpusTest, ZtrWrittenFromScfOrAbifIsNoLargerThanTheArchivesOwn) {
    if (!seqtrace_test::compression_built())
        GTEST_SKIP() << seqtrace_test::kNoCompression;
    struct Case {
        const char *source, *real, *scf;
    };
    // Each case names the input, the corpus ZTR file of the same read to measure against, and the
    // SCF file whose gzipped size the output must beat.
    const Case cases[] = {
        {"jillion/GBKAK82TF.scf", "jillion/GBKAK82TF.ztr", "jillion/GBKAK82TF.scf"},
        {"stuckyb/forward.scf", "stuckyb/forward.ztr", "stuckyb/forward.scf"},
        {"stuckyb/forward.ab1", "stuckyb/forward.ztr", "stuckyb/forward.scf"},
    };
    TraceReadOptions options{};
    // The basecaller's call set is used, so the ABIF input gives the same calls as the corpus
    // files of that read.
    options.abi_calls = ABI_CALLS_BASECALLER;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const Trace t(read_trace_with(path(c.source).c_str(), &options, nullptr));
        ASSERT_NE(t, nullptr);
        auto stream = seqtrace_test::stream_with("");
        ASSERT_EQ(fwrite_trace(stream.get(), t.get(), TRACE_FORMAT_ZTR), 0);
        const size_t written = seqtrace_test::contents_of(stream.get()).size();
        const size_t real = seqtrace_test::contents_of(path(c.real)).size();
        const size_t gzipped =
            seqtrace_test::gzip(seqtrace_test::contents_of(path(c.scf)), 9).size();
        // Integer arithmetic allows up to 2% over the corpus file. For 50000 bytes the limit is
        // 51000.
        EXPECT_LE(written, real * 102 / 100) << written << " bytes against " << real;
        EXPECT_LT(written, gzipped);
    }
}

// ---- Mixed bases and the figures of a read ----------------------------------------------

namespace {

// The ranks of values from 1, equal values sharing the mean of their ranks.
std::vector<double> ranks_of(const std::vector<double> &values) {
    // order lists indices sorted by value, so equal values are next to each other.
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<double> ranks(values.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && values[order[j]] == values[order[i]])
            ++j;
        for (size_t k = i; k < j; ++k)
            ranks[order[k]] = (i + j + 1) / 2.0;
        i = j;
    }
    return ranks;
}

// The rank correlation of x and y: the correlation of their ranks.
double rank_correlation(const std::vector<double> &x, const std::vector<double> &y) {
    const std::vector<double> rx = ranks_of(x);
    const std::vector<double> ry = ranks_of(y);
    // Ranks 1 to n average to (n+1)/2 whether or not they tie, because tied ranks keep their sum.
    // One mean therefore serves both lists, which must be the same length.
    const double mean = (rx.size() + 1) / 2.0; // of either's ranks
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < rx.size(); ++i) {
        xy += (rx[i] - mean) * (ry[i] - mean);
        xx += (rx[i] - mean) * (rx[i] - mean);
        yy += (ry[i] - mean) * (ry[i] - mean);
    }
    return xy / std::sqrt(xx * yy);
}

// The whole numbers of the tag (name, 1), one for each of calls calls; empty
// when the file's count is another.
std::vector<int32_t> per_call(const seqtrace::abi &file, const char *name, int32_t calls) {
    // Returns one value per call from the tag's set 1. It is empty when the tag is absent or holds
    // a different count, and callers treat that as the tag being missing.
    std::vector<int32_t> values(static_cast<size_t>(calls));
    const AbiEntry *tag = abi_find(file.get(), name, 1);
    if (tag == nullptr || abi_read_integers(file.get(), tag, values.data(), calls) != calls)
        values.clear();
    return values;
}

// seqtrace's secondary peaks beside the basecaller's own, over reads' clear
// ranges. The basecaller keeps, per call of its own set, its best other base
// (P2BA 1) and two amplitudes whose ratio, P2AM 1 over P1AM 1, is its
// secondary-to-primary ratio; the amplitudes are not channel heights.
struct Agreement {
    std::vector<double> ours, theirs;   // the ratios
    long theirs_mixed = 0;              // where the file's ratio is 0.33 or more:
    long same_base = 0, also_mixed = 0; //   seqtrace's secondary is P2BA; mixed too
    long mixed = 0, they_agree = 0;     // mixed by seqtrace; by the file's ratio too
    long plain = 0, plain_mixed = 0;    // calls of A, C, G or T; mixed by seqtrace

    // Pools another read's ratios and counts, so the figures are taken over all reads together.
    void add(const Agreement &o) {
        ours.insert(ours.end(), o.ours.begin(), o.ours.end());
        theirs.insert(theirs.end(), o.theirs.begin(), o.theirs.end());
        theirs_mixed += o.theirs_mixed;
        same_base += o.same_base;
        also_mixed += o.also_mixed;
        mixed += o.mixed;
        they_agree += o.they_agree;
        plain += o.plain;
        plain_mixed += o.plain_mixed;
    }

    double correlation() const { return rank_correlation(ours, theirs); }
    double same_base_share() const { return double(same_base) / theirs_mixed; }
    double also_mixed_share() const { return double(also_mixed) / theirs_mixed; }
    double agreeing_share() const { return double(they_agree) / mixed; }
    double plain_mixed_share() const { return double(plain_mixed) / plain; }

    // The figures are formatted for the test's recorded properties and its failure trace.
    std::string figures() const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "rank correlation %.3f, same base %.3f, also mixed %.3f, agreeing %.3f, "
                      "plain calls mixed %.4f",
                      correlation(), same_base_share(), also_mixed_share(), agreeing_share(),
                      plain_mixed_share());
        return text;
    }

    // One call: seqtrace's secondary and ratio, the file's best other base and
    // its ratio, and the call.
    void call(char secondary, double ratio, char file_base, double file_ratio, char base) {
        // A call counts as mixed by either side when its ratio reaches TRACE_DEFAULT_MIXED_RATIO.
        const bool ours_mixed = ratio >= TRACE_DEFAULT_MIXED_RATIO;
        const bool theirs_mixed_here = file_ratio >= TRACE_DEFAULT_MIXED_RATIO;
        ours.push_back(ratio);
        theirs.push_back(file_ratio);
        theirs_mixed += theirs_mixed_here;
        // Calls that matched base and were also mixed are counted only where the file's ratio is
        // mixed, so they divide by theirs_mixed.
        same_base += theirs_mixed_here && secondary == file_base;
        also_mixed += theirs_mixed_here && ours_mixed;
        mixed += ours_mixed;
        they_agree += ours_mixed && theirs_mixed_here;
        // strchr also finds the terminating NUL, so a NUL call must be ruled out separately.
        const bool is_plain = std::strchr("ACGT", base) != nullptr && base != '\0';
        plain += is_plain;
        plain_mixed += is_plain && ours_mixed;
    }
};

Agreement agreement_of(const std::string &path) {
    Agreement a;
    // The trace and the raw ABIF file are opened from the same path, so trace calls and the file's
    // per-call tags line up by index.
    const Trace t(read_abi(path.c_str(), ABI_CALLS_BASECALLER));
    const seqtrace::abi file(abi_open(path.c_str()));
    EXPECT_NE(t, nullptr);
    EXPECT_NE(file, nullptr);
    // When either fails to open, the EXPECTs above have already failed, and an empty Agreement is
    // returned.
    if (t == nullptr || file == nullptr)
        return a;
    const int32_t n = t->num_bases;
    const std::vector<int32_t> best = per_call(file, "P2BA", n);
    const std::vector<int32_t> first = per_call(file, "P1AM", n);
    const std::vector<int32_t> second = per_call(file, "P2AM", n);
    EXPECT_FALSE(best.empty() || first.empty() || second.empty()) << "one value a call";
    std::vector<char> secondary(static_cast<size_t>(n));
    std::vector<double> ratio(static_cast<size_t>(n));
    int32_t begin = 0;
    int32_t end = 0;
    // A null primary output asks only for the secondary base and ratio of each call.
    EXPECT_EQ(trace_secondary_peaks(t.get(), nullptr, secondary.data(), ratio.data()), 0);
    // Only calls from begin up to end are compared, so low-quality ends do not weigh in.
    EXPECT_EQ(trace_clear_range(t.get(), TRACE_DEFAULT_CUTOFF, &begin, &end), 0);
    for (int32_t i = begin; i < end && !second.empty(); ++i)
        if (first[i] > 0) // the file's ratio is undefined without a primary amplitude
            a.call(secondary[i], ratio[i], static_cast<char>(best[i]),
                   static_cast<double>(second[i]) / first[i], t->bases[i]);
    return a;
}

} // namespace

// The figures are pooled over the three reads: one read alone has too few
// mixed calls to say much (5565810.ab1 has four by the file's ratio).
TEST_F(CorpusTest, SecondaryPeaksAgreeWithTheBasecallersOwn) {
    Agreement all;
    for (const char *name :
         {"biopython/3100.ab1", "jillion/5565810.ab1", "sangerseqR/heterozygous.ab1"}) {
        SCOPED_TRACE(name);
        const Agreement one = agreement_of(path(name));
        // Each read must add over 100 compared calls before it is pooled.
        ASSERT_GT(one.ours.size(), 100u);
        // Each read's own figures are recorded in the test output.
        RecordProperty(name, one.figures());
        all.add(one);
    }
    RecordProperty("all", all.figures());
    SCOPED_TRACE(all.figures());
    EXPECT_GE(all.correlation(), 0.80);
    EXPECT_GE(all.same_base_share(), 0.95);
    EXPECT_GE(all.also_mixed_share(), 0.70);
    EXPECT_GE(all.agreeing_share(), 0.70);
    // Fewer than 5% of plain A, C, G or T calls may be found mixed.
    EXPECT_LE(all.plain_mixed_share(), 0.05);
}

// Each IUPAC code the basecaller called is found mixed, of the same two bases.
TEST_F(CorpusTest, BasecallersMixedCallsAreFoundMixed) {
    const struct {
        const char *name;
        int32_t mixed_calls;
    } cases[] = {{"biopython/3730.ab1", 7},
                 {"sangerseqR/heterozygous.ab1", 11},
                 {"sangerseqR/heterozygous.scf", 11}};
    TraceReadOptions options{};
    options.abi_calls = ABI_CALLS_BASECALLER;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The basecaller's call set keeps the IUPAC codes it called.
        const Trace t(read_trace_with(path(c.name).c_str(), &options, nullptr));
        ASSERT_NE(t, nullptr);
        const auto n = static_cast<size_t>(t->num_bases);
        std::vector<char> primary(n), secondary(n);
        std::vector<double> ratio(n);
        ASSERT_EQ(trace_secondary_peaks(t.get(), primary.data(), secondary.data(), ratio.data()),
                  0);
        int32_t mixed_calls = 0;
        for (size_t i = 0; i < n; ++i) {
            // Any call other than A, C, G, T or N counts as one of the basecaller's mixed codes.
            if (std::strchr("ACGTN", t->bases[i]) != nullptr)
                continue;
            SCOPED_TRACE("call " + std::to_string(i) + " " + t->bases[i]);
            ++mixed_calls;
            EXPECT_GE(ratio[i], TRACE_DEFAULT_MIXED_RATIO);
            // The code for the found primary and secondary must be the very code the basecaller
            // called.
            EXPECT_EQ(trace_iupac_pair(primary[i], secondary[i]), t->bases[i]);
        }
        // The count confirms each file has exactly its known number of mixed calls, so none go
        // unchecked.
        EXPECT_EQ(mixed_calls, c.mixed_calls);
    }
}

TEST_F(CorpusTest, MetricsTakeEachFilesOwnFacts) {
    const struct {
        const char *name, *well, *run;
        int32_t source;
        std::array<double, 4> signal;
    } cases[] = {
        {"biopython/3730.ab1", "B9", "", TRACE_SIGNAL_FILE, {388, 461, 500, 300}},
        {"jillion/GBKAK82TF.scf",
         "M19",
         "Run_3730-1522-022_2007-09-09_20-29_0074",
         TRACE_SIGNAL_FILE,
         {5503, 5140, 3030, 5266}},
        {"jillion/GBKAK82TF.ztr",
         "M19",
         "Run_3730-1522-022_2007-09-09_20-29_0074",
         TRACE_SIGNAL_FILE,
         {5503, 5140, 3030, 5266}},
        {"sangerseqR/heterozygous.scf",
         "",
         "Run_3730-01_2013-06-13_15-10_1819",
         TRACE_SIGNAL_FILE,
         {325, 339, 155, 310}},
        // No comments: every peak of this read is 1200 high.
        {"jillion/version3.scf", "", "", TRACE_SIGNAL_PEAKS, {1200, 1200, 1200, 1200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Trace t(read_trace(path(c.name).c_str()));
        ASSERT_NE(t, nullptr);
        TraceMetrics m;
        // Metrics are taken with the default cutoff and mixed ratio. They must say which well and
        // run the file names and where the signal figures came from.
        ASSERT_EQ(trace_metrics(t.get(), TRACE_DEFAULT_CUTOFF, TRACE_DEFAULT_MIXED_RATIO, &m), 0);
        EXPECT_STREQ(m.well, c.well);
        EXPECT_STREQ(m.run, c.run);
        EXPECT_EQ(m.signal_source, c.source);
        // The four signal figures must match exactly, not within a tolerance.
        EXPECT_EQ(std::vector<double>(m.signal, m.signal + 4),
                  std::vector<double>(c.signal.begin(), c.signal.end()));
        EXPECT_EQ(m.calls, t->num_bases);
        // A read's CRL cannot exceed its calls, and its mixed count cannot exceed its clear range.
        EXPECT_LE(m.crl, m.calls);
        EXPECT_LE(m.mixed, m.clear_length);
    }
}
