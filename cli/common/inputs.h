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

// Fills batch->inputs from batch->given, reading each list ("-" is standard
// input) line by line, each line's first word a name, of any length a path may
// have. A list that cannot be read whole (missing, unreadable, a folder, a
// device, a name longer than a path) is a failure in its place among the
// inputs, in batch->problems, and the others are read all the same.
void read_lists(Batch *batch);

// Checks that batch names a file and does not take standard input both as a
// list and as a trace, then reads its lists (read_lists): nothing when it can
// go on, else the exit status, with the usage text (kUsage).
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

// Removes standard input's copy where it still has a name (a system without
// /proc/self/fd, where it is read by its name), for a handler of a signal that
// ends the command. Async-signal-safe: no lock, no allocation, errno kept.
void discard_standard_input_copy();

// How a command reads its traces: the library's read options (the ABIF call
// set), and whether a section the read left out as damaged fails the file.
struct ReadRules {
    TraceReadOptions options{};
    bool strict = false; // --strict
};

// What a read found amiss but read all the same (TraceInfo's notes), in words:
// "" when nothing.
std::string notes_of(const TraceInfo &info);

// What the calling thread's last read left out (trace_dropped), in words: ""
// when nothing, else "left out: WHAT: WHY; ...".
std::string dropped_note();

// Reads the trace in the file found for name by rules. Empty with a failure in
// result; a read that left sections out is noted in result, or with
// rules.strict fails, and gives no trace.
seqtrace::trace read_input(const std::string &name, const ReadRules &rules, Result &result);

// The last component of path.
std::string base_name(const std::string &path);

} // namespace seqtrace_cli

#endif
