// seqtrace report: a plate of reads judged, as one self-contained HTML page.
#include "commands/commands.h"
#include "commands/report_html.h"
#include "common/batch.h"
#include "common/inputs.h"
#include "common/judging.h"
#include "common/output.h"
#include "common/records.h"
#include "common/text.h"

#include <seqtrace/analysis.h>
#include <seqtrace/plot.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <exception>
#include <new>
#include <vector>

namespace seqtrace_cli {

namespace {

const char kHelpStart[] =
    "usage: seqtrace report -o OUT.html [--force] [--cutoff C] [--ratio R]\n"
    "                       [--min-crl P[,W]] [--min-quality P[,W]] [--strict]\n"
    "                       [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "Writes one self-contained HTML page judging the reads, to hand to the people\n"
    "they are for: it needs no network and no other file, and opens in any\n"
    "browser. It holds:\n"
    "\n"
    "  - a summary: how many reads pass, are weak and fail (as seqtrace qc judges\n"
    "    them), the median contiguous read length (CRL) and QV20+, and the files\n"
    "    that could not be read, each with its reason;\n"
    "  - a plate map: 8 rows by 12 (A1 to H12), or 16 by 24 (A1 to P24) when any\n"
    "    well lies past H12, each well coloured by its read's CRL: red below 100,\n"
    "    orange below 200, yellow below 400, light green below 600, green below\n"
    "    800, dark green from 800. A well shows its name and CRL and links to its\n"
    "    row in the table; a well of several reads links to the first and says\n"
    "    how many. Reads without a well (ABIF files name it, as TUBE), or with\n"
    "    one that is not a letter and a number on the plate, are listed below it;\n"
    "  - the table of seqtrace qc's figures, one row a read in the order given,\n"
    "    sorted by any column when its header is clicked;\n"
    "  - each read: its qualities along the read with the clear range shaded, its\n"
    "    mixed calls in the clear range (the first 50, counted from 1, with their\n"
    "    IUPAC codes), and its chromatogram, as seqtrace plot --trim draws it, to\n"
    "    open in place.\n"
    "\n"
    "  -o OUT.html       where to write it, whole or not at all (\"-\" for standard\n"
    "                    output); nothing else goes to standard output\n"
    "  --force           replace OUT.html if it exists (never an input)\n";

// After the batch options (kBatchHelp).
const char kHelpEnd[] =
    "Exit status: 0 when every file was read, whatever its status; 1 when any\n"
    "failed, each named on standard error and in the page, which is written all\n"
    "the same, or when the page could not be written; 2 for a usage error.\n";

// What report was asked besides its inputs.
struct Choices {
    std::string out;
    bool force = false;
    Judging judging;
};

// The first kMixedShown mixed calls of trace's clear range at judging's ratio,
// into facts; trace_metrics has counted them all.
void find_mixed(const TraceRecord &trace, const Judging &judging, ReportRead &facts) {
    const TraceMetrics &m = facts.judged.metrics;
    const auto n = static_cast<size_t>(trace.num_bases > 0 ? trace.num_bases : 0);
    if (n == 0 || trace.num_points <= 0)
        return;
    std::vector<char> primary(n), secondary(n);
    std::vector<double> ratio(n);
    if (trace_secondary_peaks(&trace, primary.data(), secondary.data(), ratio.data()) != 0)
        return; // trace_metrics has accepted the trace: cannot happen
    for (int32_t i = m.clear_begin; i < m.clear_end; ++i) {
        const auto k = static_cast<size_t>(i);
        if (secondary[k] == 0 || !(ratio[k] >= judging.ratio))
            continue;
        if (facts.mixed.size() == kMixedShown)
            return; // the rest are counted in the figures
        facts.mixed.push_back({i + 1, trace_iupac_pair(primary[k], secondary[k]), primary[k],
                               secondary[k], ratio[k]});
    }
}

// The chromatogram as plot --trim draws it; false, with the reason, when it
// could not be drawn for a reason other than its size.
bool draw(const TraceRecord &trace, const std::string &input, const Judging &judging,
          ReportRead &facts, std::string *reason) {
    const std::string title = raw_record_name(trace, input);
    TracePlotOptions options{};
    options.trim_cutoff = judging.cutoff;
    options.title = title.c_str();
    size_t size = 0;
    const seqtrace::text svg = seqtrace::plot_svg(trace, &options, &size);
    if (svg) {
        facts.chromatogram = embeddable_svg(svg.get(), size);
        return true;
    }
    if (trace_error() != TRACE_ERROR_TOO_LARGE) {
        *reason = library_reason();
        return false;
    }
    facts.no_chromatogram = "too long to draw: one picture holds at most " +
                            std::to_string(TRACE_PLOT_MOST_CALLS) + " calls";
    return true;
}

// Reads input and learns what the page shows of it into entry; failures go
// into result, and their reason into entry.
void study(const std::string &input, const Choices &c, const ReadRules &rules, ReportEntry &entry,
           Result &result) {
    const seqtrace::trace trace = read_input(input, rules, result);
    std::string reason;
    ReportRead &facts = entry.facts;
    if (trace && judge(*trace, input, c.judging, &facts.judged, &reason) &&
        draw(*trace, input, c.judging, facts, &reason)) {
        if (trace->base_quality != nullptr && trace->num_bases > 0)
            facts.qualities.assign(trace->base_quality, trace->base_quality + trace->num_bases);
        find_mixed(*trace, c.judging, facts);
        for (const std::string &note : result.notes)
            facts.notes.push_back(Result::what_in(note, input));
        entry.read = true;
        return;
    }
    if (!reason.empty())
        result.fail(input, reason);
    entry.error =
        result.failures.empty() ? "out of memory" : Result::what_in(result.failures.front(), input);
}

// Takes report's own options at args[i]: "" or the usage problem.
std::string take_option(const Arguments &args, size_t &i, Choices *c) {
    const std::string &a = args[i];
    if (a == "-o") {
        if (i + 1 == args.size())
            return "option -o needs a value";
        c->out = args[++i];
        return "";
    }
    if (a == "--force") {
        c->force = true;
        return "";
    }
    if (std::optional<std::string> taken = take_judging_option(args, i, &c->judging))
        return *taken;
    return "unknown option " + printable(a);
}

// Reads every input into entries, on batch.jobs threads: the batch's status.
int read_all(const Batch &batch, const Choices &c, const Streams &streams,
             std::vector<ReportEntry> &entries) {
    entries.resize(batch.inputs.size());
    ReadRules rules;
    rules.strict = batch.strict;
    return run_batch(batch, streams, [&](size_t index, const std::string &input, Result &result) {
        ReportEntry &entry = entries[index];
        entry.input = input;
        // The batch says on standard error why an input failed by an
        // exception; the page says it too.
        try {
            study(input, c, rules, entry, result);
        } catch (const std::bad_alloc &) {
            entry.facts = ReportRead();
            entry.error = "out of memory"; // short enough to need no memory
            throw;
        } catch (const std::exception &e) {
            entry.facts = ReportRead();
            entry.error.clear();
            try {
                entry.error = e.what();
            } catch (const std::bad_alloc &) {
            }
            throw;
        }
    });
}

// The reasons of the inputs that failed before they were read (a list that
// could not be read) or without a word (memory ran out on the way).
void fill_missing_reasons(const Batch &batch, std::vector<ReportEntry> &entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        ReportEntry &e = entries[i];
        e.input = batch.inputs[i];
        if (!e.read && e.error.empty())
            e.error = i < batch.problems.size() && !batch.problems[i].empty() ? batch.problems[i]
                                                                              : "out of memory";
    }
}

} // namespace

int report(Arguments args, const Streams &streams) {
    const std::string help_text = std::string(kHelpStart) + kJudgingHelp + kBatchHelp + kHelpEnd;
    if (asks_for_help(args))
        return help(help_text.c_str(), streams);
    Batch batch;
    Choices choices;
    std::string problem = parse_batch(
        args, &batch, [&](const Arguments &a, size_t &i) { return take_option(a, i, &choices); });
    if (problem.empty() && choices.out.empty())
        problem = "give -o OUT.html, where to write the page";
    if (!problem.empty())
        return usage(problem, help_text.c_str(), streams);
    if (const std::optional<int> status = prepare_batch(&batch, help_text.c_str(), streams))
        return *status;
    // Refused before anything is read: the page would have nowhere to go.
    OutputGuard guard(choices.force);
    for (const std::string &input : batch.inputs)
        guard.add_input(input == "-" ? input : find_input(input).found);
    if (const std::string refused = guard.refusal(choices.out); !refused.empty()) {
        std::fprintf(streams.err, "seqtrace: %s: %s\n", printable(choices.out).c_str(),
                     refused.c_str());
        return kFailed;
    }
    std::vector<ReportEntry> entries;
    const int status = read_all(batch, choices, streams, entries);
    fill_missing_reasons(batch, entries);
    const std::string page = report_page(entries, choices.judging);
    entries.clear();
    const bool to_stdout = choices.out == "-";
    const std::string failed =
        to_stdout ? write_stream(streams.out, page) : write_output(choices.out, page);
    if (failed.empty())
        return status;
    std::fprintf(streams.err, "seqtrace: %s: %s\n",
                 to_stdout ? "standard output" : printable(choices.out).c_str(), failed.c_str());
    return kFailed;
}

} // namespace seqtrace_cli
