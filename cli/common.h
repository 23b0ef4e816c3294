// What the subcommands of seqtrace share: their arguments, the inputs they are
// given, running a batch on all cores with its output in input order, and
// writing files whole. Nothing here knows a trace format: the library does.
#ifndef SEQTRACE_CLI_COMMON_H
#define SEQTRACE_CLI_COMMON_H

#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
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
    bool out_of_memory = false; // the input failed for want of memory

    void fail(const std::string &name, const std::string &reason) {
        failures.push_back(name + ": " + reason);
    }
};

// The inputs of a batch subcommand and how many run at once.
struct Batch {
    // What was given, in order: a name, or a list of names (-f LIST).
    struct Given {
        std::string name;
        bool list;
    };
    std::vector<Given> given;
    std::vector<std::string> inputs; // every name, lists read, in order
    unsigned jobs = 0;               // 0: one per core
};

// True when args ask for --help (or -h) before any "--".
bool asks_for_help(const Arguments &args);

// Takes a subcommand's own option at args[i]: returns an empty string when it
// took it (with i moved past any value it took), or what is wrong.
using OptionTaker = std::function<std::string(const Arguments &args, size_t &i)>;

// Parses a batch subcommand's arguments in order: -f LIST, --jobs N (also
// --jobs=N and -j N) and "--", after which everything is a name, into batch;
// other arguments starting with "-", except "-" itself, go to take; the rest
// are names. Returns an empty string or the usage problem.
std::string parse_batch(const Arguments &args, Batch *batch, const OptionTaker &take);

// Fills batch->inputs from batch->given, reading each list with the library's
// fofn reader ("-" is standard input). Returns an empty string or why a list
// cannot be read: a read error, or a line too long for a name, is a failure,
// not an end.
std::string read_lists(Batch *batch);

// Reads batch's lists (read_lists) and checks that it names a file: nothing
// when it can go on, else the exit status, with the reason on standard error
// (kFailed) or the usage text (kUsage).
std::optional<int> prepare_batch(Batch *batch, const char *help, const Streams &streams);

// Runs work(index, input, result) on each input, batch.jobs at a time, and writes each result to
// the streams in input order as soon as it and all before it are done, so that the output is the
// same for any number of jobs. A progress line goes to standard error when it is a terminal and
// there are more than a few inputs. Work that runs out of memory fails that input with "out of
// memory". Returns kOk, or kFailed when any input failed.
using Work = std::function<void(size_t index, const std::string &input, Result &result)>;
int run_batch(const Batch &batch, const Streams &streams, const Work &work);

// Writes one input's result, its output and then its failure lines, as
// run_batch does. Returns kOk, or kFailed when the input failed or its output
// could not be written (said on standard error).
int write_result(const std::string &input, const Result &result, const Streams &streams);

// A file found for a name: the name itself, or the first of its compressed
// forms (name.gz, .bz, .bz2, .Z, .z, as compressed_file_exists probes them) that
// exists. found is empty when none does.
struct Found {
    std::string found;
    uint64_t size = 0;
    std::string problem; // why it cannot be read, when it cannot
};

// Finds name as above, refusing without opening it what is not a regular file
// (a directory, a pipe, a device), since opening a pipe can wait forever. The
// name "-" is standard input, read to its end into a temporary file the first
// time; forget_standard_input removes that file.
Found find_input(const std::string &name);
void forget_standard_input();

// The library's reason for the calling thread's last failure, in words, with
// the system's reason added for a file that cannot be opened, read or written.
std::string library_reason();

// Reads the trace in the file found for name, with the edited or the
// basecaller's calls for ABIF (ABI_CALLS_*). Empty with a failure noted.
seqtrace::trace read_input(const std::string &name, int32_t calls, Result &result);

// The value of NAME=VALUE in a trace's comments, or an empty string.
std::string comment_value(const TraceRecord &trace, const std::string &name);

// text with control characters (C0, DEL and C1), the noncharacters U+FFFE and
// U+FFFF and bytes that are not UTF-8 shown as escapes (\n, \t, \r, \xNN), so
// that nothing a file holds can steer the terminal or break XML.
std::string printable(const std::string &text);

// Writes bytes to path whole or not at all: into a new file in the same folder,
// renamed over path only once every byte is written and the file closed without
// error. A path that names a device or a pipe is written directly. Returns an
// empty string or why it could not be written (the temporary file is then gone).
std::string write_whole(const std::string &path, const std::string &bytes);

// Writes bytes to stream and flushes it. Returns an empty string or why they
// could not be written.
std::string write_stream(FILE *stream, const std::string &bytes);

// Flushes standard output: kOk, or kFailed with the reason on standard error.
int finish_output(const Streams &streams);

// The last component of path.
std::string base_name(const std::string &path);

// Parses a whole decimal number in [low, high]; false for anything else.
bool parse_number(const std::string &text, long low, long high, long *value);

// Parses a real number in C's notation, whatever the locale; false for anything
// else.
bool parse_real(const std::string &text, double *value);

} // namespace seqtrace_cli

#endif
