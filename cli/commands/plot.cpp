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

// Help text for seqtrace plot: asks_for_help prints it, and usage prints it after a usage problem.
const char kHelp[] =
    "usage: seqtrace plot [--from N] [--to M] [--trim[=CUTOFF]] [--force] [--strict]\n"
    "                     IN -o OUT.svg\n"
    "\n"
    "Draws IN's chromatogram as a standalone SVG: the four channels as lines, A\n"
    "green, C blue, G black, T red; each call's letter at its peak in its\n"
    "channel's colour (grey for N and the IUPAC codes); a bar per call for its\n"
    "quality; call numbers every ten calls; the sample name as the title. Every\n"
    "call has the same width, and the calls wrap into rows of 100, so that a long\n"
    "trace stays readable; one picture draws at most 13500 calls, 135 rows, as\n"
    "tall as renderers draw.\n"
    "\n"
    "  --from N, --to M   only calls N to M, counting from 1 (--to past the last\n"
    "                     call draws to the end)\n"
    "  --trim[=CUTOFF]    shade the ends the modified Mott trimming would cut (see\n"
    "                     seqtrace fastq --help)\n"
    "  -o OUT.svg         where to write it, whole or not at all (\"-\" for\n"
    "                     standard output); IN \"-\" is standard input\n"
    "  --force            replace OUT.svg if it exists (never IN)\n"
    "  --strict           fail IN if its read left a damaged section out\n"
    "\n"
    "Exit status: 0 when the plot was written, 1 when it failed, 2 for a usage\n"
    "error.\n";

// What plot was asked.
struct Choices {
    // The single trace file to draw, or "-" for standard input; parse refuses a second one.
    std::string input;
    // Where the SVG goes, or "-" for standard output; parse requires it.
    std::string out;
    // The first call drawn, counting from 1; parse only accepts 1 to INT32_MAX, so the conversion
    // to int32_t in draw keeps the value.
    long from = 1;
    long to = 0;       // 0: the last call
    // --trim sets this to TRACE_DEFAULT_CUTOFF, or to the value after "=", which must lie strictly
    // between 0 and 1.
    double cutoff = 0; // the trimming cutoff; 0: no shading
    bool force = false;
    bool strict = false;
};

// What makes a picture too large, after the library's reason, for a trace of
// calls calls: "" when the reason is another.
std::string too_tall(int32_t reason, long calls) {
    // Any other reason leaves the library's message as it is, because the empty suffix adds
    // nothing to it.
    if (reason != TRACE_ERROR_TOO_LARGE)
        return "";
    // Without calls, the points are drawn 12 to a call's width.
    return calls > 0 ? ": a picture is at most " + std::to_string(TRACE_PLOT_MOST_CALLS) +
                           " calls tall; choose them with --from and --to"
                     : ": a trace without calls is drawn whole, and a picture holds at most " +
                           std::to_string(12 * TRACE_PLOT_MOST_CALLS) + " of its points";
}

// Draws the input's trace over the calls asked to out ("-": standard output);
// failures go into result.
void draw(const Choices &c, const Streams &streams, Result &result) {
    // Each input is registered with the guard before the output is checked, so -o can never name
    // the file being read; standard input is registered as "-" and a file by the path find_input
    // resolves.
    OutputGuard guard(c.force);
    guard.add_input(c.input == "-" ? c.input : find_input(c.input).found);
    // The refusal comes before the read, so an output that may not be written costs no parsing.
    if (const std::string refused = guard.refusal(c.out); !refused.empty()) {
        result.fail(c.out, refused);
        return;
    }
    // Read failures, and damaged sections when --strict is given, are recorded in result by
    // read_input; a null trace means the failure is already there.
    const seqtrace::trace trace = read_input(c.input, ReadRules{{}, c.strict}, result);
    if (!trace)
        return;
    const auto n = static_cast<long>(trace->num_bases);
    // --from 1 is always accepted, so a trace with no calls still draws whole; any later start
    // must fall inside the trace, e.g. --from 5 on 3 calls fails.
    if (c.from > 1 && c.from > n) {
        result.fail(c.input, "--from " + std::to_string(c.from) + " is beyond the trace's " +
                                 std::to_string(n) + " calls");
        return;
    }
    // --to past the end draws to the end, so one range suits a batch of traces.
    const std::string title = raw_record_name(*trace, c.input);
    TracePlotOptions options{};
    // Converted to counting from 0: --from 1 becomes 0.
    options.first_call = static_cast<int32_t>(c.from - 1);
    // 0 leaves the end at the last call; a --to past the trace is clamped to its length, e.g. --to
    // 500 on 300 calls gives 300.
    options.end_call = static_cast<int32_t>(c.to == 0 ? 0 : std::min(n, c.to));
    options.trim_cutoff = c.cutoff;
    // The pointer comes from title, which lives until draw returns, so it stays valid during
    // plot_svg.
    options.title = title.c_str();
    size_t size = 0;
    // On success, size receives the SVG's length in bytes; on failure the result is null and
    // trace_error holds the reason.
    const seqtrace::text svg = seqtrace::plot_svg(*trace, &options, &size);
    if (!svg) {
        // trace_error is read right after the failed call, so that its reason belongs to this plot
        // and too_tall can suggest --from and --to.
        result.fail(c.input, library_reason() + too_tall(trace_error(), n));
        return;
    }
    // The view spans exactly size bytes of svg's buffer, which stays alive until the end of draw.
    const std::string_view bytes(svg.get(), size);
    const std::string problem =
        c.out == "-" ? write_stream(streams.out, bytes) : write_output(c.out, bytes);
    if (!problem.empty())
        result.fail(c.out == "-" ? "standard output" : c.out, problem);
}

// Takes plot's arguments into choices: "" or the usage problem.
std::string parse(const Arguments &args, Choices *c) {
    // Turns false after "--", so every later argument counts as the input, even one that starts
    // with a dash.
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-" (standard input), an empty string and anything without a leading dash are all
        // taken as the input.
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            if (!c->input.empty())
                return "one input at a time";
            c->input = a;
        } else if (a == "--") {
            options = false;
        } else if (a == "--force" || a == "--strict") {
            (a == "--force" ? c->force : c->strict) = true;
        } else if (a == "--trim" || a.rfind("--trim=", 0) == 0) {
            // Runs for both forms, but a problem from trim_cutoff_apart is only returned for bare
            // --trim.
            if (std::string apart = trim_cutoff_apart(args, i); a == "--trim" && !apart.empty())
                return apart;
            // The default applies to bare --trim; the --trim= form overwrites it just below.
            c->cutoff = TRACE_DEFAULT_CUTOFF;
            // "--trim" has 6 characters, so anything longer is "--trim=VALUE", and substr(7) is
            // the text after "=". NaN fails the range test because every comparison with it is
            // false.
            if (a.size() > 6 &&
                (!parse_real(a.substr(7), &c->cutoff) || !(c->cutoff > 0 && c->cutoff < 1)))
                return "--trim takes a cutoff between 0 and 1";
        } else if (a == "-o" || a == "--from" || a == "--to") {
            // -o, --from and --to take the next argument as their value, so they cannot be the
            // last one.
            if (i + 1 == args.size())
                return "option " + a + " needs a value";
            // Advancing i here consumes the value, so the loop does not read it again as the
            // input.
            const std::string value = args[++i];
            if (a == "-o")
                c->out = value;
            else if (!parse_number(value, 1, INT32_MAX, a == "--from" ? &c->from : &c->to))
                return a + " takes a call number from 1 to " + std::to_string(INT32_MAX) +
                       ", not \"" + printable(value) + "\"";
        } else {
            return "unknown option " + printable(a);
        }
    }
    if (c->input.empty() || c->out.empty())
        return "give IN and -o OUT.svg";
    // A to of 0 means the end, so only an explicit --to is compared; --from 5 --to 3 is refused.
    if (c->to != 0 && c->to < c->from)
        return "--to comes before --from";
    return "";
}

} // namespace

// Help wins over every other argument. A parse problem gives the usage exit status, and everything
// else goes through the Result that write_result reports.
int plot(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    Choices choices;
    if (const std::string problem = parse(args, &choices); !problem.empty())
        return usage(problem, kHelp, streams);
    Result result;
    try {
        draw(choices, streams, result);
    } catch (const std::bad_alloc &) {
        result.failures.clear();
        result.out_of_memory = true;
    }
    return write_result(choices.input, result, streams);
}

} // namespace seqtrace_cli
