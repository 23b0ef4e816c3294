// Real trace files from other projects' public test data, reached through the
// folder given at configure time (SEQTRACE_TRACES_DIR). Without it every test
// here skips, saying so.
#include <seqtrace/abi_file.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <gtest/gtest.h>

#include <algorithm>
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

class CorpusTest : public test_alloc::CheckedTest {
  protected:
    void SetUp() override {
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
        for (const auto &entry : fs::recursive_directory_iterator(root_))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), root_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string root_ = SEQTRACE_TRACES_DIR;
};

bool ends_with(const std::string &s, const std::string &end) {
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
    return ends_with(name, ".md") || ends_with(name, ".tsv") || ends_with(name, ".rst");
}

} // namespace

TEST_F(CorpusTest, EveryFileReadsOrIsRefusedWithItsReason) {
    for (const std::string &name : files()) {
        if (is_document(name))
            continue;
        SCOPED_TRACE(name);
        const Trace t(read_trace(path(name).c_str()));
        const auto refused = kRefused.find(name);
        if (refused != kRefused.end()) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(trace_error(), refused->second) << trace_error_string(trace_error());
        } else if (ends_with(name, ".scf") || ends_with(name, ".ztr")) {
            ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
            EXPECT_EQ(trace_dropped(), 0u);
            EXPECT_EQ(t->format, ends_with(name, ".scf") ? TRACE_FORMAT_SCF : TRACE_FORMAT_ZTR);
            EXPECT_GT(t->num_points, 1000);
            EXPECT_GT(t->num_bases, 100);
            for (int32_t i = 0; i < t->num_bases; ++i)
                ASSERT_LT(t->base_peaks[i], uint32_t(t->num_points)) << "base " << i;
        } else {
            // ABIF: every file keeps all its calls and points.
            ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
            EXPECT_EQ(t->format, TRACE_FORMAT_ABI);
            EXPECT_EQ(trace_dropped(), 0u);
            const bool fragments = ends_with(name, ".fsa"); // no analysed data, no calls
            EXPECT_EQ(t->num_points > 1000, !fragments);
            EXPECT_EQ(t->num_bases > 0, !fragments);
        }
    }
}

namespace {

// Reads name as ABIF with the basecaller's calls.
Trace basecaller(const std::string &path) {
    return Trace(read_abi(path.c_str(), ABI_CALLS_BASECALLER));
}

} // namespace

TEST_F(CorpusTest, AbifAndScfOfOneReadAgree) {
    struct Case {
        const char *abif;
        const char *scf;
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
    const Trace edited(read_abi(edited_file.c_str(), ABI_CALLS_DEFAULT));
    const Trace called = basecaller(edited_file);
    ASSERT_NE(edited, nullptr);
    ASSERT_NE(called, nullptr);
    EXPECT_EQ(edited->num_bases, 326);
    EXPECT_EQ(called->num_bases, 511);
    const Trace unnamed(read_trace(path("biopython/no_smpl1.ab1").c_str()));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(unnamed->comments == nullptr || std::strstr(unnamed->comments, "NAME=") == nullptr);
    const Trace empty(read_trace(path("biopython/empty.ab1").c_str()));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->num_bases, 5);
    const Trace named(read_trace(path("biopython/3730.ab1").c_str()));
    ASSERT_NE(named, nullptr);
    EXPECT_NE(std::strstr(named->comments, "NAME=226032_C-ME-18_pCAGseqF\n"), nullptr);
}

TEST_F(CorpusTest, VersionPairsDecodeIdentically) {
    for (const std::string dir : {"bioperl-live", "jillion"}) {
        SCOPED_TRACE(dir);
        const Trace v2(read_trace(path(dir + "/version2.scf").c_str()));
        const Trace v3(read_trace(path(dir + "/version3.scf").c_str()));
        expect_same_reads(v2.get(), v3.get());
        const Record r2(read_scf(path(dir + "/version2.scf").c_str()));
        const Record r3(read_scf(path(dir + "/version3.scf").c_str()));
        ASSERT_NE(r2, nullptr);
        ASSERT_NE(r3, nullptr);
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
        const Record record(trace_to_scf(original.get(), 0));
        ASSERT_NE(record, nullptr);
        for (const char *version : {"2.00", "3.00"}) {
            SCOPED_TRACE(version);
            std::memcpy(record->header.version, version, 4);
            auto stream = seqtrace_test::stream_with("");
            ASSERT_EQ(fwrite_scf(stream.get(), record.get()), 0);
            const std::string bytes = seqtrace_test::contents_of(stream.get());
            const Trace back(read_trace_memory(bytes.data(), bytes.size()));
            expect_same_reads(back.get(), original.get());
        }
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
    for (size_t at = 10; at + 12 <= file.size();) {
        const uint32_t meta = get_u32(file, at + 4);
        const uint32_t size = get_u32(file, at + 8 + meta);
        const std::string data = file.substr(at + 12 + meta, size);
        at += 12 + meta + size;
        if (file.compare(at - 12 - meta - size, 4, "TEXT") != 0)
            continue;
        EXPECT_EQ(data[0], '\x02');
        const std::string raw = seqtrace_test::inflate_zlib(data.substr(5));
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
    std::vector<std::pair<std::string, std::string>> contents;
    for (size_t at = 10; at + 12 <= file.size();) {
        const uint32_t meta = get_u32(file, at + 4);
        const uint32_t size = get_u32(file, at + 8 + meta);
        seqtrace_internal::ZtrContent c;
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
        EXPECT_EQ(summary.chunks, 6);
        EXPECT_EQ(summary.skipped, 0);
        expect_same_reads(z.get(), s.get());
        const int32_t n = z->num_bases;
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
        EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 10);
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
    const Case cases[] = {
        {"jillion/GBKAK82TF.scf", "jillion/GBKAK82TF.ztr", "jillion/GBKAK82TF.scf"},
        {"stuckyb/forward.scf", "stuckyb/forward.ztr", "stuckyb/forward.scf"},
        {"stuckyb/forward.ab1", "stuckyb/forward.ztr", "stuckyb/forward.scf"},
    };
    TraceReadOptions options{};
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
        EXPECT_LE(written, real * 102 / 100) << written << " bytes against " << real;
        EXPECT_LT(written, gzipped);
    }
}
