// The seqtrace program ended by a signal as it writes: it removes the temporary
// files of its outputs and dies of the same signal, as gzip does, so that
// neither a partial file nor a hidden one is left. The program runs as people
// run it, with a preloaded rename that holds its output just before it would
// be renamed into place, so that the signal always comes at that moment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"

using namespace seqtrace_test;

namespace {

// The names in folder.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Starts the program with args, renames held while hold exists, its standard
// input from input (unless empty) and with environment added; returns its
// process, or -1.
pid_t start(const std::vector<std::string> &args, const std::string &hold,
            const std::string &input = "",
            const std::vector<std::pair<std::string, std::string>> &environment = {}) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (!input.empty() && freopen(input.c_str(), "rb", stdin) == nullptr)
        _exit(126);
    for (const auto &[name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("LD_PRELOAD", SEQTRACE_RENAME_SHIM, 1);
    setenv("SEQTRACE_HOLD_RENAMES", hold.c_str(), 1);
    // The preloaded rename is not built with the sanitizers the program may be.
    const char *asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    execv(SEQTRACE_PROGRAM, argv.data());
    _exit(127);
}

// Waits, up to a minute, until a file whose name holds part appears in folder.
bool appears(const std::string &folder, const std::string &part) {
    for (int tries = 0; tries < 6000; ++tries) {
        for (const std::string &name : names_in(folder))
            if (name.find(part) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(EndingSignals, LeaveNoPartialOrTemporaryFileAndEndTheCommand) {
#ifdef SEQTRACE_CROSS_BUILD
    GTEST_SKIP() << "skipped: the program runs under an emulator in this build";
#endif
    const std::string source = SEQTRACE_SOURCE_DIR;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string out = dir.path("out");
        std::filesystem::create_directory(out);
        const std::string hold = dir.write("hold", "");
        const pid_t child =
            start({"seqtrace", "convert", "--to", "scf", "--jobs", "2", "-o", out,
                   source + "/examples/data/3730.ab1", source + "/examples/data/trace8.scf"},
                  hold);
        ASSERT_GT(child, 0);
        const bool held = appears(out, ".seqtrace-");
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::filesystem::remove(hold);
        ASSERT_TRUE(held) << "no temporary file appeared";
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal);
        EXPECT_EQ(names_in(out), std::vector<std::string>()) << "left in the output folder";
    }
}

// Where standard input's copy cannot be reopened by its descriptor, it keeps
// its name until the command ends, and a signal removes it with the outputs'.
TEST(EndingSignals, RemoveStandardInputsCopyWhereItKeepsAName) {
#ifdef SEQTRACE_CROSS_BUILD
    GTEST_SKIP() << "skipped: the program runs under an emulator in this build";
#endif
    TempDir dir;
    const std::string out = dir.path("out");
    const std::string copies = dir.path("copies");
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(copies);
    const std::string hold = dir.write("hold", "");
    const pid_t child = start({"seqtrace", "convert", "--to", "scf", "-", out + "/run.scf"}, hold,
                              std::string(SEQTRACE_SOURCE_DIR) + "/examples/data/3730.ab1",
                              {{"TMPDIR", copies}, {"SEQTRACE_HIDE_PROC_FD", "1"}});
    ASSERT_GT(child, 0);
    const bool held = appears(out, ".seqtrace-");
    const std::vector<std::string> named = names_in(copies);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove(hold);
    ASSERT_TRUE(held) << "no temporary file appeared";
    ASSERT_EQ(named.size(), 1u) << "the copy kept its name";
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGTERM) << "status " << status;
    EXPECT_EQ(names_in(out), std::vector<std::string>());
    EXPECT_EQ(names_in(copies), std::vector<std::string>()) << "standard input's copy left";
}
