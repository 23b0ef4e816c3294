// ctfFRead on arbitrary bytes: no crash, no leak, no allocation beyond the cap or
// beyond what the data can back. A trace it accepts encodes to bytes that decode
// to the same trace and encode to themselves again; a version 1 trace encodes
// back to exactly the bytes it was read from.
#include <seqtrace/ctf_codec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_alloc.h"

namespace {

// The bytes ctfFWrite gives for trace, in a block from malloc.
char *encoded(TraceRecord *trace, size_t *length) {
    // open_memstream owns the growing buffer; bytes and length are final only after fclose, and
    // the caller frees bytes with free.
    char *bytes = nullptr;
    FILE *out = open_memstream(&bytes, length);
    // Encoding a trace that ctfFRead accepted is required to succeed, so a write error aborts.
    if (out == nullptr || ctfFWrite(out, trace) != 0)
        abort();
    fclose(out);
    return bytes;
}

TraceRecord *decoded(const char *bytes, size_t length) {
    FILE *in = fmemopen(const_cast<char *>(bytes), length, "rb");
    if (in == nullptr)
        abort();
    TraceRecord *trace = ctfFRead(in);
    // The reader must consume every byte of an encoding; stopping short or reading nothing aborts,
    // so an encoding carries no trailing bytes.
    const bool whole = trace != nullptr && ftell(in) == static_cast<long>(length);
    fclose(in);
    if (!whole)
        abort();
    return trace;
}

bool same_block(const void *a, const void *b, size_t size) {
    // Two blocks match when both are null, or both are present with equal bytes.
    return (a == nullptr) == (b == nullptr) && (a == nullptr || memcmp(a, b, size) == 0);
}

bool same_trace(const TraceRecord *a, const TraceRecord *b) {
    // Trace samples are compared as two bytes per point and base peaks as four bytes per base.
    const auto points = static_cast<size_t>(a->num_points) * 2;
    const auto bases = static_cast<size_t>(a->num_bases);
    return a->format == b->format && a->num_points == b->num_points &&
           a->num_bases == b->num_bases && a->left_clip == b->left_clip &&
           a->right_clip == b->right_clip && a->private_size == b->private_size &&
           same_block(a->trace_A, b->trace_A, points) &&
           same_block(a->trace_C, b->trace_C, points) &&
           same_block(a->trace_G, b->trace_G, points) &&
           same_block(a->trace_T, b->trace_T, points) && same_block(a->bases, b->bases, bases) &&
           same_block(a->base_peaks, b->base_peaks, bases * 4) &&
           same_block(a->base_quality, b->base_quality, bases) &&
           same_block(a->prob_A, b->prob_A, bases) && same_block(a->prob_C, b->prob_C, bases) &&
           same_block(a->prob_G, b->prob_G, bases) && same_block(a->prob_T, b->prob_T, bases) &&
           (a->comments == nullptr) == (b->comments == nullptr) &&
           (a->comments == nullptr || strcmp(a->comments, b->comments) == 0) &&
           same_block(a->private_data, b->private_data, static_cast<size_t>(a->private_size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    test_alloc::reset();
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (in == nullptr)
        abort();
    TraceRecord *trace = ctfFRead(in);
    const long consumed = ftell(in);
    fclose(in);

    // The largest single allocation may not exceed the smaller of CTF_MAX_COUNT × 4 and twice the
    // input size, the latter never below one TraceRecord.
    const int64_t cap = int64_t{CTF_MAX_COUNT} * 4;
    const int64_t backed = std::max<int64_t>(int64_t{sizeof(TraceRecord)}, 2 * int64_t(size));
    if (test_alloc::largest_request() > std::min(cap, backed))
        abort();

    if (trace != nullptr) {
        // A trace read from a stream has no file name.
        if (trace->file_name != nullptr)
            abort();
        size_t length = 0;
        char *bytes = encoded(trace, &length);
        // When byte 7 is 1, the encoding must equal, byte for byte, exactly the input bytes the
        // read consumed.
        if (data[7] == 1 &&
            (static_cast<long>(length) != consumed || memcmp(bytes, data, length) != 0))
            abort();
        // Decoding the encoding and encoding again must give the same trace and the same bytes:
        // the encoding is a fixed point after one round.
        TraceRecord *again = decoded(bytes, length);
        size_t again_length = 0;
        char *again_bytes = encoded(again, &again_length);
        if (!same_trace(trace, again) || again_length != length ||
            memcmp(again_bytes, bytes, length) != 0)
            abort();
        free(again_bytes);
        ctfFreeTrace(again);
        free(bytes);
        ctfFreeTrace(trace);
    }
    // Checked after every free, so any block left over is a leak and any bad free is counted.
    if (test_alloc::live_blocks() != 0 || test_alloc::bad_frees() != 0)
        abort();
    return 0;
}
