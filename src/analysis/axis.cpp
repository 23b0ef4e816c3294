// The axis of a picture: sample points mapped onto calls of one width.
#include "analysis/axis.h"

#include <seqtrace/trace.h>

#include <algorithm>

namespace seqtrace_internal {

int32_t Axis::build(const TraceRecord &t) {
    const auto calls = static_cast<size_t>(t.num_bases > 0 ? t.num_bases : 0);
    if (calls < 2) {
        count_ = 2;
        return 0;
    }
    if (!knots_.allocate(calls * 2 * sizeof(double)))
        return calls * 2 * sizeof(double) > INT32_MAX ? TRACE_ERROR_TOO_LARGE
                                                      : TRACE_ERROR_NO_MEMORY;
    auto *knots = reinterpret_cast<double *>(knots_.data());
    size_t n = 0;
    for (size_t i = 0; i < calls; ++i) {
        const double peak = t.base_peaks[i];
        // Peaks that do not move forward make no knot: the line stays a line.
        if (n == 0 || peak > knots[2 * (n - 1)]) {
            knots[2 * n] = peak;
            knots[2 * n + 1] = (static_cast<double>(i) + 0.5) * kCallWidth;
            ++n;
        }
    }
    if (n < 2) { // peaks that never move forward: no calls to go by
        knots_.reset();
        n = 2;
    }
    count_ = n;
    return 0;
}

double Axis::position(double p) const {
    const double *k = knots();
    // The first knot beyond p, by bisection over the knots' points.
    size_t low = 0;
    size_t high = count_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (k[2 * middle] <= p)
            low = middle + 1;
        else
            high = middle;
    }
    const size_t at = std::clamp<size_t>(low, 1, count_ - 1);
    const double *a = k + 2 * (at - 1);
    const double *b = k + 2 * at;
    const double slope = (b[1] - a[1]) / (b[0] - a[0]);
    return a[1] + (p - a[0]) * slope;
}

} // namespace seqtrace_internal
