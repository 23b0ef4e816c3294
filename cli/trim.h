// The modified Mott trimming of a read by its qualities.
#ifndef SEQTRACE_CLI_TRIM_H
#define SEQTRACE_CLI_TRIM_H

#include <cstddef>
#include <cstdint>

namespace seqtrace_cli {

// The calls kept: [begin, end), empty when begin == end.
struct Segment {
    size_t begin;
    size_t end;
};

// The cutoff when none is given: an error probability of 5%.
constexpr double kDefaultCutoff = 0.05;

// Each call scores cutoff - 10^(-q/10), its quality's error probability taken
// from the cutoff; the read keeps the segment whose scores add up to the most,
// the first such when two tie, and nothing when no score is positive.
Segment mott_trim(const uint8_t *qualities, size_t n, double cutoff);

} // namespace seqtrace_cli

#endif
