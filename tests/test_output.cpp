// Files written whole or not at all: where the temporary file goes, what
// happens to links, permissions, devices, and every way a write can fail.
#include <seqtrace/output.h>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "held_renames.h"
#include "threads.h"
#include "unprivileged.h"

using namespace seqtrace_test;

namespace {

int32_t write_text(const std::string &path, const std::string &text) {
    return write_whole_file(path.c_str(), text.data(), text.size());
}

// The names in folder, so that a test can see nothing else was left there.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissions_of(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST(WriteWholeFile, WritesANewFileAndReplacesAnOldOne) {
    TempDir dir;
    const std::string path = dir.path("out.txt");
    ASSERT_EQ(write_text(path, "first"), 0) << trace_error_string(trace_error());
    EXPECT_EQ(contents_of(path), "first");
    ASSERT_EQ(write_text(path, "second, longer"), 0);
    EXPECT_EQ(contents_of(path), "second, longer");
    ASSERT_EQ(write_whole_file(path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(contents_of(path), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

// A link is written through to the file it names, dangling or not, wherever it
// lies, and stays a link; the temporary file goes beside the file replaced, so
// that nothing is left in either folder.
TEST(WriteWholeFile, WritesThroughSymbolicLinksAndKeepsThem) {
    using Names = std::vector<std::string>;
    struct Case {
        const char *name;
        const char *target;   // what links/out.txt holds; "" for replaced's full path
        const char *replaced; // the file written, from the test's folder
        bool exists;          // whether it is there before
        Names links;          // what links/ holds afterwards
        Names other;          // what other/ holds afterwards
    };
    const Case cases[] = {
        {"a link to a file", "target.txt", "links/target.txt", true, {"out.txt", "target.txt"}, {}},
        {"a dangling link", "target.txt", "links/target.txt", false, {"out.txt", "target.txt"}, {}},
        {"a link into another folder",
         "../other/target.txt",
         "other/target.txt",
         true,
         {"out.txt"},
         {"target.txt"}},
        {"a dangling link into another folder",
         "../other/target.txt",
         "other/target.txt",
         false,
         {"out.txt"},
         {"target.txt"}},
        {"an absolute link", "", "other/target.txt", true, {"out.txt"}, {"target.txt"}},
        {"a link to a link",
         "chain",
         "other/target.txt",
         true,
         {"chain", "out.txt"},
         {"target.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.path("links"));
        std::filesystem::create_directory(dir.path("other"));
        const std::string replaced = dir.path(c.replaced);
        if (c.exists)
            dir.write(c.replaced, "old");
        if (std::string(c.target) == "chain") {
            ASSERT_EQ(symlink("../other/target.txt", dir.path("links/chain").c_str()), 0);
        }
        const std::string link = dir.path("links/out.txt");
        ASSERT_EQ(symlink(*c.target != '\0' ? c.target : replaced.c_str(), link.c_str()), 0);

        ASSERT_EQ(write_text(link, "new"), 0) << trace_error_string(trace_error());
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(contents_of(replaced), "new");
        EXPECT_EQ(names_in(dir.path("links")), c.links);
        EXPECT_EQ(names_in(dir.path("other")), c.other);
    }
}

TEST(WriteWholeFile, KeepsThePermissionsOfTheFileReplaced) {
    TempDir dir;
    const std::string kept = dir.write("kept.txt", "old");
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    ASSERT_EQ(write_text(kept, "new"), 0);
    EXPECT_EQ(permissions_of(kept), 0640u);

    // A new file gets what the umask leaves of 0666.
    const mode_t mask = umask(022);
    const std::string made = dir.path("made.txt");
    ASSERT_EQ(write_text(made, "new"), 0);
    umask(mask);
    EXPECT_EQ(permissions_of(made), 0644u);
}

TEST(WriteWholeFile, WritesDevicesDirectly) {
    EXPECT_EQ(write_text("/dev/null", "gone"), 0) << trace_error_string(trace_error());
    // A pipe reached by a name such as /dev/stdout, whose link names no file.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string by_name = "/proc/self/fd/" + std::to_string(ends[1]);
    EXPECT_EQ(write_text(by_name, "through"), 0) << trace_error_string(trace_error());
    close(ends[1]);
    char got[16] = {};
    EXPECT_EQ(read(ends[0], got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    close(ends[0]);
    EXPECT_EQ(write_text("/dev/full", "no room"), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_WRITE);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(WriteWholeFile, FailsWithAReasonAndLeavesNothing) {
    TempDir dir;
    const std::string circle = dir.path("circle");
    ASSERT_EQ(symlink("circle", circle.c_str()), 0);
    struct Case {
        const char *name;
        std::string path;
        const void *data;
        size_t size;
        int32_t reason;
        int error; // 0: not looked at
    };
    // A chain of links one longer than the system follows.
    for (int k = 0; k < 41; ++k)
        ASSERT_EQ(symlink(("deep" + std::to_string(k + 1)).c_str(),
                          dir.path("deep" + std::to_string(k)).c_str()),
                  0);
    // A link whose target, put after the link's folder, is longer than a path.
    const std::string far = dir.path("far");
    ASSERT_EQ(symlink(std::string(4000, 'f').c_str(), far.c_str()), 0);
    const Case cases[] = {
        {"no path", "", "x", 1, TRACE_ERROR_INVALID, 0},
        {"an empty path", "", "x", 1, TRACE_ERROR_OPEN, ENOENT},
        {"a path longer than a path may be", std::string(5000, 'p'), "x", 1, TRACE_ERROR_OPEN,
         ENAMETOOLONG},
        {"a link to a path too long", far, "x", 1, TRACE_ERROR_OPEN, ENAMETOOLONG},
        {"links too deep", dir.path("deep0"), "x", 1, TRACE_ERROR_OPEN, ELOOP},
        {"no data", dir.path("none"), nullptr, 1, TRACE_ERROR_INVALID, 0},
        {"a missing folder", dir.path("no/such/file"), "x", 1, TRACE_ERROR_OPEN, ENOENT},
        {"links in a circle", circle, "x", 1, TRACE_ERROR_OPEN, ELOOP},
        {"a folder", dir.path(), "x", 1, TRACE_ERROR_OPEN, EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        const bool no_path = std::string(c.name) == "no path";
        EXPECT_EQ(write_whole_file(no_path ? nullptr : c.path.c_str(), c.data, c.size), -1);
        EXPECT_EQ(trace_error(), c.reason);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
    EXPECT_EQ(names_in(dir.path()).size(), 43u) << "the links, and nothing else";
}

// What cannot be replaced whole is refused and left as it was: a file the
// caller may not write (as the shell's > refuses it), and a file in a folder
// where no temporary file can be made beside it, which written in place could
// be left neither old nor new by a failure part-way.
TEST(WriteWholeFile, RefusesWhatItCannotReplaceWhole) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("fixed"));
    const std::string kept = dir.write("fixed/kept.txt", "old");
    const std::string protected_file = dir.write("protected.txt", "old");
    set_mode(dir.path(), 0755);
    set_mode(kept, 0666);
    set_mode(dir.path("fixed"), 0555);
    set_mode(protected_file, 0444);
    const Unprivileged run = run_unprivileged([&] {
        std::string out;
        for (const std::string &path : {kept, protected_file}) {
            errno = 0;
            const int32_t status = write_text(path, "new");
            out += std::to_string(status) + " " + std::to_string(trace_error()) + " " +
                   std::to_string(errno) + "\n";
        }
        return out;
    });
    set_mode(dir.path("fixed"), 0755);
    if (!run.ran)
        GTEST_SKIP() << run.problem;
    ASSERT_EQ(run.problem, "");
    const std::string refused =
        "-1 " + std::to_string(TRACE_ERROR_OPEN) + " " + std::to_string(EACCES) + "\n";
    EXPECT_EQ(run.output, refused + refused);
    EXPECT_EQ(contents_of(kept), "old");
    EXPECT_EQ(contents_of(protected_file), "old");
    EXPECT_EQ(names_in(dir.path("fixed")), std::vector<std::string>{"kept.txt"});
}

TEST(WriteWholeFile, WritesDistinctFilesOnManyThreadsAtOnce) {
    TempDir dir;
    expect_on_threads(8, [&dir](size_t n) -> std::string {
        const std::string path = dir.path("out" + std::to_string(n));
        const std::string text(1000 + n, static_cast<char>('a' + n));
        for (int round = 0; round < 20; ++round)
            if (write_text(path, text) != 0)
                return trace_error_string(trace_error());
        return contents_of(path) == text ? "" : "other contents";
    });
    EXPECT_EQ(names_in(dir.path()).size(), 8u);
}

// What a signal handler calls before the program dies: every write in progress
// loses its temporary file and fails, its target left as it was.
TEST(WriteWholeFile, DiscardsTheTemporaryFileOfAWriteOnAnotherThread) {
    TempDir dir;
    const std::string kept = dir.write("kept.txt", "old");
    EXPECT_EQ(discard_temporary_files(), 0) << "none while nothing is written";
    held_renames::hold();
    int32_t status = 0;
    int32_t reason = 0;
    std::thread writer([&] {
        status = write_text(kept, "new");
        reason = trace_error();
    });
    const bool held = held_renames::wait_until_held(60);
    const std::vector<std::string> during = names_in(dir.path());
    const int32_t removed = discard_temporary_files();
    held_renames::release();
    writer.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(during.size(), 2u) << "the file and its temporary file";
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(reason, TRACE_ERROR_WRITE);
    EXPECT_EQ(contents_of(kept), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(discard_temporary_files(), 0) << "none once the write has ended";
}

// The command runs many jobs at once, and a signal finds each of them writing.
TEST(WriteWholeFile, DiscardsTheTemporaryFilesOfManyWritesAtOnce) {
    constexpr int kWrites = 300; // beyond a core's count by far, within valgrind's threads
    TempDir dir;
    held_renames::hold();
    std::vector<int32_t> statuses(kWrites, 0);
    std::vector<std::thread> writers;
    for (int k = 0; k < kWrites; ++k)
        writers.emplace_back(
            [&, k] { statuses[k] = write_text(dir.path("out" + std::to_string(k)), "new"); });
    const bool held = held_renames::wait_until_held(120, kWrites);
    const int32_t removed = discard_temporary_files();
    held_renames::release();
    for (std::thread &writer : writers)
        writer.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(removed, kWrites);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), -1), kWrites);
    EXPECT_TRUE(names_in(dir.path()).empty());
}
