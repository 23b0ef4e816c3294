// The outputs of seqtrace's commands: files written whole or not at all, by the
// library's one writer, and standard output.
#ifndef SEQTRACE_CLI_COMMON_OUTPUT_H
#define SEQTRACE_CLI_COMMON_OUTPUT_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace seqtrace_cli {

// What a command may write over: never one of its inputs, and an existing file
// only when forced (--force), as gzip and zstd keep them. Devices and pipes are
// written, not replaced, and so are never refused here.
class OutputGuard {
  public:
    explicit OutputGuard(bool force) : force_(force) {}

    // Notes an input, by the file found for it (standard input for "-"), so
    // that no output replaces it, force or not. One that cannot be looked at is
    // no file an output could be.
    void add_input(const std::string &found);

    // Why out may not be written ("is an input; not overwritten", "already
    // exists; not overwritten"), links followed; empty when it may. Standard
    // output, "-", may always be written.
    std::string refusal(const std::string &out) const;

    // As refusal, for a command that never writes standard output: "-" is a
    // file of that name like any other.
    std::string refusal_of_file(const std::string &path) const;

  private:
    struct Id {
        dev_t device;
        ino_t inode;
    };
    bool force_;
    std::vector<Id> inputs_;
};

// Writes bytes to path whole or not at all (write_whole_file, output.h).
// Returns an empty string or why they could not be written.
std::string write_output(const std::string &path, std::string_view bytes);

// Writes bytes to stream and flushes it. Returns an empty string or why they
// could not be written.
std::string write_stream(FILE *stream, std::string_view bytes);

} // namespace seqtrace_cli

#endif
