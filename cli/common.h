// What the subcommands of seqtrace share: their arguments, the inputs they are
// given, running a batch on all cores with its output in input order, and
// writing files whole. Nothing here knows a trace format: the library does.
#ifndef SEQTRACE_CLI_COMMON_H
#define SEQTRACE_CLI_COMMON_H

#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace seqtrace_cli {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Where a subcommand writes.
struct Streams {
    FILE *out;
    FILE *err;
};

// The arguments after the subcommand's name.
using Arguments = std::vector<std::string>;

// What one input gave: the bytes for standard output, formed whole, and the
// failure lines for standard error ("seqtrace: NAME: REASON").
struct Result {
    std::string out;
    std::vector<std::string> failures;

    void fail(const std::string &name, const std::string &reason) {
        failures.push_back(name + ": " + reason);
    }
};

// Options every batch subcommand takes: -f LIST, --jobs N, and the inputs.
struct Batch {
    std::vector<std::string> inputs; // as given, in order
    unsigned jobs = 0;               // 0: one per core
    std::string list;                // -f LIST, when given
};

// Takes -f LIST, --jobs N and --jobs=N from args into batch, leaving the rest.
// Returns an empty string or what is wrong with them.
std::string take_batch_options(Arguments &args, Batch *batch);

// Adds the names of batch.list, if any, to batch.inputs. Returns an empty string
// or why the list cannot be read (a read error is a failure, not an end).
std::string read_list(Batch *batch);

// Runs work(index, input, result) on each input, batch.jobs at a time, and writes each result to
// the streams in input order as soon as it and all before it are done, so that the output is the
// same for any number of jobs. A progress line goes to standard error when it is a terminal and
// there are more than a few inputs. Work that runs out of memory fails that input with "out of
// memory". Returns kOk, or kFailed when any input failed.
using Work = std::function<void(size_t index, const std::string &input, Result &result)>;
int run_batch(const Batch &batch, const Streams &streams, const Work &work);

// A file found for a name: the name itself, or the first of its compressed
// forms (name.gz, .bz, .bz2, .Z, .z, as compressed_file_exists probes them) that
// exists. found is empty when none does.
struct Found {
    std::string found;
    uint64_t size = 0;
    std::string problem; // why it cannot be read, when it cannot
};

// Finds name as above, refusing without opening it what is not a regular file
// (a directory, a pipe, a device), since opening a pipe can wait forever.
Found find_input(const std::string &name);

// The library's reason for the calling thread's last failure, in words, with
// the system's reason added for a file that cannot be opened, read or written.
std::string library_reason();

// Reads the trace in the file found for name, with the edited or the
// basecaller's calls for ABIF (ABI_CALLS_*). NULL with a failure noted.
struct TraceDeleter {
    void operator()(TraceRecord *t) const { free_trace(t); }
};
using Trace = std::unique_ptr<TraceRecord, TraceDeleter>;
Trace read_input(const std::string &name, int32_t calls, Result &result);

// The value of NAME=VALUE in a trace's comments, or an empty string.
std::string comment_value(const TraceRecord &trace, const std::string &name);

// text with control characters and DEL shown as escapes (\n, \t, \xNN), so that
// nothing a file holds can steer the terminal.
std::string printable(const std::string &text);

// Writes bytes to path whole or not at all: into a new file beside it, which
// replaces path only once written and flushed. Returns an empty string or why it
// could not be written (the temporary file is then gone).
std::string write_whole(const std::string &path, const std::string &bytes);

// The last component of path.
std::string base_name(const std::string &path);

// Parses a whole decimal number in [low, high]; false for anything else.
bool parse_number(const std::string &text, long low, long high, long *value);

// Parses a real number in C's notation, whatever the locale; false for anything
// else.
bool parse_real(const std::string &text, double *value);

} // namespace seqtrace_cli

#endif
