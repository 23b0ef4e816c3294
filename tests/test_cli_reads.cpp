// seqtrace fastq, fasta, plot and sample, and the usage and help every command
// gives.
#include <seqtrace/abi_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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

// ---- fastq and fasta -------------------------------------------------------------------

TEST_F(CliTest, FastqNamesEachReadAndCarriesItsQualities) {
    AbiFixture f = abi_fixture(300, 6);
    // Without SMPL the read has no sample name, so its FASTQ header falls back to the file path.
    f.remove("SMPL", 1);
    f.chars("PBAS", 1, "ACGTAC");
    f.chars("PCON", 1, std::string("\x00\x01\x28\x3C\x5D\xC8", 6));
    const std::string unnamed = dir_.write("unnamed.ab1", f.bytes());
    // Each read gives a four-line record, so the fifth line is the header of the read from scf(),
    // named sample.
    const Outcome reads = run_seqtrace({"fastq", unnamed, scf()});
    EXPECT_EQ(reads.status, 0) << reads.err;
    EXPECT_EQ(lines_of(reads.out)[0], "@" + unnamed);
    EXPECT_EQ(lines_of(reads.out)[1], "ACGTAC");
    EXPECT_EQ(lines_of(reads.out)[3], "!\"I]~~"); // 0, 1, 40, 60, 93 and 200 capped at 93
    EXPECT_EQ(lines_of(reads.out)[4], "@sample");
    const Outcome called = run_seqtrace({"fasta", "--calls", "basecaller", unnamed});
    // --calls basecaller reads different calls from those set in PBAS 1, here ending NA instead of
    // AC.
    EXPECT_EQ(lines_of(called.out)[1], "ACGTNA");
    // An unknown --calls value is a usage error.
    EXPECT_EQ(run_seqtrace({"fasta", "--calls", "mine", unnamed}).status, 2);
}

TEST_F(CliTest, FastqTrimsTheReads) {
    AbiFixture f = abi_fixture(300, 8);
    f.chars("PBAS", 1, "AACCGGTT");
    f.chars("PCON", 1, std::string("\x02\x03\x28\x28\x28\x28\x02\x01", 8));
    const std::string run = dir_.write("run.ab1", f.bytes());
    // Bare --trim uses the default cutoff and keeps the middle four calls; 'I' is quality 40 in
    // FASTQ's offset-33 encoding.
    const Outcome trimmed = run_seqtrace({"fastq", "--trim", run});
    EXPECT_EQ(trimmed.status, 0) << trimmed.err;
    EXPECT_EQ(lines_of(trimmed.out)[1], "CCGG");
    EXPECT_EQ(lines_of(trimmed.out)[3], "IIII");
    // So small a cutoff keeps no call, yet the record still has its empty sequence line.
    const Outcome strict = run_seqtrace({"fastq", "--trim=0.00001", run});
    EXPECT_EQ(lines_of(strict.out)[1], "");
    // A cutoff of 2 is out of range, so it is a usage error.
    EXPECT_EQ(run_seqtrace({"fastq", "--trim=2", run}).status, 2);
}

// ---- plot ------------------------------------------------------------------------------

TEST_F(CliTest, PlotsTheChromatogramAsSvg) {
    const std::string run = abif("run.ab1", 250);
    const std::string svg_path = dir_.path("run.svg");
    const Outcome plotted =
        run_seqtrace({"plot", "--trim", "--from", "11", "--to", "220", run, "-o", svg_path});
    EXPECT_EQ(plotted.status, 0) << plotted.err;
    const std::string svg = contents_of(svg_path);
    EXPECT_TRUE(is_xml(svg));
    const char *colours[] = {"#008000", "#0000ff", "#000000", "#ff0000"};
    // Channels are drawn A green, C blue, G black and T red; each check matches a base's lines to
    // its stroke colour.
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(colours[c]);
        // One line per channel in each row of 100 calls.
        EXPECT_EQ(count(svg, std::string("data-base=\"") + "ACGT"[c] +
                                 "\" fill=\"none\" stroke=\"" + colours[c] + "\""),
                  3u);
    }
    EXPECT_EQ(count(svg, "class=\"call\""), 210u);
    EXPECT_EQ(count(svg, "class=\"quality\""), 210u);
    // 21 numbers, one for each tenth call among the 210 drawn.
    EXPECT_EQ(count(svg, "class=\"number\""), 21u);
    EXPECT_TRUE(has(svg, ">sample-42</text>"));
    // --trim marks the calls outside the clear range.
    EXPECT_TRUE(has(svg, "class=\"trimmed\""));
}

TEST_F(CliTest, PlotsOnlyCallsTheTraceHas) {
    const std::string run = abif("run.ab1", 30);
    // 31 is past the 30 calls: that is an error with status 1, not a usage error, and no SVG file
    // is left behind.
    const Outcome beyond = run_seqtrace({"plot", "--from", "31", run, "-o", dir_.path("a.svg")});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_EQ(beyond.err, "seqtrace: " + run + ": --from 31 is beyond the trace's 30 calls\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path("a.svg")));
    // --to past the end draws to the end; "-o -" is standard output.
    const Outcome past = run_seqtrace({"plot", "--from", "21", "--to", "500", run, "-o", "-"});
    EXPECT_EQ(past.status, 0) << past.err;
    EXPECT_TRUE(is_xml(past.out));
    // Calls 21 to 30 are drawn, ten in all.
    EXPECT_EQ(count(past.out, "class=\"call\""), 10u);
}

TEST_F(CliTest, PlotsATraceWithoutCalls) {
    AbiFixture f = abi_fixture(500, 0);
    // Both PBAS entries are removed, so the trace has no calls at all.
    f.remove("PBAS", 1).remove("PBAS", 2);
    // The name holds markup characters to check that they are escaped in the SVG.
    f.pstring("SMPL", 1, "<a & b>");
    const std::string run = dir_.write("calls.ab1", f.bytes());
    const Outcome plotted = run_seqtrace({"plot", run, "-o", dir_.path("calls.svg")});
    EXPECT_EQ(plotted.status, 0) << plotted.err;
    const std::string svg = contents_of(dir_.path("calls.svg"));
    EXPECT_TRUE(is_xml(svg));
    EXPECT_TRUE(has(svg, "&lt;a &amp; b&gt;"));
    EXPECT_EQ(count(svg, "class=\"call\""), 0u);
}

// The picture is what scripts and documents were made with: the demo's trace,
// a stretch of it, is drawn byte for byte as the golden picture has it, which
// changes only when the layout is changed on purpose.
TEST_F(CliTest, PlotsAsItAlwaysHas) {
    // SEQTRACE_SOURCE_DIR names the source tree, where the example trace and the golden SVG live.
    const std::string source = SEQTRACE_SOURCE_DIR;
    const Outcome plotted = run_seqtrace({"plot", "--from", "3", "--to", "30", "--trim",
                                          source + "/examples/data/trace16.scf", "-o", "-"});
    EXPECT_EQ(plotted.status, 0) << plotted.err;
    // Any change in the output, even in whitespace, fails this comparison until the golden file is
    // rewritten.
    EXPECT_EQ(plotted.out, contents_of(source + "/tests/golden/trace16-3-30.svg"));
}

// ---- the rest --------------------------------------------------------------------------

TEST_F(CliTest, SampleWritesTheSyntheticTrace) {
    for (const int sample_size : {1, 2}) {
        SCOPED_TRACE(sample_size);
        const std::string path = scf("s" + std::to_string(sample_size) + ".scf", sample_size);
        // Sample size 2 makes a larger file, 3808 bytes against 2208, while the first 39 calls
        // stay the same.
        EXPECT_EQ(contents_of(path).size(), sample_size == 1 ? 2208u : 3808u);
        const Trace t(read_trace(path.c_str()));
        // ASSERT_NE stops the case before t->bases is read if read_trace gave nothing back.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t->bases, 39), "GATTACACCGTAGGCTTAACGTGCATCGATCCAGTACGT");
    }
    // A folder that does not exist makes the write fail with status 1, not a usage error.
    EXPECT_EQ(run_seqtrace({"sample", dir_.path("no/such/folder.scf")}).status, 1);
}

TEST_F(CliTest, RejectsBadUsageWithStatus2) {
    const std::string run = abif();
    // Every case must fail as usage: no command, an unknown one, missing files or values,
    // out-of-range numbers, and the slips the next test explains.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", "--wrong"},
        {"info", "--jobs", "0", run},
        {"info", "--jobs"},
        {"fastq", "--trim=x", run},
        {"convert", run},
        {"convert", "--to", "pdf", run, "x.pdf"},
        {"convert", "--to", "scf", "-o", dir_.path("none"), run},
        // An option whose value is empty, or missing at the end.
        {"convert", run, "--to="},
        {"convert", "--to=", run, "x.scf"},
        {"convert", run, "x.scf", "-o"},
        {"plot", run},
        {"plot", "--from", "0", run, "-o", "x.svg"},
        {"plot", "--from", "9", "--to", "5", run, "-o", "x.svg"},
        {"sample"},
        {"sample", "--sample-size", "3", "out.scf"},
        {"sample", "-"},
        {"info", "-f", "-", "-"},
        {"fastq", "--trim", "0.1", run},
        {"plot", "--to", "99999999999", run, "-o", "x.svg"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        // With no arguments, shown would be empty, so the trace names the case instead.
        SCOPED_TRACE(shown.empty() ? "no arguments" : shown);
        const Outcome run_ = run_seqtrace(args);
        EXPECT_EQ(run_.status, 2);
        EXPECT_TRUE(has(run_.err, "usage: seqtrace")) << run_.err;
        // Usage errors leave standard output empty, so a script reading it gets nothing
        // half-written.
        EXPECT_EQ(run_.out, "");
    }
}

// A usage error says what is wrong first, and where a likely slip has an
// obvious mend, names it.
TEST_F(CliTest, SaysWhatIsWrongWithTheUsage) {
    const std::string run = abif();
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"sample", "--sample-size", "3", "out.scf"}, "--sample-size takes 1 or 2"},
        {{"sample", "-"}, "a trace is not written to standard output"},
        {{"plot", "--to", "99999999999", run, "-o", "x.svg"},
         "--to takes a call number from 1 to 2147483647, not \"99999999999\""},
        {{"fastq", "--trim", "0.1", run}, "--trim takes its cutoff joined to it: --trim=0.1"},
        {{"plot", "--trim", "0.1", run, "-o", "x.svg"},
         "--trim takes its cutoff joined to it: --trim=0.1"},
        {{"info", "-f", "-", "-"},
         "standard input is either a list (-f -) or a trace (-), not both"},
    };
    for (const auto &c : cases) {
        // Every case has at least two arguments, so args[1] exists.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome got = run_seqtrace(c.args);
        EXPECT_EQ(got.status, 2);
        // Only the first line of standard error is checked; usage text may follow it.
        EXPECT_EQ(lines_of(got.err).at(0), std::string("seqtrace: ") + c.reason);
    }
}

TEST_F(CliTest, HelpsAndTellsItsVersion) {
    for (const char *command : {"info", "convert", "fastq", "fasta", "plot", "sample"}) {
        SCOPED_TRACE(command);
        const Outcome help = run_seqtrace({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(has(help.out, std::string("usage: seqtrace ") + command));
    }
    // Top-level help lists the commands, and fastq's help carries text beyond its usage line.
    EXPECT_TRUE(has(run_seqtrace({"--help"}).out, "commands:"));
    EXPECT_TRUE(has(run_seqtrace({"fastq", "--help"}).out, "some tools leave"));
    // Only the start of the version is fixed, so any version beginning with 0. passes.
    EXPECT_EQ(run_seqtrace({"--version"}).out.rfind("seqtrace 0.", 0), 0u);
}
