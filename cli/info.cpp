// seqtrace info: what each trace file is and holds.
#include "commands.h"
#include "json.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/scf_file.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace seqtrace_cli {

namespace {

const char kHelp[] =
    "usage: seqtrace info [--json] [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "For each file: the name as given and the file found (the name itself or its\n"
    "first compressed form, NAME.gz, .bz, .bz2, .Z or .z), its format, compression\n"
    "and version, its points and calls, the sample name, the clip points, what\n"
    "was left out as damaged, the comments and each channel's range.\n"
    "\n"
    "  --json      one JSON object a line, for scripts: file, found, format,\n"
    "              compression, version, points, bases, name, left_clip,\n"
    "              right_clip, comments, ranges, dropped, and error for a file\n"
    "              that failed\n"
    "  -f LIST     the files LIST names, in its place among the FILEs: each\n"
    "              line's first word, taken as it stands (\"-\": standard input)\n"
    "  --jobs N    read N files at once (default: one per core)\n"
    "\n"
    "FILE \"-\" is standard input; \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any failed, 2 for a usage\n"
    "error.\n";

// The word kept in Facts::format; text_report spells "abi" and "scf" as ABIF and SCF, so a word
// added here needs its own case there.
const char *format_name(int32_t format) {
    switch (format) {
    case TRACE_FORMAT_SCF:
        return "scf";
    case TRACE_FORMAT_ABI:
        return "abi";
    case TRACE_FORMAT_CTF:
        return "ctf";
    default: // ZTR too: known, but not read, so nothing more can be told of it
        return "unknown";
    }
}

const char *compression_name(int32_t compression) {
    switch (compression) {
    case TRACE_COMPRESSION_NONE:
        return "none";
    case TRACE_COMPRESSION_GZIP:
        return "gzip";
    case TRACE_COMPRESSION_BZIP2:
        return "bzip2";
    case TRACE_COMPRESSION_COMPRESS:
        return "compress";
    case TRACE_COMPRESSION_BZIP:
        return "bzip";
    default:
        return "unknown";
    }
}

// Whether a failure of the library's is the system's rather than the file's:
// no memory, or a file that cannot be opened or read.
bool system_failure(int32_t code) {
    // Any other code, such as a version part the reader refuses, counts as the file's, so
    // version_of still succeeds without a version.
    return code == TRACE_ERROR_NO_MEMORY || code == TRACE_ERROR_OPEN || code == TRACE_ERROR_READ;
}

// The version the file states: SCF's field, ABIF's number; empty for others,
// and for a file whose version part its reader refuses though the trace was
// read. False, with the library's reason set, when the file cannot be read
// again for it (memory, or the system): a report without its version would
// pass for a file that has none.
bool version_of(const std::string &path, int32_t format, std::string *version) {
    // Reads the file again with its format's own reader, apart from gather's read_trace; strnlen
    // then caps SCF's version text at the field's first four bytes, stopping earlier at a NUL.
    if (format == TRACE_FORMAT_SCF) {
        const seqtrace::scf_record record(read_scf(path.c_str()));
        if (!record)
            return !system_failure(trace_error());
        *version = std::string(record->header.version, strnlen(record->header.version, 4));
    } else if (format == TRACE_FORMAT_ABI) {
        // For ABIF the number in decimal, e.g. 101 becomes "101".
        const seqtrace::abi file(abi_open(path.c_str()));
        if (!file)
            return !system_failure(trace_error());
        *version = std::to_string(abi_version(file.get()));
    }
    // Other formats leave *version empty as Facts made it, so no version is shown for them.
    return true;
}

// One channel's lowest and highest sample; any false means no samples, shown as "-" or null rather
// than the zeroed ends.
struct Range {
    bool any = false;
    uint16_t low = 0;
    uint16_t high = 0;
};

// Null data or a count of zero or less gives an empty Range; otherwise one pass finds both ends,
// e.g. samples 5, 900, 12 give 5..900.
Range range_of(const uint16_t *values, int32_t n) {
    Range r;
    if (values == nullptr || n <= 0)
        return r;
    const auto [low, high] = std::minmax_element(values, values + n);
    return {true, *low, *high};
}

// The comment lines, split at their first '='; a line without one is a name
// with an empty value.
std::vector<std::pair<std::string, std::string>> comment_lines(const TraceRecord &t) {
    std::vector<std::pair<std::string, std::string>> lines;
    if (t.comments == nullptr)
        return lines;
    // Walks the NUL-terminated block line by line; the last line may lack a newline and then runs
    // to the NUL.
    for (const char *line = t.comments; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? size_t(end - line) : std::strlen(line));
        if (!text.empty()) {
            // Only the first '=' splits: "A=b=c" gives "A" and "b=c"; with no '=', substr(0, npos)
            // keeps the whole line as the name.
            const size_t equals = text.find('=');
            lines.emplace_back(text.substr(0, equals),
                               equals == std::string::npos ? "" : text.substr(equals + 1));
        }
        // Steps past the line and its newline; without the + 1 the loop would meet the same
        // newline again as an empty line and never move on.
        line += text.size() + (end != nullptr ? 1 : 0);
    }
    return lines;
}

// Names of the set bits in the table's order, whatever the bits' order; bits the table lacks are
// ignored and zero gives an empty list.
std::vector<std::string> dropped_names(uint32_t dropped) {
    static const std::pair<uint32_t, const char *> kNames[] = {
        {TRACE_DROPPED_COMMENTS, "comments"},  {TRACE_DROPPED_PRIVATE, "private data"},
        {TRACE_DROPPED_CHANNELS, "channels"},  {TRACE_DROPPED_POINTS, "points"},
        {TRACE_DROPPED_CALLS, "calls"},        {TRACE_DROPPED_PEAKS, "peaks"},
        {TRACE_DROPPED_QUALITIES, "qualities"}};
    std::vector<std::string> names;
    for (const auto &[flag, name] : kNames)
        if ((dropped & flag) != 0)
            names.emplace_back(name);
    return names;
}

// Everything info tells of one file.
struct Facts {
    std::string file;
    // Empty for "-" when finding failed; JSON writes an empty one as null.
    std::string found;
    // Stays "unknown" if gathering stops before detection, so a failed file's JSON still has a
    // format.
    std::string format = "unknown";
    std::string compression;
    std::string version;
    // Read by the reports only when error is empty.
    seqtrace::trace trace;
    uint32_t dropped = 0;
    std::string error;
};

// Fills Facts in order, stopping at the first failure: find the input, detect compression and
// format, read the trace, then its version; a failure sets error and leaves the later fields at
// their defaults.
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
    const int32_t compression = trace_compression(found.found.c_str());
    const int32_t format = trace_format(found.found.c_str());
    // Either call returns a negative code on failure; the library's reason is then all the report
    // holds.
    if (compression < 0 || format < 0) {
        f.error = library_reason();
        return f;
    }
    f.compression = compression_name(compression);
    f.format = format_name(format);
    f.trace = seqtrace::trace(read_trace(found.found.c_str()));
    if (!f.trace) {
        f.error = library_reason();
        return f;
    }
    f.dropped = trace_dropped();
    // A version lost to memory or the system fails the whole file; resetting the trace keeps the
    // reports on their error path.
    if (!version_of(found.found, format, &f.version)) {
        f.error = library_reason();
        f.trace.reset();
    }
    return f;
}

std::string text_report(const Facts &f) {
    std::string out = printable(f.file) + "\n";
    // Shown only when it differs, e.g. "x.scf" found as "x.scf.gz".
    if (!f.found.empty() && f.found != f.file)
        out += "  found:       " + printable(f.found) + "\n";
    if (!f.error.empty())
        return out + "  error:       " + printable(f.error) + "\n";
    const TraceRecord &t = *f.trace;
    const std::string format = f.format == "abi" ? "ABIF" : f.format == "scf" ? "SCF" : "CTF";
    // e.g. ABIF version 101 read through gzip gives "ABIF 101, gzip compressed"; with neither,
    // just "ABIF".
    out += "  format:      " + format + (f.version.empty() ? "" : " " + printable(f.version)) +
           (f.compression != "none" ? ", " + f.compression + " compressed" : "") + "\n";
    out += "  points:      " + std::to_string(t.num_points) + "\n";
    out += "  calls:       " + std::to_string(t.num_bases) + "\n";
    const std::string name = comment_value(t, "NAME");
    if (!name.empty())
        out += "  sample name: " + printable(name) + "\n";
    out +=
        "  clip:        " + std::to_string(t.left_clip) + " " + std::to_string(t.right_clip) + "\n";
    // A, C, G, T order to match "ACGT"[c], e.g. "A 0..1200  C 3..980  G -  T 5..1100" with G
    // missing.
    const uint16_t *channels[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    std::string ranges;
    for (int c = 0; c < 4; ++c) {
        const Range r = range_of(channels[c], t.num_points);
        ranges += std::string(c == 0 ? "" : "  ") + "ACGT"[c] + " " +
                  (r.any ? std::to_string(r.low) + ".." + std::to_string(r.high) : "-");
    }
    out += "  ranges:      " + ranges + "\n";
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

// One JSON object a line, keys in a fixed order; every string goes through json_string so bytes
// from the file cannot break the syntax.
std::string json_report(const Facts &f) {
    std::string out = "{\"file\":" + json_string(f.file) +
                      ",\"found\":" + (f.found.empty() ? "null" : json_string(f.found));
    // A failed file gets file, found, format and error only.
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
           ",\"right_clip\":" + std::to_string(t.right_clip) + ",\"comments\":{";
    // Names already written: a repeated comment name appears once with its first value, since a
    // JSON object with one key twice is read differently by different parsers.
    std::vector<std::string> keys;
    for (const auto &[key, value] : comment_lines(t)) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            continue; // the first of a repeated name
        out += (keys.empty() ? "" : ",") + json_string(key) + ":" + json_string(value);
        keys.push_back(key);
    }
    out += "},\"ranges\":{";
    const uint16_t *channels[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    // e.g. {"A":[0,1200],"C":[3,980],"G":null,"T":[5,1100]}.
    for (int c = 0; c < 4; ++c) {
        const Range r = range_of(channels[c], t.num_points);
        out += std::string(c == 0 ? "" : ",") + "\"" + "ACGT"[c] + "\":" +
               (r.any ? "[" + std::to_string(r.low) + "," + std::to_string(r.high) + "]" : "null");
    }
    out += "},\"dropped\":[";
    const std::vector<std::string> dropped = dropped_names(f.dropped);
    for (size_t k = 0; k < dropped.size(); ++k)
        out += (k == 0 ? "" : ",") + json_string(dropped[k]);
    return out + "]}\n";
}

} // namespace

// Adds --json to the batch options; run_batch then calls the lambda per input, which gathers its
// own Facts and writes its report even when the file failed.
int info(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    Batch batch;
    bool json = false;
    const std::string problem = parse_batch(args, &batch, [&](const Arguments &a, size_t &i) {
        // Only --json is taken here; the text returned for anything else is the usage problem, and
        // an empty string accepts the option.
        if (a[i] != "--json")
            return "unknown option " + printable(a[i]);
        json = true;
        return std::string();
    });
    if (!problem.empty())
        return usage(problem, kHelp, streams);
    if (const std::optional<int> status = prepare_batch(&batch, kHelp, streams))
        return *status;
    return run_batch(batch, streams, [json](size_t, const std::string &input, Result &result) {
        const Facts f = gather(input);
        result.out = json ? json_report(f) : text_report(f);
        if (!f.error.empty())
            result.fail(input, f.error);
    });
}

} // namespace seqtrace_cli
