/*
 * Runs the seqtrace command in-process by calling seqtrace_main with temporary files as its two
 * outputs, and returns the status and both texts. RedirectStdin swaps standard input for a file
 * for as long as it lives. Small text helpers search and split that output. CliTest writes an ABIF
 * fixture into its folder, and makes an SCF trace by running the command itself.
 */
#include "cli_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "abi_fixture.h"

namespace seqtrace_test {

Outcome run_seqtrace(std::vector<std::string> args) {
    // seqtrace_main sees this as argv[0], the program's name.
    args.insert(args.begin(), "seqtrace");
    std::vector<char *> argv;
    // These pointers point into args, so args must outlive the call that uses argv.
    for (auto &a : args)
        argv.push_back(a.data());
    File out(std::tmpfile());
    File err(std::tmpfile());
    const int status =
        seqtrace_main(static_cast<int>(argv.size()), argv.data(), out.get(), err.get());
    return {status, contents_of(out.get()), contents_of(err.get())};
}

// The original descriptor is duplicated before dup2 replaces it, so the destructor can put it
// back. clearerr drops any end-of-file flag left by an earlier read.
RedirectStdin::RedirectStdin(const std::string &path) : saved_(dup(STDIN_FILENO)) {
    const int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
    std::clearerr(stdin);
}

RedirectStdin::~RedirectStdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    std::clearerr(stdin);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    // The search restarts one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string CliTest::abif(const std::string &name, int32_t calls) {
    return dir_.write(name, abi_fixture(600, calls).bytes());
}

// The SCF is made by the command's own sample subcommand. A nonzero status fails the test and
// shows standard error.
std::string CliTest::scf(const std::string &name, int sample_size) {
    const std::string path = dir_.path(name);
    const Outcome made =
        run_seqtrace({"sample", "--sample-size", std::to_string(sample_size), path});
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

} // namespace seqtrace_test
