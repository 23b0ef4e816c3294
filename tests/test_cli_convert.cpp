// seqtrace convert: formats by name and suffix, many inputs into a folder, and
// outputs written whole or not at all.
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

// ---- convert ---------------------------------------------------------------------------

TEST_F(CliTest, ConvertsAbifToScfAndBackToTheSameTrace) {
    // The trace read straight from the ABIF input is the yardstick: each format that convert
    // writes must read back to the same reads and the same comments.
    const std::string run = abif("run.ab1", 80);
    const Trace original(read_trace(run.c_str()));
    ASSERT_NE(original, nullptr);
    std::vector<std::string> formats = {"scf", "scf2", "ctf"};
    // ZTR is tried only where the library reports it writable, so the test still runs where that
    // format can only be read.
    if (trace_format_info(TRACE_FORMAT_ZTR)->writable)
        formats.emplace_back("ztr");
    for (const std::string &format : formats) {
        SCOPED_TRACE(format);
        const std::string out = dir_.path("out." + format);
        const Outcome converted = run_seqtrace({"convert", "--to", format, run, out});
        EXPECT_EQ(converted.status, 0) << converted.err;
        const Trace back(read_trace(out.c_str()));
        expect_same_reads(back.get(), original.get());
        ASSERT_NE(back, nullptr);
        // Comments are checked beside the reads because a format could keep the bases and drop the
        // comment block.
        EXPECT_STREQ(back->comments, original->comments);
    }
    // Bytes 36 to 39 of the scf2 output must hold "2.00", the SCF header's version field, so the
    // scf2 name really wrote version 2 and not the default layout.
    EXPECT_EQ(contents_of(dir_.path("out.scf2")).substr(36, 4), "2.00");
}

TEST_F(CliTest, ConvertTakesTheFormatFromTheSuffix) {
    const std::string run = abif("run.ab1", 10);
    struct Case {
        const char *out;
        const char *start;
    };
    // Each case pairs an output name with the bytes its file must begin with; with no --to, the
    // suffix alone picks the format, and .fq and .fa stand for FASTQ and FASTA as the long
    // suffixes do.
    const Case cases[] = {{"a.scf", ".scf"},
                          {"a.ctf", ".ctf"},
                          {"a.ztr", "\xAEZTR\r\n\x1A\n\x01\x02"},
                          {"a.fastq", "@sample-42\n"},
                          {"a.fq", "@sample-42\n"},
                          {"a.fasta", ">sample-42\n"},
                          {"a.fa", ">sample-42\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // A ZTR output is skipped, not failed, where the library cannot write that format.
        if (c.out == std::string("a.ztr") && !trace_format_info(TRACE_FORMAT_ZTR)->writable)
            continue;
        const Outcome converted = run_seqtrace({"convert", run, dir_.path(c.out)});
        EXPECT_EQ(converted.status, 0) << converted.err;
        // rfind with a start position of 0 only matches at the front, so a result of 0 means the
        // file begins with the expected bytes.
        EXPECT_EQ(contents_of(dir_.path(c.out)).rfind(c.start, 0), 0u);
    }
    // A suffix that names no format, with no --to, is a usage error with status 2, not a failed
    // file with status 1.
    EXPECT_EQ(run_seqtrace({"convert", run, dir_.path("a.txt")}).status, 2);
}

TEST_F(CliTest, ConvertsToStandardOutput) {
    const std::string run = abif("run.ab1", 10);
    // A dash as the output sends the result to standard output; a 10-base run gives one FASTA
    // record, ACGTNACGTR.
    const Outcome reads = run_seqtrace({"convert", "--to", "fasta", run, "-"});
    EXPECT_EQ(reads.status, 0) << reads.err;
    EXPECT_EQ(reads.out, ">sample-42\nACGTNACGTR\n");
    const Outcome scf = run_seqtrace({"convert", "--to", "scf", run, "-"});
    EXPECT_EQ(scf.status, 0) << scf.err;
    // Binary SCF goes to standard output too, and reading those bytes back from memory shows the
    // stream holds a whole trace with all 10 bases.
    const Trace back(read_trace_memory(scf.out.data(), scf.out.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->num_bases, 10);
}

TEST_F(CliTest, WritesOutputsWithLongNames) {
    // The temporary name beside the output must not be longer than it.
    const std::string run = abif("run.ab1", 10);
    // A name of 250 bytes plus ".scf" comes close to the 255-byte limit that common file systems
    // put on one name, so a temporary name with a longer suffix would not open.
    const std::string out = dir_.path(std::string(250, 'n') + ".scf");
    const Outcome converted = run_seqtrace({"convert", run, out});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(std::filesystem::exists(out));
    // A plot's output goes through the same check with its own long name.
    const std::string svg = dir_.path(std::string(250, 'p') + ".svg");
    EXPECT_EQ(run_seqtrace({"plot", run, "-o", svg}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(svg));
}

TEST_F(CliTest, ConvertsManyInputsIntoAFolder) {
    TempDir out;
    const std::vector<std::string> inputs = {abif("one.ab1"), scf("two.scf"),
                                             dir_.write("three.ab1.gz", "garbage")};
    // The third input is not a trace, so it fails alone while the first two are still converted
    // into the folder.
    const Outcome converted = run_seqtrace(
        {"convert", "--to", "fastq", "-o", out.path(), inputs[0], inputs[1], inputs[2]});
    EXPECT_EQ(converted.status, 1);
    EXPECT_TRUE(std::filesystem::exists(out.path("one.fastq")));
    EXPECT_TRUE(std::filesystem::exists(out.path("two.fastq")));
    EXPECT_FALSE(std::filesystem::exists(out.path("three.fastq")));
    // One error line, naming the bad input, is the whole of standard error.
    EXPECT_EQ(count(converted.err, "\n"), 1u);
    EXPECT_TRUE(has(converted.err, inputs[2]));
    // Two inputs of one name: the second would overwrite the first.
    TempDir other;
    // The twin lives in another folder but has the same base name, so both inputs map to
    // out/one.scf.
    const std::string twin = other.write("one.ab1", abi_fixture(100, 5).bytes());
    const Outcome twins =
        run_seqtrace({"convert", "--to", "scf", "-o", out.path(), inputs[0], twin});
    EXPECT_EQ(twins.status, 1);
    EXPECT_TRUE(has(twins.err, "another input already converts to"));
}

TEST_F(CliTest, AFailedConversionLeavesNothingBehind) {
    const std::string run = abif();
    const std::string kept = dir_.write("kept.scf", "old contents");
    struct Case {
        const char *name;
        std::string out;
        const char *reason;
    };
    // Each case gives an output path and the reason expected after "seqtrace: PATH: " on standard
    // error.
    const Case cases[] = {
        {"a full disk", "/dev/full", "cannot write the file: No space left on device"},
        {"a folder that does not exist", dir_.path("none/out.scf"), "cannot open the file"},
        // No one may create files here, root included.
        {"a folder that cannot be written", "/proc/seqtrace-out.scf", "cannot open the file"},
        // One writer serves every output, so a text output fails in the same words.
        {"a full disk, as FASTQ", "/dev/full", "cannot write the file: No space left on device"},
        {"a folder", dir_.path(), "cannot open the file: Is a directory"},
        {"a folder, as FASTQ", dir_.path(), "cannot open the file: Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name picks the format: any case naming FASTQ writes fastq, the rest scf, so
        // binary and text outputs meet the same failures.
        const std::string format =
            std::string(c.name).find("FASTQ") != std::string::npos ? "fastq" : "scf";
        const Outcome converted = run_seqtrace({"convert", "--to", format, run, c.out});
        EXPECT_EQ(converted.status, 1);
        EXPECT_TRUE(has(converted.err, "seqtrace: " + c.out + ": " + c.reason)) << converted.err;
    }
    // An input that fails writes nothing, and the existing output stays.
    const Outcome bad = run_seqtrace({"convert", dir_.write("bad.ab1", "nothing"), kept});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(contents_of(kept), "old contents");
    std::vector<std::string> names;
    // The whole folder is scanned afterwards so a temporary file left by any of the failed runs
    // above would be caught.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename().string());
    for (const std::string &name : names)
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// Every output goes through the library's one writer: a dangling link is
// written through to the file it names and stays a link, whatever the output.
TEST_F(CliTest, EveryOutputWritesThroughALinkAndKeepsIt) {
    const std::string run = abif();
    const struct {
        const char *name;
        std::vector<std::string> args; // the output last, or after -o
    } cases[] = {
        {"a trace", {"convert", "--to", "scf", run}},
        {"a version 2 trace", {"convert", "--to", "scf2", run}},
        {"a CTF trace", {"convert", "--to", "ctf", run}},
        {"FASTQ", {"convert", "--to", "fastq", run}},
        {"FASTA", {"convert", "--to", "fasta", run}},
        {"a plot", {"plot", run, "-o"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each output is tried twice: through a link to nothing, then through a link to a file
        // that exists, which needs --force.
        for (const bool dangling : {true, false}) {
            const std::string target = dir_.path(std::string(c.name) + " target");
            const std::string link = dir_.path(std::string(c.name) + " link");
            // Both paths are removed first because each case runs twice and the link from the
            // previous pass would make symlink fail.
            std::filesystem::remove(target);
            std::filesystem::remove(link);
            if (!dangling)
                dir_.write(std::string(c.name) + " target", "old");
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
            std::vector<std::string> args = c.args;
            if (!dangling)
                args.insert(args.begin() + 1, "--force"); // the file it names exists
            args.push_back(link);
            const Outcome written = run_seqtrace(args);
            EXPECT_EQ(written.status, 0) << written.err;
            // The link must still be a link after the write, and the target must hold more than
            // the 3 bytes of "old", so the output went through to it.
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_GT(contents_of(target).size(), 3u);
        }
    }
}

// An input is never replaced by an output, force or not, by whatever name or
// link the output reaches it: as cp refuses to copy a file onto itself.
TEST_F(CliTest, NeverReplacesAnInput) {
    const std::string v3 = scf("v3.scf");
    const std::string folder = dir_.path("d");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ScfFixture older = scf_fixture(100, 10);
    older.layout = 2;
    older.version = "2.00";
    // v2 sits in folder d so that converting it with -o d maps its output name, d/v2.scf, onto the
    // input itself.
    const std::string v2 = dir_.write("d/v2.scf", older.bytes());
    const std::string link = dir_.path("link.scf");
    // The link gives a second name for v3, so the refusal must compare the files reached, not the
    // names given.
    ASSERT_EQ(symlink(v3.c_str(), link.c_str()), 0);
    const std::string v3_bytes = contents_of(v3);
    const std::string v2_bytes = contents_of(v2);
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string refused; // the output named in the refusal
    } cases[] = {
        {"onto itself", {"convert", "--to", "fastq", v3, v3}, v3},
        {"into its own folder", {"convert", "--to", "scf", "-o", folder, v2}, folder + "/v2.scf"},
        {"through a link to it", {"convert", v3, link}, link},
        {"a plot onto its input", {"plot", v3, "-o", v3}, v3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with and without --force, and both must be refused with status 1 and the
        // same message.
        for (const bool force : {false, true}) {
            std::vector<std::string> args = c.args;
            if (force)
                args.insert(args.begin() + 1, "--force");
            const Outcome run = run_seqtrace(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "seqtrace: " + c.refused + ": is an input; not overwritten\n");
        }
    }
    // After all eight refused runs the inputs must be byte for byte as before, and the link still
    // a link.
    EXPECT_EQ(contents_of(v3), v3_bytes);
    EXPECT_EQ(contents_of(v2), v2_bytes);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// An output that exists is replaced only when asked, as gzip and zstd keep
// it: a glob that matched two inputs, r1 and r2, does not write r1 over r2.
TEST_F(CliTest, ReplacesAnExistingOutputOnlyWhenForced) {
    // r2 is itself an input trace, standing for what a glob matching r1 and r2 would hand to
    // convert IN OUT.
    const std::string r1 = abif("r1.ab1");
    const std::string r2 = abif("r2.ab1", 30);
    const std::string svg = dir_.write("run.svg", "old");
    const std::string sample = dir_.write("sample.scf", "old");
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"convert IN OUT", {"convert", "--to", "scf", r1, r2}, r2},
        {"plot", {"plot", r1, "-o", svg}, svg},
        {"sample", {"sample", sample}, sample},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The contents are taken first so both the refused run and the forced run can be measured
        // against them.
        const std::string before = contents_of(c.out);
        const Outcome kept = run_seqtrace(c.args);
        EXPECT_EQ(kept.status, 1);
        EXPECT_EQ(kept.err, "seqtrace: " + c.out + ": already exists; not overwritten\n");
        EXPECT_EQ(contents_of(c.out), before);
        std::vector<std::string> forced = c.args;
        // --force goes right after the command name, the same place for all three commands.
        forced.insert(forced.begin() + 1, "--force");
        const Outcome replaced = run_seqtrace(forced);
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_NE(contents_of(c.out), before);
    }
    // In a folder, each output that exists is refused alone; the rest are written.
    TempDir out;
    const std::string kept = out.write("r1.scf", "old");
    // r1 maps onto the existing r1.scf and is refused, while r2 still writes r2.scf; the status is
    // 1 for the one refusal.
    const Outcome into = run_seqtrace({"convert", "--to", "scf", "-o", out.path(), r1, r2});
    EXPECT_EQ(into.status, 1);
    EXPECT_EQ(into.err, "seqtrace: " + kept + ": already exists; not overwritten\n");
    EXPECT_EQ(contents_of(kept), "old");
    EXPECT_TRUE(std::filesystem::exists(out.path("r2.scf")));
    // sample never writes standard output: after "--", its "-" is a file like
    // any other, and kept like any other.
    const std::string dash = dir_.write("-", "old");
    const std::filesystem::path back = std::filesystem::current_path();
    // The working folder is changed so that the plain name "-" reaches the file written above, and
    // it is restored before the checks so a failing expectation does not leave the process
    // elsewhere.
    std::filesystem::current_path(dir_.path());
    const Outcome named_dash = run_seqtrace({"sample", "--", "-"});
    std::filesystem::current_path(back);
    EXPECT_EQ(named_dash.status, 1);
    // The dash is refused like any existing file, showing sample took it as a name and not as
    // standard output.
    EXPECT_EQ(named_dash.err, "seqtrace: -: already exists; not overwritten\n");
    EXPECT_EQ(contents_of(dash), "old");
}
