// seqtrace report: one self-contained HTML page judging a plate of reads, its
// plate map, its summary, its failures and its output's rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "abi_fixture.h"
#include "cli_test.h"
#include "common/text.h"
#include "files.h"
#include "scf_fixture.h"

using namespace seqtrace_test;

namespace {

// Tests the report subcommand end to end by running the program on fixture files and checking the
// HTML page it writes. ReportTest builds on CliTest, whose dir_, run_seqtrace, has, count,
// contents_of and lines_of the tests use. in_well writes an ABIF read that may carry a plate well,
// and known writes an SCF read whose calls, qualities and planted mixed peaks are set exactly.
// Both return the path they wrote. report() puts "report -o report.html" in front of the inputs,
// runs the program and hands back its outcome with the page, so each test only lists inputs and
// checks the result.
class ReportTest : public CliTest {
  protected:
    // An ABIF run of 60 calls of quality 40 in well (no TUBE tag when empty),
    // its sample named sample: CRL 60, a fail.
    std::string in_well(const std::string &name, const std::string &well,
                        const std::string &sample = "sample-42") {
        // The quality bytes written below must number as many as the read's calls, so the 60 here
        // and the 60 in the assignments must stay equal.
        AbiFixture f = abi_fixture(600, 60);
        // PCON sets 1 and 2 both get quality 40, so whichever set the reader takes, every call has
        // quality 40 and the whole read is its clear range.
        for (const int32_t set : {1, 2})
            f.tag("PCON", set).data.assign(60, static_cast<char>(40));
        // Both tags are removed before SMPL is written again, so each appears once; TUBE stays
        // absent unless a well is given.
        f.remove("TUBE", 1).remove("SMPL", 1).pstring("SMPL", 1, sample);
        // An empty well leaves no TUBE tag at all, which the page shows as "no well" rather than
        // as a well of empty text.
        if (!well.empty())
            f.pstring("TUBE", 1, well);
        return dir_.write(name, f.bytes());
    }

    // An SCF read of calls calls, all of quality quality, each a peak of 100
    // in its channel ten points apart; at the calls counted from 1 in mixed a
    // second peak of 50 in the next base's channel.
    std::string known(const std::string &name, uint32_t calls, uint8_t quality,
                      const std::vector<uint32_t> &mixed = {}) {
        // Each channel holds 10 points per call plus 10 spare. With calls 30 that is 310 points,
        // and the last peak falls at point 295.
        ScfFixture f;
        for (auto &channel : f.channels)
            channel.assign(10 * calls + 10, 0);
        for (uint32_t i = 0; i < calls; ++i) {
            // Calls cycle through A, C, G and T, so the call counted from 1 at position p is
            // "ACGT"[(p-1)%4] and its next base's channel is p%4.
            const uint32_t base = i % 4;
            f.calls.push_back("ACGT"[base]);
            f.peaks.push_back(10 * i + 5);
            f.channels[base][10 * i + 5] = 100;
            // All four probabilities of a call are set to quality, so the called base's quality is
            // quality whichever one is read.
            f.probabilities.push_back({quality, quality, quality, quality});
            f.spares.push_back({0, 0, 0});
        }
        // The second peak sits at the called peak's point in the next base's channel, at half its
        // height. Position 1 plants C under call A, giving "1 M (A+C 0.50)". Position 6 plants G
        // under call C, giving "6 S (C+G 0.50)".
        for (const uint32_t position : mixed)
            f.channels[position % 4][10 * (position - 1) + 5] = 50;
        // The NAME= comment line gives the read its sample name.
        f.comments = std::string("NAME=") + name + "\n";
        return dir_.write(name, f.bytes());
    }

    // Runs report on inputs into report.html: the run and the page.
    std::pair<Outcome, std::string> report(std::vector<std::string> inputs) {
        // The page from an earlier run is removed first, so a run that writes nothing cannot pass
        // on a page left by an earlier case.
        const std::string out = dir_.path("report.html");
        std::remove(out.c_str());
        // The inputs go after "-o OUT". Callers can therefore put options such as --jobs at the
        // front of inputs.
        inputs.insert(inputs.begin(), {"report", "-o", out});
        const Outcome run = run_seqtrace(inputs);
        return {run, contents_of(out)};
    }
};

} // namespace

TEST_F(ReportTest, WritesOneSelfContainedPage) {
    const auto [run, page] = report({in_well("a.ab1", "B9"), known("b.scf", 30, 40)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // rfind(..., 0) == 0 tests that the page starts with the doctype, html and head lines and the
    // charset.
    EXPECT_EQ(
        page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">", 0), 0u);
    EXPECT_TRUE(has(page, "<title>Sequencing report (2 reads)</title>"));
    // The last 8 characters must be exactly "</html>\n". This shows the page was written to its
    // end.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    // Nothing to fetch: no address, no link, no outside script, style or image.
    for (const char *outside : {"http:", "https:", "//", "src=", "<link", "url(", "@import"}) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(has(page, outside));
    }
    // Both chromatograms inside, without their XML declarations.
    EXPECT_EQ(count(page, "<details class=\"chromatogram\"><summary>Chromatogram</summary>\n<svg "),
              2u);
    EXPECT_FALSE(has(page, "<?xml"));
    // Only the page's own script may appear, even with two chromatograms inlined.
    EXPECT_EQ(count(page, "<script"), 1u);
}

TEST_F(ReportTest, WritesThePageToStandardOutputForDash) {
    const std::string read = known("a.scf", 30, 40);
    const Outcome run = run_seqtrace({"report", "-o", "-", read});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_TRUE(has(run.out, "id=\"row-1\""));
    EXPECT_EQ(run.err, "");
}

// The plate is 96 wells while every well is within A1 to H12, and 384 when
// any lies past it, whichever input that is.
TEST_F(ReportTest, DrawsAPlateOf96WellsOr384) {
    // cells is the number of well cells the plate table must have, and placed is how many inputs
    // land on a well.
    const struct {
        std::vector<std::string> wells;
        size_t cells;
        size_t placed;
    } cases[] = {
        {{"A1", "H12"}, 96, 2},  {{"h12", "B09"}, 96, 2}, {{"A1", "I1"}, 384, 2},
        {{"A13", "B2"}, 384, 2}, {{"P24"}, 384, 1},       {{"Q1", "A25", "B0", "C"}, 96, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> inputs;
        std::string shown;
        for (const std::string &well : c.wells) {
            // Names are taken from inputs.size() before the push, so the files are r0.ab1, r1.ab1
            // and so on.
            inputs.push_back(in_well("r" + std::to_string(inputs.size()) + ".ab1", well));
            shown += well + " ";
        }
        SCOPED_TRACE(shown);
        const auto [run, page] = report(inputs);
        EXPECT_EQ(run.status, 0) << run.err;
        // The prefix matches both filled and empty cells, so this counts the whole plate.
        EXPECT_EQ(count(page, "<td class=\"well"), c.cells);
        EXPECT_EQ(count(page, "<td class=\"well empty\"></td>"), c.cells - c.placed);
        // Each well that cannot be placed must be named exactly once below the plate.
        EXPECT_EQ(count(page, "is not on the plate"), c.wells.size() - c.placed);
    }
}

TEST_F(ReportTest, AWellLinksToItsRowAndCountsItsReads) {
    // plain.scf has no well and takes row 1. "c03" is the same well as C3, so two reads share that
    // cell.
    const auto [run, page] = report({known("plain.scf", 30, 40), in_well("b9.ab1", "B9"),
                                     in_well("c3.ab1", "C3"), in_well("again.ab1", "c03")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each well shows its name, linked to its read's row; the table's rows are
    // numbered in the order given.
    for (const char *row : {"<tr id=\"row-2\">", "<tr id=\"row-3\">", "<tr id=\"row-4\">"})
        EXPECT_TRUE(has(page, row)) << row;
    EXPECT_TRUE(has(page, "<a href=\"#row-2\">B9</a>"));
    // Two reads in one well: the first is linked, both are named.
    EXPECT_TRUE(has(page, "<a href=\"#row-3\">C3</a><span>60</span><span>2 reads</span>"));
    // The cell's title lists every read in the well in input order, each with its CRL and status.
    EXPECT_TRUE(has(page, "title=\"C3: " + dir_.path("c3.ab1") + " (CRL 60, fail); " +
                              dir_.path("again.ab1") + " (CRL 60, fail)\""));
    // The second read in C3 has its row but no link from the plate.
    EXPECT_FALSE(has(page, "href=\"#row-4\">C3"));
}

TEST_F(ReportTest, ListsReadsWithoutAPlaceBelowThePlate) {
    const auto [run, page] =
        report({known("plain.scf", 30, 40), in_well("far.ab1", "Z9"), in_well("in.ab1", "A2")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The heading must come after the first table's end, so the unplaced reads are listed below
    // the plate.
    const size_t below = page.find("<h3>Reads without a well on the plate</h3>");
    ASSERT_NE(below, std::string::npos);
    EXPECT_GT(below, page.find("</table>"));
    EXPECT_TRUE(
        has(page, "<li><a href=\"#row-1\">" + dir_.path("plain.scf") + "</a>: no well</li>"));
    EXPECT_TRUE(has(page, "<li><a href=\"#row-2\">" + dir_.path("far.ab1") +
                              "</a>: well \"Z9\" is not on the plate</li>"));
    // A read that was placed on the plate is not listed among the reads without a well.
    EXPECT_FALSE(has(page, "<a href=\"#row-3\">" + dir_.path("in.ab1") + "</a>:"));
}

// Reads of all quality 40 have the whole read as clear range, CRL and QV20+:
// pass from 400 calls, weak from 100; quality 10 clears nothing and fails.
TEST_F(ReportTest, SummarisesStatusesAndMedians) {
    const struct {
        const char *name;
        std::vector<std::pair<uint32_t, uint8_t>> reads; // calls, quality
        const char *figures;
    } cases[] = {
        {"an even count: the mean of the middle two",
         {{500, 40}, {450, 40}, {150, 40}, {50, 40}},
         "<b>4</b>reads</li>\n<li class=\"status-pass\"><b>2</b>pass</li>\n"
         "<li class=\"status-weak\"><b>1</b>weak</li>\n<li "
         "class=\"status-fail\"><b>1</b>fail</li>\n"
         "<li><b>300</b>median CRL</li>\n<li><b>300</b>median QV20+</li>\n</ul>"},
        {"an odd count, a read of poor quality",
         {{500, 40}, {451, 40}, {150, 40}, {50, 40}, {300, 10}},
         "<b>5</b>reads</li>\n<li class=\"status-pass\"><b>2</b>pass</li>\n"
         "<li class=\"status-weak\"><b>1</b>weak</li>\n<li "
         "class=\"status-fail\"><b>2</b>fail</li>\n"
         "<li><b>150</b>median CRL</li>\n<li><b>150</b>median QV20+</li>\n</ul>"},
        {"a half", {{101, 40}, {50, 40}}, "<li><b>75.5</b>median CRL</li>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs;
        for (const auto &[calls, quality] : c.reads)
            inputs.push_back(known("r" + std::to_string(inputs.size()) + ".scf", calls, quality));
        const auto [run, page] = report(inputs);
        EXPECT_EQ(run.status, 0) << run.err;
        // On failure the summary up to its list's end is printed, to show which figure differs.
        EXPECT_TRUE(has(page, c.figures)) << page.substr(0, page.find("</ul>") + 5);
        EXPECT_FALSE(has(page, "could not be read"));
    }
}

// The mixed calls of the clear range, counted from 1, with their codes: each
// planted peak of half the called one's height, up to 50 listed.
TEST_F(ReportTest, ListsEachReadsMixedCalls) {
    // every holds positions 1 to 60: a mixed peak under every call of the read.
    std::vector<uint32_t> every(60);
    for (uint32_t i = 0; i < 60; ++i)
        every[i] = i + 1;
    const struct {
        const char *name;
        std::vector<uint32_t> mixed;
        const char *listed;
    } cases[] = {
        {"none", {}, "<p class=\"mixed\">No mixed call in the clear range.</p>"},
        {"two",
         {1, 6},
         "<p class=\"mixed\">Mixed calls in the clear range (2): 1 M (A+C 0.50), "
         "6 S (C+G 0.50).</p>"},
        {"past fifty", every, "49 M (A+C 0.50), 50 S (C+G 0.50) and 10 more.</p>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A 60-call read of quality 40 is clear from end to end, so every planted position falls
        // inside the clear range.
        const auto [run, page] = report({known("m.scf", 60, 40, c.mixed)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(has(page, c.listed)) << page.substr(page.find("<p class=\"mixed\">"), 300);
        // The table's figure counts the same calls.
        EXPECT_TRUE(has(page, "<td>" + std::to_string(c.mixed.size()) + "</td><td class=\"status"));
    }
}

TEST_F(ReportTest, SaysWhyAReadHasNoChromatogram) {
    // The read has one call more than a picture may hold. The expected message gives that limit as
    // 13500.
    AbiFixture f = abi_fixture(20000, TRACE_PLOT_MOST_CALLS + 1);
    const std::string longest = dir_.write("long.ab1", f.bytes());
    const auto [run, page] = report({longest, known("short.scf", 30, 40)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(page, "<p>No chromatogram: too long to draw: one picture holds at most 13500 "
                          "calls.</p>"));
    // Only the short read gets a chromatogram; the long one gets the reason instead.
    EXPECT_EQ(count(page, "<summary>Chromatogram</summary>"), 1u);
}

// A file that cannot be read fails the command, and is named with its reason
// on standard error and in the page, which is written all the same.
TEST_F(ReportTest, ListsFilesThatCouldNotBeReadAndStillWritesThePage) {
    const std::string junk = dir_.write("junk.ab1", "not a trace at all");
    const std::string missing = dir_.path("missing.scf");
    const auto [run, page] = report({junk, known("good.scf", 30, 40), missing});
    // A single unreadable input makes the command exit 1, even though one read succeeded.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> errors = lines_of(run.err);
    // One line per failed file, in input order.
    ASSERT_EQ(errors.size(), 2u) << run.err;
    EXPECT_EQ(errors[0], "seqtrace: " + junk + ": not a trace in any known format");
    // The missing file's reason comes from the system, so only the prefix with its path is fixed.
    EXPECT_EQ(errors[1].rfind("seqtrace: " + missing + ": ", 0), 0u);
    EXPECT_TRUE(has(page, "<b>1</b>reads</li>"));
    EXPECT_TRUE(has(page, "<b>2</b>could not be read</li>"));
    EXPECT_TRUE(has(page, "<li>" + junk + ": not a trace in any known format</li>"));
    // substr(10) drops "seqtrace: ", so the page lists the same path and reason as standard error.
    EXPECT_TRUE(has(page, "<li>" + errors[1].substr(10) + "</li>"));
    // Rows keep the numbers of the inputs given.
    EXPECT_TRUE(has(page, "<tr id=\"row-2\">"));
    EXPECT_FALSE(has(page, "<tr id=\"row-1\">"));
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

// Whatever a file's name, sample name or well holds, the page shows it as
// text: no element, no script, and only UTF-8.
TEST_F(ReportTest, EscapesEverythingFromTheFiles) {
    // The name holds markup, quotes, an ampersand and a byte 0xFF that is not valid UTF-8.
    const std::string hostile = "<b onmouseover='x()'>&\"\xff.ab1";
    const std::string read = in_well(hostile, "<i>", "<script>alert(1)</script>");
    const auto [run, page] = report({read});
    ASSERT_EQ(run.status, 0) << run.err;
    // The invalid byte must not reach the page as it stands.
    EXPECT_TRUE(seqtrace_cli::is_utf8(page));
    for (const char *raw : {"<b ", "<i>", "<script>alert", "'x()'", "&\""}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(has(page, raw));
    }
    EXPECT_EQ(count(page, "<script"), 1u);
    // Each special character becomes an entity, and the 0xFF byte is shown as the text \xFF.
    EXPECT_TRUE(has(page, "&lt;b onmouseover=&#39;x()&#39;&gt;&amp;&quot;\\xFF.ab1"));
    EXPECT_TRUE(has(page, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(has(page, "well \"&lt;i&gt;\" is not on the plate"));
}

TEST_F(ReportTest, NeverOverwritesAnInputAndAnOutputOnlyWhenForced) {
    const std::string read = known("a.scf", 30, 40);
    const std::string link = dir_.path("link.html");
    // link.html points at the input, so writing through it would overwrite the read.
    ASSERT_EQ(symlink(read.c_str(), link.c_str()), 0);
    const std::string old = dir_.write("old.html", "old");
    const std::string bytes = contents_of(read);
    const struct {
        const char *name;
        std::string out;
        bool force;
        int status;
        const char *said;
    } cases[] = {
        {"onto its input", read, false, 1, "is an input; not overwritten"},
        {"onto its input, forced", read, true, 1, "is an input; not overwritten"},
        {"through a link to its input", link, true, 1, "is an input; not overwritten"},
        {"over a page", old, false, 1, "already exists; not overwritten"},
        {"over a page, forced", old, true, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"report", "-o", c.out, read};
        // --force goes right after "report", in front of -o.
        if (c.force)
            args.insert(args.begin() + 1, "--force");
        const Outcome run = run_seqtrace(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.said ? "seqtrace: " + c.out + ": " + c.said + "\n" : "");
    }
    // The input is unchanged and the link is still a link. old.html now holds a page, written by
    // the forced case.
    EXPECT_EQ(contents_of(read), bytes);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents_of(old).rfind("<!DOCTYPE html>", 0), 0u);
}

TEST_F(ReportTest, RejectsBadUsageWithStatus2) {
    const std::string read = known("a.scf", 30, 40);
    const std::string out = dir_.path("out.html");
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"report", read}, "give -o OUT.html, where to write the page"},
        {{"report", "-o", out}, "no files given"},
        {{"report", read, "-o"}, "option -o needs a value"},
        {{"report", "--ratio", "0", "-o", out, read}, "--ratio takes a number above 0, not \"0\""},
        {{"report", "--min-crl", "100,400", "-o", out, read}, "--min-crl takes a count of calls"},
        {{"report", "--json", "-o", out, read}, "unknown option --json"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const Outcome run = run_seqtrace(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lines_of(run.err).at(0).rfind(std::string("seqtrace: ") + c.reason, 0), 0u)
            << run.err;
        EXPECT_TRUE(has(run.err, "usage: seqtrace report"));
        EXPECT_EQ(run.out, "");
    }
    // No case may create the output, not even those that give -o.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ReportTest, JudgesByTheThresholdsAsked) {
    // 150 calls of quality 40 fall below the pass count of 400 stated above the summary test. The
    // read can pass only through --min-crl 120.
    const std::string read = known("a.scf", 150, 40);
    const std::string out = dir_.path("out.html");
    const Outcome run =
        run_seqtrace({"report", "--min-crl", "120", "--min-quality=35,30", "-o", out, read});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string page = contents_of(out);
    EXPECT_TRUE(has(page, "<li class=\"status-pass\"><b>1</b>pass</li>"));
    EXPECT_TRUE(has(page, "at least 120 calls and a mean quality of at least 35"));
}

TEST_F(ReportTest, AnyNumberOfJobsGivesTheSamePage) {
    std::vector<std::string> inputs;
    // Even positions give ABIF reads in wells A1, C1 and E1. Odd positions give SCF reads of 41,
    // 43 and 45 calls.
    for (int i = 0; i < 6; ++i)
        inputs.push_back(i % 2 == 0 ? in_well("r" + std::to_string(i) + ".ab1",
                                              std::string(1, static_cast<char>('A' + i)) + "1")
                                    : known("r" + std::to_string(i) + ".scf", 40u + i, 30));
    std::vector<std::string> pages;
    for (const char *jobs : {"1", "4"}) {
        std::vector<std::string> args = inputs;
        // --jobs goes in front of the inputs, so report() places it after "-o OUT".
        args.insert(args.begin(), {"--jobs", jobs});
        const auto [run, page] = report(args);
        EXPECT_EQ(run.status, 0) << run.err;
        pages.push_back(page);
    }
    // The pages from 1 and 4 jobs must be identical byte for byte, so nothing in the page may
    // depend on which worker finished first.
    EXPECT_EQ(pages[0], pages[1]);
}

TEST_F(ReportTest, HelpsWithItsOptions) {
    const Outcome run = run_seqtrace({"report", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char *part : {"usage: seqtrace report -o OUT.html", "--min-crl", "--force",
                             "red below 100", "Exit status"})
        EXPECT_TRUE(has(run.out, part)) << part;
    // The top-level help lists report among the commands.
    EXPECT_TRUE(has(run_seqtrace({"--help"}).out, "  report    "));
}
