// Batches: names and lists in the order given, standard input, any number of
// jobs, and failures of memory, reads and standard output part-way.
#include <seqtrace/abi_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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

namespace {

// A plain path as JSON writes it.
std::string quoted(const std::string &path) {
    return "\"" + path + "\"";
}

} // namespace

TEST_F(CliTest, TakesNamesAndListsInTheOrderGiven) {
    const std::string a = abif("a.ab1", 3);
    const std::string b = abif("b.ab1", 4);
    const std::string c = abif("c.ab1", 5);
    const std::string d = abif("-d.ab1", 6);
    // A list's lines hold a name each, its first word; blank lines are skipped.
    const std::string first = dir_.write("first", b + "\n\n   " + c + " ignored words\n");
    const std::string second = dir_.write("second", a + "\n");
    const Outcome listed =
        run_seqtrace({"fasta", "--jobs", "2", a, "-f", first, "-f", second, "--", d, "-f"});
    EXPECT_EQ(listed.status, 1); // "-f" after "--" is a file's name, and there is none
    EXPECT_EQ(lines_of(listed.out),
              (std::vector<std::string>{">sample-42", "ACG", ">sample-42", "ACGT", ">sample-42",
                                        "ACGTN", ">sample-42", "ACG", ">sample-42", "ACGTNA"}));
    EXPECT_EQ(listed.err, "seqtrace: -f: no such file, plain or compressed\n");
}

TEST_F(CliTest, ReadsStandardInputForTheNameDash) {
    const std::string run = abif("run.ab1", 7);
    const std::string list = dir_.write("list", run + "\n" + run + "\n");
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> args;
        size_t records;
    };
    const Case cases[] = {
        {"a trace", contents_of(run), {"fasta", "-"}, 1},
        {"a trace named twice", contents_of(run), {"fasta", "-", run, "-"}, 3},
        {"a list", contents_of(list), {"fasta", "-f", "-"}, 2},
        {"a trace to plot", contents_of(run), {"plot", "-", "-o", dir_.path("in.svg")}, 0},
        {"a trace to tell of", contents_of(run), {"info", "--json", "-"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir_.write("stdin", c.input);
        Outcome got;
        {
            const RedirectStdin from(input);
            got = run_seqtrace(c.args);
        }
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(count(got.out, ">sample-42\nACGTNAC\n"), c.records);
        if (c.args[0] == "info") {
            EXPECT_EQ(json_member(got.out, "found"), "\"-\"");
            EXPECT_EQ(json_member(got.out, "bases"), "7");
        }
    }
    EXPECT_TRUE(is_xml(contents_of(dir_.path("in.svg"))));
    // Its copy is gone once the command is done.
    for (const auto &entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_EQ(entry.path().filename().string().rfind("seqtrace-stdin-", 0), std::string::npos);
}

// A list that cannot be read fails in its place, and every other name, and
// every other list, is read all the same, as cat reads the files after a
// missing one.
TEST_F(CliTest, AListThatCannotBeReadFailsAloneInItsPlace) {
    const std::string good = scf();
    const std::string list = dir_.write("list", good + "\n");
    struct Case {
        const char *name;
        std::string list;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", dir_.path("no-list"), "cannot open the list: No such file or directory"},
        {"a folder", dir_.path(), "the list is a directory"},
        {"a read error", "/proc/self/mem", "cannot read the list: Input/output error"},
        {"a name longer than a path", dir_.write("long", std::string(5000, 'x') + "\n"),
         "a name longer than a path may be (" + std::to_string(PATH_MAX - 1) + " bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_seqtrace({"info", "--json", "-f", c.list, good, "-f", list});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "seqtrace: " + c.list + ": " + c.reason + "\n");
        EXPECT_EQ(count(run.out, "\"file\":" + quoted(good)), 2u) << run.out;
    }
}

// Names in a list may be as long as a path: the command reads lists its own
// way, a line at a time, each line's first word, and a byte-order mark that
// some editors put first is no part of the first name.
TEST_F(CliTest, ListsTakeNamesOfAnyLengthAPathMayHave) {
    const std::string folder = dir_.path(std::string(200, 'f'));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string deep = folder + "/" + std::string(200, 'n') + ".scf";
    std::filesystem::copy_file(scf(), deep);
    const std::string first = scf("first.scf");
    const std::string list = dir_.write("list", "\xEF\xBB\xBF" + first + "\n\n   " + deep +
                                                    "  and a comment\n\t\n" + first);
    const Outcome run = run_seqtrace({"info", "--json", "-f", list});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(json_member(lines[0], "file"), quoted(first));
    EXPECT_EQ(json_member(lines[1], "file"), quoted(deep));
    EXPECT_EQ(json_member(lines[2], "file"), quoted(first));
}

TEST_F(CliTest, AnyNumberOfJobsGivesTheSameOutput) {
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i)
        files.push_back(i % 5 == 4 ? dir_.write("bad" + std::to_string(i), "no")
                                   : abif("run" + std::to_string(i) + ".ab1", 20 + i));
    for (const char *command : {"info", "fastq"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command};
        args.insert(args.end(), files.begin(), files.end());
        std::vector<std::string> one = args;
        one.insert(one.begin() + 1, {"--jobs", "1"});
        std::vector<std::string> four = args;
        four.insert(four.begin() + 1, "--jobs=4");
        const Outcome a = run_seqtrace(one);
        const Outcome b = run_seqtrace(four);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(b.status, 1);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(count(a.err, "\n"), 4u);
    }
}

TEST_F(CliTest, ConvertsOnAnyNumberOfJobsToTheSameFiles) {
    // Four jobs write their outputs side by side; each must hold what one job
    // alone writes for it, and the failures must be told the same.
    std::vector<std::string> inputs;
    for (int i = 0; i < 16; ++i)
        inputs.push_back(i % 7 == 6   ? dir_.write("bad" + std::to_string(i) + ".ab1", "no")
                         : i % 2 == 0 ? abif("run" + std::to_string(i) + ".ab1", 20 + i)
                                      : scf("trace" + std::to_string(i) + ".scf", 1 + i % 4 / 2));
    for (const char *format : {"scf", "ctf", "fastq"}) {
        SCOPED_TRACE(format);
        TempDir one_dir;
        TempDir four_dir;
        auto convert = [&](const char *jobs, const TempDir &out) {
            std::vector<std::string> args = {"convert", "--jobs", jobs, "--to", format};
            args.insert(args.end(), {"-o", out.path()});
            args.insert(args.end(), inputs.begin(), inputs.end());
            return run_seqtrace(args);
        };
        const Outcome a = convert("1", one_dir);
        const Outcome b = convert("4", four_dir);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(b.status, 1);
        EXPECT_EQ(count(a.err, "\n"), 2u);
        auto strip = [](std::string text, const std::string &folder) {
            for (size_t at; (at = text.find(folder)) != std::string::npos;)
                text.erase(at, folder.size());
            return text;
        };
        EXPECT_EQ(strip(a.err, one_dir.path()), strip(b.err, four_dir.path()));
        size_t files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(one_dir.path())) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            EXPECT_EQ(contents_of(four_dir.path(name)), contents_of(entry.path().string()));
            ++files;
        }
        EXPECT_EQ(files, 14u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(four_dir.path()),
                                std::filesystem::directory_iterator()),
                  14);
    }
}

TEST_F(CliTest, StopsWhenStandardOutputFails) {
    // Nothing more can reach a full disk: the inputs after the first are not
    // even read, so the missing one goes unreported.
    const std::string run = abif();
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = {"seqtrace", "fastq", "--jobs", jobs, run, run, run};
        for (int i = 0; i < 40; ++i)
            args.push_back(run);
        args.push_back(dir_.path("missing.ab1"));
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        File full(std::fopen("/dev/full", "w"));
        ASSERT_NE(full.get(), nullptr);
        File err(std::tmpfile());
        const int status =
            seqtrace_main(static_cast<int>(argv.size()), argv.data(), full.get(), err.get());
        EXPECT_EQ(status, 1);
        EXPECT_EQ(contents_of(err.get()),
                  "seqtrace: standard output: cannot write: No space left on device\n");
    }
    for (const char *command : {"--version", "--help"}) {
        SCOPED_TRACE(command);
        std::string name = "seqtrace";
        std::string option = command;
        char *argv[] = {name.data(), option.data()};
        File full(std::fopen("/dev/full", "w"));
        File err(std::tmpfile());
        EXPECT_EQ(seqtrace_main(2, argv, full.get(), err.get()), 1);
        EXPECT_TRUE(has(contents_of(err.get()), "standard output: cannot write"));
    }
}

TEST_F(CliTest, RunningOutOfMemoryFailsCleanly) {
    // Every allocation of the program's own failed in turn, alone and with
    // every one after it: each run either succeeds, saying all the run without
    // failures says, or fails saying "out of memory"; none aborts, and no
    // temporary file stays behind, standard input's copy included.
    ScfFixture damaged = scf_fixture(50, 5);
    damaged.comments = "NAME=x\n";
    std::string bytes = damaged.bytes();
    set_u32(bytes, kCommentsOffset, 0x7FFFFFF0); // left out, and said so
    const std::vector<std::string> files = {abif(), scf(), dir_.write("damaged.scf", bytes)};
    TempDir out_dir;
    TempDir temporary;
    const char *outer = std::getenv("TMPDIR");
    const std::string saved = outer != nullptr ? outer : "";
    setenv("TMPDIR", temporary.path().c_str(), 1);
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--jobs", "2", files[0], files[1]},
        {"fastq", "--jobs", "2", files[0], files[1]},
        {"convert", "--force", "--to", "scf", "-o", out_dir.path(), files[0], files[1]},
        {"plot", "--force", files[0], "-o", out_dir.path("run.svg")},
        {"fasta", "--jobs", "1", "-", "-"}, // standard input, copied once
        {"fastq", "--jobs", "1", files[2]}, // a note on standard error
    };
    for (const bool stays : {false, true}) {
        for (const auto &command : commands) {
            SCOPED_TRACE(command[0] + (stays ? ", memory stays out" : ", one failure"));
            std::vector<std::string> args = command;
            args.insert(args.begin(), "seqtrace");
            std::string clean_err;
            {
                const RedirectStdin from(files[0]);
                clean_err = run_seqtrace(command).err;
            }
            for (long n = 1;; ++n) {
                SCOPED_TRACE("failing allocation " + std::to_string(n));
                std::vector<std::string> copy = args;
                std::vector<char *> argv;
                for (auto &a : copy)
                    argv.push_back(a.data());
                File out(std::tmpfile());
                File err(std::tmpfile());
                int status;
                {
                    const RedirectStdin from(files[0]);
                    if (stays)
                        failing_new::fail_from(n);
                    else
                        failing_new::fail_at(n);
                    status = seqtrace_main(static_cast<int>(argv.size()), argv.data(), out.get(),
                                           err.get());
                }
                const bool failed = failing_new::failed();
                failing_new::fail_at(0);
                for (const auto &entry : std::filesystem::directory_iterator(out_dir.path()))
                    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
                EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
                if (!failed) {
                    EXPECT_EQ(status, 0);
                    break;
                }
                EXPECT_TRUE(status == 0 || status == 1);
                if (status == 1) {
                    EXPECT_TRUE(has(contents_of(err.get()), "out of memory"));
                } else {
                    EXPECT_EQ(contents_of(err.get()), clean_err);
                }
                ASSERT_LT(n, 5000);
            }
        }
    }
    if (outer != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(CliTest, AReadErrorFailsTheFileAndChangesNothingElse) {
    // Each read of a trace's file failed in turn with EIO: the file fails,
    // naming the system's reason, or the output is all there, never a report
    // or a read with a part quietly missing. Each format and layout reads its
    // parts its own way: version 2's samples in one piece, sections apart from
    // the bases each alone, CTF whole.
    ScfFixture version2 = scf_fixture(300, 40);
    version2.layout = 2;
    version2.version = "2.00";
    ScfFixture apart = scf_fixture(300, 40);
    apart.order = {ScfFixture::Samples, ScfFixture::Comments, ScfFixture::Private,
                   ScfFixture::Bases};
    const std::string abi = abif();
    const std::string ctf = dir_.path("other.ctf");
    ASSERT_EQ(run_seqtrace({"convert", abi, ctf}).status, 0);
    const std::vector<std::string> files = {abi, scf(), dir_.write("v2.scf", version2.bytes()),
                                            dir_.write("apart.scf", apart.bytes()), ctf};
    TempDir out_dir;
    std::vector<std::vector<std::string>> commands = {
        {"info", "--jobs", "1"},
        {"info", "--json", "--jobs", "1"},
        {"fastq", "--jobs", "1"},
        {"convert", "--force", "--to", "scf", "-o", out_dir.path()},
    };
    for (auto &command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        command.insert(command.end(), files.begin(), files.end());
        const Outcome whole = run_seqtrace(command);
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (long n = 1;; ++n) {
            SCOPED_TRACE("failing read " + std::to_string(n));
            failing_reads::fail_at(n);
            const Outcome run = run_seqtrace(command);
            const bool failed = failing_reads::failed();
            failing_reads::fail_at(0);
            if (!failed) {
                EXPECT_EQ(run.status, 0);
                break;
            }
            if (run.status == 0) {
                EXPECT_EQ(run.out, whole.out);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_TRUE(has(run.err, ": cannot read the file: Input/output error\n"))
                    << run.err;
            }
            ASSERT_LT(n, 100);
        }
    }
}
