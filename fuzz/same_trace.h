// For the fuzz targets: whether two traces hold the same things, every field
// but file_name, blocks compared by content and by presence.
#ifndef SEQTRACE_FUZZ_SAME_TRACE_H
#define SEQTRACE_FUZZ_SAME_TRACE_H

#include <seqtrace/trace.h>

#include <cstdint>
#include <cstring>

namespace seqtrace_fuzz {

template <typename T> bool same_block(const T *a, const T *b, int32_t n) {
    return (a == nullptr) == (b == nullptr) &&
           (a == nullptr || n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(T)) == 0);
}

// Two NULLs are the same; a NULL and a trace are not.
inline bool same_trace(const TraceRecord *a, const TraceRecord *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    const int32_t p = a->num_points;
    const int32_t n = a->num_bases;
    return a->format == b->format && p == b->num_points && n == b->num_bases &&
           same_block(a->trace_A, b->trace_A, p) && same_block(a->trace_C, b->trace_C, p) &&
           same_block(a->trace_G, b->trace_G, p) && same_block(a->trace_T, b->trace_T, p) &&
           same_block(a->bases, b->bases, n) && same_block(a->base_peaks, b->base_peaks, n) &&
           same_block(a->base_quality, b->base_quality, n) && same_block(a->prob_A, b->prob_A, n) &&
           same_block(a->prob_C, b->prob_C, n) && same_block(a->prob_G, b->prob_G, n) &&
           same_block(a->prob_T, b->prob_T, n) && a->left_clip == b->left_clip &&
           a->right_clip == b->right_clip && (a->comments == nullptr) == (b->comments == nullptr) &&
           (a->comments == nullptr || std::strcmp(a->comments, b->comments) == 0) &&
           a->private_size == b->private_size &&
           same_block(static_cast<const char *>(a->private_data),
                      static_cast<const char *>(b->private_data), a->private_size);
}

} // namespace seqtrace_fuzz

#endif
