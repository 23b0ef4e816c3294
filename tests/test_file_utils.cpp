/*
 * Checks the file probes (is_directory, is_file, file_exists, file_size, compressed_file_exists)
 * and the list reader (open_fofn, read_fofn, close_fofn) against real files, links, fifos and
 * directories made in temporary directories. The probes run over tables of paths, including sparse
 * files past 2^31 and 2^32 bytes and paths near and beyond 4096 bytes. read_fofn is held to fixed
 * cases and also compared with a plain fgets(254) + sscanf("%s") reader on random lists. That
 * comparison covers both the names and the stream position after each one, across stdio buffer
 * sizes, a second thread, pushed-back characters and streams that fail at every byte. make_dir and
 * make_link assert their system call, InDirectory moves the working directory for a scope, and
 * names_in runs a whole open-read-close cycle over given bytes.
 */
#include <seqtrace/file_utils.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failing_stream.h"
#include "files.h"
#include "unprivileged.h"

using seqtrace_test::TempDir;

namespace {

void make_dir(const std::string &path) {
    // An ASSERT here returns only from this helper; the failure is still recorded, but the calling
    // test goes on.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void make_link(const std::string &target, const std::string &link) {
    // symlink does not need the target to exist, which the dangling-link case relies on.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Runs the working directory elsewhere for the life of the object.
class InDirectory {
  public:
    // Failures are only recorded with EXPECT; the destructor still changes back to whatever old_
    // holds.
    explicit InDirectory(const std::string &dir) {
        EXPECT_NE(getcwd(old_, sizeof old_), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // Returns to the directory saved by the constructor, so the next test runs where it started.
    ~InDirectory() { EXPECT_EQ(chdir(old_), 0); }

  private:
    // Holds the saved working directory; getcwd returns nullptr if the path does not fit in 4096
    // bytes, and the EXPECT above reports it.
    char old_[4096];
};

// Every name the list file holding bytes yields, in order.
std::vector<std::string> names_in(const std::string &bytes) {
    TempDir dir;
    // A fresh TempDir per call, so no list is left over between cases.
    FILE *list = open_fofn(dir.write("list.fofn", bytes).c_str());
    EXPECT_NE(list, nullptr);
    std::vector<std::string> names;
    // Returns an empty vector when the list did not open, after the EXPECT above has recorded the
    // failure.
    if (list == nullptr)
        return names;
    // Each name is copied at once, because read_fofn hands back the same buffer every call and the
    // next read overwrites it.
    while (const char *name = read_fofn(list))
        names.emplace_back(name);
    // close_fofn must report 0, so every case also checks that the list closes cleanly.
    EXPECT_EQ(close_fofn(list), 0);
    return names;
}

} // namespace

// ---- probes ---------------------------------------------------------------------

TEST(FileProbes, TellFileTypesFollowingLinks) {
    // Setup: one each of a regular file, a directory, a fifo, a link to the file, a link to the
    // directory and a dangling link.
    TempDir dir;
    dir.write("plain", "12345");
    make_dir(dir.path("dir"));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    make_link(dir.path("plain"), dir.path("link_to_file"));
    make_link(dir.path("dir"), dir.path("link_to_dir"));
    make_link(dir.path("missing"), dir.path("dangling"));

    struct Case {
        std::string path;
        int32_t directory, file, exists;
    };
    // Links are followed, so link_to_dir counts as a directory, and a dangling link counts as
    // absent even though the link itself exists. /dev/null and the fifo exist but are neither file
    // nor directory. A trailing slash on a directory still counts as that directory, and the empty
    // path counts as nothing.
    const Case cases[] = {
        {"/", 1, 0, 1},
        {"/dev/null", 0, 0, 1},
        {dir.path("plain"), 0, 1, 1},
        {dir.path("dir"), 1, 0, 1},
        {dir.path("dir/"), 1, 0, 1},
        {dir.path("fifo"), 0, 0, 1},
        {dir.path("link_to_file"), 0, 1, 1},
        {dir.path("link_to_dir"), 1, 0, 1},
        {dir.path("dangling"), 0, 0, 0},
        {dir.path("missing"), 0, 0, 0},
        {dir.path("plain/inside"), 0, 0, 0}, // runs through a regular file
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Labels any failure inside the loop with the path of the case.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_directory(c.path.c_str()), c.directory);
        EXPECT_EQ(is_file(c.path.c_str()), c.file);
        EXPECT_EQ(file_exists(c.path.c_str()), c.exists);
    }
}

TEST(FileSize, GivesTheSizeOrZero) {
    TempDir dir;
    make_link(dir.write("five", "12345"), dir.path("link"));
    struct Case {
        std::string path;
        int32_t size;
    };
    // file_size gives 0 both for an empty file and for a missing or unreachable one, so 0 alone
    // cannot tell them apart. The link reports the 5 bytes of its target.
    const Case cases[] = {
        {dir.write("empty", ""), 0}, {dir.path("five"), 5},        {dir.path("link"), 5},
        {dir.path("missing"), 0},    {dir.path("five/inside"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_size(c.path.c_str()), c.size);
    }
}

TEST(FileSize, SaturatesAtTheLargestInt32) {
    TempDir dir;
    struct Case {
        off_t size;
        int32_t expected;
    };
    // The sizes are INT32_MAX exactly, one past it, 3 GiB, and 2^32 + 5, which a cut to 32 bits
    // would turn into 5. Each must come back as INT32_MAX.
    const Case cases[] = {
        {off_t{INT32_MAX}, INT32_MAX},
        {off_t{1} << 31, INT32_MAX},
        {off_t{3} << 30, INT32_MAX},       // 3 GiB
        {(off_t{1} << 32) + 5, INT32_MAX}, // would wrap to 5
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Each case writes a sparse file under the same name. An empty result means the file
        // system cannot hold that size, which this test treats as a failure, not a skip.
        const std::string path = dir.write_sparse("sparse", uint64_t(c.size), {});
        ASSERT_NE(path, "") << "the file system holds no file this large";
        EXPECT_EQ(file_size(path.c_str()), c.expected);
    }
}

TEST(FileProbes, TellAFileOf3GiB) {
    // Sizes past 2^31 and 2^32 overflow a 32-bit stat; the probes must still see
    // the file, through a name of its own and through the name of its plain form.
    TempDir dir;
    for (const uint64_t size : {uint64_t{3} << 30, (uint64_t{1} << 32) + 5}) {
        SCOPED_TRACE(size);
        // Writing one byte at size - 1 makes the file really end at size. The probes then see the
        // name with its .gz suffix.
        const std::string path = dir.write_sparse("trace.scf.gz", size, {{size - 1, "x"}});
        if (path.empty())
            GTEST_SKIP() << "skipped: the file system holds no file of " << size << " bytes";
        // The name without its .gz suffix: compressed_file_exists must find the compressed form
        // from it, while file_exists must not.
        const std::string plain = dir.path("trace.scf");
        EXPECT_EQ(is_file(path.c_str()), 1);
        EXPECT_EQ(file_exists(path.c_str()), 1);
        EXPECT_EQ(is_directory(path.c_str()), 0);
        EXPECT_EQ(file_size(path.c_str()), INT32_MAX);
        EXPECT_EQ(compressed_file_exists(path.c_str()), 1);
        EXPECT_EQ(compressed_file_exists(plain.c_str()), 1);
        EXPECT_EQ(file_exists(plain.c_str()), 0);
    }
}

TEST(CompressedFileExists, FindsThePlainOrACompressedForm) {
    struct Case {
        const char *name;
        std::vector<std::string> files; // made in a fresh directory
        std::vector<std::string> dirs;
        int32_t found;
    };
    // The suffixes accepted are .gz, .bz, .bz2, .Z and .z, besides the plain name. A directory
    // counts as found too. Near misses such as .zip, .gzip, .bz3, .gz2 or a suffix without its dot
    // do not count.
    const Case cases[] = {
        {"only x.gz", {"x.gz"}, {}, 1},
        {"x and x.gz", {"x", "x.gz"}, {}, 1},
        {"only x", {"x"}, {}, 1},
        {"only x.bz", {"x.bz"}, {}, 1},
        {"directory x.bz2", {}, {"x.bz2"}, 1},
        {"only x.Z", {"x.Z"}, {}, 1},
        {"only x.z", {"x.z"}, {}, 1},
        {"directory x", {}, {"x"}, 1},
        {"x.zip and x.gzip do not count", {"x.zip", "x.gzip", "x.bz3", "x.gz2", "xgz"}, {}, 0},
        {"nothing", {"y", "y.gz"}, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so files from one case cannot satisfy another.
        TempDir dir;
        for (const auto &f : c.files)
            dir.write(f, "data");
        for (const auto &d : c.dirs)
            make_dir(dir.path(d));
        const std::string x = dir.path("x");
        EXPECT_EQ(compressed_file_exists(x.c_str()), c.found);
        // The function is given a const path; it must not append suffixes in the caller's string.
        EXPECT_EQ(x, dir.path("x")); // the caller's path is not changed
    }
}

TEST(CompressedFileExists, KeepsExistenceSeparateFromFileExists) {
    TempDir dir;
    dir.write("x.gz", "data");
    EXPECT_EQ(file_exists(dir.path("x").c_str()), 0);
    EXPECT_EQ(compressed_file_exists(dir.path("x").c_str()), 1);
}

TEST(CompressedFileExists, ProbesSuffixesAloneForTheEmptyPath) {
    TempDir dir;
    {
        InDirectory here(dir.path());
        EXPECT_EQ(compressed_file_exists(""), 0);
    }
    dir.write(".z", "");
    InDirectory here(dir.path());
    // With an empty path, only the bare suffixes are probed in the working directory, and ".z" is
    // one of them.
    EXPECT_EQ(compressed_file_exists(""), 1);
}

TEST(CompressedFileExists, HandlesPathsUpToAndBeyondTheSystemLimit) {
    TempDir dir;
    dir.write("x.gz", "data");
    // "./" repeated before the name makes a long path to the same file.
    auto padded = [&](size_t length) {
        // Builds a path of exactly length characters to the same x. It adds "/." while two more
        // characters and the tail still fit, then fills with extra slashes, then "/x". Example: a
        // 20-character dir and length 25 gives 22 characters after one "/.", then one '/', then
        // "/x", for 25 in all. length must exceed the directory's length by at least 2, or the
        // subtraction wraps.
        std::string tail = "/x";
        std::string p = dir.path();
        while (p.size() + tail.size() + 2 <= length)
            p += "/.";
        p += std::string(length - p.size() - tail.size(), '/');
        return p + tail;
    };
    // 4000 characters plus a suffix such as ".gz" and a NUL stays under 4096, so the .gz form must
    // be found.
    const std::string near_limit = padded(4000);
    ASSERT_EQ(near_limit.size(), 4000u);
    EXPECT_EQ(compressed_file_exists(near_limit.c_str()), 1);

    // Too long for stat with a suffix, and far too long for any buffer: no, and
    // nothing written beyond the buffer (the sanitizer builds would see it).
    for (const size_t length : {4094, 4095, 4096, 4097, 100000}) {
        SCOPED_TRACE(length);
        const std::string long_path = padded(length);
        EXPECT_EQ(compressed_file_exists(long_path.c_str()), 0);
    }
    // A single name of 100000 letters with no slash at all must also give 0.
    const std::string letters(100000, 'a');
    EXPECT_EQ(compressed_file_exists(letters.c_str()), 0);
}

// ---- file-of-filenames lists -------------------------------------------------------

TEST(ReadFofn, YieldsTheFirstWordOfEachPiece) {
    // fgets(line, 254) takes at most 253 bytes, so w253 is the longest piece read whole. w300
    // splits there into 253 p's and 47 q's.
    const std::string w253(253, 'n');
    const std::string w300 = std::string(253, 'p') + std::string(47, 'q');
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> names;
    };
    // A piece is what one fgets(254) call takes: up to a newline or 253 bytes, and only its first
    // white-space-delimited word is yielded. For example, 250 spaces + "abcdefgh" splits after
    // "abc". The NUL case's length of 19 includes the literal's own closing NUL. So a last piece
    // holding only a NUL follows "ef\n" and yields nothing. Only the six isspace characters
    // separate words; other control and high bytes stay inside names.
    const Case cases[] = {
        {"blank lines and trailing words", "a.scf\n\n   \nb.scf more words\n", {"a.scf", "b.scf"}},
        {"leading spaces and a tab", "  \t c.scf\n", {"c.scf"}},
        {"carriage return", "d.scf\r\ne.scf\r\n", {"d.scf", "e.scf"}},
        {"last line without newline", "f.scf\ng.scf", {"f.scf", "g.scf"}},
        {"empty list", "", {}},
        {"only white space", " \t\r\n\n\v\f\n", {}},
        {"300 characters", w300 + "\n", {std::string(253, 'p'), std::string(47, 'q')}},
        {"exactly 253 characters", w253 + "\nnext\n", {w253, "next"}},
        {"word across the 253rd character", std::string(250, ' ') + "abcdefgh\n", {"abc", "defgh"}},
        {"trailing word after 253 characters", w253 + " tail\n", {w253, "tail"}},
        {"600 characters",
         std::string(600, 'r'),
         {std::string(253, 'r'), std::string(253, 'r'), std::string(94, 'r')}},
        {"vertical tab and form feed are white space", "\v\fh.scf\f rest\n\v\n", {"h.scf"}},
        {"NUL ends a piece's text", std::string("ab\0cd\n\0ignored\nef\n", 19), {"ab", "ef"}},
        {"non-ASCII bytes inside names",
         "caf\xC3\xA9.scf\n\xFF\xFE\x80 x\n",
         {"caf\xC3\xA9.scf", "\xFF\xFE\x80"}},
        {"control characters that are not white space inside names",
         "a\x01"
         "b\x1F.scf c\n\x7F\n",
         {"a\x01"
          "b\x1F.scf",
          "\x7F"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names_in(c.bytes), c.names);
    }
}

namespace {

// The names a plain fgets(line, 254, f) + sscanf(line, "%s", name) reader finds.
std::vector<std::string> reference_names(const std::string &bytes) {
    TempDir dir;
    seqtrace_test::File f(std::fopen(dir.write("list", bytes).c_str(), "r"));
    std::vector<std::string> names;
    // 254 bytes, as the reader under test uses. name gets 256 so that any word of up to 253 bytes
    // fits with its NUL.
    char line[254];
    char name[256];
    while (std::fgets(line, 254, f.get()) != nullptr)
        if (std::sscanf(line, "%s", name) == 1)
            names.emplace_back(name);
    return names;
}

// A list of random lines from an alphabet rich in white space, NULs and high bytes,
// with some lines long enough to be split.
std::string random_list(std::mt19937 &rng) {
    // The alphabet holds an embedded NUL; sizeof alphabet - 1 drops only the literal's closing
    // NUL, so the embedded one is drawn too.
    static const char alphabet[] = " \t\n\v\f\r\0abcXYZ09._/-\x80\xA0\xC3\xA9\xFF";
    std::string list;
    const int lines = static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
        // About one line in eight is 200 to 599 bytes long, which crosses the 253-byte split; the
        // rest are 0 to 29 bytes.
        const size_t length = rng() % 8 == 0 ? 200 + rng() % 400 : rng() % 30;
        for (size_t k = 0; k < length; ++k)
            list += alphabet[rng() % (sizeof alphabet - 1)];
        // About one line in ten gets no newline and runs into the next, which also covers lists
        // ending mid-line.
        if (rng() % 10 != 0)
            list += '\n';
    }
    return list;
}

} // namespace

TEST(ReadFofn, AgreesWithFgetsAndSscanfOnRandomLists) {
    // A fixed seed makes every run draw the same 600 lists, so a failing round can be reproduced.
    std::mt19937 rng(2024);
    // Word splitting goes through white-space tests that may depend on the locale, so read_fofn
    // must match sscanf under each locale that exists here.
    for (const char *locale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr)
            continue; // the decimal-comma tests say whether this one must exist
        SCOPED_TRACE(locale);
        for (int round = 0; round < 300; ++round) {
            const std::string list = random_list(rng);
            ASSERT_EQ(names_in(list), reference_names(list)) << "round " << round;
        }
    }
    // setlocale acts on the whole process; this puts back "C" for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

namespace {

// Each name with the stream's position just after its piece, read through a stdio
// buffer of the given size (0 for the default) by read_fofn or by the plain
// fgets + sscanf reader.
using Positions = std::vector<std::pair<std::string, long>>;

Positions names_and_positions(const std::string &path, size_t buffer, bool plain) {
    // One stream per reader, so both start at offset 0 and their ftell values can be compared.
    seqtrace_test::File f(std::fopen(path.c_str(), "r"));
    EXPECT_TRUE(f);
    if (buffer > 0) {
        // setvbuf must come before any other operation on the stream, so it is called straight
        // after fopen.
        EXPECT_EQ(std::setvbuf(f.get(), nullptr, _IOFBF, buffer), 0);
    }
    Positions found;
    char line[254];
    char word[256];
    for (;;) {
        if (plain) {
            if (std::fgets(line, 254, f.get()) == nullptr)
                break;
            if (std::sscanf(line, "%s", word) != 1)
                continue;
            // ftell after each name records where the plain reader left the stream, for comparison
            // with read_fofn's position.
            found.emplace_back(word, std::ftell(f.get()));
        } else {
            const char *name = read_fofn(f.get());
            if (name == nullptr)
                break;
            found.emplace_back(name, std::ftell(f.get()));
        }
    }
    return found;
}

} // namespace

TEST(ReadFofn, LeavesTheStreamWhereFgetsWouldWhateverItsBuffer) {
    // Small buffers put piece and word boundaries across the stream's refills.
    std::mt19937 rng(7);
    TempDir dir;
    // Buffers of 1 to 7 bytes make the stream refill inside pieces and words; 0 keeps stdio's
    // default buffer.
    for (const size_t buffer :
         {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
        SCOPED_TRACE(buffer);
        for (int round = 0; round < 60; ++round) {
            // Each round writes a new random list over the same name and reads it both ways with
            // the same buffer size.
            const std::string path = dir.write("list", random_list(rng));
            ASSERT_EQ(names_and_positions(path, buffer, false),
                      names_and_positions(path, buffer, true))
                << "round " << round;
        }
    }
}

TEST(ReadFofn, ReadsTheSameOnceTheProcessHasThreads) {
    // A process with one thread reads its lists without the stream's lock; from
    // the first thread on, the lock is taken. Both must read alike.
    std::mt19937 rng(11);
    TempDir dir;
    const std::string path = dir.write("list", random_list(rng) + random_list(rng));
    const Positions alone = names_and_positions(path, 5, false);
    Positions with_threads;
    // The read inside the thread runs after a second thread exists; join makes with_threads
    // complete before it is compared.
    std::thread([&] { with_threads = names_and_positions(path, 5, false); }).join();
    EXPECT_EQ(with_threads, alone);
    // Both readings must also match the plain fgets + sscanf reader.
    EXPECT_EQ(with_threads, names_and_positions(path, 5, true));
}

TEST(ReadFofn, ReadsCharactersPushedBackOntoTheStream) {
    TempDir dir;
    seqtrace_test::File f(std::fopen(dir.write("list", "bc d\nnext\n").c_str(), "r"));
    ASSERT_TRUE(f);
    ASSERT_EQ(std::getc(f.get()), 'b');
    // Pushes back a different character than was read, so the stream now yields "a" then "c d\n".
    // read_fofn must take the pushed-back byte as part of its first piece.
    ASSERT_EQ(std::ungetc('a', f.get()), 'a');
    EXPECT_STREQ(read_fofn(f.get()), "ac");
    // 'n' shows read_fofn consumed exactly through the first newline and no further.
    EXPECT_EQ(std::getc(f.get()), 'n'); // the stream goes on right after the piece
    EXPECT_STREQ(read_fofn(f.get()), "ext");
}

TEST(ReadFofn, ReturnsTheSameBufferAndKeepsTheLastName) {
    TempDir dir;
    // The third piece is blank, so a third read_fofn call ends the list.
    FILE *list = open_fofn(dir.write("list", "first\nsecond\n   \n").c_str());
    ASSERT_NE(list, nullptr);
    char *one = read_fofn(list);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one, "first");
    char *two = read_fofn(list);
    EXPECT_EQ(two, one);
    EXPECT_STREQ(two, "second");
    EXPECT_EQ(read_fofn(list), nullptr);
    // Reaching the end returns nullptr but leaves the buffer holding the last name.
    EXPECT_STREQ(one, "second"); // the end of the list leaves the text alone
    EXPECT_EQ(close_fofn(list), 0);
}

TEST(ReadFofn, EndsTheListOnAReadError) {
    // A directory opens for reading but every read of it fails.
    TempDir dir;
    // open_fofn succeeds on a directory, so the failure shows only at the first read.
    FILE *list = open_fofn(dir.path().c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(read_fofn(list), nullptr);
    // Closing after a failed read still reports 0.
    EXPECT_EQ(close_fofn(list), 0);
}

TEST(ReadFofn, EndsTheListAtAStreamErrorAtAnyByte) {
    // Newlines at offsets 1, 8, 9 and 13: a name comes back only when its whole
    // piece was read before the failing byte, and the failure ends the list.
    const std::string list = "a\n  bb x\n\nccc\n";
    // Each name paired with the offset of the newline ending its piece. The blank line at 9 yields
    // nothing and so is not listed.
    const std::vector<std::pair<size_t, std::string>> lines = {{1, "a"}, {8, "bb"}, {13, "ccc"}};
    // fail_at runs from 0 past the end of the list. At list.size() and beyond, the failure falls
    // after the last newline, and all three names must come back.
    for (size_t fail_at = 0; fail_at <= list.size() + 1; ++fail_at) {
        SCOPED_TRACE(fail_at);
        seqtrace_test::File stream(seqtrace_test::failing_stream(list, fail_at, "r"));
        ASSERT_TRUE(stream);
        std::vector<std::string> expected;
        for (const auto &[newline, name] : lines)
            if (newline < fail_at)
                expected.push_back(name);
        std::vector<std::string> names;
        char *name = nullptr;
        while ((name = read_fofn(stream.get())) != nullptr)
            names.emplace_back(name);
        EXPECT_EQ(names, expected);
        EXPECT_EQ(read_fofn(stream.get()), nullptr); // and stays ended
    }
}

TEST(OpenFofn, GivesNullForAListThatCannotBeOpened) {
    TempDir dir;
    // Both a missing file and a path through a missing directory give nullptr.
    EXPECT_EQ(open_fofn(dir.path("missing").c_str()), nullptr);
    EXPECT_EQ(open_fofn(dir.path("missing/list").c_str()), nullptr);
}

TEST(FileProbes, CountWhatThePermissionsHideAsAbsent) {
    // Run as a user the permissions bind: root may look into any folder.
    // stat needs no permission to read the file itself, only to pass through
    // its folders.
    TempDir dir;
    const std::string unreadable = dir.write("unreadable", "a\nb\n");
    make_dir(dir.path("closed"));
    const std::string behind = dir.write("closed/behind", "12345");
    dir.write("closed/packed.gz", "12345");
    // The directory itself must be passable by the other user; then the file loses all modes, and
    // closed loses all modes.
    seqtrace_test::set_mode(dir.path(), 0755);
    seqtrace_test::set_mode(unreadable, 0);
    seqtrace_test::set_mode(dir.path("closed"), 0);
    const seqtrace_test::Unprivileged run = seqtrace_test::run_unprivileged([&] {
        std::string out;
        // packed is asked for by its plain name, so compressed_file_exists must look for packed.gz
        // inside the closed directory.
        for (const std::string &path : {unreadable, behind, dir.path("closed/packed")}) {
            out += std::to_string(is_file(path.c_str())) +
                   std::to_string(is_directory(path.c_str())) +
                   std::to_string(file_exists(path.c_str())) +
                   std::to_string(compressed_file_exists(path.c_str())) + " " +
                   std::to_string(file_size(path.c_str()));
            // Cleared so that strerror reports open_fofn's failure, not a leftover errno.
            errno = 0;
            FILE *list = open_fofn(path.c_str());
            out += list == nullptr ? std::string(" ") + std::strerror(errno) : " opened";
            if (list != nullptr)
                close_fofn(list);
            out += "\n";
        }
        return out;
    });
    // closed's mode is put back before any of the early returns below.
    seqtrace_test::set_mode(dir.path("closed"), 0755);
    if (!run.ran)
        GTEST_SKIP() << run.problem;
    ASSERT_EQ(run.problem, "");
    // The unreadable file is still seen by stat: a file that exists, with its 4 bytes and a
    // compressed form (itself). Only the open is refused. Both names inside closed cannot be
    // reached at all, so every probe gives 0.
    EXPECT_EQ(run.output, "1011 4 Permission denied\n"
                          "0000 0 Permission denied\n"
                          "0000 0 Permission denied\n");
}

TEST(OpenFofn, LeavesNoDescriptorOpenAfterClose) {
    TempDir dir;
    const std::string path = dir.write("list", "a\nb\n");
    // Counts descriptors before the loop; twenty full open-read-close cycles must leave the same
    // count.
    const int before = seqtrace_test::open_descriptor_count();
    for (int i = 0; i < 20; ++i) {
        FILE *list = open_fofn(path.c_str());
        ASSERT_NE(list, nullptr);
        while (read_fofn(list) != nullptr) {
        }
        EXPECT_EQ(close_fofn(list), 0);
    }
    EXPECT_EQ(seqtrace_test::open_descriptor_count(), before);
}
