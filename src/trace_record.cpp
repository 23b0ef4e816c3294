// The trace record's release, the per-thread failure reasons, and the owned
// blocks the readers and writers share.
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include "trace_internal.h"

#include <cstdint>
#include <cstring>

namespace {

// Plain integers, so that the thread-local storage needs no constructor or
// destructor and the library no C++ runtime.
thread_local int32_t last_error = TRACE_ERROR_NONE;
// Flags are ORed in by add_dropped and zeroed only by clear_dropped. trace_dropped reports them,
// and each thread keeps its own copy.
thread_local uint32_t dropped = 0;

// Null is skipped before xfree, so free_trace can pass fields that were never filled.
void release(void *block) {
    if (block != nullptr)
        xfree(block);
}

// A message's index is its code, because trace_error_string looks messages up by position. The
// assert below checks only the count, so a new code needs its message at the matching place.
const char *const kMessages[] = {
    "no error",
    "cannot open the file",
    "cannot read the file",
    "cannot write the file",
    "out of memory",
    "invalid argument",
    "not a trace in any known format",
    "not a trace of the format asked for",
    "a trace format this library does not read",
    "a trace format this library does not write",
    "unsupported version of the format",
    "unsupported compression (Unix compress, the old bzip, or compression left out of "
    "this build)",
    "too large for the library's limits",
    "damaged: the compressed data is corrupt or cut short",
    "damaged: the header is cut short",
    "damaged: the sample section is cut short or out of bounds",
    "damaged: the base section is cut short or out of bounds",
    "damaged: the sample size is neither 1 nor 2",
    "damaged: the trace data cannot be decoded",
    "sample values too large for 1-byte samples",
    "damaged: the tag directory is cut short or out of bounds, or has an unknown element "
    "type",
    "damaged: a tag's data is cut short or out of bounds",
    "the tag's element type holds no such value",
};
static_assert(sizeof kMessages / sizeof kMessages[0] == TRACE_ERROR_TAG_TYPE + 1,
              "a message for every reason");

} // namespace

namespace seqtrace_internal {

// Overwrites the reason trace_error returns on this thread, so the last call wins.
void set_error(int32_t code) {
    last_error = code;
}

void clear_dropped() {
    dropped = 0;
}

// OR means a flag given twice changes nothing, and flags add up until clear_dropped.
void add_dropped(uint32_t flags) {
    dropped |= flags;
}

// reset runs first, so a refused or failed allocation leaves the block empty rather than holding
// its old bytes. Sizes above INT32_MAX are refused because xmalloc takes an int32_t.
bool Block::allocate(size_t size) {
    reset();
    if (size > INT32_MAX)
        return false;
    data_ = static_cast<unsigned char *>(xmalloc(static_cast<int32_t>(size)));
    // size_ becomes nonzero only with a real allocation, so data_ and size_ always agree.
    size_ = data_ != nullptr ? size : 0;
    return data_ != nullptr;
}

// Unlike allocate, a failure here returns before data_ or size_ change, so the old contents stay
// owned.
bool Block::resize(size_t size) {
    if (size > INT32_MAX)
        return false;
    void *grown = xrealloc(data_, static_cast<int32_t>(size));
    if (grown == nullptr)
        return false;
    data_ = static_cast<unsigned char *>(grown);
    size_ = size;
    return true;
}

void Block::reset() {
    release(data_);
    data_ = nullptr;
    size_ = 0;
}

// Gives the bytes to the caller and leaves the block empty, so a later reset or release cannot
// free them a second time.
unsigned char *Block::take() {
    unsigned char *taken = data_;
    data_ = nullptr;
    size_ = 0;
    return taken;
}

// Null means size 0, a size over INT32_MAX, or no memory. A caller cannot tell these apart from
// the result.
void *copy_block(const void *data, size_t size) {
    if (size == 0 || size > INT32_MAX)
        return nullptr;
    void *copy = xmalloc(static_cast<int32_t>(size));
    if (copy != nullptr)
        std::memcpy(copy, data, size);
    return copy;
}

// Checks only what the counts promise: no count below 0, and each count above 0 has its arrays
// set. For example, num_bases 3 with base_peaks null gives TRACE_ERROR_INVALID. It returns the
// code and does not record it.
int32_t check_trace(const TraceRecord *trace) {
    if (trace == nullptr || trace->num_points < 0 || trace->num_bases < 0 ||
        trace->private_size < 0)
        return TRACE_ERROR_INVALID;
    if (trace->num_points > 0 && (trace->trace_A == nullptr || trace->trace_C == nullptr ||
                                  trace->trace_G == nullptr || trace->trace_T == nullptr))
        return TRACE_ERROR_INVALID;
    if (trace->num_bases > 0 && (trace->bases == nullptr || trace->base_peaks == nullptr))
        return TRACE_ERROR_INVALID;
    if (trace->private_size > 0 && trace->private_data == nullptr)
        return TRACE_ERROR_INVALID;
    return 0;
}

} // namespace seqtrace_internal

extern "C" {

void free_trace(TraceRecord *trace) {
    if (trace == nullptr)
        return;
    // The fields are read into this list before the record itself is freed. The order of release
    // does not matter.
    void *const blocks[] = {trace->file_name,  trace->trace_A,      trace->trace_C,
                            trace->trace_G,    trace->trace_T,      trace->bases,
                            trace->base_peaks, trace->base_quality, trace->prob_A,
                            trace->prob_C,     trace->prob_G,       trace->prob_T,
                            trace->comments,   trace->private_data};
    for (void *block : blocks)
        release(block);
    xfree(trace);
}

int32_t trace_error(void) {
    return last_error;
}

const char *trace_error_string(int32_t code) {
    const int32_t count = static_cast<int32_t>(sizeof kMessages / sizeof kMessages[0]);
    // Codes outside 0 to count minus 1, such as -1, give "unknown error" instead of reading past
    // the table.
    return code >= 0 && code < count ? kMessages[code] : "unknown error";
}

uint32_t trace_dropped(void) {
    return dropped;
}

} // extern "C"
