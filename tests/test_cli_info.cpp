// seqtrace info, and what every command does with inputs it cannot read: each
// failure's reason, endless input, permissions, files that shrink.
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
#include "counting_opens.h"
#include "failing_new.h"
#include "failing_reads.h"
#include "files.h"
#include "markup_check.h"
#include "same_reads.h"
#include "scf_fixture.h"
#include "shrinking_file.h"
#include "unprivileged.h"

using namespace seqtrace_test;

// ---- info ------------------------------------------------------------------------------

TEST_F(CliTest, InfoTellsWhatEachFileIsAndHolds) {
    // info prints a block for each file: its path on one line, then indented fields.
    const std::string sample8 = scf("trace8.scf", 1);
    const std::string run = abif();
    const Outcome info = run_seqtrace({"info", sample8, run});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    // The figures are the fixtures': 400 points and 39 calls for the SCF file, 600 and 60 for the
    // ABIF run.
    EXPECT_TRUE(has(info.out, sample8 + "\n  format:      SCF 3.00\n  points:      400\n"
                                        "  calls:       39\n  sample name: sample\n"))
        << info.out;
    // Each channel is shown with its lowest and highest value.
    EXPECT_TRUE(has(info.out, "  ranges:      A 4..184  C 4..184  G 4..184  T 4..184\n"));
    EXPECT_TRUE(has(info.out, run + "\n  format:      ABIF 101\n  points:      600\n"
                                    "  calls:       60\n  sample name: sample-42\n"));
    // The ABIF block also lists tags with their values, indented four spaces.
    EXPECT_TRUE(has(info.out, "    SIGN=A=22,C=44,G=11,T=33\n"));
}

// info is given a path without a compression suffix and must pick the compressed form itself.
TEST_F(CliTest, InfoFindsCompressedFormsInTheirOrder) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const std::string bytes = contents_of(scf("plain.scf"));
    dir_.write("packed.scf.bz2", bzip2(bytes));
    dir_.write("packed.scf.gz", gzip(bytes)); // .gz comes before .bz2
    const Outcome info = run_seqtrace({"info", "--json", dir_.path("packed.scf")});
    EXPECT_EQ(info.status, 0) << info.err;
    // "found" names the file actually read, not the path given.
    EXPECT_EQ(json_member(info.out, "found"), "\"" + dir_.path("packed.scf.gz") + "\"");
    EXPECT_EQ(json_member(info.out, "compression"), "\"gzip\"");
}

TEST_F(CliTest, InfoReadsFilesOfGigabytesWithoutReadingThemWhole) {
    // Sparse files: a trace whose sections lie past 2, 3 and nearly 4 GiB, one
    // followed by a hole to 5 GiB, gigabytes of nothing, and a compressed trace
    // padded past what the library decompresses. Each is told as its small
    // form is, or refused with its reason.
    const std::string compact = contents_of(scf("compact.scf"));
    // The compact file's own report is the reference, and facts is everything after its first
    // line, the path. Each large file must then print its own path followed by exactly these
    // facts.
    const Outcome small = run_seqtrace({"info", dir_.path("compact.scf")});
    ASSERT_EQ(small.status, 0) << small.err;
    const std::string facts = small.out.substr(small.out.find('\n'));
    // Everything after the 128-byte header: the sections, moved whole to wherever each case places
    // them.
    const std::string body = compact.substr(128);
    // The header with the sections moved from offset 128 to base.
    auto header_for = [&](uint64_t base) {
        // Each of the four offset fields is shifted by base - 128. With base = 2 GiB - 100, a
        // section at 128 moves to 2 GiB - 100. The cast is lossless only because every base used
        // keeps the offsets below 2^32.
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
    // The offsets straddle the signed 32-bit limit, lie past it, or end exactly at 4 GiB. The
    // other cases are a hole after a whole trace, a file of zeros with no trace, and a compressed
    // trace whose padding is too large.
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
        // write_sparse returns an empty path when the file system cannot hold the size. GTEST_SKIP
        // then returns from the test, so the remaining cases are skipped too.
        const std::string path = dir_.write_sparse("big.scf", c.size, c.pieces);
        if (path.empty())
            GTEST_SKIP() << "skipped: the file system holds no file of " << c.size << " bytes";
        const Outcome info = run_seqtrace({"info", path});
        if (c.error.empty()) {
            EXPECT_EQ(info.status, 0) << info.err;
            // Exact equality: the sections' distance from the header must change nothing in the
            // report.
            EXPECT_EQ(info.out, path + facts);
        } else {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.err, "seqtrace: " + path + ": " + c.error + "\n");
        }
    }
}

// One read tells info the format, compression and version, and fastq the call
// set asked for: each input is opened, and decompressed, once.
TEST_F(CliTest, InfoAndFastqOpenEachInputOnce) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string input;
    };
    std::vector<Case> cases = {
        {"info on ABIF", {"info", "--jobs", "1"}, abif()},
        {"info on SCF", {"info", "--json", "--jobs", "1"}, scf("plain.scf")},
        {"fastq with the basecaller's calls", {"fastq", "--calls", "basecaller"}, abif()},
        {"fasta with the edited calls", {"fasta", "--calls", "edited"}, abif()},
    };
    if (compression_built())
        cases.push_back({"info on compressed SCF",
                         {"info", "--jobs", "1"},
                         dir_.write("trace.scf.gz", gzip(contents_of(scf())))});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(c.input);
        // Opens of this one path are counted from here on, and the command must open it exactly
        // once, which also means it is decompressed once.
        counting_opens::watch(c.input);
        const Outcome outcome = run_seqtrace(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(counting_opens::opens(), 1);
    }
}

// Three readable files are followed by a missing one and a text file. Every line must be JSON
// naming its file, and only the last two may carry an error.
TEST_F(CliTest, InfoJsonIsOneObjectALineWithEveryKey) {
    std::string evil = scf_fixture(50, 5).bytes();
    ScfFixture odd = scf_fixture(50, 5);
    // The comments hold a quote, a backslash, a control byte and a byte that is not UTF-8, each of
    // which JSON must escape.
    odd.comments = std::string("NAME=a \"quoted\" \\ name\x01\nNOTE=caf\xE9\n", 33);
    const std::vector<std::string> files = {scf(), abif(), dir_.write("odd.scf", odd.bytes()),
                                            dir_.path("missing.ab1"),
                                            dir_.write("text.ab1", "not a trace")};
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome info = run_seqtrace(args);
    EXPECT_EQ(info.status, 1);
    const std::vector<std::string> lines = lines_of(info.out);
    ASSERT_EQ(lines.size(), files.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(files[k]);
        EXPECT_TRUE(is_json(lines[k])) << lines[k];
        EXPECT_EQ(json_member(lines[k], "file"), "\"" + files[k] + "\"");
        // Files 3 and 4, the missing one and the text, are the failures.
        const bool failed = k >= 3;
        EXPECT_EQ(json_member(lines[k], "error").empty(), !failed) << lines[k];
        if (failed)
            continue;
        // A readable file's line must have every one of these keys, filled in.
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
    // A missing file was found nowhere, so "found" is null rather than a path.
    EXPECT_EQ(json_member(lines[3], "found"), "null");
    EXPECT_EQ(json_member(lines[4], "error"), "\"not a trace in any known format\"");
}

// The same escaping holds in info's text, fasta's header and the SVG. C0 and C1 controls, a byte
// that is not UTF-8 and the noncharacter U+FFFE each become \xHH per byte, while valid printable
// UTF-8 passes through unchanged.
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
        // Each case writes escape.scf again, and --force lets the plot replace the previous case's
        // picture.
        ScfFixture f = scf_fixture(20, 2);
        f.comments = "NAME=" + c.raw + "\n";
        const std::string path = dir_.write("escape.scf", f.bytes());
        const Outcome info = run_seqtrace({"info", path});
        EXPECT_EQ(info.status, 0);
        EXPECT_TRUE(has(info.out, std::string("sample name: ") + c.shown + "\n")) << info.out;
        const Outcome reads = run_seqtrace({"fasta", path});
        EXPECT_EQ(lines_of(reads.out)[0], std::string(">") + c.shown);
        const Outcome plotted =
            run_seqtrace({"plot", "--force", path, "-o", dir_.path("escape.svg")});
        const std::string svg = contents_of(dir_.path("escape.svg"));
        EXPECT_TRUE(is_xml(svg));
        EXPECT_TRUE(has(svg, std::string(">") + c.shown + "</text>"));
    }
}

// Newline, escape and NUL calls become N, but '-' is kept. The quality line keeps the sequence's
// length, so no call was dropped.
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

// Each reason must be the same from info, fastq and fasta, with status 1 and the form "seqtrace:
// path: reason". info --json names the format that was recognised before the failure.
TEST_F(CliTest, GivesEachFailureItsOwnReason) {
    TempDir here;
    const std::string fifo = here.path("pipe.ab1");
    // No writer ever opens the FIFO, so a reader that opened it would block. The expected "is a
    // pipe" shows the command refuses it by its type instead.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string damaged = contents_of(scf());
    // The field at kBases is set to 0x100000, 1048576, far more than the small file holds, so the
    // base section runs out of bounds.
    set_u32(damaged, kBases, 0x100000);
    struct Case {
        const char *name;
        std::string path;
        const char *reason;
        const char *format; // what info --json calls it: whatever was recognised
    };
    // Reading /proc/self/mem from offset 0 fails with EIO on Linux, so the system's own error text
    // is expected after the phrase.
    const Case cases[] = {
        {"missing", here.path("missing.scf"), "no such file, plain or compressed", "unknown"},
        {"a directory", here.path(), "is a directory", "unknown"},
        {"a pipe, never opened", fifo, "is a pipe", "unknown"},
        {"a device", "/dev/zero", "is a device", "unknown"},
        {"a read error", "/proc/self/mem", "cannot read the file: Input/output error", "unknown"},
        {"empty", here.write("empty.scf", ""), "not a trace in any known format", "unknown"},
        {"text", here.write("notes.ab1", "just text\n"), "not a trace in any known format",
         "unknown"},
        {"damaged", here.write("damaged.scf", damaged),
         "damaged: the base section is cut short or out of bounds", "scf"},
        {"a ZTR header alone",
         here.write("run.ztr", std::string("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A\x01\x02", 10)),
         "damaged: the sample section is cut short or out of bounds", "ztr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *command : {"info", "fastq", "fasta"}) {
            SCOPED_TRACE(command);
            const Outcome run = run_seqtrace({command, c.path});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "seqtrace: " + c.path + ": " + c.reason + "\n");
        }
        const Outcome json = run_seqtrace({"info", "--json", c.path});
        EXPECT_EQ(json_member(json.out, "format"), std::string("\"") + c.format + "\"");
    }
}

namespace {

// What an endless producer writes first, and then for ever: text; gzip's
// header and zeros; gzip members of zeros; an SCF start, then members of zeros.
std::pair<std::string, std::string> endless(const std::string &kind) {
    // Plain text is no trace in any format, so a pipe of it must be refused by its start.
    const std::string text(4096, 'y');
    if (kind == "pipe")
        return {text, text};
    // Without compression every kind is plain text; the compressed cases are skipped before they
    // reach this.
    if (!compression_built())
        return {text, text};
    // One gzip member of a mebibyte of zeros, repeated for ever by the compressed kinds.
    const std::string zeros = gzip(std::string(1 << 20, '\0'));
    if (kind == "gzip zeros")
        return {std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10), std::string(4096, '\0')};
    if (kind == "compressed zeros")
        return {zeros, zeros};
    return {gzip(".scf" + std::string(1 << 20, '\0')), zeros};
}

} // namespace

TEST_F(CliTest, EndlessInputEndsAtOnceWithAReason) {
    // A device such as /dev/zero, as a list or as standard input, has no end
    // to read to; nor has a producer that never stops. Each must end with a
    // reason, and fill no disk with a copy.
    struct Case {
        const char *name;
        const char *stdin_from; // a path, "pipe" for an endless pipe (of what pipe() makes)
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
        // Compressed, judged by what it decompresses to: broken at once, no
        // trace, or a trace that would inflate past the library's limit.
        {"gzip's header, then endless zeros",
         "gzip zeros",
         {"info", "-"},
         "seqtrace: -: damaged: the compressed data is corrupt or cut short\n"},
        {"endless compressed zeros",
         "compressed zeros",
         {"info", "-"},
         "seqtrace: -: not a trace in any known format\n"},
        {"an SCF start, then endless compressed zeros",
         "compressed trace",
         {"info", "-"},
         "seqtrace: -: too large for the library's limits\n"},
        // The null device ends at once: an empty list, an empty input.
        {"the null device as lists", "/dev/null", {"info", "-f", "/dev/null", "-f", "-"}, ""},
        {"the null device as standard input",
         "/dev/null",
         {"info", "-"},
         "seqtrace: -: not a trace in any known format\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.stdin_from != nullptr ? c.stdin_from : "";
        // kind.rfind("compressed", 0) == 0 tests for the prefix, matching both compressed kinds.
        if (!compression_built() && (kind == "gzip zeros" || kind.rfind("compressed", 0) == 0))
            continue; // a build without compression refuses it by its first bytes
        // Any temporary copy the command makes goes here, through TMPDIR, and the folder must be
        // empty afterwards.
        TempDir copies;
        // The whole run must finish within a deadline of 30, so input the command reads without
        // end shows up as a problem instead of hanging the suite.
        const Unprivileged run = run_with_deadline(
            [&] {
                setenv("TMPDIR", copies.path().c_str(), 1);
                signal(SIGPIPE, SIG_IGN); // the producer writes until the reader goes
                int pipe_ends[2] = {-1, -1};
                std::thread producer;
                std::string from = c.stdin_from != nullptr ? c.stdin_from : "/dev/null";
                // Device paths are redirected as they are, while any other value names a kind of
                // endless producer on a new pipe.
                if (from != "/dev/null" && from.rfind("/dev/", 0) != 0) {
                    if (pipe(pipe_ends) != 0)
                        return std::string("no pipe");
                    const std::pair<std::string, std::string> piece = endless(from);
                    // The first piece is written once, then the second piece again and again until
                    // a write fails. With SIGPIPE ignored, that happens once the reader end is
                    // closed.
                    producer = std::thread([&pipe_ends, piece] {
                        bool first = true;
                        for (;;) {
                            const std::string &bytes = first ? piece.first : piece.second;
                            first = false;
                            if (write(pipe_ends[1], bytes.data(), bytes.size()) <= 0)
                                break;
                        }
                        close(pipe_ends[1]);
                    });
                    // /dev/fd/N lets RedirectStdin open the pipe's read end as it would a path.
                    from = "/dev/fd/" + std::to_string(pipe_ends[0]);
                }
                Outcome got;
                {
                    // The redirect ends with this scope, before the pipe is closed.
                    const RedirectStdin redirect(from);
                    got = run_seqtrace(c.args);
                }
                // Closing the read end makes the producer's next write fail, so it must come
                // before join, which would otherwise wait for ever.
                if (producer.joinable()) {
                    close(pipe_ends[0]);
                    producer.join();
                }
                // Status and standard error are joined into one string, so a case's whole outcome
                // is compared at once.
                return std::to_string(got.status) + " " + got.err;
            },
            30);
        ASSERT_TRUE(run.ran) << run.problem;
        EXPECT_EQ(run.problem, "");
        // A case with an empty reason is one that succeeds with status 0.
        EXPECT_EQ(run.output, std::string(*c.reason != '\0' ? "1 " : "0 ") + c.reason);
        EXPECT_TRUE(std::filesystem::is_empty(copies.path()));
    }
}

// Standard input's copy stops once its start shows no trace; the reason is
// still the one a file of the same bytes gets, not that the copy was cut short.
TEST_F(CliTest, StandardInputThatIsNoTraceGetsTheReasonAFileOfItGets) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    // A mebibyte of noise from a linear congruential generator, taking the top byte of each state.
    // Starting from 1 gives the same bytes on every run.
    std::string noise(size_t{1} << 20, '\0');
    uint32_t state = 1;
    for (char &c : noise) { // bytes no compressor shrinks: more than the copy's judged start
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {{"plain", noise}, {"gzip", gzip(noise)}, {"bzip2", bzip2(noise)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("noise", c.bytes);
        // The reason a named file of these bytes gets is the one standard input must also get.
        const Outcome named = run_seqtrace({"info", path});
        EXPECT_EQ(named.err, "seqtrace: " + path + ": not a trace in any known format\n");
        Outcome piped;
        {
            const RedirectStdin redirect(path);
            piped = run_seqtrace({"info", "-"});
        }
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "seqtrace: -: not a trace in any known format\n");
    }
}

TEST_F(CliTest, RefusesWhatThePermissionsForbidWithTheSystemsReason) {
    // Run as a user the permissions bind: root may read and write anything.
    TempDir dir;
    // good.ab1 stays readable; the other files, and the folders below, are closed off by their
    // modes.
    const std::string good = abif("good.ab1", 12);
    const std::string unreadable = abif("unreadable.ab1");
    // The list names only the good file, yet the list itself is made unreadable.
    const std::string list = dir.write("list", good + "\n");
    ASSERT_EQ(mkdir(dir.path("closed").c_str(), 0755), 0);
    const std::string behind = dir.write("closed/behind.ab1", contents_of(good));
    // Mode 0555 lets the folder be listed and entered but nothing created in it, so every output
    // aimed there must fail.
    ASSERT_EQ(mkdir(dir.path("fixed").c_str(), 0755), 0);
    const std::string fixed = dir.path("fixed");
    // 0755 on both folders and 0644 on good let the unprivileged user reach and read good; mode 0
    // shuts it out of the others.
    for (const std::string &folder : {dir_.path(), dir.path()})
        set_mode(folder, 0755);
    set_mode(good, 0644);
    set_mode(unreadable, 0);
    set_mode(list, 0);
    set_mode(dir.path("closed"), 0);
    set_mode(fixed, 0555);
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::string denied = "Permission denied\n";
    // For a file inside a folder of mode 0 the reason is only the system's, without "cannot open
    // the file". The ctf case shows the output name made from the input's in the closed folder.
    const Case cases[] = {
        {{"info", unreadable}, unreadable + ": cannot open the file: " + denied},
        {{"fastq", unreadable}, unreadable + ": cannot open the file: " + denied},
        {{"info", behind}, behind + ": " + denied},
        {{"info", "-f", list}, list + ": cannot open the list: " + denied},
        {{"convert", good, fixed + "/out.scf"},
         fixed + "/out.scf: cannot open the file: " + denied},
        {{"convert", good, fixed + "/out.fasta"},
         fixed + "/out.fasta: cannot open the file: " + denied},
        {{"convert", "--to", "ctf", "-o", fixed, good},
         fixed + "/good.ctf: cannot open the file: " + denied},
        {{"plot", good, "-o", fixed + "/out.svg"},
         fixed + "/out.svg: cannot open the file: " + denied},
        {{"sample", fixed + "/out.scf"}, fixed + "/out.scf: cannot open the file: " + denied},
    };
    // Every case runs in one unprivileged run, and their statuses and errors are joined in order.
    const Unprivileged run = run_unprivileged([&] {
        std::string out;
        for (const Case &c : cases) {
            const Outcome got = run_seqtrace(c.args);
            out += std::to_string(got.status) + " " + got.err;
        }
        return out;
    });
    // The modes are opened again before any skip or assertion can leave the test, so the temporary
    // folders can still be removed.
    set_mode(dir.path("closed"), 0755);
    set_mode(fixed, 0755);
    // Without a user the permissions bind, the outcome would mean nothing, so the test is skipped.
    if (!run.ran)
        GTEST_SKIP() << run.problem;
    ASSERT_EQ(run.problem, "");
    std::string want;
    for (const Case &c : cases)
        want += "1 seqtrace: " + c.reason;
    EXPECT_EQ(run.output, want);
    // No command left a partial file in the closed folder.
    EXPECT_TRUE(std::filesystem::is_empty(fixed));
}

TEST_F(CliTest, SaysATraceThatShrinksWhileItIsReadIsDamaged) {
    const std::string run = abif("run.ab1", 30);
    const std::string bytes = contents_of(run);
    for (const char *command : {"info", "fastq", "convert"}) {
        SCOPED_TRACE(command);
        // Each command gets a fresh copy, since the previous run shrank the file.
        dir_.write("run.ab1", bytes);
        std::vector<std::string> args = {command, run};
        if (std::string(command) == "convert")
            args.push_back(dir_.path("out.scf"));
        // Cut inside the directory at the file's end, which the size promised.
        shrink_after_next_fstat(run, bytes.size() - 20);
        const Outcome got = run_seqtrace(args);
        // shrank() confirms the cut actually happened during this run, so the reason cannot come
        // from a file that was never shrunk.
        EXPECT_TRUE(shrank());
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "seqtrace: " + run +
                               ": damaged: the tag directory is cut short or out of bounds, or "
                               "has an unknown element type\n");
        // convert leaves no output behind when its input proves damaged.
        EXPECT_FALSE(std::filesystem::exists(dir_.path("out.scf")));
    }
}

// Every comment is kept: a name on one line gives its value, a name on several
// the array of their values, in order.
TEST_F(CliTest, JsonKeepsEveryCommentInOrder) {
    ScfFixture f = scf_fixture(50, 5);
    f.comments = "A=first\nB=x\nA=second\nNAME=run\nA=third\n";
    const Outcome info = run_seqtrace({"info", "--json", dir_.write("c.scf", f.bytes())});
    EXPECT_EQ(info.status, 0) << info.err;
    // A repeated name becomes an array in order, while a name given once stays a plain string. The
    // keys come in order of first appearance: A, B, NAME.
    EXPECT_EQ(json_member(info.out, "comments"),
              "{\"A\":[\"first\",\"second\",\"third\"],\"B\":\"x\",\"NAME\":\"run\"}");
}

// A name that is not UTF-8 is written as JSON writes it (its bytes taken as
// Latin-1) and, beside it, with its bytes as %XX, which a script turns back.
TEST_F(CliTest, JsonGivesNamesThatAreNotUtf8AsBytesToo) {
    // The first name is valid UTF-8, so it gets no bytes member. The second holds 0xFF and a
    // percent sign, written as %FF and %25.
    const std::string plain = scf("caf\xC3\xA9.scf");
    const std::string odd = scf("caf\xFF 100%.scf");
    const Outcome info = run_seqtrace({"info", "--json", plain, odd});
    EXPECT_EQ(info.status, 0) << info.err;
    const std::vector<std::string> lines = lines_of(info.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json_member(lines[0], "file_bytes"), "");
    EXPECT_EQ(json_member(lines[1], "file_bytes"), "\"" + dir_.path("caf%FF 100%25.scf") + "\"");
    // Both were found at the path given, so "found_bytes" repeats "file_bytes".
    EXPECT_EQ(json_member(lines[1], "found_bytes"), json_member(lines[1], "file_bytes"));
}

// Linear in the comments, however many: a million names, which a quadratic
// search took hours over, within a deadline that only a hang misses.
TEST_F(CliTest, JsonStaysLinearInItsComments) {
    // A million distinct names, from K0 to K999999, each with the value v.
    std::string comments;
    for (int k = 0; k < 1000000; ++k)
        comments += "K" + std::to_string(k) + "=v\n";
    ScfFixture f = scf_fixture(20, 2);
    f.comments = comments;
    const std::string path = dir_.write("many.scf", f.bytes());
    const Unprivileged run = run_with_deadline(
        [&] {
            const Outcome info = run_seqtrace({"info", "--json", path});
            // Counting the ":"v" pairs shows every one of the million comments made it into the
            // JSON.
            return std::to_string(info.status) + " " + std::to_string(count(info.out, "\":\"v\"")) +
                   "\n";
        },
        300);
    ASSERT_TRUE(run.ran) << run.problem;
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.output, "0 1000000\n");
}
