// seqtrace fastq and seqtrace fasta: each trace's read on standard output.
#include "reads.h"

#include <seqtrace/abi_file.h>

#include <vector>

#include "commands.h"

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
    "  --calls SET       for ABIF files, the edited calls (the default, when the\n"                \
    "                    file has them) or the basecaller's\n"                                     \
    "  -f LIST           read file names from LIST, one a line, as well\n"                         \
    "  --jobs N          read N files at once (default: one per core)\n"                           \
    "\n"                                                                                           \
    "Exit status: 0 when every file was read, 1 when any failed, 2 for a usage\n"                  \
    "error.\n"

// Help for fastq; the shared options come from the macro above.
const char kFastqHelp[] =
    "usage: seqtrace fastq [--trim[=CUTOFF]] [--calls edited|basecaller] [-f LIST]\n"
    "                      [--jobs N] FILE...\n"
    "\n"
    "One FASTQ record for each trace on standard output, in the order given, named\n"
    "by the trace's sample name, or else by its file name as given. Qualities are\n"
    "Phred+33, capped at 93.\n" SEQTRACE_READS_OPTIONS;

const char kFastaHelp[] =
    "usage: seqtrace fasta [--trim[=CUTOFF]] [--calls edited|basecaller] [-f LIST]\n"
    "                      [--jobs N] FILE...\n"
    "\n"
    "One FASTA record for each trace on standard output, in the order given, named\n"
    "by the trace's sample name, or else by its file name as given.\n" SEQTRACE_READS_OPTIONS;

#undef SEQTRACE_READS_OPTIONS

// Phred+33, one character per kept call: quality 40 gives 'I' (33 + 40 = 73), anything above 93 is
// capped at '~' (126), and no quality array gives '!' for every call.
std::string qualities_of(const TraceRecord &trace, Segment kept) {
    std::string q;
    for (size_t i = kept.begin; i < kept.end; ++i) {
        const unsigned v = trace.base_quality != nullptr ? trace.base_quality[i] : 0;
        q.push_back(static_cast<char>(33 + (v > 93 ? 93 : v)));
    }
    return q;
}

// Shared by fastq and fasta: batch options first, then this command's own, then the list; each
// input goes through read_input, kept_calls and the record writer, and qualities picks FASTQ over
// FASTA.
int reads(Arguments args, const Streams &streams, bool qualities) {
    const char *const help_text = qualities ? kFastqHelp : kFastaHelp;
    Batch batch;
    if (const std::string problem = take_batch_options(args, &batch); !problem.empty())
        return usage(problem, help_text, streams);
    bool trim = false;
    double cutoff = kDefaultCutoff;
    // Left as is, the ABIF reader takes the edited calls when the file has them, as the help says.
    int32_t calls = ABI_CALLS_DEFAULT;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // --help counts wherever it comes, even after file names.
        if (a == "--help")
            return help(help_text, streams);
        if (a == "--trim") {
            trim = true;
        } else if (a.rfind("--trim=", 0) == 0) {
            trim = true;
            if (!parse_real(a.substr(7), &cutoff) || !(cutoff > 0 && cutoff < 1))
                return usage("--trim takes a cutoff between 0 and 1, not \"" +
                                 printable(a.substr(7)) + "\"",
                             help_text, streams);
        } else if (a == "--calls" || a.rfind("--calls=", 0) == 0) {
            // The value follows as the next argument or after '='; a missing one is empty and
            // refused.
            std::string set = a == "--calls" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(8);
            if (set == "edited")
                calls = ABI_CALLS_EDITED;
            else if (set == "basecaller")
                calls = ABI_CALLS_BASECALLER;
            else
                return usage("--calls takes edited or basecaller", help_text, streams);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + printable(a), help_text, streams);
        } else {
            batch.inputs.push_back(a);
        }
    }
    // A list that cannot be read is a failure with status kFailed, not a usage error.
    if (const std::string problem = read_list(&batch); !problem.empty()) {
        std::fprintf(streams.err, "seqtrace: %s\n", printable(problem).c_str());
        return kFailed;
    }
    if (batch.inputs.empty() && batch.list.empty())
        return usage("no files given", help_text, streams);
    return run_batch(batch, streams, [&](size_t, const std::string &input, Result &result) {
        // A trace that could not be read gets no record.
        const Trace trace = read_input(input, calls, result);
        if (!trace)
            return;
        // Trimming is worked out per trace, so one cutoff serves every file in the batch.
        const Segment kept = kept_calls(*trace, trim, cutoff);
        result.out =
            qualities ? fastq_record(*trace, input, kept) : fasta_record(*trace, input, kept);
    });
}

} // namespace

// The sample name from the NAME comment, else the name as given, passed through printable either
// way.
std::string record_name(const TraceRecord &trace, const std::string &name) {
    const std::string sample = comment_value(trace, "NAME");
    return printable(sample.empty() ? name : sample);
}

// Without trimming, every call: [0, n).
Segment kept_calls(const TraceRecord &trace, bool trim, double cutoff) {
    const auto n = static_cast<size_t>(trace.num_bases);
    if (!trim)
        return {0, n};
    // A trace without qualities has nothing to trim by: every call is a guess.
    std::vector<uint8_t> none;
    const uint8_t *q = trace.base_quality;
    if (q == nullptr) {
        // Zero qualities give every call the score CUTOFF - 10^0 = CUTOFF - 1, below zero for any
        // allowed cutoff, so the read trims to empty.
        none.assign(n, 0);
        q = none.data();
    }
    // fastq_record and fasta_record take the result as [begin, end) of the 0-based calls.
    return mott_trim(q, n, cutoff);
}

// Four lines: "@" and the name, the kept calls, "+", and one quality character per kept call.
std::string fastq_record(const TraceRecord &trace, const std::string &name, Segment kept) {
    return "@" + record_name(trace, name) + "\n" +
           std::string(trace.bases + kept.begin, trace.bases + kept.end) + "\n+\n" +
           qualities_of(trace, kept) + "\n";
}

// The whole read on one line, with no wrapping.
std::string fasta_record(const TraceRecord &trace, const std::string &name, Segment kept) {
    return ">" + record_name(trace, name) + "\n" +
           std::string(trace.bases + kept.begin, trace.bases + kept.end) + "\n";
}

int fastq(Arguments args, const Streams &streams) {
    return reads(std::move(args), streams, true);
}

int fasta(Arguments args, const Streams &streams) {
    return reads(std::move(args), streams, false);
}

} // namespace seqtrace_cli
