// seqtrace qc: the figures each read is judged by, one row a trace.
#include "commands/commands.h"
#include "common/batch.h"
#include "common/inputs.h"
#include "common/judging.h"
#include "common/text.h"

#include <seqtrace/seqtrace.hpp>

namespace seqtrace_cli {

namespace {

// The start of qc's help; at run time it is joined with kJudgingHelp, kBatchHelp and kHelpEnd into
// one text.
const char kHelpStart[] =
    "usage: seqtrace qc [--json] [--cutoff C] [--ratio R] [--min-crl P[,W]]\n"
    "                   [--min-quality P[,W]] [--strict] [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "The figures each read is judged by, one row a trace in the order given, under\n"
    "a header line, tab-separated:\n"
    "\n"
    "  file          the name as given\n"
    "  name          the sample name, empty without one\n"
    "  well          the well it ran in (ABIF files), empty without one\n"
    "  calls         the read's calls\n"
    "  clear_start   the clear range, as fastq --trim gives it: its first and last\n"
    "  clear_end     calls, counted from 1 as plot --from and --to take them, both\n"
    "                0 when it is empty\n"
    "  clear_length  its calls\n"
    "  qv20          the calls of quality 20 or more, in the whole read (QV20+)\n"
    "  mean_quality  the mean quality over the clear range (the trace score)\n"
    "  crl           the contiguous read length: the longest run of calls whose\n"
    "                mean quality over 21 calls centred on each is 20 or more\n"
    "  signal_A ..   each base's signal strength: the file's own (ABIF S/N%), else\n"
    "  signal_T      the median height of the peaks called as that base\n"
    "  mixed         the calls in the clear range with a secondary peak (--ratio)\n"
    "  status        pass, weak or fail, by --min-crl and --min-quality\n"
    "\n"
    "  --json            one JSON object a line with the same keys, numbers as\n"
    "                    numbers, a missing name or well as null; a file that\n"
    "                    failed has file and error\n";

// After the batch options (kBatchHelp).
const char kHelpEnd[] = "Exit status: 0 when every file was read, whatever its status, 1 when any\n"
                        "failed, 2 for a usage error.\n";

} // namespace

// Options are parsed and the batch prepared first. The header is written only for tab output, and
// then each input gives one row or one JSON line through run_batch.
int qc(Arguments args, const Streams &streams) {
    const std::string help_text = std::string(kHelpStart) + kJudgingHelp + kBatchHelp + kHelpEnd;
    if (asks_for_help(args))
        return help(help_text.c_str(), streams);
    Batch batch;
    bool json = false;
    Judging judging;
    // parse_batch passes here each option it does not take itself; the lambda returns "" when it
    // took the option, or the usage problem.
    const std::string problem = parse_batch(args, &batch, [&](const Arguments &a, size_t &i) {
        if (a[i] == "--json") {
            json = true;
            return std::string();
        }
        // A nullopt means the option is not a judging one, so it falls through to the
        // unknown-option message.
        if (std::optional<std::string> taken = take_judging_option(a, i, &judging))
            return *taken;
        return "unknown option " + printable(a[i]);
    });
    if (!problem.empty())
        return usage(problem, help_text.c_str(), streams);
    // A status from prepare_batch ends the command with that exit status before any file is read.
    if (const std::optional<int> status = prepare_batch(&batch, help_text.c_str(), streams))
        return *status;
    ReadRules rules;
    // --strict is parsed by the batch, so it is copied into the read rules only after parsing.
    rules.strict = batch.strict;
    // The header goes out once, before any row. JSON output has none, because each line carries
    // its own keys.
    if (!json && std::fputs(kQcHeader, streams.out) == EOF)
        return finish_output(streams);
    return run_batch(batch, streams, [&](size_t, const std::string &input, Result &result) {
        const seqtrace::trace trace = read_input(input, rules, result);
        Judged judged;
        std::string reason;
        // Judging only runs on a trace that was read; its failure reason is recorded for this
        // input.
        if (trace && !judge(*trace, input, judging, &judged, &reason))
            result.fail(input, reason);
        // Any failure, from reading or from judging, gives no row in tab output. In JSON it gives
        // an object holding the file and its first failure, as Result::what_in words it for that
        // input.
        if (!result.failures.empty()) {
            if (json)
                result.out = "{\"file\":" + json_string(input) + ",\"error\":" +
                             json_string(Result::what_in(result.failures.front(), input)) + "}\n";
            return;
        }
        // One line per input: qc_json for --json, qc_row for the tab-separated columns under
        // kQcHeader.
        result.out = json ? qc_json(judged) : qc_row(judged);
    });
}

} // namespace seqtrace_cli
