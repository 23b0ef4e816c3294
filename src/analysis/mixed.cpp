// Mixed bases: the highest other channel under each call, beside the called one.
#include "analysis/mixed.h"

#include "core/errors.h"
#include "core/record.h"

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace seqtrace_internal;

namespace {

// Points either side of a peak where a channel's height is looked for: peaks of
// two bases at one position are seldom exactly aligned across the dyes.
constexpr uint64_t kReach = 2;

const char kBases[] = "ACGT";

// Each channel's highest value over the window [first, last] of points.
void window_heights(const uint16_t *const channels[4], uint64_t first, uint64_t last,
                    uint32_t heights[4]) {
    for (int c = 0; c < 4; ++c)
        heights[c] = *std::max_element(channels[c] + first, channels[c] + last + 1);
}

#if (defined(__SSE2__) || defined(__ARM_NEON)) && (defined(__GNUC__) || defined(__clang__))
#define SEQTRACE_MIXED_VECTORS 1

// 16-byte vectors through the GCC/Clang vector extensions (SSE2 on x86-64, NEON
// on aarch64): the pass reads twenty values around every call, which read one
// by one take about as long as reading the whole trace.
typedef uint16_t u16x8 __attribute__((vector_size(16)));

u16x8 load(const uint16_t *p) {
    u16x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

u16x8 higher(u16x8 a, u16x8 b) {
    return a > b ? a : b;
}

// As window_heights over [at - 2, at + 2], reading at - 2 to at + 5: the four
// first values of two channels side by side, their maxima in two steps of
// pairs, then the fifth values.
void whole_window_heights(const uint16_t *const channels[4], uint64_t at, uint32_t heights[4]) {
    const u16x8 zero = {};
    const u16x8 a = load(channels[0] + at - 2);
    const u16x8 c = load(channels[1] + at - 2);
    const u16x8 g = load(channels[2] + at - 2);
    const u16x8 t = load(channels[3] + at - 2);
    u16x8 ac = __builtin_shufflevector(a, c, 0, 1, 2, 3, 8, 9, 10, 11);
    u16x8 gt = __builtin_shufflevector(g, t, 0, 1, 2, 3, 8, 9, 10, 11);
    ac = higher(ac, __builtin_shufflevector(ac, zero, 1, 2, 3, 4, 5, 6, 7, 8));
    gt = higher(gt, __builtin_shufflevector(gt, zero, 1, 2, 3, 4, 5, 6, 7, 8));
    ac = higher(ac, __builtin_shufflevector(ac, zero, 2, 3, 4, 5, 6, 7, 8, 8));
    gt = higher(gt, __builtin_shufflevector(gt, zero, 2, 3, 4, 5, 6, 7, 8, 8));
    ac = higher(ac, __builtin_shufflevector(a, c, 4, 5, 6, 7, 12, 13, 14, 15));
    gt = higher(gt, __builtin_shufflevector(g, t, 4, 5, 6, 7, 12, 13, 14, 15));
    heights[0] = ac[0];
    heights[1] = ac[4];
    heights[2] = gt[0];
    heights[3] = gt[4];
}
#endif

// The index, in A, C, G, T order, of the highest of four keys: distinct, and
// not 0 but for a channel left out.
int highest(uint32_t a, uint32_t c, uint32_t g, uint32_t t) {
    const uint32_t top = std::max(std::max(a, c), std::max(g, t));
    return 3 - static_cast<int>((top >> 1) & 3);
}

// What the pass reads of a trace, copied out of the record: the results go
// through char pointers, which may alias the record's fields, so that read
// from the record each call would read them all again.
struct Calls {
    const uint16_t *channels[4];
    const char *bases;
    const uint32_t *peaks;
    uint64_t points;

    explicit Calls(const TraceRecord &t)
        : channels{t.trace_A, t.trace_C, t.trace_G, t.trace_T}, bases(t.bases), peaks(t.base_peaks),
          points(static_cast<uint64_t>(t.num_points)) {}

    Secondary at(size_t i) const;
};

Secondary Calls::at(size_t i) const {
    const int called = base_index(bases[i]);
    const char called_base = called < 4 ? kBases[called] : 0;
    const uint64_t peak = peaks[i];
    // A peak past the points (which no reader keeps) still has its window cut
    // to what there is, and none at all from three points past.
    if (points == 0 || peak > points - 1 + kReach)
        return {called_base, 0, 0};
    uint32_t heights[4];
#ifdef SEQTRACE_MIXED_VECTORS
    if (peak >= kReach && peak + 6 <= points) // the eight values read lie within
        whole_window_heights(channels, peak, heights);
    else
#endif
        window_heights(channels, peak > kReach ? peak - kReach : 0,
                       std::min(peak + kReach, points - 1), heights);
    // Keys order the channels by height, then the earlier channel first, so
    // that the highest is found without a branch to mispredict.
    const uint32_t key_a = heights[0] << 3 | 7;
    const uint32_t key_c = heights[1] << 3 | 5;
    const uint32_t key_g = heights[2] << 3 | 3;
    const uint32_t key_t = heights[3] << 3 | 1;
    const int primary = called < 4 ? called : highest(key_a, key_c, key_g, key_t);
    const int secondary = highest(primary == 0 ? 0 : key_a, primary == 1 ? 0 : key_c,
                                  primary == 2 ? 0 : key_g, primary == 3 ? 0 : key_t);
    const char primary_base = called < 4 || heights[primary] > 0 ? kBases[primary] : 0;
    if (heights[secondary] == 0)
        return {primary_base, 0, 0};
    // A called channel of 0 beside signal in another is as mixed as a call
    // can be: no threshold may leave it out.
    const double ratio = heights[primary] == 0
                             ? std::numeric_limits<double>::infinity()
                             : static_cast<double>(heights[secondary]) / heights[primary];
    return {primary_base, kBases[secondary], ratio};
}

} // namespace

namespace seqtrace_internal {

Secondary secondary_peak(const TraceRecord &t, size_t i) {
    return Calls(t).at(i);
}

} // namespace seqtrace_internal

extern "C" int32_t trace_secondary_peaks(const TraceRecord *trace, char *primary, char *secondary,
                                         double *ratio) {
    if (const int32_t invalid = check_trace(trace))
        return fail_status(invalid);
    if (trace->num_bases > 0 && (secondary == nullptr || ratio == nullptr))
        return fail_status(TRACE_ERROR_INVALID);
    const Calls calls(*trace);
    for (size_t i = 0; i < static_cast<size_t>(trace->num_bases); ++i) {
        const Secondary s = calls.at(i);
        if (primary != nullptr)
            primary[i] = s.primary;
        secondary[i] = s.base;
        ratio[i] = s.ratio;
    }
    return 0;
}

extern "C" char trace_iupac_pair(char a, char b) {
    // Rows and columns in A, C, G, T order.
    static const char kCodes[4][5] = {"AMRW", "MCSY", "RSGK", "WYKT"};
    const int x = base_index(a);
    const int y = base_index(b);
    return x < 4 && y < 4 ? kCodes[x][y] : 0;
}
