// seqtrace fastq and seqtrace fasta: each trace's read on standard output.
#include "commands/commands.h"
#include "common/batch.h"
#include "common/inputs.h"
#include "common/records.h"
#include "common/text.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/analysis.h>
#include <seqtrace/seqtrace.hpp>

#include <cmath>

namespace seqtrace_cli {

namespace {

// The options and exit status, the same for both commands.
#define SEQTRACE_READS_OPTIONS                                                                     \
    "\n"                                                                                           \
    "  --trim[=CUTOFF]   keep only the best part of each read, by the modified Mott\n"             \
    "                    algorithm: each call scores CUTOFF - 10^(-q/10), its error\n"             \
    "                    probability taken from CUTOFF (0.05 unless given), and the\n"             \
    "                    read is cut to the stretch of calls whose scores add up to\n"             \
    "                    the most; a read with no positive score comes out empty.\n"               \
    "                    Every read is trimmed, however short: some tools leave\n"                 \
    "                    reads under a minimum length (often 20 calls) untrimmed.\n"               \
    "  --mixed[=RATIO]   write each mixed call as the IUPAC code of its two bases\n"               \
    "                    (A+G R, C+T Y, G+T K, A+C M, C+G S, A+T W), in the call's\n"              \
    "                    case: a call whose highest other channel, within two\n"                   \
    "                    points of its peak, reaches RATIO (0.33 unless given)\n"                  \
    "                    times the called channel's height\n"                                      \
    "  --calls SET       for ABIF files, the edited calls (the default, when the\n"                \
    "                    file has them) or the basecaller's\n"                                     \
    "  --strict          fail a file whose read left a damaged section out (each\n"                \
    "                    such file is named on standard error either way)\n"                       \
    "  -f LIST           the files LIST names, in its place among the FILEs: each\n"               \
    "                    line's first word, taken as it stands (\"-\": standard input)\n"          \
    "  --jobs N          read N files at once (default: one per core)\n"                           \
    "\n"                                                                                           \
    "FILE \"-\" is standard input; \"--\" ends the options.\n"                                     \
    "\n"                                                                                           \
    "Exit status: 0 when every file was read, 1 when any failed, 2 for a usage\n"                  \
    "error.\n"

// Both help texts end with the shared option list, which the compiler appends to each literal as
// adjacent string literals.
const char kFastqHelp[] =
    "usage: seqtrace fastq [--trim[=CUTOFF]] [--mixed[=RATIO]] [--calls edited|basecaller]\n"
    "                      [--strict] [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "One FASTQ record for each trace on standard output, in the order given, named\n"
    "by the trace's sample name, or else by its file name as given. Qualities are\n"
    "Phred+33, capped at 93.\n" SEQTRACE_READS_OPTIONS;

const char kFastaHelp[] =
    "usage: seqtrace fasta [--trim[=CUTOFF]] [--mixed[=RATIO]] [--calls edited|basecaller]\n"
    "                      [--strict] [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "One FASTA record for each trace on standard output, in the order given, named\n"
    "by the trace's sample name, or else by its file name as given.\n" SEQTRACE_READS_OPTIONS;

#undef SEQTRACE_READS_OPTIONS

// What fastq and fasta were asked for, beyond the batch.
struct ReadsAsked {
    // Set by both --trim and --trim=, so a cutoff given alone also turns trimming on.
    bool trim = false;
    double cutoff = TRACE_DEFAULT_CUTOFF;
    // 0 means --mixed was not given, so calls are written as they are.
    double mixed = 0; // above 0: --mixed's ratio
    // Carries --calls' choice of ABIF call set, and the batch's --strict once parsing is done.
    ReadRules rules;
};

// Takes the option at a[i] into asked: "" when it took it, else the usage
// problem.
std::string take_reads_option(const Arguments &a, size_t &i, ReadsAsked &asked) {
    const std::string &option = a[i];
    // For bare --trim, the result of trim_cutoff_apart is this function's result, so its "" means
    // the option was taken.
    if (option == "--trim") {
        asked.trim = true;
        return trim_cutoff_apart(a, i);
    }
    // rfind with position 0 is a prefix test; substr(7) is the text after "--trim=".
    if (option.rfind("--trim=", 0) == 0) {
        asked.trim = true;
        // The interval is open and NaN compares false, so 0, 1 and "nan" are all refused.
        if (!parse_real(option.substr(7), &asked.cutoff) || !(asked.cutoff > 0 && asked.cutoff < 1))
            return "--trim takes a cutoff between 0 and 1, not \"" + printable(option.substr(7)) +
                   "\"";
    } else if (option == "--mixed") {
        // Bare --mixed sets the default ratio, and mixed_ratio_apart decides what is returned, as
        // trim_cutoff_apart does for --trim.
        asked.mixed = TRACE_DEFAULT_MIXED_RATIO;
        return mixed_ratio_apart(a, i);
    } else if (option.rfind("--mixed=", 0) == 0) {
        // substr(8) is the text after "--mixed="; the ratio must be positive and finite, so "inf"
        // and "nan" are refused.
        if (!parse_real(option.substr(8), &asked.mixed) ||
            !(asked.mixed > 0 && std::isfinite(asked.mixed)))
            return "--mixed takes a ratio above 0, not \"" + printable(option.substr(8)) + "\"";
    } else if (option == "--calls" || option.rfind("--calls=", 0) == 0) {
        // --calls takes the next argument when there is one, and otherwise an empty set, which
        // fails below; --calls=SET takes the text after "=".
        const std::string set =
            option == "--calls" ? (i + 1 < a.size() ? a[++i] : "") : option.substr(8);
        if (set == "edited")
            asked.rules.options.abi_calls = ABI_CALLS_EDITED;
        else if (set == "basecaller")
            asked.rules.options.abi_calls = ABI_CALLS_BASECALLER;
        else
            return "--calls takes edited or basecaller";
    } else {
        return "unknown option " + printable(option);
    }
    // Reached only by the --trim= and --mixed= forms and a valid --calls, all of which were taken
    // without a problem.
    return "";
}

// qualities picks FASTQ (true) or FASTA (false) and the matching help text; parsing, batching and
// trimming are the same for both.
int reads(Arguments args, const Streams &streams, bool qualities) {
    const char *const help_text = qualities ? kFastqHelp : kFastaHelp;
    if (asks_for_help(args))
        return help(help_text, streams);
    Batch batch;
    ReadsAsked asked;
    const std::string problem = parse_batch(args, &batch, [&](const Arguments &a, size_t &i) {
        return take_reads_option(a, i, asked);
    });
    if (!problem.empty())
        return usage(problem, help_text, streams);
    if (const std::optional<int> status = prepare_batch(&batch, help_text, streams))
        return *status;
    // Copied after parse_batch, which is where --strict is recorded.
    asked.rules.strict = batch.strict;
    return run_batch(batch, streams, [&](size_t, const std::string &input, Result &result) {
        const seqtrace::trace trace = read_input(input, asked.rules, result);
        if (!trace)
            return;
        // The stretch of calls written out: cut by the modified Mott trimming at asked.cutoff when
        // --trim was given.
        const Segment kept = kept_calls(*trace, asked.trim, asked.cutoff);
        // The record is made from a view of the trace whose calls are marked.
        TraceRecord view = *trace;
        // Holds the bases with IUPAC codes for mixed calls; view.bases points into it, so it must
        // outlive the record built below, which it does because both live in this lambda.
        std::string marked;
        std::string reason;
        if (asked.mixed > 0) {
            // A failed marking records the reason and writes no record for this input.
            if (!mixed_calls(*trace, asked.mixed, &marked, &reason))
                return result.fail(input, reason);
            // Only the view's bases are replaced; the trace itself stays as it was read.
            view.bases = marked.data();
        }
        // The same kept segment applies whether or not the calls were marked.
        result.out = qualities ? fastq_record(view, input, kept) : fasta_record(view, input, kept);
    });
}

} // namespace

// FASTQ records, with qualities.
int fastq(Arguments args, const Streams &streams) {
    return reads(std::move(args), streams, true);
}

// FASTA records, without qualities.
int fasta(Arguments args, const Streams &streams) {
    return reads(std::move(args), streams, false);
}

} // namespace seqtrace_cli
