// A damaged read is never reported as a clean one: what a read left out, and a
// version the format does not define, are said on standard error for each
// file, and --strict makes a section left out a failure of the file.
#include <seqtrace/plot.h>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "abi_fixture.h"
#include "cli_test.h"
#include "files.h"
#include "markup_check.h"
#include "scf_fixture.h"

using namespace seqtrace_test;

namespace {

// A run whose calls outnumber their peaks: the read keeps five calls of 30.
std::string calls_without_peaks(const TempDir &dir) {
    AbiFixture f = abi_fixture(600, 30);
    f.remove("PLOC", 1).shorts("PLOC", 1, {10, 20, 30, 40, 50});
    return dir.write("cut.ab1", f.bytes());
}

} // namespace

TEST_F(CliTest, SaysWhatEachReadLeftOut) {
    const std::string cut = calls_without_peaks(dir_);
    const std::string note =
        "seqtrace: " + cut + ": left out: calls: some had no peak, or one past the channels' end\n";
    const std::vector<std::vector<std::string>> commands = {
        {"info", cut},
        {"fastq", cut},
        {"fasta", cut},
        {"convert", "--to", "scf", cut, dir_.path("out.scf")},
        {"plot", cut, "-o", dir_.path("out.svg")},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0]);
        const Outcome run = run_seqtrace(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, note);
    }
    const Outcome fastq = run_seqtrace({"fastq", cut});
    EXPECT_EQ(lines_of(fastq.out).at(1).size(), 5u) << "the five calls kept";
}

TEST_F(CliTest, StrictFailsAFileWhoseReadLeftASectionOut) {
    const std::string cut = calls_without_peaks(dir_);
    const std::string good = scf();
    const std::string failure = "seqtrace: " + cut +
                                ": left out: calls: some had no peak, or one past the channels' "
                                "end (--strict)\n";
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--strict", good, cut},
        {"fastq", "--strict", good, cut},
        {"convert", "--strict", "--to", "scf", "-o", dir_.path(), cut},
        {"plot", "--strict", cut, "-o", dir_.path("strict.svg")},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0]);
        const Outcome run = run_seqtrace(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, failure);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path("cut.scf")));
    EXPECT_FALSE(std::filesystem::exists(dir_.path("strict.svg")));
    const Outcome fastq = run_seqtrace({"fastq", "--strict", good, cut});
    EXPECT_EQ(lines_of(fastq.out).size(), 4u) << "only the good file's record";
    // info's report says the file failed, as a script reading it must see.
    const Outcome json = run_seqtrace({"info", "--json", "--strict", cut});
    EXPECT_EQ(json.out, "{\"file\":\"" + cut + "\",\"found\":\"" + cut +
                            "\",\"format\":\"abi\",\"error\":\"left out: calls: some had no "
                            "peak, or one past the channels' end (--strict)\"}\n");
}

// A version field SCF does not define is read by its leading digits, and said
// so: in info's report and its JSON, and by every command on standard error.
TEST_F(CliTest, SaysAVersionFieldTheFormatDoesNotDefine) {
    ScfFixture f = scf_fixture(50, 5);
    f.version = "9.99";
    const std::string odd = dir_.write("odd.scf", f.bytes());
    const std::string note = "seqtrace: " + odd +
                             ": version \"9.99\": the version field is not one the format "
                             "defines; it was read by its leading digits\n";
    const Outcome info = run_seqtrace({"info", odd});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, note);
    EXPECT_NE(info.out.find("  note:        version \"9.99\""), std::string::npos) << info.out;
    const Outcome json = run_seqtrace({"info", "--json", odd});
    EXPECT_EQ(json_member(json.out, "notes"), "[\"version\"]");
    const Outcome fastq = run_seqtrace({"fastq", odd});
    EXPECT_EQ(fastq.status, 0);
    EXPECT_EQ(fastq.err, note);
    const Outcome clean = run_seqtrace({"info", "--json", scf()});
    EXPECT_EQ(json_member(clean.out, "notes"), "[]");
    EXPECT_EQ(clean.err, "");
}

// A picture taller than renderers draw would show nothing: it is refused, with
// the options that choose fewer calls named.
TEST_F(CliTest, RefusesAPictureTallerThanRenderersDraw) {
    const std::string longest =
        dir_.write("long.ab1", abi_fixture(30000, TRACE_PLOT_MOST_CALLS + 1).bytes());
    const Outcome tall = run_seqtrace({"plot", longest, "-o", dir_.path("tall.svg")});
    EXPECT_EQ(tall.status, 1);
    EXPECT_EQ(tall.err, "seqtrace: " + longest +
                            ": too large for the library's limits: a picture is at most 13500 "
                            "calls tall; choose them with --from and --to\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path("tall.svg")));
    const Outcome part = run_seqtrace({"plot", "--from", "2", longest, "-o", dir_.path("p.svg")});
    EXPECT_EQ(part.status, 0) << part.err;
    // Without calls there is nothing to choose: the reason does not send the
    // user to options that cannot help.
    const std::string points = dir_.write("points.scf", scf_fixture(200000, 0).bytes());
    const Outcome wide = run_seqtrace({"plot", points, "-o", dir_.path("wide.svg")});
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "seqtrace: " + points +
                            ": too large for the library's limits: a trace without calls is "
                            "drawn whole, and a picture holds at most 162000 of its points\n");
}
