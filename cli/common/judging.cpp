// Judging reads: their figures, their status, and their rows in a table and in
// JSON.
#include "common/judging.h"

#include "common/options.h"
#include "common/text.h"

#include <cmath>
#include <utility>

namespace seqtrace_cli {

// The defaults written in this text are words only; the values used come from the initialisers of
// Judging and Thresholds, so a changed default must be changed in both places.
const char kJudgingHelp[] =
    "  --cutoff C        the clear range's trimming cutoff, as fastq --trim=C\n"
    "                    takes it (default 0.05)\n"
    "  --ratio R         a call is mixed when its secondary peak is at least R times\n"
    "                    the called peak's height (default 0.33)\n"
    "  --min-crl P[,W]   the contiguous read length a read must reach to pass, and\n"
    "                    to be weak rather than fail (default 400,100)\n"
    "  --min-quality P[,W]\n"
    "                    the mean quality of the clear range a read must reach to\n"
    "                    pass, and to be weak rather than fail (default 30,20)\n";

// There are sixteen columns: file, name and well, then the twelve figures in the order figures()
// builds them, then status, matching qc_row field for field.
const char kQcHeader[] = "file\tname\twell\tcalls\tclear_start\tclear_end\tclear_length\tqv20\t"
                         "mean_quality\tcrl\tsignal_A\tsignal_C\tsignal_G\tsignal_T\tmixed\t"
                         "status\n";

// Both figures must reach a level, inclusively, and pass is tried first. With the defaults, crl
// 450 and mean quality 25 miss pass (25 < 30) but reach weak (450 >= 100, 25 >= 20), so the read
// is weak.
const char *status_of(const TraceMetrics &m, const Thresholds &t) {
    if (m.crl >= t.pass_crl && m.mean_quality >= t.pass_quality)
        return "pass";
    if (m.crl >= t.weak_crl && m.mean_quality >= t.weak_quality)
        return "weak";
    return "fail";
}

bool judge(const TraceRecord &trace, const std::string &file, const Judging &judging,
           Judged *judged, std::string *reason) {
    judged->file = file;
    judged->name = comment_value(trace, "NAME");
    // file and name are set before the figures, so a refused trace leaves them filled while status
    // keeps its earlier value; callers use the reason, not judged.
    if (trace_metrics(&trace, judging.cutoff, judging.ratio, &judged->metrics) != 0) {
        *reason = library_reason();
        return false;
    }
    judged->status = status_of(judged->metrics, judging.thresholds);
    return true;
}

namespace {

// A pass figure and, after a comma, a weak one; the weak one, when not given,
// is the default's, lowered to the pass figure when above it.
template <typename T, typename Parse>
bool parse_pair(const std::string &text, Parse parse, T *pass, T *weak) {
    // Without a comma, substr(0, npos) takes the whole text and the weak figure keeps its current
    // value. "--min-crl 50" with weak 100 leaves w = 100 and p = 50, so weak becomes min(100, 50)
    // = 50.
    const size_t comma = text.find(',');
    T p{};
    T w = *weak;
    if (!parse(text.substr(0, comma), &p) ||
        (comma != std::string::npos && !parse(text.substr(comma + 1), &w)))
        return false;
    // An explicit weak above pass, as in "400,500", is refused. pass and weak are written only
    // after every check, so a refused value leaves both unchanged.
    if (comma != std::string::npos && w > p)
        return false;
    *pass = p;
    *weak = w < p ? w : p;
    return true;
}

bool parse_count(const std::string &text, long *value) {
    return parse_number(text, 0, INT32_MAX, value);
}

bool parse_quality(const std::string &text, double *value) {
    return parse_real(text, value) && *value >= 0 && *value <= 100;
}

bool parse_fraction(const std::string &text, double *value) {
    // Both ends are excluded, so 0 and 1 themselves are refused.
    return parse_real(text, value) && *value > 0 && *value < 1;
}

bool parse_ratio(const std::string &text, double *value) {
    // Unlike the cutoff, the ratio may exceed 1; only zero, negatives and infinities are refused.
    return parse_real(text, value) && *value > 0 && std::isfinite(*value);
}

} // namespace

std::optional<std::string> take_judging_option(const std::vector<std::string> &args, size_t &i,
                                               Judging *judging) {
    static const char *const kNames[] = {"--cutoff", "--ratio", "--min-crl", "--min-quality"};
    const std::string &option = args[i];
    int which = -1;
    std::string value;
    // The loop stops at the first match. An option matches only as its exact name or as its name
    // followed by '='. "--cutoffX" matches neither, so it falls to the default case and is left
    // for the caller.
    for (int k = 0; k < 4 && which < 0; ++k) {
        const std::string name = kNames[k];
        if (option == name) {
            which = k;
            // A missing value is reported before i moves, so the caller never steps past the end
            // of args.
            if (i + 1 >= args.size())
                return name + " takes a value";
            value = args[++i];
        } else if (option.rfind(name + "=", 0) == 0) {
            which = k;
            value = option.substr(name.size() + 1);
        }
    }
    Thresholds &t = judging->thresholds;
    // -1 means the option is not one of these, and nullopt tells the caller to try its own
    // options. An empty string means it was taken.
    switch (which) {
    case 0:
        if (!parse_fraction(value, &judging->cutoff))
            return "--cutoff takes a number between 0 and 1, not \"" + printable(value) + "\"";
        return std::string();
    case 1:
        if (!parse_ratio(value, &judging->ratio))
            return "--ratio takes a number above 0, not \"" + printable(value) + "\"";
        return std::string();
    case 2:
        if (!parse_pair(value, parse_count, &t.pass_crl, &t.weak_crl))
            return "--min-crl takes a count of calls, or two as PASS,WEAK with WEAK not above "
                   "PASS, not \"" +
                   printable(value) + "\"";
        return std::string();
    case 3:
        if (!parse_pair(value, parse_quality, &t.pass_quality, &t.weak_quality))
            return "--min-quality takes a quality from 0 to 100, or two as PASS,WEAK with WEAK "
                   "not above PASS, not \"" +
                   printable(value) + "\"";
        return std::string();
    default:
        return std::nullopt;
    }
}

namespace {

// The figures after file, name and well, in the table's order, as text.
std::vector<std::string> figures(const Judged &j) {
    // begin gains 1 and end stays as it is, which turns a 0-based half-open range into the table's
    // 1-based inclusive one. For example, begin 10 and end 410 print as 11 and 410, and an empty
    // range prints as 0 and 0.
    const TraceMetrics &m = j.metrics;
    const bool any = m.clear_length > 0;
    return {std::to_string(m.calls),
            std::to_string(any ? m.clear_begin + 1 : 0),
            std::to_string(any ? m.clear_end : 0),
            std::to_string(m.clear_length),
            std::to_string(m.qv20),
            real_number(m.mean_quality, 2),
            std::to_string(m.crl),
            real_number(m.signal[0]),
            real_number(m.signal[1]),
            real_number(m.signal[2]),
            real_number(m.signal[3]),
            std::to_string(m.mixed)};
}

// qc_json pairs these keys with figures() by position, so both lists must keep the same twelve
// entries in the same order.
const char *const kFigureKeys[] = {"calls",    "clear_start",  "clear_end", "clear_length",
                                   "qv20",     "mean_quality", "crl",       "signal_A",
                                   "signal_C", "signal_G",     "signal_T",  "mixed"};

} // namespace

std::string qc_row(const Judged &j) {
    std::string row =
        printable(j.file) + "\t" + printable(j.name) + "\t" + printable(j.metrics.well);
    for (const std::string &figure : figures(j))
        row += "\t" + figure;
    return row + "\t" + j.status + "\n";
}

// An empty name or well becomes JSON null rather than "". The figures go in unquoted, as JSON
// numbers.
std::string qc_json(const Judged &j) {
    const std::string well = j.metrics.well;
    std::string row = "{\"file\":" + json_string(j.file) +
                      ",\"name\":" + (j.name.empty() ? "null" : json_string(j.name)) +
                      ",\"well\":" + (well.empty() ? "null" : json_string(well));
    const std::vector<std::string> values = figures(j);
    for (size_t k = 0; k < values.size(); ++k)
        row += ",\"" + std::string(kFigureKeys[k]) + "\":" + values[k];
    return row + ",\"status\":\"" + j.status + "\"}\n";
}

} // namespace seqtrace_cli
