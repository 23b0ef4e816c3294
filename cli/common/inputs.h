// The inputs of seqtrace's commands: names, found as given or in a compressed
// form; lists of names; standard input; and the traces they hold, read through
// the library.
#ifndef SEQTRACE_CLI_COMMON_INPUTS_H
#define SEQTRACE_CLI_COMMON_INPUTS_H

#include "common/batch.h"
#include "common/options.h"

#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <cstdint>
#include <optional>
#include <string>

namespace seqtrace_cli {

// Fills batch->inputs from batch->given, reading each list with the library's
// fofn reader ("-" is standard input). Returns an empty string or why a list
// cannot be read: a read error, or a line too long for a name, is a failure,
// not an end.
std::string read_lists(Batch *batch);

// Reads batch's lists (read_lists) and checks that it names a file: nothing
// when it can go on, else the exit status, with the reason on standard error
// (kFailed) or the usage text (kUsage).
std::optional<int> prepare_batch(Batch *batch, const char *help, const Streams &streams);

// A file found for a name: the name itself, or the first of its compressed
// forms (name.gz, .bz, .bz2, .Z, .z, as compressed_file_exists probes them) that
// exists. found is empty when none does.
struct Found {
    std::string found;
    std::string problem; // why it cannot be read, when it cannot
};

// Finds name as above, refusing without opening it what is not a regular file
// (a directory, a pipe, a device), since opening a pipe can wait forever. The
// name "-" is standard input, read to its end into a temporary file the first
// time; forget_standard_input removes that file.
Found find_input(const std::string &name);
void forget_standard_input();

// Reads the trace in the file found for name, with options (the ABIF call set).
// Empty with a failure noted.
seqtrace::trace read_input(const std::string &name, const TraceReadOptions &options,
                           Result &result);

// The last component of path.
std::string base_name(const std::string &path);

} // namespace seqtrace_cli

#endif
