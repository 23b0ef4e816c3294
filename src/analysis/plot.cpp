// A trace's chromatogram as a standalone SVG: every call the same width, the
// channels stretched between the calls' peaks to fit, rows of 100 calls.
#include "analysis/axis.h"
#include "analysis/markup.h"
#include "analysis/mixed.h"
#include "core/errors.h"
#include "core/record.h"
#include "core/text.h"

#include <seqtrace/analysis.h>
#include <seqtrace/plot.h>
#include <seqtrace/trace.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace seqtrace_internal;

namespace {

constexpr size_t kCallsPerRow = 100;
constexpr double kLeft = 50;    // room for the scale
constexpr double kTop = 40;     // room for the title
constexpr double kChart = 160;  // the channels' height
constexpr double kLetters = 24; // the calls' letters, a mixed call's secondary under each
constexpr double kBars = 30;    // the quality bars, up to quality 60
constexpr double kNumbers = 14; // the call numbers
constexpr double kRowGap = 14;
constexpr double kRowHeight = kChart + kLetters + kBars + kNumbers + kRowGap;
constexpr double kRowWidth = kCallsPerRow * kCallWidth;
const char *const kColours[] = {"#008000", "#0000ff", "#000000", "#ff0000"}; // A C G T
static_assert(kTop + TRACE_PLOT_MOST_CALLS / kCallsPerRow * kRowHeight <= 32767,
              "the tallest picture within what renderers draw");

// Everything one picture needs, worked out once.
struct Picture {
    const TraceRecord &t;
    const uint16_t *channels[4];
    size_t first = 0; // the calls drawn: [first, last)
    size_t last = 0;
    bool trim = false;
    int32_t keep_begin = 0; // the clear range, when trim
    int32_t keep_end = 0;
    double from = 0; // the stretch of the whole trace's axis drawn, in pixels
    double to = 0;
    size_t rows = 0;
    const double *xs = nullptr; // each point's position along the axis
    size_t points = 0;
    uint16_t highest = 1; // the tallest value drawn, the top of the scale

    // The first point at or after position x.
    size_t first_at(double x) const {
        return static_cast<size_t>(std::lower_bound(xs, xs + points, x) - xs);
    }
};

void draw_head(Text &out, const Picture &p, const char *title, size_t title_length) {
    const double width = kLeft + kRowWidth + 20;
    const double height = kTop + static_cast<double>(p.rows) * kRowHeight;
    out.printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" viewBox=\"0 "
               "0 %s %s\" font-family=\"monospace\" font-size=\"10\">\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
               "<text x=\"%s\" y=\"24\" font-size=\"16\">",
               Number(width).text, Number(height).text, Number(width).text, Number(height).text,
               Number(kLeft).text);
    append_markup(out, title, title_length);
    out.append("</text>\n");
}

// The ends trimming would cut, shaded, in the row drawn from row_from to row_to.
void draw_trimmed(Text &out, const Picture &p, double row_from, double row_to, double top) {
    const double keep_from = p.keep_begin * kCallWidth;
    const double keep_to = p.keep_end * kCallWidth;
    const double ends[2][2] = {{row_from, std::min(row_to, keep_from)},
                               {std::max(row_from, keep_to), row_to}};
    for (const auto &end : ends)
        if (end[1] > end[0])
            out.printf("<rect class=\"trimmed\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
                       "fill=\"#808080\" fill-opacity=\"0.2\"/>\n",
                       Number(kLeft + end[0] - row_from).text, Number(top).text,
                       Number(end[1] - end[0]).text, Number(kChart + kLetters + kBars).text);
}

void draw_channels(Text &out, const Picture &p, double row_from, double row_to, double top) {
    for (int c = 0; c < 4; ++c) {
        if (p.channels[c] == nullptr)
            continue;
        out.printf("<polyline class=\"channel\" data-base=\"%c\" fill=\"none\" stroke=\"%s\" "
                   "stroke-width=\"0.8\" points=\"",
                   "ACGT"[c], kColours[c]);
        for (size_t i = p.first_at(row_from), end = p.first_at(row_to); i < end; ++i)
            out.printf("%s,%s ", Number(kLeft + p.xs[i] - row_from).text,
                       Number(top + kChart - kChart * p.channels[c][i] / p.highest).text);
        out.append("\"/>\n");
    }
}

// The secondary base under call i, in its channel's colour, where the call is
// mixed at the usual ratio.
void draw_secondary(Text &out, const Picture &p, size_t i, double x, double top) {
    if (p.points == 0)
        return;
    const Secondary s = secondary_peak(p.t, i);
    if (s.base == 0 || !(s.ratio >= TRACE_DEFAULT_MIXED_RATIO))
        return;
    out.printf("<text class=\"secondary\" x=\"%s\" y=\"%s\" text-anchor=\"middle\" "
               "font-size=\"8\" fill=\"%s\">%c</text>\n",
               Number(x).text, Number(top + kChart + 21).text, kColours[base_index(s.base)],
               s.base);
}

// Row r's calls: each letter, a mixed call's secondary base, its quality bar,
// and every tenth call's number.
void draw_calls(Text &out, const Picture &p, size_t r, double row_from, double top) {
    const size_t end = std::min(p.last, p.first + (r + 1) * kCallsPerRow);
    for (size_t i = p.first + r * kCallsPerRow; p.t.num_bases > 0 && i < end; ++i) {
        const double x = kLeft + (static_cast<double>(i) + 0.5) * kCallWidth - row_from;
        const char call = p.t.bases[i];
        const int called = base_index(call);
        out.printf("<text class=\"call\" x=\"%s\" y=\"%s\" text-anchor=\"middle\" fill=\"%s\">",
                   Number(x).text, Number(top + kChart + 11).text,
                   called < 4 ? kColours[called] : "#808080");
        append_markup(out, &call, call != '\0' ? 1 : 0);
        out.append("</text>\n");
        draw_secondary(out, p, i, x, top);
        const double q = p.t.base_quality != nullptr ? p.t.base_quality[i] : 0;
        const double bar = kBars * std::min(q, 60.0) / 60.0;
        out.printf("<rect class=\"quality\" x=\"%s\" y=\"%s\" width=\"%s\" "
                   "height=\"%s\" fill=\"#6080c0\"/>\n",
                   Number(x - kCallWidth / 2 + 1).text,
                   Number(top + kChart + kLetters + kBars - bar).text, Number(kCallWidth - 2).text,
                   Number(bar).text);
        if ((i + 1) % 10 == 0)
            out.printf("<text class=\"number\" x=\"%s\" y=\"%s\" "
                       "text-anchor=\"middle\">%zu</text>\n",
                       Number(x).text, Number(top + kChart + kLetters + kBars + 11).text, i + 1);
    }
}

void draw_rows(Text &out, const Picture &p) {
    for (size_t r = 0; r < p.rows; ++r) {
        const double row_from = p.from + static_cast<double>(r) * kRowWidth;
        const double row_to = std::min(p.to, row_from + kRowWidth);
        const double top = kTop + static_cast<double>(r) * kRowHeight;
        out.printf("<g>\n<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#c0c0c0\"/>\n"
                   "<text x=\"4\" y=\"%s\">%u</text>\n",
                   Number(kLeft).text, Number(top + kChart).text,
                   Number(kLeft + row_to - row_from).text, Number(top + kChart).text,
                   Number(top + 10).text, static_cast<unsigned>(p.highest));
        if (p.trim)
            draw_trimmed(out, p, row_from, row_to, top);
        draw_channels(out, p, row_from, row_to, top);
        draw_calls(out, p, r, row_from, top);
        out.append("</g>\n");
    }
}

// Works out the picture's stretch, rows and scale; the points' positions go
// into xs (num_points of them). Returns 0 or a TRACE_ERROR_* code.
int32_t lay_out(Picture &p, const Axis &axis, Block *xs) {
    const TraceRecord &t = p.t;
    const bool calls = t.num_bases > 0;
    p.from = calls ? static_cast<double>(p.first) * kCallWidth : 0;
    p.to = calls ? static_cast<double>(p.last) * kCallWidth
                 : axis.position(t.num_points > 0 ? t.num_points - 1 : 0);
    p.rows = std::max<size_t>(1, static_cast<size_t>((p.to - p.from + kRowWidth - 1) / kRowWidth));
    // A picture taller than renderers draw would show nothing at all.
    if (p.rows > TRACE_PLOT_MOST_CALLS / kCallsPerRow)
        return TRACE_ERROR_TOO_LARGE;
    p.points = static_cast<size_t>(t.num_points);
    if (p.points > 0 && !xs->allocate(p.points * sizeof(double)))
        return p.points * sizeof(double) > INT32_MAX ? TRACE_ERROR_TOO_LARGE
                                                     : TRACE_ERROR_NO_MEMORY;
    auto *positions = reinterpret_cast<double *>(xs->data());
    for (size_t i = 0; i < p.points; ++i)
        positions[i] = axis.position(static_cast<double>(i));
    p.xs = positions;
    // Each point's position only grows, so a stretch's points are found by
    // bisection.
    p.highest = 1;
    for (const uint16_t *c : p.channels)
        for (size_t i = p.first_at(p.from); c != nullptr && i < p.first_at(p.to); ++i)
            p.highest = std::max(p.highest, c[i]);
    return 0;
}

// Checks the options against the trace and sets the calls drawn and the clear
// range. Returns 0 or TRACE_ERROR_INVALID.
int32_t choose(Picture &p, const TracePlotOptions &o) {
    const auto n = static_cast<int32_t>(p.t.num_bases);
    if (o.first_call < 0 || (o.first_call > 0 && o.first_call >= n) || o.end_call < 0 ||
        (o.end_call != 0 && o.end_call <= o.first_call) ||
        !(o.trim_cutoff >= 0 && o.trim_cutoff < 1))
        return TRACE_ERROR_INVALID;
    p.first = static_cast<size_t>(o.first_call);
    p.last = static_cast<size_t>(o.end_call == 0 ? n : std::min(n, o.end_call));
    p.trim = o.trim_cutoff > 0;
    if (p.trim && trace_clear_range(&p.t, o.trim_cutoff, &p.keep_begin, &p.keep_end) != 0)
        return TRACE_ERROR_INVALID;
    return 0;
}

} // namespace

extern "C" char *trace_plot_svg(const TraceRecord *trace, const TracePlotOptions *options,
                                size_t *size) {
    const TracePlotOptions o = options != nullptr ? *options : TracePlotOptions{};
    if (const int32_t invalid = check_trace(trace))
        return fail(invalid);
    Picture p{*trace, {trace->trace_A, trace->trace_C, trace->trace_G, trace->trace_T}};
    if (const int32_t invalid = choose(p, o))
        return fail(invalid);
    Axis axis;
    Block xs;
    int32_t status = axis.build(*trace);
    if (status == 0)
        status = lay_out(p, axis, &xs);
    if (status != 0)
        return fail(status);
    size_t title_length = 0;
    const char *title = o.title;
    if (title != nullptr)
        title_length = std::strlen(title);
    else if ((title = trace_comment(trace, "NAME", &title_length)) == nullptr)
        title = "";
    Text out;
    draw_head(out, p, title, title_length);
    draw_rows(out, p);
    out.append("</svg>\n");
    if (out.status() != 0)
        return fail(out.status());
    if (size != nullptr)
        *size = out.size();
    return out.take();
}
