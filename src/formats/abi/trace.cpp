// ABIF files at the trace level: the trace a sequencing run's tags make.
#include "formats/abi/abi_format.h"

#include "core/big_endian.h"
#include "core/errors.h"
#include "core/record.h"
#include "formats/abi/build.h"
#include "formats/abi/tags.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

namespace {

// The channel each of DATA 9 to 12 holds, 0 to 3 for A, C, G, T, from the base
// order FWO_ 1; *valid is false when there is none or it does not name each base
// once. Returns 0, TRACE_ERROR_NO_MEMORY or TRACE_ERROR_READ.
int32_t base_order(const Build &b, int order[4], bool *valid) {
    *valid = false;
    const AbiEntry *e = b.find("FWO_", 1);
    if (e == nullptr)
        return 0;
    Block text;
    size_t length = 0;
    const int32_t status = read_text(b.source, b.directory, *e, &text, &length);
    if (fails_read(status))
        return status;
    if (status != 0 || length < 4)
        return 0;
    bool seen[4] = {};
    for (size_t k = 0; k < 4; ++k) {
        const int base = base_index(static_cast<char>(text.data()[k]));
        if (base > 3 || seen[base])
            return 0;
        order[k] = base;
        seen[base] = true;
    }
    *valid = true;
    return 0;
}

// Reads the four channels, points values each, at at[k] (DATA 9 + k, of
// element type types[k]) into the trace's channels by the base order, their
// blocks already made.
int32_t fill_channels(Build &b, const int order[4], const uint64_t at[4], const size_t counts[4],
                      const int32_t types[4], size_t points) {
    TraceRecord *t = b.trace;
    uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    // Instruments write DATA 9 to 12 one after another: then one read takes all.
    bool adjacent = points > 0;
    for (size_t k = 0; k + 1 < 4; ++k)
        adjacent = adjacent && counts[k] == points && at[k + 1] == at[k] + points * 2;
    if (adjacent) {
        Source::Piece pieces[4];
        for (size_t k = 0; k < 4; ++k)
            pieces[k] = {channels[order[k]], points * 2};
        if (const int32_t status = b.source.source().read_pieces(at[0], pieces, 4))
            return tag_status(status);
    }
    for (size_t k = 0; k < 4 && points > 0; ++k) {
        uint16_t *channel = channels[order[k]];
        if (!adjacent)
            if (const int32_t status = b.source.read(at[k], points * 2, channel))
                return tag_status(status);
        // The analysed signal is signed; the record's channels are not. One pass
        // both turns the bytes and clears what is below zero.
        if (types[k] == ABI_TYPE_SHORT) {
            for (size_t i = 0; i < points; ++i) {
                const uint16_t v = swap_to_big(channel[i]);
                channel[i] = static_cast<int16_t>(v) < 0 ? 0 : v;
            }
        } else {
            swap_in_place(channel, points);
        }
    }
    return 0;
}

// DATA 9 to 12 into the trace's channels by the base order. Returns 0 or a
// reason that fails the whole read; what is merely unusable is noted.
int32_t read_channels(Build &b, const int order[4], bool ordered) {
    const AbiEntry *data[4];
    size_t present = 0;
    for (int32_t k = 0; k < 4; ++k)
        present += (data[k] = b.find("DATA", 9 + k)) != nullptr;
    if (present == 0)
        return 0; // no analysed data: a trace of calls alone
    uint64_t at[4];
    size_t counts[4];
    int32_t types[4] = {};
    bool usable = present == 4 && ordered;
    for (size_t k = 0; k < 4 && usable; ++k) {
        usable = typed(b.source, b.directory, *data[k], {ABI_TYPE_SHORT, ABI_TYPE_WORD}, &at[k],
                       &counts[k]) == 0;
        types[k] = data[k]->element_type;
    }
    if (!usable) {
        b.dropped |= TRACE_DROPPED_CHANNELS;
        return 0;
    }
    size_t points = counts[0];
    for (const size_t n : counts) {
        if (n != counts[0])
            b.dropped |= TRACE_DROPPED_POINTS;
        points = n < points ? n : points;
    }
    if (points > INT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    TraceRecord *t = b.trace;
    uint16_t **const channels[] = {&t->trace_A, &t->trace_C, &t->trace_G, &t->trace_T};
    for (size_t k = 0; k < 4; ++k) {
        uint16_t *&channel = *channels[order[k]];
        if (points > 0 &&
            !(channel = static_cast<uint16_t *>(xmalloc(static_cast<int32_t>(points * 2)))))
            return TRACE_ERROR_NO_MEMORY;
    }
    t->num_points = static_cast<int32_t>(points);
    return fill_channels(b, order, at, counts, types, points);
}

// The arrays of n calls, their peaks, qualities and probabilities; the
// qualities and probabilities zeroed. Returns 0 or TRACE_ERROR_NO_MEMORY.
int32_t make_call_arrays(TraceRecord *t, size_t n) {
    const auto bytes = static_cast<int32_t>(n);
    uint8_t **const probabilities[] = {&t->prob_A, &t->prob_C, &t->prob_G, &t->prob_T};
    if (!(t->bases = static_cast<char *>(xmalloc(bytes))) ||
        !(t->base_peaks = static_cast<uint32_t *>(xmalloc(bytes * 4))) ||
        !(t->base_quality = static_cast<uint8_t *>(xcalloc(bytes, 1))))
        return TRACE_ERROR_NO_MEMORY;
    for (uint8_t **probability : probabilities)
        if (!(*probability = static_cast<uint8_t *>(xcalloc(bytes, 1))))
            return TRACE_ERROR_NO_MEMORY;
    return 0;
}

// Releases the call arrays: those of a trace without calls are NULL.
void drop_call_arrays(TraceRecord *t) {
    void **const arrays[] = {
        reinterpret_cast<void **>(&t->bases),        reinterpret_cast<void **>(&t->base_peaks),
        reinterpret_cast<void **>(&t->base_quality), reinterpret_cast<void **>(&t->prob_A),
        reinterpret_cast<void **>(&t->prob_C),       reinterpret_cast<void **>(&t->prob_G),
        reinterpret_cast<void **>(&t->prob_T)};
    for (void **array : arrays) {
        xfree(*array);
        *array = nullptr;
    }
}

// The n peaks at at, of element type type, through the peak array's own block:
// 2-byte values widened from the top down. A peak below zero, or beyond the
// last point of a trace that has points, ends the calls kept: *n is cut there.
int32_t read_peaks(Build &b, uint64_t at, int32_t type, size_t *n) {
    TraceRecord *t = b.trace;
    auto *raw = reinterpret_cast<uint16_t *>(t->base_peaks);
    if (const int32_t status = b.source.read(at, *n * 2, raw))
        return tag_status(status);
    swap_in_place(raw, *n);
    for (size_t i = *n; i-- > 0;)
        t->base_peaks[i] =
            type == ABI_TYPE_SHORT ? static_cast<uint32_t>(static_cast<int16_t>(raw[i])) : raw[i];
    const auto points = static_cast<uint32_t>(t->num_points);
    for (size_t i = 0; i < *n; ++i) {
        const auto peak = static_cast<int32_t>(t->base_peaks[i]);
        if (peak < 0 || (points > 0 && t->base_peaks[i] >= points)) {
            *n = i;
            b.dropped |= TRACE_DROPPED_CALLS;
            break;
        }
    }
    return 0;
}

// The qualities of set for the trace's calls (0 for those the file lacks), each
// also under the base its call names, or under all four for N and the IUPAC
// codes, where SCF readers look for it.
int32_t read_qualities(Build &b, int32_t set) {
    TraceRecord *t = b.trace;
    const auto n = static_cast<size_t>(t->num_bases);
    const AbiEntry *qualities = b.find("PCON", set);
    if (qualities != nullptr) {
        uint64_t at = 0;
        size_t count = 0;
        if (typed(b.source, b.directory, *qualities, {ABI_TYPE_CHAR, ABI_TYPE_BYTE}, &at, &count) !=
            0)
            count = 0;
        if (count < n)
            b.dropped |= TRACE_DROPPED_QUALITIES;
        const size_t have = count < n ? count : n;
        if (have > 0)
            if (const int32_t status = b.source.read(at, have, t->base_quality))
                return tag_status(status);
    }
    const char *const bases = t->bases;
    const uint8_t *const quality = t->base_quality;
    uint8_t *const under[4] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    for (size_t i = 0; i < n; ++i) {
        const int called = base_index(bases[i]);
        if (called < 4) {
            under[called][i] = quality[i];
        } else {
            for (uint8_t *probability : under)
                probability[i] = quality[i];
        }
    }
    return 0;
}

// The calls, peaks and qualities of set (1 edited, 2 the basecaller's).
int32_t read_calls(Build &b, int32_t set) {
    const AbiEntry *calls = b.find("PBAS", set);
    if (calls == nullptr)
        return 0;
    TraceRecord *t = b.trace;
    uint64_t calls_at = 0;
    size_t call_count = 0;
    if (typed(b.source, b.directory, *calls, {ABI_TYPE_CHAR}, &calls_at, &call_count) != 0) {
        b.dropped |= TRACE_DROPPED_CALLS;
        return 0;
    }
    // Only calls with a peak are kept.
    const AbiEntry *peaks = b.find("PLOC", set);
    uint64_t peaks_at = 0;
    size_t peak_count = 0;
    if (peaks == nullptr || typed(b.source, b.directory, *peaks, {ABI_TYPE_SHORT, ABI_TYPE_WORD},
                                  &peaks_at, &peak_count) != 0)
        peak_count = 0;
    size_t n = call_count < peak_count ? call_count : peak_count;
    if (call_count > n)
        b.dropped |= TRACE_DROPPED_CALLS;
    if (peak_count > n)
        b.dropped |= TRACE_DROPPED_PEAKS;
    if (n == 0)
        return 0;
    if (n > INT32_MAX / 4)
        return TRACE_ERROR_TOO_LARGE;
    if (const int32_t status = make_call_arrays(t, n))
        return status;
    if (const int32_t status = b.source.read(calls_at, n, t->bases))
        return tag_status(status);
    if (const int32_t status = read_peaks(b, peaks_at, peaks->element_type, &n))
        return status;
    t->num_bases = static_cast<int32_t>(n);
    if (n == 0) {
        drop_call_arrays(t);
        return 0;
    }
    return read_qualities(b, set);
}

// Reads the small tags a trace uses outside the directory into the reader's
// windows before they are parsed: the tags are sorted by place and read a
// stretch at a time, a stretch taking in gaps of up to kGap bytes, since reading
// a little more costs less than another call. Instruments write most of them
// together after the analysed data, a few near the start.
int32_t prefetch(Build &b, int32_t set) {
    static const struct {
        const char *name;
        int32_t number;
    } kTags[] = {{"PBAS", 0}, {"PLOC", 0}, {"PCON", 0}, {"FWO_", 1}, {"SMPL", 1},
                 {"TUBE", 1}, {"LANE", 1}, {"MCHN", 1}, {"MODL", 1}, {"PDMF", 1},
                 {"DySN", 1}, {"S/N%", 1}, {"SPAC", 3}, {"SPAC", 1}, {"CMNT", 1},
                 {"RUND", 1}, {"RUND", 2}, {"RUNT", 1}, {"RUNT", 2}};
    constexpr uint64_t kGap = 1024;
    struct Span {
        uint64_t at, end;
    };
    Span spans[sizeof kTags / sizeof kTags[0]];
    size_t n = 0;
    for (const auto &tag : kTags) {
        const AbiEntry *e = b.find(tag.name, tag.number == 0 ? set : tag.number);
        uint64_t at = 0;
        if (e == nullptr || e->data_size <= 4 || locate(b.source, b.directory, *e, &at) != 0)
            continue;
        // Insertion keeps them sorted; there are at most a score.
        size_t k = n++;
        for (; k > 0 && spans[k - 1].at > at; --k)
            spans[k] = spans[k - 1];
        spans[k] = {at, at + static_cast<uint64_t>(e->data_size)};
    }
    for (size_t i = 0; i < n;) {
        Span stretch = spans[i++];
        while (i < n && spans[i].at <= stretch.end + kGap) {
            stretch.end = spans[i].end > stretch.end ? spans[i].end : stretch.end;
            ++i;
        }
        if (const int32_t status =
                b.source.prime(stretch.at, static_cast<size_t>(stretch.end - stretch.at)))
            return status;
    }
    return 0;
}

} // namespace

// The trace of an ABIF file's directory over source. Sets the reason and returns
// NULL on failure; notes what was left out.
TraceRecord *build_abi_trace(const Source &source, const AbiDirectory &directory, int32_t calls) {
    if (calls != ABI_CALLS_DEFAULT && calls != ABI_CALLS_EDITED && calls != ABI_CALLS_BASECALLER)
        return fail(TRACE_ERROR_INVALID);
    auto *t = static_cast<TraceRecord *>(xcalloc(1, static_cast<int32_t>(sizeof(TraceRecord))));
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    t->format = TRACE_FORMAT_ABI;
    Build b{source, directory, t};
    unsigned char buffer[16384];
    b.source.use_buffer(buffer, sizeof buffer);
    b.source.keep(directory.raw.data(), directory.raw_at, directory.raw.size());
    const int32_t set = calls == ABI_CALLS_BASECALLER                               ? 2
                        : calls == ABI_CALLS_EDITED || b.find("PBAS", 1) != nullptr ? 1
                                                                                    : 2;
    if (const int32_t status = prefetch(b, set)) {
        free_trace(t);
        return fail(status);
    }
    int order[4] = {};
    bool ordered = false;
    int32_t status = base_order(b, order, &ordered);
    if (status == 0)
        status = read_channels(b, order, ordered);
    if (status == 0)
        status = read_calls(b, set);
    if (status == 0)
        status = make_comments(b, order, ordered);
    if (status != 0) {
        free_trace(t);
        return fail(status);
    }
    add_dropped(b.dropped);
    return t;
}

TraceRecord *read_abi_trace(const Source &source, const TraceReadOptions &options,
                            TraceInfo *info) {
    AbiDirectory directory;
    const int32_t status = read_abi_directory(source, &directory);
    if (directory.has_version) // whatever else is wrong
        std::snprintf(info->version, sizeof info->version, "%d", directory.version);
    if (status != 0)
        return fail(status);
    return build_abi_trace(source, directory, options.abi_calls);
}

} // namespace seqtrace_internal
