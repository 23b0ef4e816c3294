// read_ztr_memory on arbitrary bytes: every filter, chunk and cut the walk can
// meet. No crash, no leak, a reason for every refusal, nothing allocated beyond
// what the data backs, the same result as read_trace_memory gives, a record
// that keeps the trace record's rules, and a trace it accepts written by the
// library's ZTR writer reads back as the same trace, its bytes written again
// the same bytes. Once a read succeeds, it is repeated with one of its
// allocations failed, which must fail it whole and leave nothing behind.
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "same_trace.h"
#include "test_alloc.h"

namespace {

// What a read gave: the trace, or the reason; and what it left out.
struct Read {
    TraceRecord *trace;
    int32_t error;
    uint32_t dropped;
};

Read read_ztr_bytes(const void *data, size_t size, ZtrSummary *summary) {
    TraceRecord *trace = read_ztr_memory(data, size, summary);
    return {trace, trace == nullptr ? trace_error() : 0, trace_dropped()};
}

// The bytes the library's ZTR writer gives for trace, in a block from malloc.
char *written(const TraceRecord *trace, size_t *length) {
    char *bytes = nullptr;
    FILE *out = open_memstream(&bytes, length);
    if (out == nullptr || fwrite_trace(out, trace, TRACE_FORMAT_ZTR) != 0)
        abort();
    fclose(out);
    return bytes;
}

template <typename T> bool absent_or_none(const T *block, int32_t count) {
    return (block == nullptr) == (count == 0);
}

// The quality a call with probabilities has: the probability of the base it
// names, or for a call that names none, the largest of the four.
uint8_t expected_quality(const TraceRecord *t, int32_t i) {
    switch (t->bases[i]) {
    case 'A':
    case 'a':
        return t->prob_A[i];
    case 'C':
    case 'c':
        return t->prob_C[i];
    case 'G':
    case 'g':
        return t->prob_G[i];
    case 'T':
    case 't':
        return t->prob_T[i];
    default:
        return std::max({t->prob_A[i], t->prob_C[i], t->prob_G[i], t->prob_T[i]});
    }
}

// What every trace read from ZTR memory keeps to.
bool well_formed(const TraceRecord *t) {
    const int32_t p = t->num_points;
    const int32_t n = t->num_bases;
    if (t->format != TRACE_FORMAT_ZTR || t->file_name != nullptr || p < 0 || n < 0 ||
        t->private_data != nullptr || t->private_size != 0)
        return false;
    for (const uint16_t *channel : {t->trace_A, t->trace_C, t->trace_G, t->trace_T})
        if (!absent_or_none(channel, p))
            return false;
    if (!absent_or_none(t->bases, n) || !absent_or_none(t->base_peaks, n))
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (p > 0 && t->base_peaks[i] >= static_cast<uint32_t>(p))
            return false;
    const bool four = t->prob_A != nullptr;
    for (const uint8_t *probabilities : {t->prob_C, t->prob_G, t->prob_T})
        if ((probabilities != nullptr) != four)
            return false;
    if ((n == 0 && (t->base_quality != nullptr || four)) || (four && t->base_quality == nullptr))
        return false;
    for (int32_t i = 0; four && i < n; ++i)
        if (t->base_quality[i] != expected_quality(t, i))
            return false;
    // Comments are lines NAME=VALUE, each ended by a line break, or none at all.
    const char *c = t->comments;
    if (c != nullptr && (c[0] == '\0' || c[std::strlen(c) - 1] != '\n'))
        return false;
    for (; c != nullptr && *c != '\0'; c = std::strchr(c, '\n') + 1)
        if (std::memchr(c, '=', std::strcspn(c, "\n")) == nullptr)
            return false;
    return true;
}

// read_trace_memory gives what read_ztr_memory gave, for content announced as
// ZTR; the version it tells is the summary's.
void check_agrees(const uint8_t *data, size_t size, const Read &got, const ZtrSummary &summary) {
    TraceInfo info{};
    TraceRecord *trace = read_trace_memory_with(data, size, nullptr, &info);
    const Read other{trace, trace == nullptr ? trace_error() : 0, trace_dropped()};
    if (info.format == TRACE_FORMAT_ZTR) {
        // Before the header, no version and a summary of zeros.
        char version[16] = "";
        if (info.version[0] != '\0')
            std::snprintf(version, sizeof version, "%d.%d", summary.major, summary.minor);
        else if (summary.major != 0 || summary.minor != 0 || summary.chunks != 0)
            abort();
        if (!seqtrace_fuzz::same_trace(got.trace, other.trace) || got.error != other.error ||
            got.dropped != other.dropped || std::strcmp(version, info.version) != 0 ||
            ((info.notes & TRACE_NOTE_SKIPPED) != 0) != (summary.skipped > 0))
            abort();
    } else if (got.error != TRACE_ERROR_WRONG_FORMAT && got.error != TRACE_ERROR_NOT_TRACE &&
               !(other.trace == nullptr && got.error == other.error)) {
        abort(); // refused before the format was known: for the same reason
    }
    free_trace(trace);
}

// The writer's bytes read back as the trace, whole, as ZTR 1.2 with nothing
// skipped; and the trace read back writes the same bytes again.
void check_round_trip(const TraceRecord *trace) {
    size_t length = 0;
    char *bytes = written(trace, &length);
    ZtrSummary summary{};
    const Read back = read_ztr_bytes(bytes, length, &summary);
    if (back.trace == nullptr || !seqtrace_fuzz::same_trace(trace, back.trace) ||
        back.dropped != 0 || summary.major != 1 || summary.minor != 2 || summary.skipped != 0)
        abort();
    size_t again_length = 0;
    char *again = written(back.trace, &again_length);
    if (again_length != length || std::memcmp(again, bytes, length) != 0)
        abort();
    free(again);
    free_trace(back.trace);
    free(bytes);
}

// The read again with its request'th allocation failed: a failure for want of
// memory that leaves nothing allocated.
void check_failed_allocation(const uint8_t *data, size_t size, long request) {
    const long live = test_alloc::live_blocks();
    test_alloc::fail_at(request);
    TraceRecord *trace = read_ztr_memory(data, size, nullptr);
    const bool failed = test_alloc::failures() > 0;
    test_alloc::fail_at(0);
    if (failed && (trace != nullptr || trace_error() != TRACE_ERROR_NO_MEMORY))
        abort();
    free_trace(trace);
    if (test_alloc::live_blocks() != live)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    test_alloc::reset();
    ZtrSummary summary{};
    const Read got = read_ztr_bytes(data, size, &summary);
    const long requests = test_alloc::requests();
    if (got.trace == nullptr) {
        if (got.error == TRACE_ERROR_NONE || got.dropped != 0)
            abort();
    } else if (!well_formed(got.trace) || summary.major != 1 || summary.skipped < 0 ||
               summary.skipped > summary.chunks) {
        abort();
    }
    check_agrees(data, size, got, summary);
    if (got.trace != nullptr) {
        check_round_trip(got.trace);
        // Which allocation fails, from the input, so that the fuzzer reaches each.
        uint32_t hash = 2166136261u;
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ data[i]) * 16777619u;
        if (requests > 0)
            check_failed_allocation(data, size, 1 + static_cast<long>(hash % uint32_t(requests)));
        free_trace(got.trace);
    }
    // Nothing beyond what the data backs: the input, or what it decodes to.
    const int64_t backed = 2 * (int64_t(size) + int64_t{TRACE_MAX_DECOMPRESSED}) + 4096;
    if (test_alloc::largest_request() > backed || test_alloc::live_blocks() != 0 ||
        test_alloc::bad_frees() != 0)
        abort();
    return 0;
}
