// A read's signal strength per base: the file's own figures where it has them,
// else the median height of the peaks called as each base.
#include "analysis/signal.h"

#include "core/record.h"

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

void skip_spaces(const char *&p, const char *end) {
    while (p != end && is_space(*p))
        ++p;
}

// A number without a sign: digits, then a point and digits if it has a
// fraction. Parsed here rather than by strtod, which follows the locale's
// decimal point; the digits are gathered whole and scaled once, so that a
// fraction is as exact as a division makes it.
bool number(const char *&p, const char *end, double *value) {
    double digits = 0;
    int count = 0;
    int fraction = -1; // digits after the point; -1 before it
    for (; p != end; ++p) {
        if (*p == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        if (*p < '0' || *p > '9')
            break;
        digits = digits * 10 + (*p - '0');
        ++count;
        fraction += fraction >= 0 ? 1 : 0;
    }
    // A long run of digits is no signal strength, and would grow to infinity.
    if (count == 0 || count > 30)
        return false;
    *value = fraction > 0 ? digits / std::pow(10.0, fraction) : digits;
    return true;
}

// The four strengths of a SIGN comment, "A=388,C=461,G=500,T=300" as the ABIF
// reader writes it or "A:5503,C:5140,G:3030,T:5266" as instruments write it into
// SCF and ZTR files, the bases in any order. False, with out unchanged, for
// anything else, a base missing or given twice included.
bool sign_comment(const char *text, size_t length, double out[4]) {
    const char *p = text;
    const char *const end = text + length;
    double values[4];
    bool seen[4] = {false, false, false, false};
    for (;;) {
        skip_spaces(p, end);
        const int base = p != end ? base_index(*p++) : 4;
        if (base == 4 || seen[base])
            return false;
        skip_spaces(p, end);
        if (p == end || (*p != '=' && *p != ':'))
            return false;
        skip_spaces(++p, end);
        if (!number(p, end, &values[base]))
            return false;
        seen[base] = true;
        skip_spaces(p, end);
        if (p == end)
            break;
        if (*p++ != ',')
            return false;
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3]))
        return false;
    for (int b = 0; b < 4; ++b)
        out[b] = values[b];
    return true;
}

// The height at its peak, in its channel, of each call of one of the four bases
// whose peak lies within the points, given to visit(base, height).
template <typename Visit> void called_heights(const TraceRecord &t, Visit visit) {
    const uint16_t *const channels[4] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    const auto points = static_cast<uint64_t>(t.num_points);
    for (size_t i = 0; i < static_cast<size_t>(t.num_bases); ++i) {
        const int base = base_index(t.bases[i]);
        if (base < 4 && t.base_peaks[i] < points)
            visit(base, channels[base][t.base_peaks[i]]);
    }
}

// The rank-th smallest (from 0) of counts' values, counts[v] being how many
// there are of v; *within is set to rank's place among the values equal to it.
uint32_t nth_of(const uint32_t counts[256], uint32_t rank, uint32_t *within) {
    uint32_t v = 0;
    while (rank >= counts[v])
        rank -= counts[v++];
    *within = rank;
    return v;
}

// The median height of each base's peaks, without copying the heights: two
// counting passes, by the high byte and then by the low byte within the high
// byte where each middle value lies. Returns false when no call has a peak.
bool median_heights(const TraceRecord &t, double out[4]) {
    uint32_t high[4][256] = {};
    uint32_t count[4] = {};
    called_heights(t, [&](int b, uint16_t h) {
        ++high[b][h >> 8];
        ++count[b];
    });
    // The two middle ranks of each base, one and the same for an odd count.
    uint32_t bin[4][2] = {};
    uint32_t rank[4][2] = {};
    for (int b = 0; b < 4; ++b)
        for (int m = 0; m < 2 && count[b] > 0; ++m)
            bin[b][m] = nth_of(high[b], m == 0 ? (count[b] - 1) / 2 : count[b] / 2, &rank[b][m]);
    uint32_t low[4][2][256] = {};
    called_heights(t, [&](int b, uint16_t h) {
        for (int m = 0; m < 2; ++m)
            if ((h >> 8) == bin[b][m])
                ++low[b][m][h & 0xFF];
    });
    for (int b = 0; b < 4; ++b) {
        double middle[2] = {0, 0};
        for (int m = 0; m < 2 && count[b] > 0; ++m)
            middle[m] = bin[b][m] << 8 | nth_of(low[b][m], rank[b][m], &rank[b][m]);
        out[b] = (middle[0] + middle[1]) / 2;
    }
    return count[0] + count[1] + count[2] + count[3] > 0;
}

} // namespace

int32_t signal_strengths(const TraceRecord &t, double signal[4]) {
    size_t length = 0;
    const char *sign = trace_comment(&t, "SIGN", &length);
    if (sign != nullptr && sign_comment(sign, length, signal))
        return TRACE_SIGNAL_FILE;
    if (median_heights(t, signal))
        return TRACE_SIGNAL_PEAKS;
    for (int b = 0; b < 4; ++b)
        signal[b] = 0;
    return TRACE_SIGNAL_NONE;
}

} // namespace seqtrace_internal
