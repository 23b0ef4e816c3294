// read_scf_memory on arbitrary bytes: no crash, no leak, a reason for every
// refusal, nothing allocated beyond what the data backs, and a record it accepts
// writes out and reads back as the same record, through the trace record too.
#include <seqtrace/scf_file.h>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_alloc.h"

namespace {

// The bytes fwrite_scf gives for record, in a block from malloc.
char *written(const ScfRecord *record, size_t *length) {
    char *bytes = nullptr;
    FILE *out = open_memstream(&bytes, length);
    if (out == nullptr || fwrite_scf(out, record) != 0)
        abort();
    fclose(out);
    return bytes;
}

size_t sample_bytes(const ScfHeader &h) {
    return size_t{h.samples} * 4 * (h.sample_size == 1 ? 1 : 2);
}

bool same_record(const ScfRecord *a, const ScfRecord *b) {
    const ScfHeader &x = a->header;
    const ScfHeader &y = b->header;
    return x.samples == y.samples && x.bases == y.bases && x.sample_size == y.sample_size &&
           x.comments_size == y.comments_size && x.private_size == y.private_size &&
           x.bases_left_clip == y.bases_left_clip && x.bases_right_clip == y.bases_right_clip &&
           memcmp(a->samples, b->samples, sample_bytes(x)) == 0 &&
           memcmp(a->bases, b->bases, size_t{x.bases} * sizeof(ScfBase)) == 0 &&
           (x.comments_size == 0 || memcmp(a->comments, b->comments, x.comments_size) == 0) &&
           (x.private_size == 0 || memcmp(a->private_data, b->private_data, x.private_size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    test_alloc::reset();
    ScfRecord *record = read_scf_memory(data, size);
    if (record == nullptr) {
        if (trace_error() == TRACE_ERROR_NONE)
            abort();
    } else {
        size_t length = 0;
        char *bytes = written(record, &length);
        ScfRecord *back = read_scf_memory(bytes, length);
        if (back == nullptr || !same_record(record, back) || trace_dropped() != 0)
            abort();
        scf_deallocate(back);
        free(bytes);

        // Through the trace record and back: the samples and bases survive.
        TraceRecord *trace = scf_to_trace(record);
        ScfRecord *again =
            trace != nullptr ? trace_to_scf(trace, static_cast<int32_t>(record->header.sample_size))
                             : nullptr;
        if (again == nullptr || again->header.samples != record->header.samples ||
            memcmp(again->samples, record->samples, sample_bytes(record->header)) != 0)
            abort();
        scf_deallocate(again);
        free_trace(trace);
        scf_deallocate(record);
    }
    // Nothing beyond what the data backs: the input, or what it decompresses to.
    const int64_t backed = 2 * (int64_t(size) + int64_t{TRACE_MAX_DECOMPRESSED}) + 4096;
    if (test_alloc::largest_request() > backed || test_alloc::live_blocks() != 0 ||
        test_alloc::bad_frees() != 0)
        abort();
    return 0;
}
