// seqtrace info: what each trace file is and holds.
#include "commands/commands.h"
#include "common/batch.h"
#include "common/inputs.h"
#include "common/text.h"

#include <seqtrace/analysis.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace seqtrace_cli {

namespace {

const char kHelp[] =
    "usage: seqtrace info [--json] [--strict] [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "For each file: the name as given and the file found (the name itself or its\n"
    "first compressed form, NAME.gz, .bz, .bz2, .Z or .z), its format, compression\n"
    "and version, its points and calls, the sample name, the clip points, the\n"
    "mixed calls in the clear range (as qc counts them at its defaults), what was\n"
    "left out as damaged, the comments and each channel's range.\n"
    "\n"
    "  --json      one JSON object a line, for scripts: file, found, format,\n"
    "              compression, version, points, bases, name, left_clip,\n"
    "              right_clip, mixed, comments, ranges, dropped, notes, and\n"
    "              error for a file that failed\n"
    "  -f LIST     the files LIST names, in its place among the FILEs: each\n"
    "              line's first word, taken as it stands (\"-\": standard input)\n"
    "  --jobs N    read N files at once (default: one per core)\n"
    "  --strict    fail a file whose read left a damaged section out (each such\n"
    "              file is named on standard error either way)\n"
    "\n"
    "FILE \"-\" is standard input; \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any failed, 2 for a usage\n"
    "error.\n";

struct Range {
    bool any = false;
    uint16_t low = 0;
    uint16_t high = 0;
};

Range range_of(const uint16_t *values, int32_t n) {
    Range r;
    if (values == nullptr || n <= 0)
        return r;
    // Plain passes over the values, which the compiler runs many at a time:
    // std::minmax_element finds where the ends lie, one value at a time, and
    // took most of info's time.
    uint16_t low = values[0];
    uint16_t high = values[0];
    for (int32_t i = 1; i < n; ++i)
        low = std::min(low, values[i]);
    for (int32_t i = 1; i < n; ++i)
        high = std::max(high, values[i]);
    return {true, low, high};
}

std::vector<std::string> dropped_names(uint32_t dropped) {
    static const std::pair<uint32_t, const char *> kNames[] = {
        {TRACE_DROPPED_COMMENTS, "comments"},   {TRACE_DROPPED_PRIVATE, "private data"},
        {TRACE_DROPPED_CHANNELS, "channels"},   {TRACE_DROPPED_POINTS, "points"},
        {TRACE_DROPPED_CALLS, "calls"},         {TRACE_DROPPED_PEAKS, "peaks"},
        {TRACE_DROPPED_QUALITIES, "qualities"}, {TRACE_DROPPED_CLIP, "clip"}};
    std::vector<std::string> names;
    for (const auto &[flag, name] : kNames)
        if ((dropped & flag) != 0)
            names.emplace_back(name);
    return names;
}

// Everything info tells of one file.
struct Facts {
    std::string file;
    std::string found;
    std::string format = "unknown"; // the format's key, as scripts read it
    std::string format_name;        // as people write it
    std::string compression;
    std::string version;
    seqtrace::trace trace;
    uint32_t dropped = 0;
    std::string note;   // what the read left out, in words
    uint32_t notes = 0; // what it found amiss (TRACE_NOTE_*)
    std::string amiss;  // the same in words
    std::string error;
    TraceMetrics metrics{}; // at the usual cutoff and ratio, for the mixed calls
};

Facts gather(const std::string &name) {
    Facts f;
    f.file = name;
    const Found found = find_input(name);
    // Standard input's temporary copy is no name anyone gave.
    f.found = name != "-" ? found.found : found.problem.empty() ? name : "";
    if (!found.problem.empty()) {
        f.error = found.problem;
        return f;
    }
    // One read tells the format, the compression and the version too.
    TraceInfo facts;
    f.trace = seqtrace::load_trace_with(found.found.c_str(), nullptr, &facts);
    if (!f.trace)
        f.error = library_reason(); // before anything else can change errno
    const TraceFormatInfo *format = trace_format_info(facts.format);
    f.format = format != nullptr ? format->key : "unknown";
    if (!f.trace)
        return f;
    f.format_name = trace_format_name(facts.format);
    f.compression = trace_compression_name(facts.compression);
    f.version = facts.version;
    f.dropped = trace_dropped();
    f.note = dropped_note();
    f.notes = facts.notes;
    f.amiss = notes_of(facts);
    // The reader hands over only traces the analysis accepts.
    if (trace_metrics(f.trace.get(), TRACE_DEFAULT_CUTOFF, TRACE_DEFAULT_MIXED_RATIO, &f.metrics) !=
        0)
        f.error = library_reason();
    return f;
}

std::string text_report(const Facts &f) {
    std::string out = printable(f.file) + "\n";
    if (!f.found.empty() && f.found != f.file)
        out += "  found:       " + printable(f.found) + "\n";
    if (!f.error.empty())
        return out + "  error:       " + printable(f.error) + "\n";
    const TraceRecord &t = *f.trace;
    out += "  format:      " + f.format_name +
           (f.version.empty() ? "" : " " + printable(f.version)) +
           (f.compression != "none" ? ", " + f.compression + " compressed" : "") + "\n";
    out += "  points:      " + std::to_string(t.num_points) + "\n";
    out += "  calls:       " + std::to_string(t.num_bases) + "\n";
    const std::string name = comment_value(t, "NAME");
    if (!name.empty())
        out += "  sample name: " + printable(name) + "\n";
    out +=
        "  clip:        " + std::to_string(t.left_clip) + " " + std::to_string(t.right_clip) + "\n";
    out += "  mixed:       " + std::to_string(f.metrics.mixed) + " of the " +
           std::to_string(f.metrics.clear_length) + " calls in the clear range\n";
    const uint16_t *channels[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    std::string ranges;
    for (int c = 0; c < 4; ++c) {
        const Range r = range_of(channels[c], t.num_points);
        ranges += std::string(c == 0 ? "" : "  ") + "ACGT"[c] + " " +
                  (r.any ? std::to_string(r.low) + ".." + std::to_string(r.high) : "-");
    }
    out += "  ranges:      " + ranges + "\n";
    if (!f.amiss.empty())
        out += "  note:        " + printable(f.amiss) + "\n";
    const std::vector<std::string> dropped = dropped_names(f.dropped);
    if (!dropped.empty()) {
        std::string list;
        for (const std::string &d : dropped)
            list += (list.empty() ? "" : ", ") + d;
        out += "  left out:    " + list + " (damaged or inconsistent)\n";
    }
    const auto lines = comment_lines(t);
    if (!lines.empty()) {
        out += "  comments:\n";
        for (const auto &[key, value] : lines)
            out += "    " + printable(key) + "=" + printable(value) + "\n";
    }
    return out;
}

// "key":"text", and when text is not UTF-8, "key_bytes" with every byte that
// is not printable ASCII, and '%', as %XX, so that a script gets the name's
// bytes back whole (json_string takes such bytes as Latin-1, which loses them).
std::string json_name(const std::string &key, const std::string &text) {
    std::string out = "\"" + key + "\":" + json_string(text);
    if (!is_utf8(text))
        out += ",\"" + key + "_bytes\":" + json_string(percent_escaped(text));
    return out;
}

// The comments as a JSON object, in the order of their names' first lines: a
// name on one line gives its value, a name on several the array of their values
// in order. Linear in the number of lines, however many names repeat.
std::string json_comments(const TraceRecord &t) {
    std::vector<std::pair<std::string, std::vector<std::string>>> names;
    std::unordered_map<std::string, size_t> where;
    for (auto &[key, value] : comment_lines(t)) {
        const auto [at, added] = where.emplace(key, names.size());
        if (added)
            names.emplace_back(key, std::vector<std::string>());
        names[at->second].second.push_back(std::move(value));
    }
    std::string out = "{";
    for (size_t k = 0; k < names.size(); ++k) {
        const auto &[key, values] = names[k];
        out += (k == 0 ? "" : ",") + json_string(key) + ":";
        if (values.size() == 1) {
            out += json_string(values[0]);
            continue;
        }
        out += "[";
        for (size_t v = 0; v < values.size(); ++v)
            out += (v == 0 ? "" : ",") + json_string(values[v]);
        out += "]";
    }
    return out + "}";
}

std::string json_report(const Facts &f) {
    std::string out = "{" + json_name("file", f.file) + "," +
                      (f.found.empty() ? "\"found\":null" : json_name("found", f.found));
    if (!f.error.empty()) {
        out += ",\"format\":" + json_string(f.format) + ",\"error\":" + json_string(f.error);
        return out + "}\n";
    }
    const TraceRecord &t = *f.trace;
    const std::string name = comment_value(t, "NAME");
    out += ",\"format\":" + json_string(f.format) +
           ",\"compression\":" + json_string(f.compression) +
           ",\"version\":" + (f.version.empty() ? "null" : json_string(f.version)) +
           ",\"points\":" + std::to_string(t.num_points) +
           ",\"bases\":" + std::to_string(t.num_bases) +
           ",\"name\":" + (name.empty() ? "null" : json_string(name)) +
           ",\"left_clip\":" + std::to_string(t.left_clip) +
           ",\"right_clip\":" + std::to_string(t.right_clip) +
           ",\"mixed\":" + std::to_string(f.metrics.mixed) + ",\"comments\":" + json_comments(t) +
           ",\"ranges\":{";
    const uint16_t *channels[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    for (int c = 0; c < 4; ++c) {
        const Range r = range_of(channels[c], t.num_points);
        out += std::string(c == 0 ? "" : ",") + "\"" + "ACGT"[c] + "\":" +
               (r.any ? "[" + std::to_string(r.low) + "," + std::to_string(r.high) + "]" : "null");
    }
    out += "},\"dropped\":[";
    const std::vector<std::string> dropped = dropped_names(f.dropped);
    for (size_t k = 0; k < dropped.size(); ++k)
        out += (k == 0 ? "" : ",") + json_string(dropped[k]);
    out += "],\"notes\":[";
    if ((f.notes & TRACE_NOTE_VERSION) != 0)
        out += "\"version\"";
    if ((f.notes & TRACE_NOTE_SKIPPED) != 0)
        out += std::string((f.notes & TRACE_NOTE_VERSION) != 0 ? "," : "") + "\"skipped\"";
    return out + "]}\n";
}

} // namespace

int info(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    Batch batch;
    bool json = false;
    const std::string problem = parse_batch(args, &batch, [&](const Arguments &a, size_t &i) {
        if (a[i] != "--json")
            return "unknown option " + printable(a[i]);
        json = true;
        return std::string();
    });
    if (!problem.empty())
        return usage(problem, kHelp, streams);
    if (const std::optional<int> status = prepare_batch(&batch, kHelp, streams))
        return *status;
    const bool strict = batch.strict;
    return run_batch(batch, streams,
                     [json, strict](size_t, const std::string &input, Result &result) {
                         Facts f = gather(input);
                         if (!f.amiss.empty())
                             result.note(input, f.amiss);
                         // A file failed for what its read left out is reported as
                         // failed, its reason in place of its facts, so that a
                         // script reading the report cannot take it for sound.
                         if (f.error.empty() && !f.note.empty() && strict)
                             f.error = f.note + " (--strict)";
                         else if (f.error.empty() && !f.note.empty())
                             result.note(input, f.note);
                         result.out = json ? json_report(f) : text_report(f);
                         if (!f.error.empty())
                             result.fail(input, f.error);
                     });
}

} // namespace seqtrace_cli
