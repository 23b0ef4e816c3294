// seqtrace qc, and the mixed calls that fastq, fasta and info show.
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli_test.h"
#include "files.h"

using namespace seqtrace_test;

namespace {

// Checks the qc command's table and JSON rows, its pass, weak and fail statuses, and its count of
// mixed calls inside the clear range, plus how fastq, fasta and info show mixed calls, all by
// running seqtrace on SCF traces built here. planted writes a trace whose every peak and second
// peak is known, so each expected figure can be worked out by hand. cycled and q40 supply its
// calls and qualities, and QcTest::sixty bundles the read most tests share. kHeader is the exact
// first line qc must print, and its column order is also the key order of each JSON row.
const char kHeader[] = "file\tname\twell\tcalls\tclear_start\tclear_end\tclear_length\tqv20\t"
                       "mean_quality\tcrl\tsignal_A\tsignal_C\tsignal_G\tsignal_T\tmixed\tstatus";

// A trace of calls, each at its own peak ten points apart, of height 1000 in
// its channel; the calls at the positions in mixed have a second peak of height
// 500, half the first, in the next channel. Written as SCF into dir.
std::string planted(TempDir &dir, const std::string &name, const std::string &calls,
                    const std::function<uint8_t(size_t)> &quality, const std::set<size_t> &mixed,
                    const std::string &comments) {
    // Ten points per call plus ten spare, so 60 calls give 610 points and the last peak, at 595,
    // stays inside the trace.
    const size_t points = 10 * calls.size() + 10;
    std::array<std::vector<uint16_t>, 4> channels;
    for (auto &c : channels)
        c.assign(points, 0);
    std::string bases = calls;
    std::vector<uint32_t> peaks;
    std::vector<uint8_t> qualities;
    for (size_t i = 0; i < calls.size(); ++i) {
        // toupper lets a lower-case call share the channel of its upper-case letter; the index
        // found in "ACGT" is the channel that gets the call's peak.
        const size_t called = std::string("ACGT").find(static_cast<char>(std::toupper(calls[i])));
        // Peak i sits at 10*i+5, in the middle of its ten-point slot, so call 0 peaks at 5 and
        // call 59 at 595.
        peaks.push_back(static_cast<uint32_t>(10 * i + 5));
        qualities.push_back(quality(i));
        channels[called][10 * i + 5] = 1000;
        if (mixed.count(i) != 0)
            channels[(called + 1) % 4][10 * i + 5] = 500;
    }
    // A local copy gives a writable char pointer that outlives the write_trace call; bases is
    // copied for the same reason.
    std::string text = comments;
    TraceRecord t{};
    t.num_points = static_cast<int32_t>(points);
    t.trace_A = channels[0].data();
    t.trace_C = channels[1].data();
    t.trace_G = channels[2].data();
    t.trace_T = channels[3].data();
    t.num_bases = static_cast<int32_t>(calls.size());
    t.bases = bases.data();
    t.base_peaks = peaks.data();
    t.base_quality = qualities.data();
    // With no comments the record carries a null pointer, and such a trace shows empty name and
    // well columns in qc's table.
    t.comments = text.empty() ? nullptr : text.data();
    const std::string path = dir.path(name);
    // EXPECT_EQ rather than ASSERT, so a failed write is recorded but the path is still returned
    // and the test goes on.
    EXPECT_EQ(write_trace(path.c_str(), &t, TRACE_FORMAT_SCF), 0);
    return path;
}

// cycled(6) gives "ACGTAC", so every channel gets calls and each signal column reads 1000.
std::string cycled(size_t n) {
    std::string calls;
    for (size_t i = 0; i < n; ++i)
        calls.push_back("ACGT"[i % 4]);
    return calls;
}

uint8_t q40(size_t) {
    return 40;
}

class QcTest : public CliTest {
  protected:
    // 60 calls of quality 40, mixed at calls 11 and 21 (counting from 1).
    std::string sixty(const std::string &name = "s1.scf") {
        // Indexes 10 and 20 count from 0: index 10 is a G with a second peak in T, index 20 an A
        // with a second peak in C.
        return planted(dir_, name, cycled(60), q40, {10, 20}, "NAME=s1\nTUBE=B9\n");
    }
};

} // namespace

TEST_F(QcTest, PrintsAHeaderAndOneRowPerTraceInOrder) {
    const std::string first = sixty();
    const std::string bare = planted(dir_, "bare.scf", cycled(8), q40, {}, "");
    // Even with two jobs, rows come out in argument order; missing.scf gets no table row, only a
    // message on standard error.
    const Outcome qc = run_seqtrace({"qc", "--jobs", "2", first, dir_.path("missing.scf"), bare});
    // Status 1 comes from the unreadable file: a readable read that fails its thresholds still
    // exits 0, as StatusFollowsTheThresholdsAsked shows.
    EXPECT_EQ(qc.status, 1) << "a file could not be read";
    const std::vector<std::string> lines = lines_of(qc.out);
    ASSERT_EQ(lines.size(), 3u) << qc.out;
    EXPECT_EQ(lines[0], kHeader);
    // Sixty calls all of quality 40 give a clear range of 1 to 60, CRL 60 and mean 40.00; the
    // status is fail because CRL 60 is under the default weak figure of 100.
    EXPECT_EQ(lines[1], first + "\ts1\tB9\t60\t1\t60\t60\t60\t40.00\t60\t1000\t1000\t1000\t1000\t"
                                "2\tfail");
    // bare.scf has no comments, hence the two empty columns for name and well.
    EXPECT_EQ(lines[2], bare + "\t\t\t8\t1\t8\t8\t8\t40.00\t8\t1000\t1000\t1000\t1000\t0\tfail");
    EXPECT_TRUE(has(qc.err, "seqtrace: " + dir_.path("missing.scf") + ": ")) << qc.err;
}

TEST_F(QcTest, JsonHasTheTablesKeysInOrderAndNamesFailures) {
    const std::string first = sixty();
    const std::string bare = planted(dir_, "bare.scf", cycled(8), q40, {}, "");
    const std::string missing = dir_.path("missing.scf");
    // Unlike the table, JSON gives the missing file a line of its own, with an error key in place
    // of the figures.
    const Outcome qc = run_seqtrace({"qc", "--json", first, bare, missing});
    EXPECT_EQ(qc.status, 1);
    const std::vector<std::string> lines = lines_of(qc.out);
    ASSERT_EQ(lines.size(), 3u) << qc.out;
    EXPECT_EQ(lines[0], "{\"file\":\"" + first +
                            "\",\"name\":\"s1\",\"well\":\"B9\",\"calls\":60,\"clear_start\":1,"
                            "\"clear_end\":60,\"clear_length\":60,\"qv20\":60,\"mean_quality\":"
                            "40.00,\"crl\":60,\"signal_A\":1000,\"signal_C\":1000,\"signal_G\":"
                            "1000,\"signal_T\":1000,\"mixed\":2,\"status\":\"fail\"}");
    // A missing name and well become JSON null, not empty strings.
    EXPECT_TRUE(has(lines[1], "\"name\":null,\"well\":null,")) << lines[1];
    // rfind at position 0 only tests that the line starts with this prefix; the error text itself
    // is left unchecked.
    EXPECT_EQ(lines[2].rfind("{\"file\":\"" + missing + "\",\"error\":\"", 0), 0u) << lines[2];
}

TEST_F(QcTest, StatusFollowsTheThresholdsAsked) {
    const std::string read = sixty(); // CRL 60, mean quality 40
    // Each --min-crl or --min-quality value is a pass figure, optionally followed by a weak
    // figure; a read meeting the pass figure passes, one meeting only the weak figure is weak, and
    // any other fails. Given one value, the weak figure drops with it.
    const struct {
        std::vector<std::string> options;
        const char *status;
    } kCases[] = {
        {{}, "fail"},                                   // CRL under the weak 100
        {{"--min-crl", "60"}, "pass"},                  // the weak figure lowered with it
        {{"--min-crl=70,60"}, "weak"},                  // short of passing, not of weak
        {{"--min-crl=70,61"}, "fail"},                  // short of both
        {{"--min-crl=60", "--min-quality=41"}, "weak"}, // the mean short of passing
        {{"--min-crl=60", "--min-quality=50,40"}, "weak"},
        {{"--min-crl=60", "--min-quality=50,40.5"}, "fail"},
        {{"--min-crl=0", "--min-quality=0"}, "pass"},
    };
    for (const auto &c : kCases) {
        std::vector<std::string> args{"qc"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(read);
        SCOPED_TRACE(testing::PrintToString(c.options));
        const Outcome qc = run_seqtrace(args);
        // qc exits 0 whatever status the row gets; only the last column changes.
        EXPECT_EQ(qc.status, 0) << qc.err;
        ASSERT_EQ(lines_of(qc.out).size(), 2u);
        const std::string row = lines_of(qc.out)[1];
        // The status is the text after the last tab.
        EXPECT_EQ(row.substr(row.rfind('\t') + 1), c.status);
    }
}

TEST_F(QcTest, CountsMixedCallsInTheClearRangeAtTheRatioAsked) {
    // Calls 1 to 10 are poor, so that trimming cuts the first mixed call.
    const std::string read = planted(
        dir_, "r.scf", cycled(60), [](size_t i) { return i < 12 ? 2 : 40; }, {10, 40}, "");
    // Each second peak is 500 over 1000, a ratio of exactly 0.5, so it counts at 0.5, which gives
    // the same count as the default, and not at 0.51.
    const struct {
        std::vector<std::string> options;
        int mixed;
    } kCases[] = {
        {{}, 1},
        {{"--ratio=0.5"}, 1},
        {{"--ratio", "0.51"}, 0},
        {{"--cutoff", "0.9"}, 2}, // quality 2 is kept at this cutoff
    };
    for (const auto &c : kCases) {
        std::vector<std::string> args{"qc", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(read);
        SCOPED_TRACE(testing::PrintToString(c.options));
        const Outcome qc = run_seqtrace(args);
        EXPECT_EQ(qc.status, 0) << qc.err;
        EXPECT_TRUE(has(qc.out, "\"mixed\":" + std::to_string(c.mixed) + ",")) << qc.out;
    }
    const Outcome table = run_seqtrace({"qc", read});
    // From calls on: 60 calls, clear start 13, end 60, length 48, and 48 calls at quality 20 or
    // more, all of them 40.
    EXPECT_TRUE(has(table.out, "\t60\t13\t60\t48\t48\t40.00\t")) << table.out;
}

TEST_F(QcTest, GivesAnEmptyClearRangeAsZeros) {
    // Every call has quality 2, so trimming at the default cutoff keeps nothing.
    const std::string poor = planted(
        dir_, "poor.scf", cycled(30), [](size_t) { return 2; }, {}, "");
    const Outcome qc = run_seqtrace({"qc", poor});
    EXPECT_EQ(qc.status, 0) << qc.err;
    // An empty clear range prints 0 for start, end, length, qv20, mean and CRL rather than blanks,
    // while each signal column still reads 1000.
    EXPECT_EQ(lines_of(qc.out).at(1),
              poor + "\t\t\t30\t0\t0\t0\t0\t0.00\t0\t1000\t1000\t1000\t1000\t0\tfail");
}

TEST_F(QcTest, RefusesOptionsItCannotUse) {
    const std::string read = sixty();
    // These are refused: cutoffs of 0 and 1 or none at all; a ratio that is zero, infinite or not
    // a number; a negative CRL; a weak figure above the pass figure; three figures; a quality over
    // 100; an empty pair; and --mixed, which qc does not take.
    const std::vector<std::vector<std::string>> kCases = {
        {"--cutoff", "0"},     {"--cutoff=1"},          {"--cutoff"},
        {"--ratio=0"},         {"--ratio=inf"},         {"--ratio=x"},
        {"--min-crl=-1"},      {"--min-crl=10,20"},     {"--min-crl=1,2,3"},
        {"--min-quality=101"}, {"--min-quality=20,30"}, {"--min-quality=,"},
        {"--mixed"},
    };
    for (const auto &options : kCases) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args{"qc"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(read);
        const Outcome qc = run_seqtrace(args);
        EXPECT_EQ(qc.status, 2);
        // A usage error prints nothing on standard output.
        EXPECT_EQ(qc.out, "");
        EXPECT_TRUE(has(qc.err, "usage: seqtrace qc")) << qc.err;
    }
}

TEST_F(QcTest, FastqAndFastaWriteMixedCallsAsIupacCodes) {
    // Calls 11 (C with G beside it) and 41 (a lower-case a with C beside it).
    std::string calls = cycled(60);
    // Index 40 is already A in the cycle; lowering it checks that the IUPAC code keeps the call's
    // case.
    calls[40] = 'a';
    const std::string read = planted(dir_, "m.scf", calls, q40, {9, 40}, "");
    std::string marked = calls;
    // A C with a second peak in G is written S.
    marked[9] = 'S';
    // An a with a second peak in C is written M, in lower case like the call.
    marked[40] = 'm';
    // Bare --mixed marks the same calls as --mixed=0.5, and 0.51 is above the planted ratio of
    // 0.5, so nothing is marked.
    const struct {
        std::vector<std::string> options;
        std::string calls;
    } kCases[] = {
        {{"fasta"}, calls},
        {{"fasta", "--mixed"}, marked},
        {{"fastq", "--mixed=0.5"}, marked},
        {{"fastq", "--mixed=0.51"}, calls},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.push_back(read);
        const Outcome reads = run_seqtrace(args);
        EXPECT_EQ(reads.status, 0) << reads.err;
        // The second line holds the sequence in both FASTA and FASTQ, because each record starts
        // with one header line.
        EXPECT_EQ(lines_of(reads.out).at(1), c.calls);
    }
    // A ratio given as a separate argument, a zero ratio and NaN are all refused, and the message
    // names --mixed.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"fastq", "--mixed", "0.2", read},
          std::vector<std::string>{"fasta", "--mixed=0", read},
          std::vector<std::string>{"fasta", "--mixed=nan", read}}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        const Outcome refused = run_seqtrace(bad);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(has(refused.err, "--mixed")) << refused.err;
    }
}

TEST_F(QcTest, InfoCountsTheMixedCallsInTheClearRange) {
    const std::string read = sixty();
    const Outcome text = run_seqtrace({"info", read});
    // Both mixed calls, at indexes 10 and 20, lie in the clear range of 1 to 60.
    EXPECT_TRUE(has(text.out, "\n  mixed:       2 of the 60 calls in the clear range\n"))
        << text.out;
    const Outcome json = run_seqtrace({"info", "--json", read});
    EXPECT_TRUE(has(json.out, ",\"mixed\":2,")) << json.out;
}
