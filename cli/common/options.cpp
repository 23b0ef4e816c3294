// The arguments of seqtrace's subcommands.
#include "common/options.h"

#include "common/text.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace seqtrace_cli {

// The text ends with a blank line, so a subcommand's own help can follow it directly.
const char kBatchHelp[] =
    "  --strict          fail a file whose read left a damaged section out (each\n"
    "                    such file is named on standard error either way)\n"
    "  -f LIST           the files LIST names, in its place among the FILEs: each\n"
    "                    line's first word, taken as it stands (\"-\": standard input)\n"
    "  --jobs N          read N files at once (default: one per core)\n"
    "\n"
    "FILE \"-\" is standard input; \"--\" ends the options.\n"
    "\n";

// Returns finish_output's status rather than kOk outright, so a --help whose text cannot be
// written (a closed pipe, a full disk) exits kFailed.
int help(const char *text, const Streams &streams) {
    std::fputs(text, streams.out);
    return finish_output(streams);
}

// With an empty reason only the help text is printed. Standard error is not flushed or checked
// here, and the status is always kUsage.
int usage(const std::string &reason, const char *text, const Streams &streams) {
    if (!reason.empty())
        std::fprintf(streams.err, "seqtrace: %s\n", reason.c_str());
    std::fputs(text, streams.err);
    return kUsage;
}

// fflush reports a failure of the final flush, and ferror one left by an earlier fputs or fprintf
// whose bytes had already been flushed; either gives kFailed.
int finish_output(const Streams &streams) {
    if (std::fflush(streams.out) == 0 && std::ferror(streams.out) == 0)
        return kOk;
    std::fprintf(streams.err, "seqtrace: standard output: cannot write: %s\n",
                 std::strerror(errno));
    return kFailed;
}

// The scan stops at the first "--", so {"--", "-h"} gives false and "-h" stays a file name for
// parse_batch.
bool asks_for_help(const Arguments &args) {
    for (const std::string &a : args) {
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

// Returns at the first problem, leaving batch partly filled. Names and -f lists go into given in
// the order they appear, which keeps a list "in its place among the FILEs".
std::string parse_batch(const Arguments &args, Batch *batch, const OptionTaker &take) {
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // "-", an empty argument, any argument not starting with '-', and everything after "--"
        // are names.
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            batch->given.push_back({a, false});
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        if (a == "--strict") {
            batch->strict = true;
            continue;
        }
        std::string jobs;
        // The value is the next argument whatever it looks like, so "-f --strict" reads a list
        // named "--strict".
        if (a == "-f" || a == "--jobs" || a == "-j") {
            if (i + 1 == args.size())
                return "option " + a + " needs a value";
            if (a == "-f") {
                batch->given.push_back({args[++i], true});
                continue;
            }
            jobs = args[++i];
        } else if (a.rfind("--jobs=", 0) == 0) {
            // Skips the 7 characters of "--jobs="; "--jobs=" alone leaves an empty value, which
            // parse_number rejects.
            jobs = a.substr(7);
        } else {
            // take may move i past a value it consumed; the loop's ++i then goes to the next
            // argument.
            if (std::string problem = take(args, i); !problem.empty())
                return problem;
            continue;
        }
        // No more than the writes whose temporary files the library removes
        // on a signal (discard_temporary_files, output.h).
        long n = 0;
        // For example "0", "1025" and "4x" are all refused with the same message.
        if (!parse_number(jobs, 1, 1024, &n))
            return "--jobs takes a number from 1 to 1024, not \"" + printable(jobs) + "\"";
        batch->jobs = static_cast<unsigned>(n);
    }
    return "";
}

// from_chars takes no leading whitespace or '+', and the at != end test refuses trailing text, so
// " 5", "+5" and "5k" fail. A number too large for long gives result_out_of_range. *value is left
// untouched on false.
bool parse_number(const std::string &text, long low, long high, long *value) {
    long v = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || at != end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// from_chars in its general format also takes exponents ("1e-3"), "inf" and "nan", and never
// consults the locale. As in parse_number, *value is set only on success.
bool parse_real(const std::string &text, double *value) {
    double v = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || at != end)
        return false;
    *value = v;
    return true;
}

namespace {

// Flags args[i + 1] only when it reads as a real strictly between 0 and high and stat finds no
// such path. "--trim 0.05" gives "--trim takes its cutoff joined to it: --trim=0.05", "--trim 2"
// gives "", and so does "--trim 0.05" when a file named "0.05" exists. NaN fails both comparisons
// and is never flagged.
std::string value_apart(const Arguments &args, size_t i, const char *what, double high) {
    double apart = 0;
    struct stat info;
    if (i + 1 < args.size() && parse_real(args[i + 1], &apart) && apart > 0 && apart < high &&
        stat(args[i + 1].c_str(), &info) != 0)
        return args[i] + " takes its " + what + " joined to it: " + args[i] + "=" +
               printable(args[i + 1]);
    return "";
}

} // namespace

std::string trim_cutoff_apart(const Arguments &args, size_t i) {
    // A cutoff is flagged only below 1.
    return value_apart(args, i, "cutoff", 1);
}

std::string mixed_ratio_apart(const Arguments &args, size_t i) {
    // HUGE_VAL admits any finite positive ratio, but "inf" is not below it and is not flagged.
    return value_apart(args, i, "ratio", HUGE_VAL);
}

} // namespace seqtrace_cli
