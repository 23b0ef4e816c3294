// read_trace_memory on arbitrary bytes: format detection, decompression and
// every reader behind them. No crash, no leak, a reason for every refusal, and a
// trace it accepts writes out in every format it writes and reads back alike.
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_alloc.h"

namespace {

bool same_trace(const TraceRecord *a, const TraceRecord *b) {
    const auto points = static_cast<size_t>(a->num_points) * 2;
    const auto bases = static_cast<size_t>(a->num_bases);
    return a->num_points == b->num_points && a->num_bases == b->num_bases &&
           (points == 0 || (memcmp(a->trace_A, b->trace_A, points) == 0 &&
                            memcmp(a->trace_C, b->trace_C, points) == 0 &&
                            memcmp(a->trace_G, b->trace_G, points) == 0 &&
                            memcmp(a->trace_T, b->trace_T, points) == 0)) &&
           (bases == 0 || (memcmp(a->bases, b->bases, bases) == 0 &&
                           memcmp(a->base_peaks, b->base_peaks, bases * 4) == 0));
}

void check_round_trip(const TraceRecord *trace, int32_t format) {
    char *bytes = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&bytes, &length);
    if (out == nullptr)
        abort();
    const int32_t status = fwrite_trace(out, trace, format);
    fclose(out);
    // The only refusal a trace just read may meet: too many points for CTF.
    if (status != 0) {
        if (trace_error() != TRACE_ERROR_TOO_LARGE)
            abort();
    } else {
        TraceRecord *back = read_trace_memory(bytes, length);
        if (back == nullptr || back->format != format || !same_trace(trace, back))
            abort();
        free_trace(back);
    }
    free(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    test_alloc::reset();
    TraceRecord *trace = read_trace_memory(data, size);
    if (trace == nullptr) {
        if (trace_error() == TRACE_ERROR_NONE)
            abort();
    } else {
        check_round_trip(trace, TRACE_FORMAT_SCF);
        check_round_trip(trace, TRACE_FORMAT_CTF);
        free_trace(trace);
    }
    const int64_t backed = 2 * (int64_t(size) + int64_t{TRACE_MAX_DECOMPRESSED}) + 4096;
    if (test_alloc::largest_request() > backed || test_alloc::live_blocks() != 0 ||
        test_alloc::bad_frees() != 0)
        abort();
    return 0;
}
