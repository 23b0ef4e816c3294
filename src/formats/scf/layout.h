// Internal to the library, not installed: the SCF layout that the parser, the
// encoder and the conversions share.
#ifndef SEQTRACE_SRC_FORMATS_SCF_LAYOUT_H
#define SEQTRACE_SRC_FORMATS_SCF_LAYOUT_H

#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kBaseBytes = 12;
constexpr size_t kSpareFields = sizeof(ScfHeader::spare) / sizeof(uint32_t);

// Which layout a version field announces, read by its leading digits (after
// spaces) so that loosely written fields such as "2" and three NULs still count:
// 1 below 2.0, 2 below 3.0, 3 from 3.0 on, 0 when the field has no digits.
int layout_of(const char version[4]);

// Whether a version field is one SCF defines: 1, 2 or 3 with only zeros after
// the point (3.1 too), and nothing after the number but NULs or spaces, as
// loose writers leave ("2" and three NULs).
bool defined_version(const char version[4]);

// The header's fields from its kHeaderBytes big-endian bytes at p, and back.
ScfHeader header_from(const unsigned char *p);
void header_to(unsigned char *p, const ScfHeader &h);

// The four values of a sample point, in the file's channel order.
template <typename Point> auto channel(Point &point, size_t c) -> decltype((point.sample_A)) {
    switch (c) {
    case 0:
        return point.sample_A;
    case 1:
        return point.sample_C;
    case 2:
        return point.sample_G;
    default:
        return point.sample_T;
    }
}

// The four probabilities of a base entry, in the file's channel order.
template <typename Base> auto probability(Base &base, size_t c) -> decltype((base.prob_A)) {
    switch (c) {
    case 0:
        return base.prob_A;
    case 1:
        return base.prob_C;
    case 2:
        return base.prob_G;
    default:
        return base.prob_T;
    }
}

// The SCF delta filter over n values of either width: job 1 encodes, 0 decodes.
inline void delta(uint8_t *values, uint32_t n, int32_t job) {
    delta_samples1(reinterpret_cast<int8_t *>(values), static_cast<int32_t>(n), job);
}

inline void delta(uint16_t *values, uint32_t n, int32_t job) {
    delta_samples2(values, static_cast<int32_t>(n), job);
}

// Whether a size fits the 32-bit counts of the records and the allocation
// services.
inline bool fits_int32(uint64_t bytes) {
    return bytes <= INT32_MAX;
}

// A new block of n elements of T from the allocation services, or NULL; true
// when that is what was asked (n == 0 gives NULL by design).
template <typename T> bool make_array(T **out, size_t n) {
    *out = nullptr;
    if (n == 0)
        return true;
    if (n > INT32_MAX / sizeof(T))
        return false;
    *out = static_cast<T *>(xmalloc(static_cast<int32_t>(n * sizeof(T))));
    return *out != nullptr;
}

// A new trace for header's counts, with every array allocated but not filled:
// comments_size + 1 bytes for the comments, private_size for the private data.
// NULL when an allocation fails.
TraceRecord *new_trace(const ScfHeader &h);

// Ends the comments, comments_size bytes as the file holds them, at their first
// NUL, as the trace record keeps them.
void end_comments(TraceRecord *t, uint32_t comments_size);

// Each call's quality: the probability of the base it names, and for any other
// call (IUPAC codes, N, gaps) the largest of the four.
void set_qualities(TraceRecord *t);

} // namespace seqtrace_internal

#endif
