// A trace from what a ZTR file's chunks gave: the channels, then the calls
// that have peaks within them, their confidences, the clip points and the text.
#include "formats/ztr/reading.h"

#include "core/big_endian.h"
#include "core/errors.h"
#include "core/record.h"

#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace seqtrace_internal {

namespace {

// A zeroed array of count elements of size bytes, or NULL when it cannot be
// had (count 0 gives NULL too, as the record wants).
template <typename T> bool zeroed(size_t count, T **out) {
    *out = nullptr;
    if (count == 0)
        return true;
    if (count > INT32_MAX / sizeof(T))
        return false;
    *out = static_cast<T *>(xcalloc(static_cast<int32_t>(count), static_cast<int32_t>(sizeof(T))));
    return *out != nullptr;
}

// The baseline a samples chunk's metadata asks to subtract (OFFS), or 0.
uint32_t baseline(const ZtrMeta &meta) {
    const char *offs = ztr_meta_value(meta, "OFFS");
    return offs != nullptr ? static_cast<uint32_t>(std::strtoul(offs, nullptr, 10)) : 0;
}

// points big-endian samples at from into to, less the baseline (not below 0).
void load_channel(uint16_t *to, const unsigned char *from, size_t points, uint32_t base) {
    for (size_t i = 0; i < points; ++i) {
        const uint32_t v = get_be16(from + 2 * i);
        to[i] = static_cast<uint16_t>(v > base ? v - base : 0);
    }
}

// The channels, from SMP4 or the four SAMPs. Returns 0 or the reason.
int32_t make_channels(ZtrGathered &g, TraceRecord *t) {
    uint16_t **const channels[] = {&t->trace_A, &t->trace_C, &t->trace_G, &t->trace_T};
    const unsigned char *from[4] = {};
    uint32_t base[4] = {};
    size_t points = 0;
    if (g.smp4.seen) {
        const ZtrContent &c = g.smp4.content;
        if (c.size < 2 || (c.size - 2) % 8 != 0)
            return TRACE_ERROR_DAMAGED_SAMPLES;
        points = (c.size - 2) / 8;
        for (int k = 0; k < 4; ++k) {
            from[k] = c.data + 2 + 2 * points * static_cast<size_t>(k);
            base[k] = baseline(g.smp4.meta);
        }
    } else {
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            const ZtrPart &p = g.samp[k];
            if (!p.seen)
                continue;
            if (p.content.size < 2 || (p.content.size - 2) % 2 != 0)
                return TRACE_ERROR_DAMAGED_SAMPLES;
            const size_t n = (p.content.size - 2) / 2;
            if (any && n != points)
                g.dropped |= TRACE_DROPPED_POINTS;
            points = any && points < n ? points : n;
            any = true;
            from[k] = p.content.data + 2;
            base[k] = baseline(p.meta);
        }
        if (any && !(g.samp[0].seen && g.samp[1].seen && g.samp[2].seen && g.samp[3].seen))
            g.dropped |= TRACE_DROPPED_CHANNELS;
    }
    if (points > INT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    t->num_points = static_cast<int32_t>(points);
    for (int k = 0; k < 4; ++k) {
        if (!zeroed(points, channels[k]))
            return TRACE_ERROR_NO_MEMORY;
        if (from[k] != nullptr)
            load_channel(*channels[k], from[k], points, base[k]);
    }
    return 0;
}

// How many calls have a peak: as many as both BASE and BPOS hold, up to the
// first peak past the channels' end.
size_t calls_with_peaks(ZtrGathered &g, const TraceRecord *t, size_t calls) {
    const ZtrPart &p = g.peaks;
    const bool usable = p.seen && !p.damaged && p.content.size >= 4 && p.content.size % 4 == 0;
    const size_t peaks = usable ? p.content.size / 4 - 1 : 0;
    if (p.seen && !usable)
        g.dropped |= TRACE_DROPPED_CALLS;
    size_t n = calls < peaks ? calls : peaks;
    if (calls > n)
        g.dropped |= TRACE_DROPPED_CALLS;
    if (peaks > n)
        g.dropped |= TRACE_DROPPED_PEAKS;
    const auto points = static_cast<uint32_t>(t->num_points);
    for (size_t i = 0; i < n; ++i)
        if (points > 0 && get_be32(p.content.data + 4 + 4 * i) >= points) {
            g.dropped |= TRACE_DROPPED_CALLS;
            return i;
        }
    return n;
}

// Phred for a signed log-odds confidence: 10 log10(1 + 10^(v/10)).
uint8_t phred_of_log_odds(unsigned char stored) {
    const double v = static_cast<signed char>(stored);
    return static_cast<uint8_t>(std::lround(10.0 * std::log10(1.0 + std::pow(10.0, v / 10.0))));
}

// The qualities and probabilities of the n calls kept, from a CNF4 or CNF1
// laid out for all the calls the file has.
void fill_confidences(ZtrGathered &g, TraceRecord *t, size_t n, size_t calls) {
    const ZtrPart &p = g.confidence;
    const size_t per_call = g.four_confidences ? 4 : 1;
    if (p.damaged || p.content.size != 1 + per_call * calls) {
        g.dropped |= TRACE_DROPPED_QUALITIES;
        return; // the arrays stay zeros
    }
    const char *scale = ztr_meta_value(p.meta, "SCALE");
    const bool log_odds = scale != nullptr && std::strcmp(scale, "LO") == 0;
    const unsigned char *own = p.content.data + 1;
    const unsigned char *others = own + calls;
    uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    for (size_t i = 0; i < n; ++i) {
        auto value = [log_odds](unsigned char stored) {
            return log_odds ? phred_of_log_odds(stored) : stored;
        };
        t->base_quality[i] = value(own[i]);
        if (!g.four_confidences)
            continue;
        const int index = base_index(t->bases[i]);
        const int called = index < 4 ? index : 3;
        uint8_t largest = 0;
        for (int c = 0, k = 0; c < 4; ++c) {
            const uint8_t v =
                c == called ? value(own[i]) : value(others[3 * i + static_cast<size_t>(k++)]);
            probabilities[c][i] = v;
            largest = v > largest ? v : largest;
        }
        // A call that names no base has the largest of the four as its quality,
        // as the library gives it for SCF, so that a trace goes through ZTR
        // unchanged.
        if (index == 4)
            t->base_quality[i] = largest;
    }
}

// The calls, peaks and confidences. Returns 0 or the reason.
int32_t make_calls(ZtrGathered &g, TraceRecord *t) {
    const ZtrPart &b = g.bases;
    const size_t calls = b.seen && !b.damaged ? b.content.size - 1 : 0;
    const size_t n = calls_with_peaks(g, t, calls);
    if (n > INT32_MAX / 4)
        return TRACE_ERROR_TOO_LARGE;
    t->num_bases = static_cast<int32_t>(n);
    if (!zeroed(n, &t->bases) || !zeroed(n, &t->base_peaks))
        return TRACE_ERROR_NO_MEMORY;
    if (n > 0) {
        std::memcpy(t->bases, b.content.data + 1, n);
        load_be(t->base_peaks, g.peaks.content.data + 4, n);
    }
    if (!g.confidence.seen)
        return 0;
    if (!zeroed(n, &t->base_quality))
        return TRACE_ERROR_NO_MEMORY;
    if (g.four_confidences)
        for (uint8_t **p : {&t->prob_A, &t->prob_C, &t->prob_G, &t->prob_T})
            if (!zeroed(n, p))
                return TRACE_ERROR_NO_MEMORY;
    fill_confidences(g, t, n, calls);
    return 0;
}

void make_clip(ZtrGathered &g, TraceRecord *t) {
    const ZtrPart &p = g.clip;
    if (!p.seen)
        return;
    if (p.damaged || p.content.size != 9) {
        g.dropped |= TRACE_DROPPED_CLIP;
        return;
    }
    t->left_clip = static_cast<int32_t>(get_be32(p.content.data + 1));
    t->right_clip = static_cast<int32_t>(get_be32(p.content.data + 5));
}

} // namespace

TraceRecord *ztr_make_trace(ZtrGathered &g) {
    auto *t = static_cast<TraceRecord *>(xcalloc(1, static_cast<int32_t>(sizeof(TraceRecord))));
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    t->format = TRACE_FORMAT_ZTR;
    int32_t status = make_channels(g, t);
    if (status == 0)
        status = make_calls(g, t);
    if (status == 0) {
        make_clip(g, t);
        status = g.comments.status();
        t->comments = g.comments.take();
    }
    if (status != 0) {
        free_trace(t);
        return fail(status);
    }
    add_dropped(g.dropped);
    return t;
}

} // namespace seqtrace_internal
