// Internal to the library, not installed: the delta filters as plain loops. They
// are the library's own filters on hosts without vector code, and the reference
// that the vector code must match bit for bit; the tests, the fuzz target and the
// benchmarks include this header to compare against exactly these loops. Also
// the library's decoding filter continued from running sums, for the readers.
#ifndef SEQTRACE_SRC_DELTA_PLAIN_H
#define SEQTRACE_SRC_DELTA_PLAIN_H

#include <cstdint>

namespace seqtrace_internal {

// Encodes n values in place into second differences, walking down so that every
// step reads predecessors that are still unchanged. T is the unsigned type of
// the sample width, so all arithmetic wraps.
template <typename T> void delta_encode_plain(T *s, int32_t n) {
    for (int32_t i = n - 1; i >= 2; --i)
        s[i] = static_cast<T>(s[i] - 2 * s[i - 1] + s[i - 2]);
    if (n >= 2)
        s[1] = static_cast<T>(s[1] - 2 * s[0]);
}

// Decodes n second differences in place. first and value carry the two running
// sums in, so the loop can finish what vector code began.
template <typename T> void delta_decode_plain(T *s, int32_t n, T first = 0, T value = 0) {
    for (int32_t i = 0; i < n; ++i) {
        first = static_cast<T>(first + s[i]);  // the first differences
        value = static_cast<T>(value + first); // the values
        s[i] = value;
    }
}

// delta_samples1 and delta_samples2 as plain loops: job 1 encodes, any other job
// decodes, a count of 0 or less changes nothing.
template <typename T> void delta_filter_plain(T *samples, int32_t count, int32_t job) {
    if (count <= 0)
        return;
    if (job == 1)
        delta_encode_plain(samples, count);
    else
        delta_decode_plain(samples, count);
}

// The library's decoding filters, vector code included, continued from the
// running sums *first and *value (0 and 0 at an array's start) and leaving the
// sums reached there: an array decoded a piece at a time comes out as if decoded
// whole. Defined in scf_delta.cpp.
void delta_decode_continue(uint8_t *samples, int32_t count, uint8_t *first, uint8_t *value);
void delta_decode_continue(uint16_t *samples, int32_t count, uint16_t *first, uint16_t *value);

// Whether this build filters with the vector code (SSE2 or NEON) rather than the
// plain loops alone, so that the tests can tell the vector code really ran on the
// hosts that have it. Defined in scf_delta.cpp.
bool delta_vectors_built();

} // namespace seqtrace_internal

#endif
