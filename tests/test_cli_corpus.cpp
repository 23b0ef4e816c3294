// The seqtrace command on the real traces, where they lie.
#include <seqtrace/abi_file.h>
#include <seqtrace/analysis.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "abi_fixture.h"
#include "cli_test.h"
#include "compress.h"
#include "failing_new.h"
#include "failing_reads.h"
#include "files.h"
#include "markup_check.h"
#include "same_reads.h"
#include "scf_fixture.h"
#include "shrinking_file.h"
#include "unprivileged.h"

using namespace seqtrace_test;

// ---- the real corpus -------------------------------------------------------------------

namespace {

// Each test walks the folder named at build time by SEQTRACE_TRACES_DIR, and dir_ is a scratch
// folder for whatever the commands write.
class CliCorpusTest : public ::testing::Test {
  protected:
    // An empty setting or a path that is not a folder skips every test of the fixture instead of
    // failing it, so a build without the corpus still passes.
    void SetUp() override {
        if (root_.empty() || !std::filesystem::is_directory(root_))
            GTEST_SKIP() << "skipped: no folder of real traces (configure with "
                            "-DSEQTRACE_TRACES_DIR=...; looked for \""
                         << root_ << "\")";
    }

    // Every trace file of the corpus, its documents left out, by full path.
    std::vector<std::string> files() const {
        // Anything that is a regular file and is not a .md, .tsv or .rst document counts as a
        // trace, damaged ones included; the tests learn which ones are damaged by asking the
        // library.
        std::vector<std::string> paths;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && ext != ".md" && ext != ".tsv" && ext != ".rst")
                paths.push_back(entry.path().string());
        }
        // The directory iterator promises no order, so the paths are sorted: the batch tests pass
        // them in this order and match output line k to paths[k].
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    const std::string root_ = SEQTRACE_TRACES_DIR;
    TempDir dir_;
};

// The calls of t mixed at the usual ratio, with the IUPAC code of each.
std::vector<std::pair<size_t, char>> mixed_calls(const TraceRecord &t) {
    // The library gives each call's primary base, secondary base and their ratio. A call counts as
    // mixed when its ratio is at least TRACE_DEFAULT_MIXED_RATIO, and the pair is kept in call
    // order with the code trace_iupac_pair gives its two bases.
    const auto n = static_cast<size_t>(t.num_bases);
    std::string primary(n, '\0');
    std::string secondary(n, '\0');
    std::vector<double> ratio(n);
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that yields
    // a value; a failure is recorded and the list is still built.
    EXPECT_EQ(trace_secondary_peaks(&t, primary.data(), secondary.data(), ratio.data()), 0);
    std::vector<std::pair<size_t, char>> mixed;
    for (size_t i = 0; i < n; ++i)
        if (ratio[i] >= TRACE_DEFAULT_MIXED_RATIO)
            mixed.emplace_back(i, trace_iupac_pair(primary[i], secondary[i]));
    return mixed;
}

} // namespace

// Every path goes to one info --json run, which must print exactly one JSON line per path, in
// argument order.
TEST_F(CliCorpusTest, InfoJsonParsesForEveryFile) {
    const std::vector<std::string> paths = files();
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const Outcome info = run_seqtrace(args);
    // One unreadable file is enough to make the whole run end with status 1.
    EXPECT_EQ(info.status, 1); // the corpus holds damaged files on purpose
    const std::vector<std::string> lines = lines_of(info.out);
    ASSERT_EQ(lines.size(), paths.size());
    size_t failures = 0;
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_TRUE(is_json(lines[k])) << lines[k];
        EXPECT_EQ(json_member(lines[k], "file"), "\"" + paths[k] + "\"");
        const Trace t(read_trace(paths[k].c_str()));
        // The report carries an "error" member exactly when the library itself cannot read the
        // file.
        EXPECT_EQ(json_member(lines[k], "error").empty(), t != nullptr) << lines[k];
        if (t == nullptr) {
            ++failures;
            continue;
        }
        EXPECT_EQ(json_member(lines[k], "points"), std::to_string(t->num_points));
        EXPECT_EQ(json_member(lines[k], "bases"), std::to_string(t->num_bases));
    }
    // Each failed file adds one line to standard error, and nothing else is written there.
    EXPECT_EQ(count(info.err, "\n"), failures);
}

// For each readable trace, fastq's sequence line must equal the library's calls, and its quality
// line must be Phred+33 capped at 93.
TEST_F(CliCorpusTest, FastqAgreesWithTheLibrary) {
    for (const std::string &path : files()) {
        const Trace t(read_trace(path.c_str()));
        if (t == nullptr)
            continue;
        SCOPED_TRACE(path);
        const Outcome reads = run_seqtrace({"fastq", path});
        EXPECT_EQ(reads.status, 0) << reads.err;
        const std::vector<std::string> lines = lines_of(reads.out);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], std::string(t->bases, t->bases + t->num_bases));
        std::string qualities;
        for (int32_t i = 0; i < t->num_bases; ++i) {
            // A trace without qualities is written as quality 0, '!'; a quality of 40 becomes 73,
            // 'I', and one of 120 is capped to 126, '~'.
            const int q = t->base_quality != nullptr ? t->base_quality[i] : 0;
            qualities.push_back(static_cast<char>(33 + std::min(q, 93)));
        }
        EXPECT_EQ(lines[3], qualities);
    }
}

TEST_F(CliCorpusTest, ConvertsEveryTraceToScfAndZtrAndBack) {
    std::vector<std::string> outputs = {"out.scf"};
    // ZTR is checked only when the library reports it can write it; SCF output is always checked.
    if (trace_format_info(TRACE_FORMAT_ZTR)->writable)
        outputs.push_back("out.ztr");
    for (const std::string &path : files()) {
        const Trace original(read_trace(path.c_str()));
        if (original == nullptr)
            continue;
        SCOPED_TRACE(path);
        for (const std::string &name : outputs) {
            SCOPED_TRACE(name);
            const std::string out = dir_.path(name);
            // --force lets each run write over the previous output, since every trace reuses the
            // same name.
            const Outcome converted = run_seqtrace({"convert", "--force", path, out});
            EXPECT_EQ(converted.status, 0) << converted.err;
            const Trace back(read_trace(out.c_str()));
            expect_same_reads(back.get(), original.get());
        }
    }
}

// The plot must be well-formed XML with one call element per call, even with --trim, and one
// secondary element per call the library finds mixed.
TEST_F(CliCorpusTest, PlotsEveryTrace) {
    for (const std::string &path : files()) {
        const Trace t(read_trace(path.c_str()));
        if (t == nullptr)
            continue;
        SCOPED_TRACE(path);
        const std::string out = dir_.path("out.svg");
        const Outcome plotted = run_seqtrace({"plot", "--force", "--trim", path, "-o", out});
        EXPECT_EQ(plotted.status, 0) << plotted.err;
        const std::string svg = contents_of(out);
        EXPECT_TRUE(is_xml(svg));
        EXPECT_EQ(count(svg, "class=\"call\""), static_cast<size_t>(t->num_bases));
        EXPECT_EQ(count(svg, "class=\"secondary\""), mixed_calls(*t).size());
    }
}

// qc's JSON figures must equal the library's trace_metrics under the default cutoff and mixed
// ratio, field by field.
TEST_F(CliCorpusTest, QcJudgesEveryTraceAsTheLibraryMeasuresIt) {
    const std::vector<std::string> paths = files();
    std::vector<std::string> args = {"qc", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const Outcome qc = run_seqtrace(args);
    EXPECT_EQ(qc.status, 1); // the corpus holds damaged files on purpose
    const std::vector<std::string> lines = lines_of(qc.out);
    ASSERT_EQ(lines.size(), paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_TRUE(is_json(lines[k])) << lines[k];
        const Trace t(read_trace(paths[k].c_str()));
        EXPECT_EQ(json_member(lines[k], "error").empty(), t != nullptr) << lines[k];
        if (t == nullptr)
            continue;
        TraceMetrics m;
        ASSERT_EQ(trace_metrics(t.get(), TRACE_DEFAULT_CUTOFF, TRACE_DEFAULT_MIXED_RATIO, &m), 0);
        EXPECT_EQ(json_member(lines[k], "calls"), std::to_string(m.calls));
        EXPECT_EQ(json_member(lines[k], "clear_length"), std::to_string(m.clear_length));
        EXPECT_EQ(json_member(lines[k], "qv20"), std::to_string(m.qv20));
        EXPECT_EQ(json_member(lines[k], "crl"), std::to_string(m.crl));
        EXPECT_EQ(json_member(lines[k], "mixed"), std::to_string(m.mixed));
    }
}

// fasta --mixed must differ from plain fasta only at the mixed calls, each replaced by its IUPAC
// code in the call's case: a lower-case 'c' whose code is 'Y' becomes 'y'.
TEST_F(CliCorpusTest, FastaMixedMarksTheCallsTheLibraryFindsMixed) {
    for (const std::string &path : files()) {
        const Trace t(read_trace(path.c_str()));
        if (t == nullptr)
            continue;
        SCOPED_TRACE(path);
        const Outcome plain = run_seqtrace({"fasta", path});
        const Outcome marked = run_seqtrace({"fasta", "--mixed", path});
        EXPECT_EQ(marked.status, 0) << marked.err;
        const std::string calls = lines_of(plain.out).at(1);
        const std::string marks = lines_of(marked.out).at(1);
        ASSERT_EQ(marks.size(), calls.size());
        const std::vector<std::pair<size_t, char>> mixed = mixed_calls(*t);
        std::string expected = calls;
        for (const auto &[i, code] : mixed)
            expected[i] = std::islower(static_cast<unsigned char>(calls[i]))
                              ? static_cast<char>(std::tolower(code))
                              : code;
        EXPECT_EQ(marks, expected);
    }
}
