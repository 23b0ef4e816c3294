// The figures a read is judged by: its clear range, its qualities, its mixed
// calls, its signal, and where it ran.
#include "analysis/mixed.h"
#include "analysis/signal.h"
#include "core/errors.h"
#include "core/record.h"

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace seqtrace_internal;

namespace {

// The contiguous read length's window: ten calls either side of the centre,
// and the mean quality it must reach.
constexpr size_t kHalfWindow = 10;
constexpr uint64_t kGoodMean = 20;

struct Stretch {
    size_t begin = 0;
    size_t end = 0;
};

// The first longest run of calls whose centred moving mean of qualities is
// kGoodMean or more, the window cut at the read's ends.
Stretch contiguous_read(const uint8_t *qualities, size_t n) {
    Stretch best;
    uint64_t sum = 0;
    size_t low = 0; // the window is [low, high)
    size_t high = 0;
    size_t start = 0;
    bool good_before = false;
    for (size_t i = 0; i <= n; ++i) {
        bool good = false;
        if (i < n) {
            for (; high < std::min(n, i + kHalfWindow + 1); ++high)
                sum += qualities[high];
            for (; low + kHalfWindow < i; ++low)
                sum -= qualities[low];
            // The mean compared as a sum, exactly: 20 is good, not 19.99.
            good = sum >= kGoodMean * (high - low);
        }
        if (good && !good_before)
            start = i;
        if (!good && good_before && i - start > best.end - best.begin)
            best = {start, i};
        good_before = good;
    }
    return best;
}

// The figures of the qualities: QV20+ in the whole read, the mean over the clear
// range, the contiguous read length.
void quality_figures(const TraceRecord &t, TraceMetrics &m) {
    const uint8_t *const q = t.base_quality;
    if (q == nullptr)
        return;
    const auto n = static_cast<size_t>(t.num_bases);
    m.qv20 = static_cast<int32_t>(std::count_if(q, q + n, [](uint8_t v) { return v >= 20; }));
    uint64_t sum = 0;
    for (auto i = static_cast<size_t>(m.clear_begin); i < static_cast<size_t>(m.clear_end); ++i)
        sum += q[i];
    m.mean_quality = m.clear_length > 0 ? static_cast<double>(sum) / m.clear_length : 0;
    const Stretch crl = contiguous_read(q, n);
    m.crl_begin = static_cast<int32_t>(crl.begin);
    m.crl_end = static_cast<int32_t>(crl.end);
    m.crl = m.crl_end - m.crl_begin;
}

// The value of the comment line name into out, a NUL-terminated text cut to
// size - 1 bytes; false, with out unchanged, when the trace has none.
bool comment_into(const TraceRecord &t, const char *name, char *out, size_t size) {
    size_t length = 0;
    const char *value = trace_comment(&t, name, &length);
    if (value == nullptr)
        return false;
    length = std::min(length, size - 1);
    std::memcpy(out, value, length);
    out[length] = '\0';
    return true;
}

} // namespace

extern "C" int32_t trace_metrics(const TraceRecord *trace, double cutoff, double ratio,
                                 TraceMetrics *metrics) {
    if (const int32_t invalid = check_trace(trace))
        return fail_status(invalid);
    if (metrics == nullptr || !(cutoff > 0 && cutoff < 1) || !(ratio > 0) || std::isinf(ratio))
        return fail_status(TRACE_ERROR_INVALID);
    const TraceRecord &t = *trace;
    TraceMetrics m{};
    m.calls = t.num_bases;
    if (trace_clear_range(trace, cutoff, &m.clear_begin, &m.clear_end) != 0)
        return -1;
    m.clear_length = m.clear_end - m.clear_begin;
    quality_figures(t, m);
    for (auto i = static_cast<size_t>(m.clear_begin); i < static_cast<size_t>(m.clear_end); ++i)
        if (secondary_peak(t, i).ratio >= ratio)
            ++m.mixed;
    m.signal_source = signal_strengths(t, m.signal);
    comment_into(t, "TUBE", m.well, sizeof m.well);
    if (!comment_into(t, "RUNN", m.run, sizeof m.run))
        comment_into(t, "RunN", m.run, sizeof m.run);
    *metrics = m;
    return 0;
}
