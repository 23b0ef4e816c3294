// The clear range of a read: modified Mott trimming by its qualities.
#include "core/errors.h"

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

using seqtrace_internal::fail_status;

extern "C" int32_t trace_clear_range(const TraceRecord *trace, double cutoff, int32_t *begin,
                                     int32_t *end) {
    if (trace == nullptr || begin == nullptr || end == nullptr || trace->num_bases < 0 ||
        (trace->num_bases > 0 && trace->bases == nullptr) || !(cutoff > 0 && cutoff < 1))
        return fail_status(TRACE_ERROR_INVALID);
    const uint8_t *const qualities = trace->base_quality;
    const auto n = static_cast<size_t>(qualities != nullptr ? trace->num_bases : 0);
    size_t best_begin = 0;
    size_t best_end = 0;
    double best_score = 0;
    double running = 0;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        running += cutoff - std::pow(10.0, -qualities[i] / 10.0);
        if (running > best_score) {
            best_score = running;
            best_begin = start;
            best_end = i + 1;
        }
        if (running <= 0) {
            running = 0;
            start = i + 1;
        }
    }
    *begin = static_cast<int32_t>(best_begin);
    *end = static_cast<int32_t>(best_end);
    return 0;
}
