// The SCF record and the trace record, each made from the other.
#include <seqtrace/scf_file.h>

#include "core/errors.h"
#include "core/record.h"
#include "formats/scf/layout.h"

#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstring>

using namespace seqtrace_internal;

namespace {

// Copies n points into the trace's four channel arrays, channel c taking the value
// channel(points[i], c) gives; with ScfSamples1 each one-byte sample is widened to 16 bits, and
// each of the trace's arrays must already hold n values.
template <typename Point> void widen_channels(const Point *points, size_t n, TraceRecord *t) {
    uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = 0; i < n; ++i)
            channels[c][i] = channel(points[i], c);
}

// Narrows each 16-bit channel value to the type of the point's sample_A field; trace_to_scf picks
// one-byte points only when the largest sample is at most 0xFF, so that cast keeps every value
// there.
template <typename Point> void gather_points(const TraceRecord *t, size_t n, Point *points) {
    const uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = 0; i < n; ++i)
            channel(points[i], c) = static_cast<decltype(points[i].sample_A)>(channels[c][i]);
}

// The largest sample value of a trace's channels.
uint16_t largest_sample(const TraceRecord *t) {
    // Starting from 0 means a trace with no points reports 0, which trace_to_scf takes as fitting
    // one-byte samples.
    uint16_t largest = 0;
    const uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (const uint16_t *values : channels)
        for (int32_t i = 0; i < t->num_points; ++i)
            largest = values[i] > largest ? values[i] : largest;
    return largest;
}

// A version 3.00 header for trace, with the offsets the plain order gives, as
// writing the record would set them; sample_size is the record's already.
void set_plain_header(const TraceRecord *trace, size_t comments_size, ScfHeader *header) {
    ScfHeader &h = *header;
    h.magic_number = SCF_MAGIC;
    h.samples = static_cast<uint32_t>(trace->num_points);
    h.bases = static_cast<uint32_t>(trace->num_bases);
    h.bases_left_clip = static_cast<uint32_t>(trace->left_clip);
    h.bases_right_clip = static_cast<uint32_t>(trace->right_clip);
    h.comments_size = static_cast<uint32_t>(comments_size);
    h.private_size = static_cast<uint32_t>(trace->private_size);
    std::memcpy(h.version, "3.00", 4);
    // h.sample_size is not written here, so the value already in the header sets the size; worked
    // in 64 bits, 1000 samples of 2 bytes give 8000 bytes.
    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    // Sections follow one another without gaps: with 1000 two-byte samples and 10 bases, bases
    // start at kHeaderBytes + 8000 and comments 10 * kBaseBytes later.
    h.samples_offset = kHeaderBytes;
    h.bases_offset = static_cast<uint32_t>(kHeaderBytes + sample_bytes);
    h.comments_offset = h.bases_offset + h.bases * static_cast<uint32_t>(kBaseBytes);
    h.private_offset = h.comments_offset + h.comments_size;
}

// The trace's calls, peaks and probabilities into base entries. A trace with
// qualities but no probabilities has each quality put where SCF readers look
// for it: under the base called, or under all four for N and the IUPAC codes,
// whose readers take the largest.
void fill_bases(const TraceRecord *trace, ScfBase *entries) {
    const uint8_t *const probabilities[] = {trace->prob_A, trace->prob_C, trace->prob_G,
                                            trace->prob_T};
    // Probability arrays are either taken as given or, when every one is missing, built from the
    // qualities; a single missing array among present ones reads as 0.
    const bool has_probabilities = probabilities[0] != nullptr || probabilities[1] != nullptr ||
                                   probabilities[2] != nullptr || probabilities[3] != nullptr;
    for (int32_t i = 0; i < trace->num_bases; ++i) {
        ScfBase &b = entries[i];
        b.base = trace->bases[i];
        b.peak_index = trace->base_peaks[i];
        for (size_t c = 0; c < 4; ++c)
            probability(b, c) = probabilities[c] != nullptr ? probabilities[c][i] : 0;
        // An index of 4 from base_index puts the quality under every channel; an index of 0 to 3
        // puts it only under that channel, leaving the other three at 0.
        if (!has_probabilities && trace->base_quality != nullptr) {
            const auto called = static_cast<size_t>(base_index(b.base));
            for (size_t c = 0; c < 4; ++c)
                if (called == c || called == 4)
                    probability(b, c) = trace->base_quality[i];
        }
    }
}

} // namespace

extern "C" {

TraceRecord *scf_to_trace(const ScfRecord *record) {
    if (record == nullptr)
        return fail(TRACE_ERROR_INVALID);
    // A copy, so that zeroing the sizes of absent sections below leaves the caller's record
    // unchanged.
    ScfHeader h = record->header;
    if (h.samples > INT32_MAX || h.bases > INT32_MAX || h.comments_size >= INT32_MAX ||
        h.private_size > INT32_MAX)
        return fail(TRACE_ERROR_INVALID);
    // Sections the record has no block for are empty.
    if (record->comments == nullptr)
        h.comments_size = 0;
    if (record->private_data == nullptr)
        h.private_size = 0;
    // new_trace sizes the trace from the adjusted header, so a section dropped for lack of a block
    // gets no space.
    TraceRecord *t = new_trace(h);
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    // Any sample_size other than 1 is read as two-byte points.
    if (h.sample_size == 1)
        widen_channels(static_cast<const ScfSamples1 *>(record->samples), h.samples, t);
    else
        widen_channels(static_cast<const ScfSamples2 *>(record->samples), h.samples, t);
    const auto *entries = static_cast<const ScfBase *>(record->bases);
    uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    // record->bases must hold h.bases entries, and the four probabilities are taken over as they
    // stand.
    for (size_t i = 0; i < h.bases; ++i) {
        t->bases[i] = entries[i].base;
        t->base_peaks[i] = entries[i].peak_index;
        for (size_t c = 0; c < 4; ++c)
            probabilities[c][i] = probability(entries[i], c);
    }
    // Runs only after every probability is in place, since it reads the arrays just filled.
    set_qualities(t);
    if (h.comments_size > 0)
        std::memcpy(t->comments, record->comments, h.comments_size);
    // Called with the copied size even when it is 0, so a trace from a record without comments
    // still gets its comments ended.
    end_comments(t, h.comments_size);
    if (h.private_size > 0)
        std::memcpy(t->private_data, record->private_data, h.private_size);
    return t;
}

ScfRecord *trace_to_scf(const TraceRecord *trace, int32_t sample_size) {
    if (const int32_t invalid = check_trace(trace))
        return fail(invalid);
    // 0 asks for the smallest sample size that holds every value; 1 and 2 are taken as given.
    if (sample_size < 0 || sample_size > 2)
        return fail(TRACE_ERROR_INVALID);
    const uint16_t largest = largest_sample(trace);
    // A largest sample of 255 chooses 1 and 256 chooses 2; asking for 1 with a largest sample of
    // 256 fails with TRACE_ERROR_SAMPLE_RANGE.
    if (sample_size == 0)
        sample_size = largest <= 0xFF ? 1 : 2;
    else if (sample_size == 1 && largest > 0xFF)
        return fail(TRACE_ERROR_SAMPLE_RANGE);
    // The size counts the terminating zero, so comments "ab" take 3 bytes; a trace without
    // comments takes 0.
    const size_t comments_size = trace->comments != nullptr ? std::strlen(trace->comments) + 1 : 0;
    // Each size is worked in 64 bits from the counts taken as unsigned, with two-byte samples as
    // the largest case, so the int32_t arguments below cannot wrap.
    if (!fits_int32(uint64_t{static_cast<uint32_t>(trace->num_points)} * 4 * 2 + 1) ||
        !fits_int32((uint64_t{static_cast<uint32_t>(trace->num_bases)} + 1) * kBaseBytes) ||
        !fits_int32(uint64_t{comments_size} + 1))
        return fail(TRACE_ERROR_TOO_LARGE);

    ScfRecord *record = scf_allocate(trace->num_points, sample_size, trace->num_bases,
                                     static_cast<int32_t>(comments_size), trace->private_size);
    if (record == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    // Filled after allocation, so the header keeps the sample_size scf_allocate set, which
    // set_plain_header relies on.
    set_plain_header(trace, comments_size, &record->header);
    const auto points = static_cast<size_t>(trace->num_points);
    if (sample_size == 1)
        gather_points(trace, points, static_cast<ScfSamples1 *>(record->samples));
    else
        gather_points(trace, points, static_cast<ScfSamples2 *>(record->samples));
    fill_bases(trace, static_cast<ScfBase *>(record->bases));
    if (comments_size > 0)
        std::memcpy(record->comments, trace->comments, comments_size);
    if (trace->private_size > 0)
        std::memcpy(record->private_data, trace->private_data,
                    static_cast<size_t>(trace->private_size));
    // The caller owns the record and releases it with scf_deallocate, as encode_scf_trace does.
    return record;
}

} // extern "C"
