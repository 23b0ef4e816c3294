// The calling thread's failure reason and what its last read left out, and
// every reason's words.
#include "core/errors.h"

#include <seqtrace/trace.h>

#include <cstdint>

namespace {

// Plain integers, so that the thread-local storage needs no constructor or
// destructor and the library no C++ runtime.
thread_local int32_t last_error = TRACE_ERROR_NONE;
thread_local uint32_t dropped = 0;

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

// What each TRACE_DROPPED_* flag left out, and why, in the flags' order.
const char *const kDropped[] = {
    "comments: their section, or a fact meant for them, was damaged",
    "private data: its section was damaged",
    "channels: no base order to place them by, or their data damaged",
    "points: channels longer than the others were cut to the shortest",
    "calls: some had no peak, or one past the channels' end",
    "peaks: more peak positions than calls",
    "qualities: some calls had none, and were given 0",
};
static_assert(sizeof kDropped / sizeof kDropped[0] == 7 && TRACE_DROPPED_QUALITIES == 1u << 6,
              "a phrase for every flag");

} // namespace

namespace seqtrace_internal {

void set_error(int32_t code) {
    last_error = code;
}

void clear_dropped() {
    dropped = 0;
}

void add_dropped(uint32_t flags) {
    dropped |= flags;
}

} // namespace seqtrace_internal

extern "C" {

int32_t trace_error(void) {
    return last_error;
}

const char *trace_error_string(int32_t code) {
    const int32_t count = static_cast<int32_t>(sizeof kMessages / sizeof kMessages[0]);
    return code >= 0 && code < count ? kMessages[code] : "unknown error";
}

const char *trace_dropped_string(uint32_t flag) {
    for (uint32_t k = 0; k < sizeof kDropped / sizeof kDropped[0]; ++k)
        if (flag == 1u << k)
            return kDropped[k];
    return "unknown";
}

const char *trace_note_string(uint32_t flag) {
    return flag == TRACE_NOTE_VERSION
               ? "the version field is not one the format defines; it was read by its leading "
                 "digits"
               : "unknown";
}

uint32_t trace_dropped(void) {
    return dropped;
}

} // extern "C"
