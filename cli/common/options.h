// The arguments of seqtrace's subcommands: exit statuses, help and usage
// errors, the options every batch command takes, and numbers.
#ifndef SEQTRACE_CLI_COMMON_OPTIONS_H
#define SEQTRACE_CLI_COMMON_OPTIONS_H

#include <cstddef>
#include <cstdio>
#include <functional>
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

// Prints text and returns kOk, for --help; prints it to standard error and
// returns kUsage, with a reason first when there is one, for a usage error.
int help(const char *text, const Streams &streams);

// The help on the options parse_batch takes and on FILE "-", for a batch
// subcommand's help, in the layout every subcommand's help has: options from
// column 3, what they do from column 21.
extern const char kBatchHelp[];
int usage(const std::string &reason, const char *text, const Streams &streams);

// Flushes standard output: kOk, or kFailed with the reason on standard error.
int finish_output(const Streams &streams);

// True when args ask for --help (or -h) before any "--".
bool asks_for_help(const Arguments &args);

// The inputs of a batch subcommand and how many run at once.
struct Batch {
    // What was given, in order: a name, or a list of names (-f LIST).
    struct Given {
        std::string name;
        bool list;
    };
    std::vector<Given> given;
    std::vector<std::string> inputs;   // every name, lists read, in order
    std::vector<std::string> problems; // beside each input: why it failed before it was
                                       // read (a list that could not be read), or ""
    unsigned jobs = 0;                 // 0: one per core
    bool strict = false;               // a section left out fails the file (--strict)
};

// Takes a subcommand's own option at args[i]: returns an empty string when it
// took it (with i moved past any value it took), or what is wrong.
using OptionTaker = std::function<std::string(const Arguments &args, size_t &i)>;

// Parses a batch subcommand's arguments in order: -f LIST, --jobs N (also
// --jobs=N and -j N), --strict and "--", after which everything is a name, into batch;
// other arguments starting with "-", except "-" itself, go to take; the rest
// are names. Returns an empty string or the usage problem.
std::string parse_batch(const Arguments &args, Batch *batch, const OptionTaker &take);

// Parses a whole decimal number in [low, high]; false for anything else.
bool parse_number(const std::string &text, long low, long high, long *value);

// Parses a real number in C's notation, whatever the locale; false for anything
// else.
bool parse_real(const std::string &text, double *value);

// For an option whose value is optional and joined to it (--trim[=CUTOFF],
// --mixed[=RATIO]) given alone at args[i]: the usage problem when the argument
// after it looks like its value given apart (a number above 0, below 1 for a
// cutoff, that names no file), which would be taken for a file and said to be
// missing; else "".
std::string trim_cutoff_apart(const Arguments &args, size_t i);
std::string mixed_ratio_apart(const Arguments &args, size_t i);

} // namespace seqtrace_cli

#endif
