// seqtrace plot: a trace's chromatogram as a standalone SVG, drawn by the
// library.
#include "commands/commands.h"
#include "common/batch.h"
#include "common/inputs.h"
#include "common/output.h"
#include "common/records.h"
#include "common/text.h"

#include <seqtrace/analysis.h>
#include <seqtrace/plot.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace seqtrace_cli {

namespace {

const char kHelp[] =
    "usage: seqtrace plot [--from N] [--to N] [--trim[=CUTOFF]] IN -o OUT.svg\n"
    "\n"
    "Draws IN's chromatogram as a standalone SVG: the four channels as lines, A\n"
    "green, C blue, G black, T red; each call's letter at its peak in its\n"
    "channel's colour (grey for N and the IUPAC codes); a bar per call for its\n"
    "quality; call numbers every ten calls; the sample name as the title. Every\n"
    "call has the same width, and the calls wrap into rows of 100, so that a long\n"
    "trace stays readable.\n"
    "\n"
    "  --from N, --to M   only calls N to M, counting from 1 (--to past the last\n"
    "                     call draws to the end)\n"
    "  --trim[=CUTOFF]    shade the ends the modified Mott trimming would cut (see\n"
    "                     seqtrace fastq --help)\n"
    "  -o OUT.svg         where to write it, whole or not at all (\"-\" for\n"
    "                     standard output); IN \"-\" is standard input\n"
    "\n"
    "Exit status: 0 when the plot was written, 1 when it failed, 2 for a usage\n"
    "error.\n";

// The calls asked for, from 1, and the trimming cutoff (0: none).
struct Range {
    long from;
    long to; // 0: the last call
    double cutoff;
};

// Draws input's trace over range to out ("-": standard output); failures go
// into result.
void draw(const std::string &input, const std::string &out, const Range &range,
          const Streams &streams, Result &result) {
    const seqtrace::trace trace = read_input(input, TraceReadOptions{}, result);
    if (!trace)
        return;
    const auto n = static_cast<long>(trace->num_bases);
    if (range.from > 1 && range.from > n) {
        result.fail(input, "--from " + std::to_string(range.from) + " is beyond the trace's " +
                               std::to_string(n) + " calls");
        return;
    }
    // --to past the end draws to the end, so one range suits a batch of traces.
    const std::string title = raw_record_name(*trace, input);
    TracePlotOptions options{};
    options.first_call = static_cast<int32_t>(range.from - 1);
    options.end_call = static_cast<int32_t>(range.to == 0 ? 0 : std::min(n, range.to));
    options.trim_cutoff = range.cutoff;
    options.title = title.c_str();
    size_t size = 0;
    const seqtrace::text svg = seqtrace::plot_svg(*trace, &options, &size);
    if (!svg) {
        result.fail(input, library_reason());
        return;
    }
    const std::string_view bytes(svg.get(), size);
    const std::string problem =
        out == "-" ? write_stream(streams.out, bytes) : write_output(out, bytes);
    if (!problem.empty())
        result.fail(out == "-" ? "standard output" : out, problem);
}

} // namespace

int plot(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    std::string out;
    std::string input;
    long from = 1;
    long to = 0; // 0: the last call
    bool trim = false;
    double cutoff = TRACE_DEFAULT_CUTOFF;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            if (!input.empty())
                return usage("one input at a time", kHelp, streams);
            input = a;
        } else if (a == "--") {
            options = false;
        } else if (a == "--trim") {
            trim = true;
        } else if (a.rfind("--trim=", 0) == 0) {
            trim = true;
            if (!parse_real(a.substr(7), &cutoff) || !(cutoff > 0 && cutoff < 1))
                return usage("--trim takes a cutoff between 0 and 1", kHelp, streams);
        } else if (a == "-o" || a == "--from" || a == "--to") {
            if (i + 1 == args.size())
                return usage("option " + a + " needs a value", kHelp, streams);
            const std::string value = args[++i];
            if (a == "-o")
                out = value;
            else if (!parse_number(value, 1, INT32_MAX, a == "--from" ? &from : &to))
                return usage(a + " takes a call number from 1 on", kHelp, streams);
        } else {
            return usage("unknown option " + printable(a), kHelp, streams);
        }
    }
    if (input.empty() || out.empty())
        return usage("give IN and -o OUT.svg", kHelp, streams);
    if (to != 0 && to < from)
        return usage("--to comes before --from", kHelp, streams);

    Result result;
    try {
        draw(input, out, Range{from, to, trim ? cutoff : 0}, streams, result);
    } catch (const std::bad_alloc &) {
        result.failures.clear();
        result.out_of_memory = true;
    }
    return write_result(input, result, streams);
}

} // namespace seqtrace_cli
