// The seqtrace command, run in-process through seqtrace_main: every subcommand,
// its failures and exit statuses, batches on several cores, and its outputs
// checked as JSON, XML and traces.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi_fixture.h"
#include "compress.h"
#include "failing_new.h"
#include "failing_reads.h"
#include "files.h"
#include "markup_check.h"
#include "same_reads.h"
#include "scf_fixture.h"
#include "shrinking_file.h"
#include "trim.h"
#include "unprivileged.h"

// The program's entry point, taking its output and error streams as arguments so tests capture
// them; it returns the exit status, which these tests expect to be 0 on success, 1 when an input
// or output fails and 2 for bad usage.
int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

using namespace seqtrace_test;

namespace {

// One run's exit status and the full text it wrote to each stream.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The program's name is put in front as argv[0]. The argv pointers point into args' strings, which
// live until the call returns; the temporary files are read back afterwards.
Outcome run_seqtrace(std::vector<std::string> args) {
    args.insert(args.begin(), "seqtrace");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    File out(std::tmpfile());
    File err(std::tmpfile());
    const int status =
        seqtrace_main(static_cast<int>(argv.size()), argv.data(), out.get(), err.get());
    return {status, contents_of(out.get()), contents_of(err.get())};
}

// Standard input read from a file while it lives.
class RedirectStdin {
  public:
    // The current standard input is kept with dup, and the file is put on descriptor 0 with dup2.
    // clearerr drops any end-of-file or error state left on stdin by earlier reads, so stdio reads
    // the new file.
    explicit RedirectStdin(const std::string &path) : saved_(dup(STDIN_FILENO)) {
        const int fd = open(path.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
        std::clearerr(stdin);
    }
    // Restores the saved descriptor, which also closes the file's copy on descriptor 0, then
    // clears stdin's state again.
    ~RedirectStdin() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        std::clearerr(stdin);
    }
    // Copying is forbidden because two copies would each restore and close the same saved
    // descriptor.
    RedirectStdin(const RedirectStdin &) = delete;
    RedirectStdin &operator=(const RedirectStdin &) = delete;

  private:
    int saved_;
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Splits on newlines; a final newline adds no empty line at the end.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The search resumes one character after each match, so overlapping occurrences are counted too.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

using Trace = seqtrace::trace;

class CliTest : public ::testing::Test {
  protected:
    // A run of a 3730-like instrument, and a synthetic SCF trace.
    std::string abif(const std::string &name = "run.ab1", int32_t calls = 60) {
        // A synthetic ABIF run of 600 points with the given number of calls, written into the
        // fixture's folder.
        return dir_.write(name, abi_fixture(600, calls).bytes());
    }
    // The SCF is made by the program's own sample command, so a failing sample command fails every
    // test that uses it.
    std::string scf(const std::string &name = "trace.scf", int sample_size = 2) {
        const std::string path = dir_.path(name);
        const Outcome made =
            run_seqtrace({"sample", "--sample-size", std::to_string(sample_size), path});
        EXPECT_EQ(made.status, 0) << made.err;
        return path;
    }
    TempDir dir_;
};

} // namespace

// ---- info ------------------------------------------------------------------------------

TEST_F(CliTest, InfoTellsWhatEachFileIsAndHolds) {
    // Each file is reported as its path followed by indented lines in a fixed order, and the ABIF
    // run also lists its tags.
    const std::string sample8 = scf("trace8.scf", 1);
    const std::string run = abif();
    const Outcome info = run_seqtrace({"info", sample8, run});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_TRUE(has(info.out, sample8 + "\n  format:      SCF 3.00\n  points:      400\n"
                                        "  calls:       39\n  sample name: sample\n"))
        << info.out;
    EXPECT_TRUE(has(info.out, "  ranges:      A 4..184  C 4..184  G 4..184  T 4..184\n"));
    EXPECT_TRUE(has(info.out, run + "\n  format:      ABIF 101\n  points:      600\n"
                                    "  calls:       60\n  sample name: sample-42\n"));
    EXPECT_TRUE(has(info.out, "    SIGN=A=22,C=44,G=11,T=33\n"));
}

TEST_F(CliTest, InfoFindsCompressedFormsInTheirOrder) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const std::string bytes = contents_of(scf("plain.scf"));
    dir_.write("packed.scf.bz2", bzip2(bytes));
    dir_.write("packed.scf.gz", gzip(bytes)); // .gz comes before .bz2
    const Outcome info = run_seqtrace({"info", "--json", dir_.path("packed.scf")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(json_member(info.out, "found"), "\"" + dir_.path("packed.scf.gz") + "\"");
    EXPECT_EQ(json_member(info.out, "compression"), "\"gzip\"");
}

TEST_F(CliTest, InfoReadsFilesOfGigabytesWithoutReadingThemWhole) {
    // Sparse files: a trace whose sections lie past 2, 3 and nearly 4 GiB, one
    // followed by a hole to 5 GiB, gigabytes of nothing, and a compressed trace
    // padded past what the library decompresses. Each is told as its small
    // form is, or refused with its reason.
    const std::string compact = contents_of(scf("compact.scf"));
    const Outcome small = run_seqtrace({"info", dir_.path("compact.scf")});
    ASSERT_EQ(small.status, 0) << small.err;
    // Everything after the first line, the path, so a large file must be described by the same
    // lines as the compact one under its own path.
    const std::string facts = small.out.substr(small.out.find('\n'));
    // The sections that follow the 128-byte SCF header.
    const std::string body = compact.substr(128);
    // The header with the sections moved from offset 128 to base.
    auto header_for = [&](uint64_t base) {
        std::string header = compact.substr(0, 128);
        for (const size_t field : {kSamplesOffset, kBasesOffset, kCommentsOffset, kPrivateOffset})
            set_u32(header, field, static_cast<uint32_t>(get_u32(header, field) + base - 128));
        return header;
    };
    struct Case {
        const char *name;
        uint64_t size;
        std::vector<std::pair<uint64_t, std::string>> pieces;
        std::string error; // "" for a trace told as the compact one is
    };
    const uint64_t gib = uint64_t{1} << 30;
    std::vector<Case> cases = {
        {"sections across 2 GiB",
         2 * gib + body.size(),
         {{0, header_for(2 * gib - 100)}, {2 * gib - 100, body}},
         ""},
        {"sections past 3 GiB",
         3 * gib + body.size(),
         {{0, header_for(3 * gib)}, {3 * gib, body}},
         ""},
        {"sections ending at 4 GiB",
         4 * gib,
         {{0, header_for(4 * gib - body.size())}, {4 * gib - body.size(), body}},
         ""},
        {"a hole after the trace to 5 GiB", 5 * gib, {{0, compact}}, ""},
        {"3 GiB of nothing", 3 * gib, {}, "not a trace in any known format"},
    };
    if (compression_built())
        cases.push_back({"gzip data and a hole to 3 GiB",
                         3 * gib,
                         {{0, gzip(compact)}},
                         "too large for the library's limits"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // write_sparse returns an empty path when the file system cannot hold a file of that size;
        // the whole test is then skipped.
        const std::string path = dir_.write_sparse("big.scf", c.size, c.pieces);
        if (path.empty())
            GTEST_SKIP() << "skipped: the file system holds no file of " << c.size << " bytes";
        const Outcome info = run_seqtrace({"info", path});
        if (c.error.empty()) {
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(info.out, path + facts);
        } else {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.err, "seqtrace: " + path + ": " + c.error + "\n");
        }
    }
}

TEST_F(CliTest, InfoJsonIsOneObjectALineWithEveryKey) {
    std::string evil = scf_fixture(50, 5).bytes();
    ScfFixture odd = scf_fixture(50, 5);
    odd.comments = std::string("NAME=a \"quoted\" \\ name\x01\nNOTE=caf\xE9\n", 33);
    const std::vector<std::string> files = {scf(), abif(), dir_.write("odd.scf", odd.bytes()),
                                            dir_.path("missing.ab1"),
                                            dir_.write("text.ab1", "not a trace")};
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome info = run_seqtrace(args);
    EXPECT_EQ(info.status, 1);
    const std::vector<std::string> lines = lines_of(info.out);
    // One JSON line for each file, failures included, in argument order.
    ASSERT_EQ(lines.size(), files.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(files[k]);
        EXPECT_TRUE(is_json(lines[k])) << lines[k];
        EXPECT_EQ(json_member(lines[k], "file"), "\"" + files[k] + "\"");
        // The first three files are readable; the missing file and the text file fail.
        const bool failed = k >= 3;
        // An "error" key appears exactly on the lines of files that failed.
        EXPECT_EQ(json_member(lines[k], "error").empty(), !failed) << lines[k];
        if (failed)
            continue;
        for (const char *key : {"found", "format", "compression", "version", "points", "bases",
                                "name", "left_clip", "right_clip", "comments", "ranges"})
            EXPECT_FALSE(json_member(lines[k], key).empty()) << key;
    }
    EXPECT_EQ(json_member(lines[1], "format"), "\"abi\"");
    EXPECT_EQ(json_member(lines[1], "version"), "\"101\"");
    // The fixture's channels dip to -5, which reads as 0; the maxima were read
    // from the file independently.
    EXPECT_EQ(json_member(lines[1], "ranges"),
              "{\"A\":[0,1975],\"C\":[0,1991],\"G\":[0,1988],\"T\":[0,1993]}");
    EXPECT_EQ(json_member(lines[2], "name"), "\"a \\\"quoted\\\" \\\\ name\\u0001\"");
    EXPECT_EQ(json_member(lines[2], "NOTE"), "\"caf\\u00E9\"");
    EXPECT_EQ(json_member(lines[3], "found"), "null");
    EXPECT_EQ(json_member(lines[4], "error"), "\"not a trace in any known format\"");
}

// A name with control characters, a C1 control, a stray byte that is not UTF-8, or a noncharacter
// must be shown with each byte escaped as \xNN, the same way in info, in the FASTA header and in
// the SVG's text; valid UTF-8 text must pass unchanged.
TEST_F(CliTest, ShowsControlCharactersEscaped) {
    struct Case {
        const char *name;
        std::string raw;
        const char *shown;
    };
    const Case cases[] = {
        {"C0 controls", "\x1B[31mred\x07", "\\x1B[31mred\\x07"},
        {"a C1 control in UTF-8",
         "a\xC2\x9B"
         "2Jb",
         "a\\xC2\\x9B2Jb"},
        {"a lone byte",
         "a\x9B"
         "2Jb",
         "a\\x9B2Jb"},
        {"a noncharacter",
         "a\xEF\xBF\xBE"
         "b",
         "a\\xEF\\xBF\\xBEb"},
        {"UTF-8 text", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScfFixture f = scf_fixture(20, 2);
        f.comments = "NAME=" + c.raw + "\n";
        const std::string path = dir_.write("escape.scf", f.bytes());
        const Outcome info = run_seqtrace({"info", path});
        EXPECT_EQ(info.status, 0);
        EXPECT_TRUE(has(info.out, std::string("sample name: ") + c.shown + "\n")) << info.out;
        const Outcome reads = run_seqtrace({"fasta", path});
        // The FASTA header is the first line of the output.
        EXPECT_EQ(lines_of(reads.out)[0], std::string(">") + c.shown);
        const Outcome plotted = run_seqtrace({"plot", path, "-o", dir_.path("escape.svg")});
        const std::string svg = contents_of(dir_.path("escape.svg"));
        EXPECT_TRUE(is_xml(svg));
        EXPECT_TRUE(has(svg, std::string(">") + c.shown + "</text>"));
    }
}

// A newline, an escape and a NUL as calls each come out as N, while '-' is kept. The quality line
// must still match the read's length.
TEST_F(CliTest, ShowsCallsThatAreNotLettersAsN) {
    ScfFixture f = scf_fixture(40, 6);
    f.calls[1] = '\n';
    f.calls[2] = '\x1B';
    f.calls[3] = '\0';
    f.calls[4] = '-';
    const std::string path = dir_.write("odd.scf", f.bytes());
    const Outcome reads = run_seqtrace({"fastq", path});
    EXPECT_EQ(reads.status, 0) << reads.err;
    const std::vector<std::string> lines = lines_of(reads.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(1, 4), "NNN-");
    EXPECT_EQ(lines[1].size(), lines[3].size());
}

TEST_F(CliTest, GivesEachFailureItsOwnReason) {
    TempDir here;
    const std::string fifo = here.path("pipe.ab1");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string damaged = contents_of(scf());
    // The header's base count is set far past what the file holds, so the base section no longer
    // fits.
    set_u32(damaged, kBases, 0x100000);
    struct Case {
        const char *name;
        std::string path;
        const char *reason;
    };
    // Each case must give its own message from info, fastq and fasta alike. A FIFO is refused by
    // its type, since opening it for reading would block until a writer appears. Reading
    // /proc/self/mem from its start fails with EIO on Linux, which gives a real read error.
    const Case cases[] = {
        {"missing", here.path("missing.scf"), "no such file, plain or compressed"},
        {"a directory", here.path(), "is a directory"},
        {"a pipe, never opened", fifo, "is a pipe"},
        {"a device", "/dev/zero", "is a device"},
        {"a read error", "/proc/self/mem", "cannot read the file: Input/output error"},
        {"empty", here.write("empty.scf", ""), "not a trace in any known format"},
        {"text", here.write("notes.ab1", "just text\n"), "not a trace in any known format"},
        {"damaged", here.write("damaged.scf", damaged),
         "damaged: the base section is cut short or out of bounds"},
        {"ZTR", here.write("run.ztr", std::string("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A\x01\x02", 10)),
         "a trace format this library does not read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *command : {"info", "fastq", "fasta"}) {
            SCOPED_TRACE(command);
            const Outcome run = run_seqtrace({command, c.path});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "seqtrace: " + c.path + ": " + c.reason + "\n");
        }
    }
}

TEST_F(CliTest, EndlessInputEndsAtOnceWithAReason) {
    // A device such as /dev/zero, as a list or as standard input, has no end
    // to read to; nor has a producer that never stops. Each must end with a
    // reason, and fill no disk with a copy.
    struct Case {
        const char *name;
        const char *stdin_from; // a path, "pipe" for an endless pipe of text, or none
        std::vector<std::string> args;
        const char *reason; // none: it succeeds
    };
    const Case cases[] = {
        {"a device as a list",
         nullptr,
         {"info", "-f", "/dev/zero"},
         "seqtrace: /dev/zero: the list is a device\n"},
        {"a device as standard input", "/dev/zero", {"info", "-"}, "seqtrace: -: is a device\n"},
        {"a device as a list on standard input",
         "/dev/zero",
         {"fasta", "-f", "-"},
         "seqtrace: -: the list is a device\n"},
        {"an endless pipe of text",
         "pipe",
         {"fastq", "-"},
         "seqtrace: -: not a trace in any known format\n"},
        // The null device ends at once: an empty list, an empty input.
        {"the null device as lists", "/dev/null", {"info", "-f", "/dev/null", "-f", "-"}, ""},
        {"the null device as standard input",
         "/dev/null",
         {"info", "-"},
         "seqtrace: -: not a trace in any known format\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copies;
        // Runs the lambda under a 30-second deadline; the lambda's returned string comes back as
        // run.output for comparison.
        const Unprivileged run = run_with_deadline(
            [&] {
                // Points temporary files at an empty folder, so any copy the program makes of its
                // input is caught by the check at the end.
                setenv("TMPDIR", copies.path().c_str(), 1);
                signal(SIGPIPE, SIG_IGN); // the producer writes until the reader goes
                int pipe_ends[2] = {-1, -1};
                std::thread producer;
                std::string from = c.stdin_from != nullptr ? c.stdin_from : "/dev/null";
                if (from == "pipe") {
                    if (pipe(pipe_ends) != 0)
                        return std::string("no pipe");
                    // The producer writes until a write fails, which happens once the last read
                    // end is closed; with SIGPIPE ignored that failure is a return value, not a
                    // signal.
                    producer = std::thread([&pipe_ends] {
                        const std::string text(4096, 'y');
                        while (write(pipe_ends[1], text.data(), text.size()) > 0) {
                        }
                        close(pipe_ends[1]);
                    });
                    // The pipe's read end opened by path, so RedirectStdin can put it on standard
                    // input.
                    from = "/dev/fd/" + std::to_string(pipe_ends[0]);
                }
                Outcome got;
                {
                    const RedirectStdin redirect(from);
                    got = run_seqtrace(c.args);
                }
                if (producer.joinable()) {
                    close(pipe_ends[0]);
                    producer.join();
                }
                return std::to_string(got.status) + " " + got.err;
            },
            30);
        ASSERT_TRUE(run.ran) << run.problem;
        EXPECT_EQ(run.problem, "");
        // An empty reason means the run must succeed; otherwise it must fail with exactly that
        // message.
        EXPECT_EQ(run.output, std::string(*c.reason != '\0' ? "1 " : "0 ") + c.reason);
        EXPECT_TRUE(std::filesystem::is_empty(copies.path()));
    }
}

TEST_F(CliTest, RefusesWhatThePermissionsForbidWithTheSystemsReason) {
    // Run as a user the permissions bind: root may read and write anything.
    TempDir dir;
    const std::string good = abif("good.ab1", 12);
    const std::string unreadable = abif("unreadable.ab1");
    const std::string list = dir.write("list", good + "\n");
    ASSERT_EQ(mkdir(dir.path("closed").c_str(), 0755), 0);
    const std::string behind = dir.write("closed/behind.ab1", contents_of(good));
    ASSERT_EQ(mkdir(dir.path("fixed").c_str(), 0755), 0);
    const std::string fixed = dir.path("fixed");
    // Both folders are made traversable so that only the modes set below, and nothing above them,
    // refuse access.
    for (const std::string &folder : {dir_.path(), dir.path()})
        set_mode(folder, 0755);
    set_mode(good, 0644);
    set_mode(unreadable, 0);
    set_mode(list, 0);
    set_mode(dir.path("closed"), 0);
    // Mode 0555 lets the folder be entered and listed but not written, so outputs there cannot be
    // created.
    set_mode(fixed, 0555);
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::string denied = "Permission denied\n";
    // The wording differs by writer: trace outputs say "cannot open the file", FASTA and SVG
    // outputs "cannot create", and a file behind a closed folder gives only the system's reason.
    const Case cases[] = {
        {{"info", unreadable}, unreadable + ": cannot open the file: " + denied},
        {{"fastq", unreadable}, unreadable + ": cannot open the file: " + denied},
        {{"info", behind}, behind + ": " + denied},
        {{"info", "-f", list}, list + ": cannot open the list: " + denied},
        {{"convert", good, fixed + "/out.scf"},
         fixed + "/out.scf: cannot open the file: " + denied},
        {{"convert", good, fixed + "/out.fasta"}, fixed + "/out.fasta: cannot create: " + denied},
        {{"convert", "--to", "ctf", "-o", fixed, good},
         fixed + "/good.ctf: cannot open the file: " + denied},
        {{"plot", good, "-o", fixed + "/out.svg"}, fixed + "/out.svg: cannot create: " + denied},
        {{"sample", fixed + "/out.scf"}, fixed + "/out.scf: cannot open the file: " + denied},
    };
    const Unprivileged run = run_unprivileged([&] {
        std::string out;
        for (const Case &c : cases) {
            const Outcome got = run_seqtrace(c.args);
            out += std::to_string(got.status) + " " + got.err;
        }
        return out;
    });
    // The modes are restored before any skip or assertion, so the temporary folders can still be
    // removed.
    set_mode(dir.path("closed"), 0755);
    set_mode(fixed, 0755);
    if (!run.ran)
        GTEST_SKIP() << run.problem;
    ASSERT_EQ(run.problem, "");
    std::string want;
    for (const Case &c : cases)
        want += "1 seqtrace: " + c.reason;
    EXPECT_EQ(run.output, want);
    EXPECT_TRUE(std::filesystem::is_empty(fixed));
}

TEST_F(CliTest, SaysATraceThatShrinksWhileItIsReadIsDamaged) {
    const std::string run = abif("run.ab1", 30);
    const std::string bytes = contents_of(run);
    for (const char *command : {"info", "fastq", "convert"}) {
        SCOPED_TRACE(command);
        dir_.write("run.ab1", bytes);
        std::vector<std::string> args = {command, run};
        if (std::string(command) == "convert")
            args.push_back(dir_.path("out.scf"));
        // Cut inside the directory at the file's end, which the size promised.
        shrink_after_next_fstat(run, bytes.size() - 20);
        const Outcome got = run_seqtrace(args);
        EXPECT_TRUE(shrank());
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "seqtrace: " + run +
                               ": damaged: the tag directory is cut short or out of bounds, or "
                               "has an unknown element type\n");
        EXPECT_FALSE(std::filesystem::exists(dir_.path("out.scf")));
    }
}

TEST_F(CliTest, TakesNamesAndListsInTheOrderGiven) {
    const std::string a = abif("a.ab1", 3);
    const std::string b = abif("b.ab1", 4);
    const std::string c = abif("c.ab1", 5);
    const std::string d = abif("-d.ab1", 6);
    // A list's lines hold a name each, its first word; blank lines are skipped.
    const std::string first = dir_.write("first", b + "\n\n   " + c + " ignored words\n");
    const std::string second = dir_.write("second", a + "\n");
    // Expected order: a, the first list's b and c (the blank line skipped, extra words after c
    // ignored), the second list's a, then -d.ab1, read as a name because it follows "--". Two jobs
    // keep that order.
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
    // The records column counts FASTA records; "-" named twice reads the same input each time.
    // plot and info give none.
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

TEST_F(CliTest, AListThatCannotBeReadIsAFailure) {
    const std::string good = scf();
    struct Case {
        const char *name;
        std::string list;
        const char *reason;
    };
    // A failed list fails the run with its own reason even though the other argument is a good
    // trace.
    const Case cases[] = {
        {"missing", dir_.path("no-list"), "cannot open the list: No such file or directory"},
        {"a folder", dir_.path(), "the list is a directory"},
        {"a read error", "/proc/self/mem", "cannot read the list: Input/output error"},
        // The list reader hands a long line out in pieces; they are not names.
        {"a line too long", dir_.write("long", std::string(300, 'x') + "\n"),
         "a name of 253 characters or more, longer than a list holds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_seqtrace({"info", "-f", c.list, good});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "seqtrace: " + c.list + ": " + c.reason + "\n");
    }
}

// ---- batches ---------------------------------------------------------------------------

TEST_F(CliTest, AnyNumberOfJobsGivesTheSameOutput) {
    // Every fifth file (4, 9, 14, 19) is not a trace, giving four error lines; the rest have 20 +
    // i calls.
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i)
        files.push_back(i % 5 == 4 ? dir_.write("bad" + std::to_string(i), "no")
                                   : abif("run" + std::to_string(i) + ".ab1", 20 + i));
    for (const char *command : {"info", "fastq"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command};
        args.insert(args.end(), files.begin(), files.end());
        std::vector<std::string> one = args;
        // Both spellings of the option are accepted: "--jobs 1" and "--jobs=4".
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
    // Inputs 6 and 13 are bad, leaving 14 outputs; even inputs are ABIF runs and odd ones SCF
    // traces with sample sizes 1 or 2.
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
        // Removes each folder's path from the messages, so runs writing to different folders
        // compare equal.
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
        // Every write to /dev/full fails with ENOSPC.
        File full(std::fopen("/dev/full", "w"));
        ASSERT_NE(full.get(), nullptr);
        File err(std::tmpfile());
        const int status =
            seqtrace_main(static_cast<int>(argv.size()), argv.data(), full.get(), err.get());
        EXPECT_EQ(status, 1);
        EXPECT_EQ(contents_of(err.get()),
                  "seqtrace: standard output: cannot write: No space left on device\n");
    }
    // Help and version text go through the same output check, so a failed write turns their status
    // into 1.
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
    // every one after it: each run either succeeds or fails saying "out of
    // memory", none aborts, and no temporary file stays behind, standard
    // input's copy included.
    const std::vector<std::string> files = {abif(), scf()};
    TempDir out_dir;
    TempDir temporary;
    // TMPDIR is saved and restored at the end, so later tests see the environment as it was.
    const char *outer = std::getenv("TMPDIR");
    const std::string saved = outer != nullptr ? outer : "";
    setenv("TMPDIR", temporary.path().c_str(), 1);
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--jobs", "2", files[0], files[1]},
        {"fastq", "--jobs", "2", files[0], files[1]},
        {"convert", "--to", "scf", "-o", out_dir.path(), files[0], files[1]},
        {"plot", files[0], "-o", out_dir.path("run.svg")},
        {"fasta", "--jobs", "1", "-", "-"}, // standard input, copied once
    };
    for (const bool stays : {false, true}) {
        for (const auto &command : commands) {
            SCOPED_TRACE(command[0] + (stays ? ", memory stays out" : ", one failure"));
            std::vector<std::string> args = command;
            args.insert(args.begin(), "seqtrace");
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
                    // fail_from(n) fails the nth allocation and every one after it, while
                    // fail_at(n) fails only the nth. The loop raises n until a run makes no
                    // failing allocation and so must succeed; the bound of 5000 stops it if that
                    // never happens.
                    const RedirectStdin from(files[0]);
                    if (stays)
                        failing_new::fail_from(n);
                    else
                        failing_new::fail_at(n);
                    status = seqtrace_main(static_cast<int>(argv.size()), argv.data(), out.get(),
                                           err.get());
                }
                const bool failed = failing_new::failed();
                // Injection is turned off before the test's own checks allocate.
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
    // Samples, comments and private data come before the bases, so each section is read apart from
    // the others.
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
        {"convert", "--to", "scf", "-o", out_dir.path()},
    };
    for (auto &command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        command.insert(command.end(), files.begin(), files.end());
        // The run with no failed read is the reference that any run surviving a failure must match
        // exactly.
        const Outcome whole = run_seqtrace(command);
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (long n = 1;; ++n) {
            SCOPED_TRACE("failing read " + std::to_string(n));
            // Fails the nth read of a trace file, raising n until a run makes no failing read; the
            // bound of 100 ends the loop otherwise.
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

// ---- convert ---------------------------------------------------------------------------

TEST_F(CliTest, ConvertsAbifToScfAndBackToTheSameTrace) {
    const std::string run = abif("run.ab1", 80);
    const Trace original(read_trace(run.c_str()));
    ASSERT_NE(original, nullptr);
    // Each format must come back with the same reads and the same comments as the ABIF original.
    for (const char *format : {"scf", "scf2", "ctf"}) {
        SCOPED_TRACE(format);
        const std::string out = dir_.path(std::string("out.") + format);
        const Outcome converted = run_seqtrace({"convert", "--to", format, run, out});
        EXPECT_EQ(converted.status, 0) << converted.err;
        const Trace back(read_trace(out.c_str()));
        expect_same_reads(back.get(), original.get());
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->comments, original->comments);
    }
    // Bytes 36 to 39 of the SCF header hold the version, which --to scf2 must set to "2.00".
    EXPECT_EQ(contents_of(dir_.path("out.scf2")).substr(36, 4), "2.00");
}

TEST_F(CliTest, ConvertTakesTheFormatFromTheSuffix) {
    const std::string run = abif("run.ab1", 10);
    struct Case {
        const char *out;
        const char *start;
    };
    // Each suffix selects a format whose output must begin as shown; an unknown suffix such as
    // .txt is a usage error with status 2.
    const Case cases[] = {{"a.scf", ".scf"},           {"a.ctf", ".ctf"},
                          {"a.fastq", "@sample-42\n"}, {"a.fq", "@sample-42\n"},
                          {"a.fasta", ">sample-42\n"}, {"a.fa", ">sample-42\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const Outcome converted = run_seqtrace({"convert", run, dir_.path(c.out)});
        EXPECT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(contents_of(dir_.path(c.out)).rfind(c.start, 0), 0u);
    }
    EXPECT_EQ(run_seqtrace({"convert", run, dir_.path("a.txt")}).status, 2);
}

TEST_F(CliTest, ConvertsToStandardOutput) {
    const std::string run = abif("run.ab1", 10);
    const Outcome reads = run_seqtrace({"convert", "--to", "fasta", run, "-"});
    EXPECT_EQ(reads.status, 0) << reads.err;
    EXPECT_EQ(reads.out, ">sample-42\nACGTNACGTR\n");
    const Outcome scf = run_seqtrace({"convert", "--to", "scf", run, "-"});
    EXPECT_EQ(scf.status, 0) << scf.err;
    // The SCF written to standard output must be a whole trace that the library can read back from
    // memory.
    const Trace back(read_trace_memory(scf.out.data(), scf.out.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->num_bases, 10);
}

TEST_F(CliTest, WritesOutputsWithLongNames) {
    // The temporary name beside the output must not be longer than it.
    const std::string run = abif("run.ab1", 10);
    // A 254-byte name, close to the usual 255-byte limit on a file name.
    const std::string out = dir_.path(std::string(250, 'n') + ".scf");
    const Outcome converted = run_seqtrace({"convert", run, out});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(std::filesystem::exists(out));
    const std::string svg = dir_.path(std::string(250, 'p') + ".svg");
    EXPECT_EQ(run_seqtrace({"plot", run, "-o", svg}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(svg));
}

TEST_F(CliTest, ConvertsManyInputsIntoAFolder) {
    TempDir out;
    const std::vector<std::string> inputs = {abif("one.ab1"), scf("two.scf"),
                                             dir_.write("three.ab1.gz", "garbage")};
    const Outcome converted = run_seqtrace(
        {"convert", "--to", "fastq", "-o", out.path(), inputs[0], inputs[1], inputs[2]});
    EXPECT_EQ(converted.status, 1);
    EXPECT_TRUE(std::filesystem::exists(out.path("one.fastq")));
    EXPECT_TRUE(std::filesystem::exists(out.path("two.fastq")));
    EXPECT_FALSE(std::filesystem::exists(out.path("three.fastq")));
    EXPECT_EQ(count(converted.err, "\n"), 1u);
    EXPECT_TRUE(has(converted.err, inputs[2]));
    // Two inputs of one name: the second would overwrite the first.
    TempDir other;
    // A second input named one.ab1 would also convert to one.scf in the same folder, which is
    // refused.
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
    // Trace outputs and FASTQ outputs word their failures differently, and the case's format is
    // chosen from its name.
    const Case cases[] = {
        {"a full disk", "/dev/full", "cannot write the file: No space left on device"},
        {"a folder that does not exist", dir_.path("none/out.scf"), "cannot open the file"},
        // No one may create files here, root included.
        {"a folder that cannot be written", "/proc/seqtrace-out.scf", "cannot open the file"},
        {"a full disk, as FASTQ", "/dev/full", "cannot write: No space left on device"},
        {"a folder", dir_.path(), "cannot open the file: Is a directory"},
        {"a folder, as FASTQ", dir_.path(), "cannot create: Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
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
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename().string());
    // No temporary file may remain in the folder after any of these failures.
    for (const std::string &name : names)
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// ---- fastq and fasta -------------------------------------------------------------------

TEST(MottTrim, KeepsTheSegmentWithTheHighestTotalScore) {
    struct Case {
        const char *name;
        std::vector<uint8_t> qualities;
        double cutoff;
        size_t begin, end;
    };
    // Each call scores cutoff - 10^(-q/10), and the segment with the highest total, half-open
    // [begin, end), is kept. With cutoff 0.05, q 40 scores about 0.0499 and q 0 scores -0.95. A
    // deep dip therefore splits 0.150 on the left from 0.200 on the right, keeping only the right;
    // a shallow q 10 dip costs just 0.05 and the whole run is kept. With no positive score the
    // segment is empty.
    const Case cases[] = {
        {"all good", {30, 30, 30, 30}, 0.05, 0, 4},
        {"poor ends", {2, 5, 30, 40, 35, 30, 3, 0}, 0.05, 2, 6},
        {"all poor", {0, 5, 10, 12}, 0.05, 0, 0},
        {"empty", {}, 0.05, 0, 0},
        // A poor call between good stretches is kept when the stretches outweigh it,
        // and splits them when it weighs more.
        {"a shallow dip inside", {40, 40, 40, 10, 40, 40, 40}, 0.05, 0, 7},
        {"a deep dip inside", {40, 40, 40, 0, 40, 40, 40, 40}, 0.05, 4, 8},
        // Two stretches a long poor run apart: the better one.
        {"two stretches", {30, 30, 0, 0, 0, 0, 0, 0, 40, 40, 40}, 0.05, 8, 11},
        // A looser cutoff keeps more: q 10 scores 0.2 - 0.1 > 0.
        {"a looser cutoff", {10, 10, 30, 10}, 0.2, 0, 4},
        // 10^-1.3 is just over 0.05, so q 13 scores below zero and q 14 above.
        {"q 14 against 0.05", {14}, 0.05, 0, 1},
        {"q 13 against 0.05", {13}, 0.05, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const seqtrace_cli::Segment s =
            seqtrace_cli::mott_trim(c.qualities.data(), c.qualities.size(), c.cutoff);
        EXPECT_EQ(s.begin, c.begin);
        EXPECT_EQ(s.end, c.end);
    }
}

TEST_F(CliTest, FastqNamesEachReadAndCarriesItsQualities) {
    AbiFixture f = abi_fixture(300, 6);
    // Without SMPL the read is named by its path.
    f.remove("SMPL", 1);
    f.chars("PBAS", 1, "ACGTAC");
    // Qualities 0, 1, 40, 60, 93 and 200 give '!', '"', 'I', ']', '~' and '~', each quality plus
    // 33, capped at 93.
    f.chars("PCON", 1, std::string("\x00\x01\x28\x3C\x5D\xC8", 6));
    const std::string unnamed = dir_.write("unnamed.ab1", f.bytes());
    const Outcome reads = run_seqtrace({"fastq", unnamed, scf()});
    EXPECT_EQ(reads.status, 0) << reads.err;
    EXPECT_EQ(lines_of(reads.out)[0], "@" + unnamed);
    EXPECT_EQ(lines_of(reads.out)[1], "ACGTAC");
    EXPECT_EQ(lines_of(reads.out)[3], "!\"I]~~"); // 0, 1, 40, 60, 93 and 200 capped at 93
    EXPECT_EQ(lines_of(reads.out)[4], "@sample");
    // --calls basecaller gives the fixture's own calls instead of the edited ACGTAC; an unknown
    // choice is a usage error.
    const Outcome called = run_seqtrace({"fasta", "--calls", "basecaller", unnamed});
    EXPECT_EQ(lines_of(called.out)[1], "ACGTNA");
    EXPECT_EQ(run_seqtrace({"fasta", "--calls", "mine", unnamed}).status, 2);
}

TEST_F(CliTest, FastqTrimsTheReads) {
    AbiFixture f = abi_fixture(300, 8);
    f.chars("PBAS", 1, "AACCGGTT");
    // The four q 40 calls in the middle survive the trim, and 'I' is 40 + 33. Under the strict
    // cutoff even q 40's error of 0.0001 scores below zero, so nothing is kept, and a cutoff of 2
    // is refused as bad usage.
    f.chars("PCON", 1, std::string("\x02\x03\x28\x28\x28\x28\x02\x01", 8));
    const std::string run = dir_.write("run.ab1", f.bytes());
    const Outcome trimmed = run_seqtrace({"fastq", "--trim", run});
    EXPECT_EQ(trimmed.status, 0) << trimmed.err;
    EXPECT_EQ(lines_of(trimmed.out)[1], "CCGG");
    EXPECT_EQ(lines_of(trimmed.out)[3], "IIII");
    const Outcome strict = run_seqtrace({"fastq", "--trim=0.00001", run});
    EXPECT_EQ(lines_of(strict.out)[1], "");
    EXPECT_EQ(run_seqtrace({"fastq", "--trim=2", run}).status, 2);
}

// ---- plot ------------------------------------------------------------------------------

TEST_F(CliTest, PlotsTheChromatogramAsSvg) {
    const std::string run = abif("run.ab1", 250);
    const std::string svg_path = dir_.path("run.svg");
    // Calls 11 to 220 are 210 calls, drawn in rows of 100 and so on three rows, with 21 number
    // labels.
    const Outcome plotted =
        run_seqtrace({"plot", "--trim", "--from", "11", "--to", "220", run, "-o", svg_path});
    EXPECT_EQ(plotted.status, 0) << plotted.err;
    const std::string svg = contents_of(svg_path);
    EXPECT_TRUE(is_xml(svg));
    const char *colours[] = {"#008000", "#0000ff", "#000000", "#ff0000"};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(colours[c]);
        // One line per channel in each row of 100 calls.
        EXPECT_EQ(count(svg, std::string("data-base=\"") + "ACGT"[c] +
                                 "\" fill=\"none\" stroke=\"" + colours[c] + "\""),
                  3u);
    }
    EXPECT_EQ(count(svg, "class=\"call\""), 210u);
    EXPECT_EQ(count(svg, "class=\"quality\""), 210u);
    EXPECT_EQ(count(svg, "class=\"number\""), 21u);
    EXPECT_TRUE(has(svg, ">sample-42</text>"));
    EXPECT_TRUE(has(svg, "class=\"trimmed\""));
}

TEST_F(CliTest, PlotsOnlyCallsTheTraceHas) {
    const std::string run = abif("run.ab1", 30);
    const Outcome beyond = run_seqtrace({"plot", "--from", "31", run, "-o", dir_.path("a.svg")});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_EQ(beyond.err, "seqtrace: " + run + ": --from 31 is beyond the trace's 30 calls\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path("a.svg")));
    // --to past the end draws to the end; "-o -" is standard output.
    const Outcome past = run_seqtrace({"plot", "--from", "21", "--to", "500", run, "-o", "-"});
    EXPECT_EQ(past.status, 0) << past.err;
    EXPECT_TRUE(is_xml(past.out));
    EXPECT_EQ(count(past.out, "class=\"call\""), 10u);
}

TEST_F(CliTest, PlotsATraceWithoutCalls) {
    // With no calls and a name holding markup characters, the SVG must still parse and escape the
    // name.
    AbiFixture f = abi_fixture(500, 0);
    f.remove("PBAS", 1).remove("PBAS", 2);
    f.pstring("SMPL", 1, "<a & b>");
    const std::string run = dir_.write("calls.ab1", f.bytes());
    const Outcome plotted = run_seqtrace({"plot", run, "-o", dir_.path("calls.svg")});
    EXPECT_EQ(plotted.status, 0) << plotted.err;
    const std::string svg = contents_of(dir_.path("calls.svg"));
    EXPECT_TRUE(is_xml(svg));
    EXPECT_TRUE(has(svg, "&lt;a &amp; b&gt;"));
    EXPECT_EQ(count(svg, "class=\"call\""), 0u);
}

// ---- the rest --------------------------------------------------------------------------

TEST_F(CliTest, SampleWritesTheSyntheticTrace) {
    for (const int sample_size : {1, 2}) {
        SCOPED_TRACE(sample_size);
        const std::string path = scf("s" + std::to_string(sample_size) + ".scf", sample_size);
        // The 1600-byte difference is 400 points times 4 channels times one more byte per sample.
        EXPECT_EQ(contents_of(path).size(), sample_size == 1 ? 2208u : 3808u);
        const Trace t(read_trace(path.c_str()));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t->bases, 39), "GATTACACCGTAGGCTTAACGTGCATCGATCCAGTACGT");
    }
    EXPECT_EQ(run_seqtrace({"sample", dir_.path("no/such/folder.scf")}).status, 1);
}

TEST_F(CliTest, RejectsBadUsageWithStatus2) {
    const std::string run = abif();
    // Each must fail with status 2, print usage to the error stream and write nothing to the
    // output; an -o folder that does not exist counts as bad usage.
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
        {"plot", run},
        {"plot", "--from", "0", run, "-o", "x.svg"},
        {"plot", "--from", "9", "--to", "5", run, "-o", "x.svg"},
        {"sample"},
        {"sample", "--sample-size", "3", "out.scf"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0] + " " + std::to_string(args.size()));
        const Outcome run_ = run_seqtrace(args);
        EXPECT_EQ(run_.status, 2);
        EXPECT_TRUE(has(run_.err, "usage: seqtrace")) << run_.err;
        EXPECT_EQ(run_.out, "");
    }
}

TEST_F(CliTest, HelpsAndTellsItsVersion) {
    for (const char *command : {"info", "convert", "fastq", "fasta", "plot", "sample"}) {
        SCOPED_TRACE(command);
        const Outcome help = run_seqtrace({command, "--help"});
        EXPECT_EQ(help.status, 0);
        // Each command's help goes to the output with status 0.
        EXPECT_TRUE(has(help.out, std::string("usage: seqtrace ") + command));
    }
    EXPECT_TRUE(has(run_seqtrace({"--help"}).out, "commands:"));
    EXPECT_TRUE(has(run_seqtrace({"fastq", "--help"}).out, "some tools leave"));
    EXPECT_EQ(run_seqtrace({"--version"}).out.rfind("seqtrace 0.", 0), 0u);
}

// ---- the real corpus -------------------------------------------------------------------

namespace {

class CliCorpusTest : public ::testing::Test {
  protected:
    // SEQTRACE_TRACES_DIR is fixed when the tests are built; without a folder there, every corpus
    // test is skipped.
    void SetUp() override {
        if (root_.empty() || !std::filesystem::is_directory(root_))
            GTEST_SKIP() << "skipped: no folder of real traces (configure with "
                            "-DSEQTRACE_TRACES_DIR=...; looked for \""
                         << root_ << "\")";
    }

    // Every trace file of the corpus, its documents left out, by full path.
    std::vector<std::string> files() const {
        // Sorted, so the file order and output order are the same on every run; documentation
        // files are left out by extension.
        std::vector<std::string> paths;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && ext != ".md" && ext != ".tsv" && ext != ".rst")
                paths.push_back(entry.path().string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    const std::string root_ = SEQTRACE_TRACES_DIR;
    TempDir dir_;
};

} // namespace

TEST_F(CliCorpusTest, InfoJsonParsesForEveryFile) {
    const std::vector<std::string> paths = files();
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const Outcome info = run_seqtrace(args);
    // info must fail overall when any file fails, yet still print one line per file.
    EXPECT_EQ(info.status, 1); // the corpus holds damaged files on purpose
    const std::vector<std::string> lines = lines_of(info.out);
    ASSERT_EQ(lines.size(), paths.size());
    size_t failures = 0;
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_TRUE(is_json(lines[k])) << lines[k];
        EXPECT_EQ(json_member(lines[k], "file"), "\"" + paths[k] + "\"");
        const Trace t(read_trace(paths[k].c_str()));
        // The program fails a file exactly when the library's read_trace does, and agrees with it
        // on points and bases.
        EXPECT_EQ(json_member(lines[k], "error").empty(), t != nullptr) << lines[k];
        if (t == nullptr) {
            ++failures;
            continue;
        }
        EXPECT_EQ(json_member(lines[k], "points"), std::to_string(t->num_points));
        EXPECT_EQ(json_member(lines[k], "bases"), std::to_string(t->num_bases));
    }
    // One error line per file the library could not read.
    EXPECT_EQ(count(info.err, "\n"), failures);
}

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
            // The expected quality line: each quality plus 33, capped at 93, and 0 for every call
            // when the trace has no qualities.
            const int q = t->base_quality != nullptr ? t->base_quality[i] : 0;
            qualities.push_back(static_cast<char>(33 + std::min(q, 93)));
        }
        EXPECT_EQ(lines[3], qualities);
    }
}

TEST_F(CliCorpusTest, ConvertsEveryTraceToScfAndBack) {
    for (const std::string &path : files()) {
        const Trace original(read_trace(path.c_str()));
        if (original == nullptr)
            continue;
        SCOPED_TRACE(path);
        const std::string out = dir_.path("out.scf");
        const Outcome converted = run_seqtrace({"convert", path, out});
        EXPECT_EQ(converted.status, 0) << converted.err;
        const Trace back(read_trace(out.c_str()));
        expect_same_reads(back.get(), original.get());
    }
}

TEST_F(CliCorpusTest, PlotsEveryTrace) {
    for (const std::string &path : files()) {
        const Trace t(read_trace(path.c_str()));
        if (t == nullptr)
            continue;
        SCOPED_TRACE(path);
        const std::string out = dir_.path("out.svg");
        const Outcome plotted = run_seqtrace({"plot", "--trim", path, "-o", out});
        EXPECT_EQ(plotted.status, 0) << plotted.err;
        const std::string svg = contents_of(out);
        EXPECT_TRUE(is_xml(svg));
        // Every call of the trace is drawn, since no range is given.
        EXPECT_EQ(count(svg, "class=\"call\""), static_cast<size_t>(t->num_bases));
    }
}
