// The clear range of a read: modified Mott trimming by its qualities.
#include "core/errors.h"

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

using seqtrace_internal::fail_status;

namespace {

// The error probability 10^(-q/10) of each quality a byte holds, worked out
// once with the very expression the loop used, so that every score is the same
// to the last bit: a call to pow a call took as long as the rest of the read.
struct ErrorProbabilities {
    double of[256];
    ErrorProbabilities() {
        for (int q = 0; q < 256; ++q)
            of[q] = std::pow(10.0, -q / 10.0);
    }
};

const double *error_probabilities() {
    static const ErrorProbabilities table; // made once, safely, by the first thread
    return table.of;
}

} // namespace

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
    const double *const error = n > 0 ? error_probabilities() : nullptr;
    for (size_t i = 0; i < n; ++i) {
        running += cutoff - error[qualities[i]];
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
