/*
 * Finds the kept segment in one pass: each call's score adds to a running sum that restarts after
 * any call leaving it at or below zero, and the highest sum seen marks the segment.
 */
#include "trim.h"

#include <cmath>

namespace seqtrace_cli {

Segment mott_trim(const uint8_t *qualities, size_t n, double cutoff) {
    Segment best{0, 0};
    double best_score = 0;
    double running = 0;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        running += cutoff - std::pow(10.0, -qualities[i] / 10.0);
        if (running > best_score) {
            best_score = running;
            best = {start, i + 1};
        }
        if (running <= 0) {
            running = 0;
            start = i + 1;
        }
    }
    return best;
}

} // namespace seqtrace_cli
