// What a read's figures say: the secondary peak under each call, the code of a
// mixture, and the metrics of a read, on traces laid out here value by value.
#include <seqtrace/analysis.h>
#include <seqtrace/plot.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "every_failure.h"
#include "scf_fixture.h"

namespace {

// The expected ratio when the called channel is 0 at every point of the window.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

size_t channel(char base) {
    // Gives 0 to 3 for the upper-case letters A, C, G, T only; any other character gives
    // std::string::npos, which callers check as not below 4.
    return std::string("ACGT").find(base);
}

// A trace laid out by the test: four channels of equal length, calls at their
// peaks, qualities and comments when it has them.
struct Synthetic {
    // All four channels have the same length, set in the constructor and indexed by point.
    std::array<std::vector<uint16_t>, 4> channels; // A, C, G, T
    std::string calls;
    // The point of each call's peak, in step with calls.
    std::vector<uint32_t> peaks;
    std::vector<uint8_t> qualities; // none when empty
    std::string comments;           // none when empty

    // Every channel starts at 0 over all points, so only planted values count.
    explicit Synthetic(size_t points) {
        for (auto &c : channels)
            c.assign(points, 0);
    }

    // Appends to calls, peaks and qualities together so the three stay the same length. Tests that
    // want no qualities clear them afterwards.
    void call(char base, uint32_t peak, uint8_t quality = 40) {
        calls.push_back(base);
        peaks.push_back(peak);
        qualities.push_back(quality);
    }

    // A record pointing into this, valid while it lives unchanged.
    TraceRecord record() {
        // Zero-initialised, so every field not set below is null or 0.
        TraceRecord t{};
        t.num_points = static_cast<int32_t>(channels[0].size());
        // With no points, the channel pointers stay null rather than pointing at empty vectors;
        // calls and qualities are handled the same way below.
        if (t.num_points > 0) {
            t.trace_A = channels[0].data();
            t.trace_C = channels[1].data();
            t.trace_G = channels[2].data();
            t.trace_T = channels[3].data();
        }
        t.num_bases = static_cast<int32_t>(calls.size());
        if (t.num_bases > 0) {
            t.bases = calls.data();
            t.base_peaks = peaks.data();
            // Cleared qualities give a record without a quality array.
            t.base_quality = qualities.empty() ? nullptr : qualities.data();
        }
        t.comments = comments.empty() ? nullptr : comments.data();
        return t;
    }
};

TraceMetrics metrics_of(const TraceRecord &t, double cutoff = TRACE_DEFAULT_CUTOFF,
                        double ratio = TRACE_DEFAULT_MIXED_RATIO) {
    TraceMetrics m;
    // A pattern byte instead of zeros, so a field trace_metrics fails to write does not pass as an
    // expected 0.
    std::memset(&m, 0x5A, sizeof m);
    EXPECT_EQ(trace_metrics(&t, cutoff, ratio, &m), 0) << trace_error_string(trace_error());
    return m;
}

std::array<double, 4> signal_of(const TraceMetrics &m) {
    // Copied into an array so that EXPECT_EQ can compare all four bases at once.
    return {m.signal[0], m.signal[1], m.signal[2], m.signal[3]};
}

} // namespace

// ---- Secondary peaks ---------------------------------------------------------------------

// Each case is a call over 9 points, its channels' values planted as
// "C6:50" (50 at point 6 of C); one whose window lies within the points is run
// again in the middle of a longer trace, where whole windows are read at once.
TEST(SecondaryPeaks, MeasuresTheHighestOtherChannelNearThePeak) {
    struct Case {
        const char *name;
        char call;
        // The call's point; 9 and up lie past the 9 points.
        uint32_t peak; // 0 to 8, or past the points
        const char *plants;
        // Each is 0 when there is none; ratio is the secondary channel's highest value over the
        // primary's, within two points of the peak.
        char primary, secondary;
        double ratio;
    };
    // Worked examples: "two points either side" counts A2:100 as the primary. C's highest in the
    // window is C6:50, not C4:10, so C wins at 0.5. Ties go to the first channel in ACGT order. A
    // called channel at 0 gives infinity. Lower case, N, IUPAC codes and gaps take the highest
    // channel as primary. At peak 10, the window 8 to 12 is cut to point 8: C8:20 counts and C7:90
    // does not, giving 0.2.
    const Case cases[] = {
        // A decimal ratio compares as written: 33 beside 100 is 0.33.
        {"just under the default ratio", 'A', 4, "A4:100 G4:32", 'A', 'G', 0.32},
        {"at the default ratio", 'A', 4, "A4:100 G4:33", 'A', 'G', 0.33},
        {"just over it", 'A', 4, "A4:100 G4:34", 'A', 'G', 0.34},
        {"heights over a byte", 'A', 4, "A4:60000 C4:19800", 'A', 'C', 0.33},
        // Each channel's highest value counts, wherever it lies within two points.
        {"two points either side", 'A', 4, "A2:100 C6:50 C4:10 G2:20", 'A', 'C', 0.5},
        {"three points away", 'A', 4, "A4:100 C7:50 C1:50", 'A', 0, 0},
        {"the highest of three", 'T', 4, "T4:100 A4:20 G5:40", 'T', 'G', 0.4},
        {"others as high: the first", 'T', 4, "T4:100 A4:60 C3:60 G4:60", 'T', 'A', 0.6},
        {"another channel as high", 'C', 4, "C4:100 G4:100", 'C', 'G', 1},
        {"another channel higher", 'C', 4, "C4:50 T4:100", 'C', 'T', 2},
        {"the called channel at 0", 'G', 4, "A4:80", 'G', 'A', kInfinity},
        {"four channels at 0", 'A', 4, "", 'A', 0, 0},
        {"lower case", 'g', 4, "G4:100 A4:50", 'G', 'A', 0.5},
        {"N: the highest is primary", 'N', 4, "C4:90 T4:45", 'C', 'T', 0.5},
        {"N between equals: the first", 'N', 4, "T4:70 G4:70", 'G', 'T', 1},
        {"an IUPAC call", 'R', 4, "A4:100 G4:80", 'A', 'G', 0.8},
        {"a gap", '-', 4, "T4:100 A4:10", 'T', 'A', 0.1},
        {"N over four channels at 0", 'N', 4, "", 0, 0, 0},
        // Near the ends the window is cut to the points there are.
        {"the first point", 'A', 0, "A0:100 T2:40 C3:90", 'A', 'T', 0.4},
        {"the last point", 'A', 8, "A8:100 C6:70 G5:90", 'A', 'C', 0.7},
        {"two points past the last", 'A', 10, "A8:100 C8:20 C7:90", 'A', 'C', 0.2},
        {"three points past the last", 'A', 11, "A8:100 C8:90", 'A', 0, 0},
    };
    for (const Case &c : cases) {
        // Only peaks 2 to 6 keep their whole window within 9 points; those are run again with 16
        // zero points on each side.
        const bool inside = c.peak >= 2 && c.peak <= 6;
        for (const uint32_t margin : {0u, 16u}) {
            if (margin > 0 && !inside)
                continue;
            SCOPED_TRACE(std::string(c.name) + (margin > 0 ? ", amid other points" : ""));
            Synthetic s(9 + 2 * margin);
            std::istringstream plants(c.plants);
            char base = 0;
            uint32_t point = 0;
            char colon = 0;
            uint16_t height = 0;
            // Reads "C6:50" as base, point, colon and height, and stops at the end of the string,
            // so an empty plants string sets nothing.
            while (plants >> base >> point >> colon >> height)
                s.channels[channel(base)][margin + point] = height;
            s.call(c.call, margin + c.peak);
            const TraceRecord t = s.record();
            // Sentinels: a value that is never written stays visible.
            char primary = 'x';
            char secondary = 'x';
            double ratio = -1;
            ASSERT_EQ(trace_secondary_peaks(&t, &primary, &secondary, &ratio), 0);
            EXPECT_EQ(primary, c.primary);
            EXPECT_EQ(secondary, c.secondary);
            EXPECT_EQ(ratio, c.ratio);
        }
    }
}

namespace {

// The secondary of one call of first at peak, over kPoints points that are 0
// but for 100 in first at at_first, 50 in second at at_second, and 90 in second
// three points either side of the peak, just out of reach.
std::pair<char, double> secondary_of_one(int peak, int first, int second, int at_first,
                                         int at_second) {
    constexpr int kPoints = 12;
    Synthetic s(kPoints);
    // 90 in the second channel three points either side would win at 0.9 if the window reached
    // that far, so a result of 0.5 shows it does not.
    for (const int outside : {peak - 3, peak + 3})
        if (outside >= 0 && outside < kPoints)
            s.channels[second][outside] = 90;
    s.channels[first][at_first] = 100;
    s.channels[second][at_second] = 50;
    // The call is the first channel's letter; primary is not asked for, which nullptr allows.
    s.call("ACGT"[first], static_cast<uint32_t>(peak));
    const TraceRecord t = s.record();
    char secondary = 'x';
    double ratio = -1;
    EXPECT_EQ(trace_secondary_peaks(&t, nullptr, &secondary, &ratio), 0);
    return {secondary, ratio};
}

} // namespace

// Every pair of channels, the called one's highest value and the other's at
// every point of the window, the peak at every point of a short trace: windows
// read whole and windows cut at the ends alike.
TEST(SecondaryPeaks, FindsEachChannelsHighestAnywhereInTheWindow) {
    for (int peak = 0; peak < 12; ++peak)
        for (int first = 0; first < 4; ++first)
            for (int second = 0; second < 4; ++second)
                for (int at_first = std::max(peak - 2, 0); at_first <= std::min(peak + 2, 11);
                     ++at_first)
                    for (int at_second = std::max(peak - 2, 0);
                         at_second <= std::min(peak + 2, 11) && second != first; ++at_second)
                        EXPECT_EQ(secondary_of_one(peak, first, second, at_first, at_second),
                                  std::make_pair("ACGT"[second], 0.5))
                            << "peak " << peak << ", "
                            << "ACGT"[first] << " at " << at_first << ", "
                            << "ACGT"[second] << " at " << at_second;
}

TEST(SecondaryPeaks, MeasuresEachCallAtItsOwnPeak) {
    Synthetic s(30);
    for (uint32_t i = 0; i < 6; ++i) {
        // Six calls at points 2, 7, ..., 27. Each has 200 in its own channel and 20 * i in the
        // next channel in ACGT order.
        s.call("ACGTAC"[i], 5 * i + 2);
        s.channels[channel(s.calls[i])][5 * i + 2] = 200;
        s.channels[(channel(s.calls[i]) + 1) % 4][5 * i + 2] = static_cast<uint16_t>(20 * i);
    }
    const TraceRecord t = s.record();
    std::string secondary(6, 'x');
    std::vector<double> ratio(6, -1);
    ASSERT_EQ(trace_secondary_peaks(&t, nullptr, secondary.data(), ratio.data()), 0);
    // Call 0's neighbour is 0, so it has no secondary. Calls 1 to 5 give ratios 20/200 up to
    // 100/200, in the channels G, T, A, C, G.
    EXPECT_EQ(secondary, std::string("\0GTACG", 6));
    EXPECT_EQ(ratio, (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5}));
}

TEST(SecondaryPeaks, FindsNoSecondaryInATraceWithoutPoints) {
    Synthetic s(0);
    s.call('c', 0);
    s.call('N', 7);
    const TraceRecord t = s.record();
    std::string primary(2, 'x');
    std::string secondary(2, 'x');
    std::vector<double> ratio(2, -1);
    ASSERT_EQ(trace_secondary_peaks(&t, primary.data(), secondary.data(), ratio.data()), 0);
    // With no points, a lower-case call still names its upper-case base as primary, an N names
    // nothing, and every secondary and ratio is 0. The peak at 7 lies past the non-existent points
    // without causing an error.
    EXPECT_EQ(primary, std::string("C\0", 2));
    EXPECT_EQ(secondary, std::string("\0\0", 2));
    EXPECT_EQ(ratio, (std::vector<double>{0, 0}));
}

TEST(SecondaryPeaks, RefusesInconsistentTracesAndMissingArrays) {
    Synthetic s(9);
    s.call('A', 4);
    const TraceRecord good = s.record();
    char primary = 'x';
    char secondary = 'x';
    double ratio = -1;
    const struct {
        const char *name;
        std::function<void(TraceRecord &)> spoil;
        char *secondary;
        double *ratio;
    } cases[] = {
        {"a negative count of calls", [](TraceRecord &t) { t.num_bases = -1; }, &secondary, &ratio},
        {"a negative count of points", [](TraceRecord &t) { t.num_points = -1; }, &secondary,
         &ratio},
        {"calls without their array", [](TraceRecord &t) { t.bases = nullptr; }, &secondary,
         &ratio},
        {"calls without peaks", [](TraceRecord &t) { t.base_peaks = nullptr; }, &secondary, &ratio},
        {"points without a channel", [](TraceRecord &t) { t.trace_G = nullptr; }, &secondary,
         &ratio},
        {"no room for the secondaries", [](TraceRecord &) {}, nullptr, &ratio},
        {"no room for the ratios", [](TraceRecord &) {}, &secondary, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecord t = good;
        c.spoil(t);
        EXPECT_EQ(trace_secondary_peaks(&t, &primary, c.secondary, c.ratio), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
        // The sentinels are untouched, so the refusal comes before anything is written.
        EXPECT_EQ(primary, 'x');
        EXPECT_EQ(secondary, 'x');
        EXPECT_EQ(ratio, -1);
    }
    EXPECT_EQ(trace_secondary_peaks(nullptr, &primary, &secondary, &ratio), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    // A trace without calls has nothing to fill.
    Synthetic empty(9);
    const TraceRecord none = empty.record();
    // With no calls, every output may be null, and the call succeeds.
    EXPECT_EQ(trace_secondary_peaks(&none, nullptr, nullptr, nullptr), 0);
}

TEST(IupacPair, JoinsTwoBasesInEitherOrderAndCase) {
    const struct {
        char a, b, code;
    } cases[] = {
        {'A', 'G', 'R'}, {'C', 'T', 'Y'}, {'G', 'T', 'K'}, {'A', 'C', 'M'},
        {'C', 'G', 'S'}, {'A', 'T', 'W'}, {'A', 'A', 'A'}, {'T', 'T', 'T'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((std::string{c.a, c.b}));
        const auto lower = [](char x) { return static_cast<char>(std::tolower(x)); };
        // The pair must be symmetric and ignore case, and one base twice gives that base.
        EXPECT_EQ(trace_iupac_pair(c.a, c.b), c.code);
        EXPECT_EQ(trace_iupac_pair(c.b, c.a), c.code);
        EXPECT_EQ(trace_iupac_pair(lower(c.a), c.b), c.code);
        EXPECT_EQ(trace_iupac_pair(c.b, lower(c.a)), c.code);
    }
}

TEST(IupacPair, NamesNothingButTwoBases) {
    // Anything but A, C, G and T on either side gives 0, including U, codes, a gap, NUL and a high
    // byte.
    for (const char other : {'N', 'R', '-', 'U', 'x', '\0', '\xC1'}) {
        SCOPED_TRACE(std::string(1, other));
        EXPECT_EQ(trace_iupac_pair('A', other), 0);
        EXPECT_EQ(trace_iupac_pair(other, 'g'), 0);
    }
}

// ---- The figures of a read ------------------------------------------------------------------

TEST(Metrics, FiguresOfReadsWithKnownAnswers) {
    // Builds qualities from runs: {{60, 40}, {40, 5}} is 60 calls of 40 then 40 calls of 5.
    const auto repeat = [](std::initializer_list<std::pair<size_t, uint8_t>> runs) {
        std::vector<uint8_t> q;
        for (const auto &[count, quality] : runs)
            q.insert(q.end(), count, quality);
        return q;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> qualities;
        int32_t clear_begin, clear_end, qv20;
        double mean;
        // The stretch where the moving mean of quality reaches 20; crl is its length.
        int32_t crl_begin, crl_end;
    };
    // clear_begin and clear_end bound a half-open range. qv20 counts every call of quality 20 or
    // more, and mean is taken over the clear range only: poor ends gives (30 + 40 + 35 + 30) / 4 =
    // 33.75. In "poor ends", the whole read averages 145 / 8, about 18.1, so crl is 0. At the end
    // of "ten poor calls", call 30's window holds 10 Q40 and 10 Q0, averaging exactly 20, while
    // call 31's averages 360 / 19.
    const Case cases[] = {
        {"all Q40", repeat({{100, 40}}), 0, 100, 100, 40, 0, 100},
        // The middle splits the clear range, the first half kept, and the moving
        // mean reaches 20 two calls into it from either side: two runs of 62,
        // the first taken.
        {"a poor middle", repeat({{60, 40}, {40, 5}, {60, 40}}), 0, 60, 120, 40, 0, 62},
        // No call's moving mean reaches 20: every window holds the whole read.
        {"poor ends", {2, 5, 30, 40, 35, 30, 3, 0}, 2, 6, 4, 33.75, 0, 0},
        // The window takes ten calls either side and is cut at the ends: the
        // first poor call still has ten good ones before it and nine after, the
        // next ten either side.
        {"ten poor calls at the end", repeat({{30, 40}, {10, 0}}), 0, 30, 30, 40, 0, 31},
        {"ten poor calls at the start", repeat({{10, 0}, {30, 40}}), 10, 40, 30, 40, 9, 40},
        {"the moving mean at 20 exactly", {19, 21}, 0, 2, 1, 20, 0, 2},
        {"the moving mean just under 20", {19, 20}, 0, 2, 1, 19.5, 0, 0},
        {"one call", {30}, 0, 1, 1, 30, 0, 1},
        {"one poor call", {10}, 0, 0, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic s(0);
        // All peaks are at point 0 with no points, so only the qualities differ between cases.
        for (const uint8_t q : c.qualities)
            s.call('A', 0, q);
        const TraceMetrics m = metrics_of(s.record());
        EXPECT_EQ(m.calls, static_cast<int32_t>(c.qualities.size()));
        EXPECT_EQ(m.clear_begin, c.clear_begin);
        EXPECT_EQ(m.clear_end, c.clear_end);
        EXPECT_EQ(m.clear_length, c.clear_end - c.clear_begin);
        EXPECT_EQ(m.qv20, c.qv20);
        EXPECT_DOUBLE_EQ(m.mean_quality, c.mean);
        EXPECT_EQ(m.crl_begin, c.crl_begin);
        EXPECT_EQ(m.crl_end, c.crl_end);
        EXPECT_EQ(m.crl, c.crl_end - c.crl_begin);
        // Without points there is no mixture, no signal and no comments to read.
        EXPECT_EQ(m.mixed, 0);
        EXPECT_EQ(m.signal_source, TRACE_SIGNAL_NONE);
        EXPECT_EQ(signal_of(m), (std::array<double, 4>{0, 0, 0, 0}));
        EXPECT_STREQ(m.well, "");
        EXPECT_STREQ(m.run, "");
    }
}

TEST(Metrics, GivesNoQualityFiguresToAReadWithoutQualities) {
    Synthetic s(0);
    for (int i = 0; i < 50; ++i)
        s.call('A', 0);
    // Clearing after the calls leaves calls and peaks but no quality array.
    s.qualities.clear();
    const TraceMetrics m = metrics_of(s.record());
    EXPECT_EQ(m.calls, 50);
    EXPECT_EQ(m.clear_end, 0);
    EXPECT_EQ(m.qv20, 0);
    EXPECT_EQ(m.mean_quality, 0);
    EXPECT_EQ(m.crl, 0);
}

// Planted secondary peaks half, a third and just under a third of the called
// ones, inside and outside the clear range.
TEST(Metrics, CountsTheMixedCallsInTheClearRangeAtTheRatioAsked) {
    Synthetic s(150);
    for (uint32_t i = 0; i < 30; ++i) {
        // Calls 0 to 4 and 25 to 29 have quality 5 and the rest 40, which yields the clear range 5
        // to 25 checked below.
        s.call('A', 5 * i + 2, i < 5 || i >= 25 ? 5 : 40);
        s.channels[0][5 * i + 2] = 100;
    }
    for (const auto &[call, height] : std::vector<std::pair<uint32_t, uint16_t>>{
             {2, 50}, {10, 50}, {11, 50}, {12, 33}, {13, 32}, {27, 50}})
        s.channels[1][5 * call + 2] = height;
    const TraceRecord t = s.record();
    std::string secondary(30, 'x');
    std::vector<double> ratio(30);
    ASSERT_EQ(trace_secondary_peaks(&t, nullptr, secondary.data(), ratio.data()), 0);
    for (const auto &[r, mixed] :
         std::vector<std::pair<double, int32_t>>{{0.3, 4}, {0.33, 3}, {0.5, 2}, {0.51, 0}}) {
        SCOPED_TRACE(r);
        const TraceMetrics m = metrics_of(t, TRACE_DEFAULT_CUTOFF, r);
        EXPECT_EQ(m.clear_begin, 5);
        EXPECT_EQ(m.clear_end, 25);
        EXPECT_EQ(m.mixed, mixed);
        // Counting trace_secondary_peaks' own ratios over calls 5 to 24 must give the same number
        // as trace_metrics.
        EXPECT_EQ(std::count_if(ratio.begin() + 5, ratio.begin() + 25,
                                [r = r](double v) { return v >= r; }),
                  mixed)
            << "as trace_secondary_peaks finds them";
    }
}

// The chromatogram shows what a call is mixed with, where the usual ratio
// calls it mixed, in the secondary base's own colour.
TEST(PlotSvg, DrawsTheSecondaryBaseUnderEachMixedCall) {
    Synthetic s(40);
    const struct {
        char call;
        char second;
        uint16_t height; // beside 100
    } kCalls[] = {{'A', 'G', 50}, {'C', 'T', 32}, {'c', 'A', 33}, {'N', 'T', 90}, {'T', 'G', 0}};
    uint32_t peak = 4;
    for (const auto &c : kCalls) {
        s.call(c.call, peak);
        // N's highest channel is C, and lower case is raised so channel() can place it.
        s.channels[channel(c.call == 'N' ? 'C' : static_cast<char>(std::toupper(c.call)))][peak] =
            100;
        s.channels[channel(c.second)][peak] = c.height;
        peak += 8;
    }
    const TraceRecord t = s.record();
    size_t size = 0;
    // plot_svg fills size with the text's length; an empty result is a failure, reported through
    // trace_error.
    const seqtrace::text svg = seqtrace::plot_svg(t, nullptr, &size);
    ASSERT_TRUE(svg) << trace_error_string(trace_error());
    const std::string text(svg.get(), size);
    std::vector<std::string> drawn;
    // Each secondary element contributes the span from its fill attribute up to its closing tag,
    // so an entry holds both fill and letter.
    for (size_t at = text.find("class=\"secondary\""); at != std::string::npos;
         at = text.find("class=\"secondary\"", at + 1))
        drawn.push_back(
            text.substr(text.find("fill=", at), text.find("</text>", at) - text.find("fill=", at)));
    // One entry per mixed call, in call order, each filled in its secondary base's own fill.
    EXPECT_EQ(drawn, (std::vector<std::string>{"fill=\"#000000\">G", "fill=\"#008000\">A",
                                               "fill=\"#ff0000\">T"}));
}

TEST(Metrics, TakesTheSignalFromTheFilesFiguresInEitherNotation) {
    // The planted peak heights, which become the signal whenever the comment's figures are
    // refused.
    const std::array<double, 4> measured = {11, 12, 13, 14};
    const struct {
        const char *name;
        std::string comments;
        int32_t source;
        std::array<double, 4> signal;
    } cases[] = {
        {"as ABIF gives it",
         "SIGN=A=388,C=461,G=500,T=300\n",
         TRACE_SIGNAL_FILE,
         {388, 461, 500, 300}},
        {"as instruments write it",
         "NAME=x\nSIGN=A:5503,C:5140,G:3030,T:5266\n",
         TRACE_SIGNAL_FILE,
         {5503, 5140, 3030, 5266}},
        {"in any order and case, spaced, with fractions",
         "SIGN= G=155.5, a = 325 ,T:310,C=339",
         TRACE_SIGNAL_FILE,
         {325, 339, 155.5, 310}},
        {"a base missing", "SIGN=A=1,C=2,G=3\n", TRACE_SIGNAL_PEAKS, measured},
        {"a base twice", "SIGN=A=1,C=2,G=3,T=4,A=5\n", TRACE_SIGNAL_PEAKS, measured},
        {"not a number", "SIGN=A=1,C=2,G=3,T=many\n", TRACE_SIGNAL_PEAKS, measured},
        {"a point alone", "SIGN=A=1,C=2,G=.,T=4\n", TRACE_SIGNAL_PEAKS, measured},
        {"a negative number", "SIGN=A=-1,C=2,G=3,T=4\n", TRACE_SIGNAL_PEAKS, measured},
        {"more digits than a figure has", "SIGN=A=1,C=2,G=3,T=" + std::string(400, '9'),
         TRACE_SIGNAL_PEAKS, measured},
        {"another separator", "SIGN=A=1;C=2;G=3;T=4\n", TRACE_SIGNAL_PEAKS, measured},
        {"empty", "SIGN=\n", TRACE_SIGNAL_PEAKS, measured},
        {"no such line", "SIGNAL=A=1,C=2,G=3,T=4\n", TRACE_SIGNAL_PEAKS, measured},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic s(4);
        for (uint32_t i = 0; i < 4; ++i) {
            s.call("ACGT"[i], i);
            // Base i is called at point i with height measured[i], so each base's median is that
            // one height.
            s.channels[i][i] = static_cast<uint16_t>(measured[i]);
        }
        s.comments = c.comments;
        const TraceMetrics m = metrics_of(s.record());
        EXPECT_EQ(m.signal_source, c.source);
        EXPECT_EQ(signal_of(m), c.signal);
    }
}

TEST(Metrics, MeasuresTheMedianPeakHeightOfEachBaseWithoutTheFilesFigures) {
    Synthetic s(20);
    const std::vector<std::pair<char, uint16_t>> calls = {
        {'A', 10},   {'C', 5}, {'A', 30},    {'t', 300},  {'N', 9000}, {'A', 20},
        {'T', 1000}, {'C', 7}, {'T', 65535}, {'R', 8000}, {'T', 256},
    };
    for (uint32_t i = 0; i < calls.size(); ++i) {
        s.call(calls[i].first, i);
        // N and R put their height where no A is called, which it must not count.
        const size_t c = channel(static_cast<char>(std::toupper(calls[i].first)));
        s.channels[c < 4 ? c : 0][i] = calls[i].second;
    }
    s.call('A', 20); // a peak past the points, which has no height
    const TraceMetrics m = metrics_of(s.record());
    EXPECT_EQ(m.signal_source, TRACE_SIGNAL_PEAKS);
    // G is never called; T's middle two are 300 and 1000.
    EXPECT_EQ(signal_of(m), (std::array<double, 4>{20, 6, 0, 650}));
}

TEST(Metrics, MedianIsTheMiddleOfTheSortedHeights) {
    std::mt19937 random(20240611);
    const struct {
        uint32_t calls;
        uint16_t low, high; // the heights' range
    } cases[] = {{1, 0, 65535},   {2, 0, 65535},   {3, 0, 255},      {100, 250, 262},
                 {101, 0, 65535}, {1000, 0, 1023}, {1001, 510, 514}, {4000, 0, 65535}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.calls) + " calls of " + std::to_string(c.low) + " to " +
                     std::to_string(c.high));
        Synthetic s(c.calls);
        std::array<std::vector<uint16_t>, 4> heights;
        std::uniform_int_distribution<int> base(0, 3);
        std::uniform_int_distribution<int> height(c.low, c.high);
        for (uint32_t i = 0; i < c.calls; ++i) {
            const int b = base(random);
            // Every point carries one call, so each height belongs to exactly one base.
            s.call("ACGT"[b], i);
            s.channels[b][i] = static_cast<uint16_t>(height(random));
            heights[b].push_back(s.channels[b][i]);
        }
        std::array<double, 4> expected{};
        for (size_t b = 0; b < 4; ++b) {
            std::vector<uint16_t> &h = heights[b];
            std::sort(h.begin(), h.end());
            if (!h.empty())
                expected[b] = (h[(h.size() - 1) / 2] + h[h.size() / 2]) / 2.0;
        }
        EXPECT_EQ(signal_of(metrics_of(s.record())), expected);
    }
}

TEST(Metrics, HasNoSignalWithoutPeaksToMeasure) {
    Synthetic no_points(0);
    no_points.call('A', 0);
    Synthetic no_calls(10);
    // A height with no call to measure it, as against a call with no points above.
    no_calls.channels[0][3] = 500;
    for (Synthetic *s : {&no_points, &no_calls}) {
        const TraceMetrics m = metrics_of(s->record());
        EXPECT_EQ(m.signal_source, TRACE_SIGNAL_NONE);
        EXPECT_EQ(signal_of(m), (std::array<double, 4>{0, 0, 0, 0}));
    }
}

TEST(Metrics, TakesTheWellAndTheRunFromTheComments) {
    const struct {
        const char *name;
        std::string comments, well, run;
    } cases[] = {
        {"both", "NAME=x\nTUBE=B9\nRUNN=Run_3730_0042\n", "B9", "Run_3730_0042"},
        {"the other spelling of the run", "RunN=Run_7\nTUBE=H12\n", "H12", "Run_7"},
        {"both spellings: RUNN", "RunN=second\nRUNN=first\n", "", "first"},
        {"an empty well", "TUBE=\nLANE=4\n", "", ""},
        {"neither", "NAME=TUBE=B9\n", "", ""},
        {"a well cut to 15 bytes", "TUBE=ABCDEFGHIJKLMNOPQ\n", "ABCDEFGHIJKLMNO", ""},
        {"a run cut to 127 bytes", "RUNN=" + std::string(200, 'r') + "\n", "",
         std::string(127, 'r')},
        {"bytes as they stand", "TUBE=\t\xC3\xA9\x01\n", "\t\xC3\xA9\x01", ""},
        {"no comments", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic s(0);
        s.comments = c.comments;
        const TraceMetrics m = metrics_of(s.record());
        EXPECT_EQ(m.well, c.well);
        EXPECT_EQ(m.run, c.run);
    }
}

TEST(Metrics, RefusesWhatItCannotMeasureLeavingTheRecord) {
    Synthetic s(9);
    s.call('A', 4);
    const TraceRecord good = s.record();
    const struct {
        const char *name;
        std::function<void(TraceRecord &)> spoil;
        double cutoff, ratio;
    } cases[] = {
        {"a negative count", [](TraceRecord &t) { t.num_bases = -1; }, 0.05, 0.33},
        {"calls without peaks", [](TraceRecord &t) { t.base_peaks = nullptr; }, 0.05, 0.33},
        {"points without a channel", [](TraceRecord &t) { t.trace_A = nullptr; }, 0.05, 0.33},
        {"cutoff 0", [](TraceRecord &) {}, 0, 0.33},
        {"cutoff 1", [](TraceRecord &) {}, 1, 0.33},
        {"cutoff NaN", [](TraceRecord &) {}, std::nan(""), 0.33},
        {"ratio 0", [](TraceRecord &) {}, 0.05, 0},
        {"a negative ratio", [](TraceRecord &) {}, 0.05, -0.33},
        {"ratio NaN", [](TraceRecord &) {}, 0.05, std::nan("")},
        {"an infinite ratio", [](TraceRecord &) {}, 0.05, kInfinity},
    };
    TraceMetrics m;
    std::memset(&m, 0x5A, sizeof m);
    TraceMetrics before;
    std::memcpy(&before, &m, sizeof m);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecord t = good;
        c.spoil(t);
        EXPECT_EQ(trace_metrics(&t, c.cutoff, c.ratio, &m), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
        // Byte-for-byte equal to the pattern snapshot: a refused call writes nothing into the
        // result.
        EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    }
    EXPECT_EQ(trace_metrics(nullptr, 0.05, 0.33, &m), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    EXPECT_EQ(trace_metrics(&good, 0.05, 0.33, nullptr), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

// The functions allocate nothing, so no allocation can fail them: a read of
// real size is measured with the allocator watching.
using AnalysisMemory = test_alloc::CheckedTest;

// The fixture is read and all buffers are made before test_alloc::reset, so the count covers only
// the two calls under test.
TEST_F(AnalysisMemory, SecondaryPeaksAndMetricsAllocateNothing) {
    seqtrace_test::ScfFixture f = seqtrace_test::scf_fixture(12000, 1000);
    // One set of comments has no SIGN line, so the medians must be found by measuring peaks
    // without allocating; the other takes the file's figures and a well.
    for (const std::string comments : {"NAME=x\n", "TUBE=A1\nSIGN=A=1,C=2,G=3,T=4\n"}) {
        SCOPED_TRACE(comments);
        f.comments = comments;
        const std::string bytes = f.bytes();
        const seqtrace::trace t(read_trace_memory(bytes.data(), bytes.size()));
        ASSERT_TRUE(t);
        std::vector<char> primary(1000), secondary(1000);
        std::vector<double> ratio(1000);
        test_alloc::reset();
        TraceMetrics m;
        EXPECT_EQ(trace_secondary_peaks(t.get(), primary.data(), secondary.data(), ratio.data()),
                  0);
        EXPECT_EQ(trace_metrics(t.get(), TRACE_DEFAULT_CUTOFF, TRACE_DEFAULT_MIXED_RATIO, &m), 0);
        EXPECT_EQ(test_alloc::requests(), 0);
        // A positive crl shows the read was really measured, not refused.
        EXPECT_GT(m.crl, 0);
    }
}
