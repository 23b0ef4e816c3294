// What the tests of the seqtrace command share: the command run in-process
// through seqtrace_main, and a fixture with a folder and traces to run it on.
#ifndef SEQTRACE_TESTS_CLI_TEST_H
#define SEQTRACE_TESTS_CLI_TEST_H

#include <seqtrace/seqtrace.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

namespace seqtrace_test {

// What a run of the command gave: its exit status and its two outputs.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs seqtrace with args (without the program's name).
Outcome run_seqtrace(std::vector<std::string> args);

// Standard input read from a file while it lives.
class RedirectStdin {
  public:
    explicit RedirectStdin(const std::string &path);
    ~RedirectStdin();
    RedirectStdin(const RedirectStdin &) = delete;
    RedirectStdin &operator=(const RedirectStdin &) = delete;

  private:
    int saved_;
};

bool has(const std::string &text, const std::string &part);
std::vector<std::string> lines_of(const std::string &text);
size_t count(const std::string &text, const std::string &part);

using Trace = seqtrace::trace;

class CliTest : public ::testing::Test {
  protected:
    // A run of a 3730-like instrument, and a synthetic SCF trace.
    std::string abif(const std::string &name = "run.ab1", int32_t calls = 60);
    std::string scf(const std::string &name = "trace.scf", int sample_size = 2);
    TempDir dir_;
};

} // namespace seqtrace_test

#endif
