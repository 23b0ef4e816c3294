// seqtrace plot: a trace's chromatogram as a standalone SVG.
#include <seqtrace/trace.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "reads.h"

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

// Every call gets this width whatever its peak spacing; a row of 100 calls is 1200 pixels.
constexpr double kCallWidth = 12; // pixels per call
constexpr size_t kCallsPerRow = 100;
constexpr double kLeft = 50;    // room for the scale
constexpr double kTop = 40;     // room for the title
constexpr double kChart = 160;  // the channels' height
constexpr double kLetters = 14; // the calls' letters
// Quality 60 or more fills all 30 pixels; quality 30 fills 15.
constexpr double kBars = 30;    // the quality bars, up to quality 60
constexpr double kNumbers = 14; // the call numbers
constexpr double kRowGap = 24;
// 160 + 14 + 30 + 14 + 24 = 242 pixels per row.
constexpr double kRowHeight = kChart + kLetters + kBars + kNumbers + kRowGap;
// Indexed 0 to 3 for A, C, G, T, both for channels and for calls; any other call is drawn grey.
const char *const kColours[] = {"#008000", "#0000ff", "#000000", "#ff0000"}; // A C G T

// text for XML: what printable leaves is valid XML text once the markup
// characters are entities.
std::string xml_text(const std::string &raw) {
    std::string out;
    for (const char c : printable(raw)) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// One decimal for every coordinate, e.g. 1242 gives "1242.0".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    // The locale's decimal point is no part of SVG's syntax.
    for (char *c = text; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return text;
}

// Where each sample point goes along the calls: a knot at each call's peak, at
// the middle of the call's fixed width, and straight lines between knots.
class Axis {
  public:
    // Knots pair a peak's sample point with its call's centre (i + 0.5) * 12, e.g. call 0 at 6 and
    // call 1 at 18 pixels.
    explicit Axis(const TraceRecord &t) {
        for (int32_t i = 0; i < t.num_bases; ++i) {
            const double peak = t.base_peaks[i];
            // Peaks that do not move forward make no knot: the line stays a line.
            if (points_.empty() || peak > points_.back()) {
                points_.push_back(peak);
                positions_.push_back((i + 0.5) * kCallWidth);
            }
        }
        // Fewer than two knots give no slope; the fallback maps 12 points to 12 pixels, one pixel
        // per point.
        if (points_.size() < 2) { // no calls to go by: a call's width for every 12 points
            points_ = {0, 12};
            positions_ = {0, kCallWidth};
        }
    }

    // The position of point p along the whole trace, in pixels.
    double position(double p) const {
        // upper_bound finds the first knot past p, and clamping k to 1..size - 1 makes points
        // before the first knot or after the last extend the end segments; e.g. knots at points 10
        // and 30 at 6 and 18 pixels put point 20 at 6 + 10 * 12 / 20 = 12.
        const auto next = std::upper_bound(points_.begin(), points_.end(), p);
        size_t k = static_cast<size_t>(next - points_.begin());
        k = std::clamp<size_t>(k, 1, points_.size() - 1);
        // Knots strictly increase, so the denominator is never zero.
        const double slope = (positions_[k] - positions_[k - 1]) / (points_[k] - points_[k - 1]);
        return positions_[k - 1] + (p - points_[k - 1]) * slope;
    }

  private:
    std::vector<double> points_;
    std::vector<double> positions_;
};

// One plot's input; first and last are 0-based call indexes, and kept matters only when trim is
// set.
struct Plot {
    const TraceRecord &trace;
    std::string name;
    size_t first; // the calls drawn: [first, last)
    size_t last;
    bool trim;
    Segment kept;
};

// Works out the drawn span, the rows and one vertical scale, then for each row draws the baseline
// and scale label, any trimmed shading, the four channel lines, and each call's letter, quality
// bar and number.
std::string svg_of(const Plot &p) {
    const TraceRecord &t = p.trace;
    const Axis axis(t);
    const bool calls = t.num_bases > 0;
    // The stretch of the whole trace's axis drawn, in pixels.
    const double from = calls ? p.first * kCallWidth : 0;
    const double to =
        calls ? p.last * kCallWidth : axis.position(t.num_points > 0 ? t.num_points - 1 : 0);
    const double row_width = kCallsPerRow * kCallWidth;
    // Rows round up: 3000 pixels over 1200-pixel rows give (3000 + 1199) / 1200 = 3, and at least
    // 1 for an empty span.
    const size_t rows =
        std::max<size_t>(1, static_cast<size_t>((to - from + row_width - 1) / row_width));
    const double width = kLeft + row_width + 20;
    const double height = kTop + rows * kRowHeight;
    // Each point's position, once: they only grow, so a row's points are a
    // stretch found by bisection.
    std::vector<double> xs(static_cast<size_t>(std::max<int32_t>(t.num_points, 0)));
    for (size_t i = 0; i < xs.size(); ++i)
        xs[i] = axis.position(static_cast<double>(i));
    auto first_at = [&](double x) {
        return static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
    };
    // Starts at 1 so the scaling below never divides by zero; it ends as the largest drawn sample
    // of any channel, so all rows share one scale.
    uint16_t highest = 1;
    const uint16_t *channels[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    for (const uint16_t *c : channels)
        for (size_t i = first_at(from); c != nullptr && i < first_at(to); ++i)
            highest = std::max(highest, c[i]);

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      number(width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
                      number(width) + " " + number(height) +
                      "\" font-family=\"monospace\" font-size=\"10\">\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
                      "<text x=\"" +
                      number(kLeft) + "\" y=\"24\" font-size=\"16\">" + xml_text(p.name) +
                      "</text>\n";
    for (size_t r = 0; r < rows; ++r) {
        const double row_from = from + r * row_width;
        const double row_to = std::min(to, row_from + row_width);
        const double top = kTop + r * kRowHeight;
        // Shifts a whole-trace position so each row starts at kLeft, e.g. in row 1 (from 1200)
        // position 1206 lands at 56.
        auto x_of = [&](double position) { return kLeft + position - row_from; };
        // The grey baseline up to the row's end, and the scale's top value at the left.
        svg += "<g>\n<line x1=\"" + number(kLeft) + "\" y1=\"" + number(top + kChart) + "\" x2=\"" +
               number(x_of(row_to)) + "\" y2=\"" + number(top + kChart) +
               "\" stroke=\"#c0c0c0\"/>\n<text x=\"4\" y=\"" + number(top + 10) + "\">" +
               std::to_string(highest) + "</text>\n";
        if (p.trim) {
            // The ends trimming would cut, shaded.
            const double keep_from = p.kept.begin * kCallWidth;
            const double keep_to = p.kept.end * kCallWidth;
            for (const auto &[a, b] : {std::pair{row_from, std::min(row_to, keep_from)},
                                       std::pair{std::max(row_from, keep_to), row_to}})
                if (b > a)
                    svg += "<rect class=\"trimmed\" x=\"" + number(x_of(a)) + "\" y=\"" +
                           number(top) + "\" width=\"" + number(b - a) + "\" height=\"" +
                           number(kChart + kLetters + kBars) +
                           "\" fill=\"#808080\" fill-opacity=\"0.2\"/>\n";
        }
        for (int c = 0; c < 4; ++c) {
            if (channels[c] == nullptr)
                continue;
            std::string points;
            // A sample equal to highest reaches the row's top and zero lies on the baseline at top
            // + 160; half of highest sits at top + 80.
            for (size_t i = first_at(row_from), end = first_at(row_to); i < end; ++i)
                points += number(x_of(xs[i])) + "," +
                          number(top + kChart - kChart * channels[c][i] / highest) + " ";
            svg += std::string("<polyline class=\"channel\" data-base=\"") + "ACGT"[c] +
                   "\" fill=\"none\" stroke=\"" + kColours[c] +
                   "\" stroke-width=\"0.8\" points=\"" + points + "\"/>\n";
        }
        // Row r holds calls first + 100r up to first + 100(r + 1) or last, whichever comes first;
        // calls false skips them for a trace without calls.
        for (size_t i = p.first + r * kCallsPerRow;
             calls && i < std::min(p.last, p.first + (r + 1) * kCallsPerRow); ++i) {
            const double x = x_of((i + 0.5) * kCallWidth);
            const char call = t.bases[i];
            // Case does not matter; N and every other code give 4, the grey.
            const int called = call == 'A' || call == 'a'   ? 0
                               : call == 'C' || call == 'c' ? 1
                               : call == 'G' || call == 'g' ? 2
                               : call == 'T' || call == 't' ? 3
                                                            : 4;
            const char letter[2] = {call, '\0'};
            svg += "<text class=\"call\" x=\"" + number(x) + "\" y=\"" + number(top + kChart + 11) +
                   "\" text-anchor=\"middle\" fill=\"" +
                   (called < 4 ? kColours[called] : "#808080") + "\">" + xml_text(letter) +
                   "</text>\n";
            const double q = t.base_quality != nullptr ? t.base_quality[i] : 0;
            const double bar = kBars * std::min(q, 60.0) / 60.0;
            svg += "<rect class=\"quality\" x=\"" + number(x - kCallWidth / 2 + 1) + "\" y=\"" +
                   number(top + kChart + kLetters + kBars - bar) + "\" width=\"" +
                   number(kCallWidth - 2) + "\" height=\"" + number(bar) +
                   "\" fill=\"#6080c0\"/>\n";
            // Every tenth call by its 1-based number: 10, 20, 30 and so on.
            if ((i + 1) % 10 == 0)
                svg += "<text class=\"number\" x=\"" + number(x) + "\" y=\"" +
                       number(top + kChart + kLetters + kBars + 11) + "\" text-anchor=\"middle\">" +
                       std::to_string(i + 1) + "</text>\n";
        }
        svg += "</g>\n";
    }
    return svg + "</svg>\n";
}

} // namespace

// Parses its own options, reads the one input, checks the call range against it, then writes the
// SVG to a file or to standard output.
int plot(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    std::string out;
    std::string input;
    long from = 1;
    long to = 0; // 0: the last call
    bool trim = false;
    double cutoff = kDefaultCutoff;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-", an empty argument and anything after "--" is an input; a second input is a
        // usage error.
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
            // The cutoff must lie strictly between 0 and 1; text that does not parse is refused as
            // well.
            if (!parse_real(a.substr(7), &cutoff) || !(cutoff > 0 && cutoff < 1))
                return usage("--trim takes a cutoff between 0 and 1", kHelp, streams);
        } else if (a == "-o" || a == "--from" || a == "--to") {
            if (i + 1 == args.size())
                return usage("option " + a + " needs a value", kHelp, streams);
            // The next argument is the value even if it starts with '-'.
            const std::string value = args[++i];
            // parse_number accepts only 1 to INT32_MAX, so to stays 0, meaning the last call,
            // unless given.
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
        const seqtrace::trace trace = read_input(input, 0, result);
        const auto n = trace ? static_cast<size_t>(trace->num_bases) : 0;
        // --from 1 passes even with no calls, so a trace without calls still plots its channels;
        // e.g. with 250 calls, --from 251 fails.
        if (trace && from > 1 && size_t(from) > n) {
            result.fail(input, "--from " + std::to_string(from) + " is beyond the trace's " +
                                   std::to_string(n) + " calls");
        } else if (trace) {
            // --to past the end draws to the end, so one range suits a batch of traces.
            Plot p{*trace,
                   record_name(*trace, input),
                   size_t(from - 1),
                   to == 0 ? n : std::min(n, size_t(to)),
                   trim,
                   kept_calls(*trace, trim, cutoff)};
            // first is from - 1 and last is to clamped to the calls, so --from 5 --to 500 on 250
            // calls draws indexes 4 to 249.
            const std::string svg = svg_of(p);
            const std::string problem =
                out == "-" ? write_stream(streams.out, svg) : write_whole(out, svg);
            if (!problem.empty())
                result.fail(out == "-" ? "standard output" : out, problem);
        }
    } catch (const std::bad_alloc &) {
        // Running out of memory drops the failures recorded so far and sets out_of_memory in their
        // place.
        result.failures.clear();
        result.out_of_memory = true;
    }
    return write_result(input, result, streams);
}

} // namespace seqtrace_cli
