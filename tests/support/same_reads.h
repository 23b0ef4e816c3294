// A GoogleTest check, for the tests that compare two traces' reads: the
// channels, calls, peaks and qualities, what every conversion must keep.
#ifndef SEQTRACE_TESTS_SUPPORT_SAME_READS_H
#define SEQTRACE_TESTS_SUPPORT_SAME_READS_H

#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <vector>

namespace seqtrace_test {

// n values from p, or none when p is NULL.
template <typename T> std::vector<T> values(const T *p, int32_t n) {
    return p == nullptr ? std::vector<T>() : std::vector<T>(p, p + n);
}

// qualities false leaves the qualities out, for a file that holds none beside
// one that does.
inline void expect_same_reads(const TraceRecord *a, const TraceRecord *b, bool qualities = true) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->num_points, b->num_points);
    ASSERT_EQ(a->num_bases, b->num_bases);
    const int32_t p = a->num_points;
    const int32_t n = a->num_bases;
    EXPECT_EQ(values(a->trace_A, p), values(b->trace_A, p));
    EXPECT_EQ(values(a->trace_C, p), values(b->trace_C, p));
    EXPECT_EQ(values(a->trace_G, p), values(b->trace_G, p));
    EXPECT_EQ(values(a->trace_T, p), values(b->trace_T, p));
    EXPECT_EQ(values(a->bases, n), values(b->bases, n));
    EXPECT_EQ(values(a->base_peaks, n), values(b->base_peaks, n));
    if (qualities) {
        EXPECT_EQ(values(a->base_quality, n), values(b->base_quality, n));
    }
}

} // namespace seqtrace_test

#endif
