// What a trace says about itself: its clear range, and its chromatogram drawn as
// SVG.
#include <seqtrace/analysis.h>
#include <seqtrace/plot.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "every_failure.h"
#include "markup_check.h"
#include "scf_fixture.h"

using namespace seqtrace_test;

namespace {

// A trace of the given calls' qualities, nothing else filled.
TraceRecord calls_with(std::vector<uint8_t> &qualities, std::string &calls) {
    // The record points into calls and qualities without owning them, so both must outlive it and
    // stay the same size while it is used. Every call is 'A' because only the qualities matter to
    // these tests.
    calls.assign(qualities.size(), 'A');
    TraceRecord t{};
    t.num_bases = static_cast<int32_t>(qualities.size());
    t.bases = calls.data();
    t.base_quality = qualities.data();
    return t;
}

// Builds fixture bytes with the given numbers of sample points and calls and the given comment
// text, then reads them back from memory. Callers assert the wrapper converts to true before they
// use it.
seqtrace::trace fixture_trace(uint32_t points, uint32_t calls, const std::string &comments) {
    ScfFixture f = scf_fixture(points, calls);
    f.comments = comments;
    const std::string bytes = f.bytes();
    return seqtrace::trace(read_trace_memory(bytes.data(), bytes.size()));
}

// The search starts again one past each match, so overlapping matches all count: "aa" in "aaa"
// gives 2.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Null options mean the defaults. The document is copied from exactly size bytes rather than up to
// a terminator. On failure this records a test failure with the error text and returns an empty
// string, so later checks fail too.
std::string svg_of(const TraceRecord &t, const TracePlotOptions *options) {
    size_t size = 0;
    const seqtrace::text svg = seqtrace::plot_svg(t, options, &size);
    EXPECT_TRUE(svg) << trace_error_string(trace_error());
    return svg ? std::string(svg.get(), size) : std::string();
}

} // namespace

// ---- The clear range -------------------------------------------------------------------

TEST(ClearRange, KeepsTheStretchWithTheHighestTotalScore) {
    // Each case has a per-call score of cutoff minus the call's error chance 10^(-q/10). The
    // expected range is half-open, so a range of all four calls is 0..4.
    struct Case {
        const char *name;
        std::vector<uint8_t> qualities;
        double cutoff;
        int32_t begin, end;
    };
    // In "a shallow dip inside", q 10 scores 0.05 - 0.1 = -0.05, and each run of three q 40 calls
    // scores about 0.15, so all seven calls are kept. In "a deep dip inside", q 0 scores -0.95,
    // which splits the runs, and the four calls on the right beat the three on the left, giving
    // 4..8.
    const Case cases[] = {
        {"all good", {30, 30, 30, 30}, 0.05, 0, 4},
        {"poor ends", {2, 5, 30, 40, 35, 30, 3, 0}, 0.05, 2, 6},
        {"all poor", {0, 5, 10, 12}, 0.05, 0, 0},
        {"empty", {}, 0.05, 0, 0},
        // A poor call between good stretches is kept when the stretches outweigh it,
        // and splits them when it weighs more.
        {"a shallow dip inside", {40, 40, 40, 10, 40, 40, 40}, 0.05, 0, 7},
        {"a deep dip inside", {40, 40, 40, 0, 40, 40, 40, 40}, 0.05, 4, 8},
        // Two stretches a long poor run apart: the better one.
        {"two stretches", {30, 30, 0, 0, 0, 0, 0, 0, 40, 40, 40}, 0.05, 8, 11},
        // Two stretches that score the same: the first.
        {"a tie", {40, 0, 0, 0, 0, 40}, 0.05, 0, 1},
        // A looser cutoff keeps more: q 10 scores 0.2 - 0.1 > 0.
        {"a looser cutoff", {10, 10, 30, 10}, 0.2, 0, 4},
        // 10^-1.3 is just over 0.05, so q 13 scores below zero and q 14 above.
        {"q 14 against 0.05", {14}, 0.05, 0, 1},
        {"q 13 against 0.05", {13}, 0.05, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, but calls_with needs vectors it can point into, so the qualities are
        // copied first.
        std::vector<uint8_t> qualities = c.qualities;
        std::string calls;
        const TraceRecord t = calls_with(qualities, calls);
        // Both outputs start at -1, so a call that returned 0 without writing them fails the
        // check.
        int32_t begin = -1;
        int32_t end = -1;
        // ASSERT ends the whole test at the first refused case, not just this iteration.
        ASSERT_EQ(trace_clear_range(&t, c.cutoff, &begin, &end), 0);
        EXPECT_EQ(begin, c.begin);
        EXPECT_EQ(end, c.end);
    }
}

TEST(ClearRange, KeepsNothingOfATraceWithoutQualities) {
    std::vector<uint8_t> qualities = {40, 40};
    std::string calls;
    TraceRecord t = calls_with(qualities, calls);
    // A trace without qualities gets an empty range and a success result, not an error.
    t.base_quality = nullptr;
    int32_t begin = -1;
    int32_t end = -1;
    ASSERT_EQ(trace_clear_range(&t, TRACE_DEFAULT_CUTOFF, &begin, &end), 0);
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, 0);
}

TEST(ClearRange, RefusesWhatItCannotTrim) {
    std::vector<uint8_t> qualities = {40};
    std::string calls;
    const TraceRecord good = calls_with(qualities, calls);
    TraceRecord negative = good;
    negative.num_bases = -1;
    TraceRecord no_calls = good;
    no_calls.bases = nullptr;
    // Both outputs start at 7 so the checks can show that a refused call leaves them untouched.
    int32_t begin = 7;
    int32_t end = 7;
    const struct {
        const char *name;
        const TraceRecord *trace;
        double cutoff;
        int32_t *begin;
    } cases[] = {
        {"no trace", nullptr, 0.05, &begin},
        {"no place for the range", &good, 0.05, nullptr},
        {"a negative count", &negative, 0.05, &begin},
        {"calls missing", &no_calls, 0.05, &begin},
        {"cutoff 0", &good, 0, &begin},
        {"cutoff 1", &good, 1, &begin},
        {"cutoff NaN", &good, std::nan(""), &begin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The end pointer is always valid here; only the begin pointer is null in the one case
        // that tests a missing output.
        EXPECT_EQ(trace_clear_range(c.trace, c.cutoff, c.begin, &end), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
        EXPECT_EQ(begin, 7);
        EXPECT_EQ(end, 7);
    }
}

// ---- The chromatogram ------------------------------------------------------------------

TEST(PlotSvg, DrawsEveryCallTitledWithTheSampleNameByDefault) {
    // The NAME comment carries markup characters so the check below can see them escaped. With 150
    // calls and rows of 100, the plot has two rows.
    const seqtrace::trace t = fixture_trace(2000, 150, "NAME=run <7> & co\n");
    ASSERT_TRUE(t);
    const std::string svg = svg_of(*t, nullptr);
    EXPECT_TRUE(is_xml(svg));
    // A single zero-filled options struct must give the same bytes as no options at all.
    EXPECT_EQ(svg, svg_of(*t, std::vector<TracePlotOptions>(1).data())) << "zeros are defaults";
    EXPECT_NE(svg.find(">run &lt;7&gt; &amp; co</text>"), std::string::npos);
    EXPECT_EQ(count(svg, "class=\"call\""), 150u);
    EXPECT_EQ(count(svg, "<g>"), 2u) << "rows of 100 calls";
    EXPECT_EQ(count(svg, "class=\"trimmed\""), 0u);
}

TEST(PlotSvg, DrawsTheCallsAskedForShadedAndTitledAsAsked) {
    const seqtrace::trace t = fixture_trace(2000, 150, "NAME=run\n");
    ASSERT_TRUE(t);
    TracePlotOptions options{};
    options.first_call = 10;
    options.end_call = 130;
    // Any nonzero cutoff turns on trimming. The title mixes a line break, a control byte, a stray
    // byte and valid UTF-8 for é.
    options.trim_cutoff = 0.5;
    options.title = "line\nbreak \x01 \xFF caf\xC3\xA9";
    const std::string svg = svg_of(*t, &options);
    EXPECT_TRUE(is_xml(svg));
    // first_call 10 and end_call 130 form a half-open range, so 120 calls are drawn.
    EXPECT_EQ(count(svg, "class=\"call\""), 120u);
    EXPECT_NE(svg.find(">line\\nbreak \\x01 \\xFF caf\xC3\xA9</text>"), std::string::npos);
    // Past the calls draws to the last.
    options.end_call = 1000;
    // With end_call 1000 and only 150 calls, drawing stops at 150, giving 150 - 10 = 140.
    EXPECT_EQ(count(svg_of(*t, &options), "class=\"call\""), 140u);
}

// Text from a file can neither break the document nor steer a terminal it is
// shown on: what is not printable UTF-8 is shown as an escape.
TEST(PlotSvg, ShowsTheTitleAsTextWhateverItsBytes) {
    const seqtrace::trace t = fixture_trace(300, 20, "");
    ASSERT_TRUE(t);
    const struct {
        const char *name;
        std::string title;
        const char *shown;
    } cases[] = {
        {"markup", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"line breaks and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"other controls", std::string("\x01\x1B[1m\x7F", 6), "\\x01\\x1B[1m\\x7F"},
        {"UTF-8 of every length", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"C1 controls", "\xC2\x85", "\\xC2\\x85"},
        {"the noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
         "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF\xEF\xBF\xBD"},
        {"a lone byte", "\xFF", "\\xFF"},
        {"a sequence cut short", "\xE2\x82", "\\xE2\\x82"},
        {"an overlong form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a four-byte form too short", "\xF0\x80\x80\x80", "\\xF0\\x80\\x80\\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TracePlotOptions options{};
        options.title = c.title.c_str();
        const std::string svg = svg_of(*t, &options);
        EXPECT_TRUE(is_xml(svg));
        // The match includes the title's font-size attribute and the closing tag, so only the
        // whole escaped title in that element passes.
        EXPECT_NE(svg.find(std::string("font-size=\"16\">") + c.shown + "</text>"),
                  std::string::npos)
            << svg.substr(0, 400);
    }
}

// Peaks that never move forward give the axis nothing to go by: the trace is
// drawn 12 points to a call, as one without calls is.
TEST(PlotSvg, DrawsCallsWhosePeaksNeverMoveForward) {
    seqtrace::trace t = fixture_trace(300, 20, "");
    ASSERT_TRUE(t);
    // The trace is held non-const so its peaks can be overwritten in place. Every peak at 7 means
    // no call is ahead of the one before.
    for (int32_t i = 0; i < t->num_bases; ++i)
        t->base_peaks[i] = 7;
    const std::string svg = svg_of(*t, nullptr);
    EXPECT_TRUE(is_xml(svg));
    EXPECT_EQ(count(svg, "class=\"call\""), 20u);
}

TEST(PlotSvg, WritesNumbersWithAFullStopInAnyLocale) {
    const seqtrace::trace t = fixture_trace(300, 20, "");
    ASSERT_TRUE(t);
    // The reference output is made first, in whatever numeric locale the process has.
    const std::string before = svg_of(*t, nullptr);
    // When the locale is missing, setlocale fails and changes nothing, so skipping leaves no state
    // behind.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "skipped: no de_DE.UTF-8 locale";
    const std::string after = svg_of(*t, nullptr);
    // The C numeric locale is restored before the comparison, so a failed check cannot leave later
    // tests in the German locale.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(after, before);
}

TEST(PlotSvg, RefusesOptionsTheTraceCannotMeet) {
    const seqtrace::trace t = fixture_trace(300, 20, "");
    ASSERT_TRUE(t);
    const struct {
        const char *name;
        std::function<void(TracePlotOptions &)> set;
    } cases[] = {
        {"a negative first call", [](TracePlotOptions &o) { o.first_call = -1; }},
        {"a first call past the calls", [](TracePlotOptions &o) { o.first_call = 20; }},
        {"an end before the first call",
         [](TracePlotOptions &o) {
             // first_call 5 with end_call 5 is an empty range, and it is refused rather than drawn
             // as nothing.
             o.first_call = 5;
             o.end_call = 5;
         }},
        {"a negative end", [](TracePlotOptions &o) { o.end_call = -1; }},
        {"a negative cutoff", [](TracePlotOptions &o) { o.trim_cutoff = -0.1; }},
        {"cutoff 1", [](TracePlotOptions &o) { o.trim_cutoff = 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from zeroed options, where zero means the default, so exactly one field
        // is out of range.
        TracePlotOptions options{};
        c.set(options);
        // size starts at 99 to show that a refused call never writes it.
        size_t size = 99;
        EXPECT_EQ(trace_plot_svg(t.get(), &options, &size), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
        EXPECT_EQ(size, 99u);
    }
    // A null trace is refused even when the options and size are null too.
    EXPECT_EQ(trace_plot_svg(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

// Renderers draw at most 32,767 pixels: a picture of more calls than fit is
// refused rather than written for nothing to show.
TEST(PlotSvg, RefusesAPictureTallerThanRenderersDraw) {
    // One call more than the limit is refused. Starting at call 1 then leaves exactly
    // TRACE_PLOT_MOST_CALLS, which is accepted.
    const seqtrace::trace t = fixture_trace(30000, TRACE_PLOT_MOST_CALLS + 1, "");
    ASSERT_TRUE(t);
    EXPECT_EQ(trace_plot_svg(t.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_TOO_LARGE);
    TracePlotOptions fewer{};
    fewer.first_call = 1;
    const std::string svg = svg_of(*t, &fewer);
    EXPECT_EQ(count(svg, "<g>"), size_t{TRACE_PLOT_MOST_CALLS / 100});
    const size_t height = svg.find("height=\"");
    ASSERT_NE(height, std::string::npos);
    // Eight is the length of height=", so stod reads the number in the first height attribute.
    EXPECT_LE(std::stod(svg.substr(height + 8)), 32767.0);
}

TEST(PlotSvg, DrawsATraceWithoutCallsOrPoints) {
    // A zero-filled record has no calls, no points and no qualities, yet it still makes a valid
    // document with one row.
    TraceRecord empty{};
    const std::string svg = svg_of(empty, nullptr);
    EXPECT_TRUE(is_xml(svg));
    EXPECT_EQ(count(svg, "<g>"), 1u);
}

using PlotSvgMemory = test_alloc::CheckedTest;

TEST_F(PlotSvgMemory, ReleasesEverythingWhenAnyAllocationFails) {
    const seqtrace::trace t = fixture_trace(3000, 250, "NAME=run\n");
    ASSERT_TRUE(t);
    TracePlotOptions options{};
    // With a nonzero cutoff, trimmed shading is part of each attempt as well.
    options.trim_cutoff = 0.05;
    // The second lambda frees any document that was made, using xfree, so successful runs leave
    // nothing allocated.
    const long made = test_alloc::check_every_failure(
        [&] { return trace_plot_svg(t.get(), &options, nullptr); }, [](char *svg) { xfree(svg); });
    // The returned count must be above 2 for the run to count as having covered the plot's work.
    EXPECT_GT(made, 2);
    // After the runs, the last recorded error must be the out-of-memory one.
    EXPECT_EQ(trace_error(), TRACE_ERROR_NO_MEMORY);
}
