// The calling thread's failure reason and what its last read left out, and
// every reason's words.
#include "core/errors.h"

#include <seqtrace/trace.h>

#include <cstddef>
#include <cstdint>

namespace {

// Plain integers, so that the thread-local storage needs no constructor or
// destructor and the library no C++ runtime.
thread_local int32_t last_error = TRACE_ERROR_NONE;
// Flags accumulate here by bitwise OR over one read, until clear_dropped zeroes them for the next.
thread_local uint32_t dropped = 0;

// Indexed by the TRACE_ERROR_* value itself, so each string must stand at its code's position. The
// static_assert below checks only the count, not the order.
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
    "damaged: a checksum in the file does not match its data",
};
// The last message belongs to TRACE_ERROR_DAMAGED_CHECKSUM, so this holds only while the codes run
// from 0 up to it without gaps.
static_assert(sizeof kMessages / sizeof kMessages[0] == TRACE_ERROR_DAMAGED_CHECKSUM + 1,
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
    "clip points: their section was damaged, and they were given 0",
};
// With eight phrases and the last flag at bit 7, the phrase for flag 1u << k stands at index k.
// trace_dropped_string relies on that.
static_assert(sizeof kDropped / sizeof kDropped[0] == 8 && TRACE_DROPPED_CLIP == 1u << 7,
              "a phrase for every flag");

// The words for TRACE_ERROR_ZTR_DATA_FORMAT plus each code, made once at
// compile time so that every one is a constant string.
constexpr size_t kDataFormatLength = 112;

// One row for each byte value a ZTR data format can take, so any code from 0 to 255 has a ready
// string.
struct DataFormatMessages {
    char text[256][kDataFormatLength];

    // Appends s to text[code] from at on; returns where it ends.
    constexpr size_t put(int code, size_t at, const char *s) {
        while (*s != '\0')
            text[code][at++] = *s++;
        return at;
    }
    // Writes n in decimal with no leading zeros. It handles 0 to 255, e.g. 7 gives "7" and 105
    // gives "105", since n / 10 % 10 yields the middle 0.
    constexpr size_t put_number(int code, size_t at, int n) {
        if (n >= 100)
            text[code][at++] = static_cast<char>('0' + n / 100);
        if (n >= 10)
            text[code][at++] = static_cast<char>('0' + n / 10 % 10);
        text[code][at++] = static_cast<char>('0' + n % 10);
        return at;
    }
    // Only these six codes are formats the library knows but does not read. Every other code is
    // treated as one no format defines.
    static constexpr const char *name_of(int code) {
        switch (code) {
        case 73:
            return " (a floating-point Chebyshev predictor)";
        case 74:
            return " (the integer Chebyshev predictor)";
        case 77:
            return " (static Huffman codes)";
        case 78:
            return " (multiple Huffman code sets)";
        case 79:
            return " (quality shift)";
        case 80:
            return " (trace shift)";
        default:
            return nullptr;
        }
    }
    // text() zeroes every byte. The longest message is 87 characters, for a two-digit named code,
    // so the zeros left after each string terminate it.
    constexpr DataFormatMessages() : text() {
        for (int code = 0; code < 256; ++code) {
            const char *name = name_of(code);
            size_t at = put(code, 0,
                            name != nullptr ? "a ZTR data format this library does not read: "
                                            : "damaged: a ZTR chunk is in data format ");
            // For example, code 74 gives "a ZTR data format this library does not read: 74 (the
            // integer Chebyshev predictor)". Code 5 gives "damaged: a ZTR chunk is in data format
            // 5, which no version of the format defines".
            at = put_number(code, at, code);
            put(code, at, name != nullptr ? name : ", which no version of the format defines");
        }
    }
};
// Being constexpr, the whole table is built at compile time and needs no initialisation when the
// library loads.
constexpr DataFormatMessages kDataFormats;

} // namespace

namespace seqtrace_internal {

// Only the calling thread's value changes; other threads keep their own reasons.
void set_error(int32_t code) {
    last_error = code;
}

void clear_dropped() {
    dropped = 0;
}

// Flags are OR'd in, so repeated or overlapping notes during one read simply merge.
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
    // This range is tested before kMessages, so codes from TRACE_ERROR_ZTR_DATA_FORMAT onward map
    // to row code minus that base.
    if (code >= TRACE_ERROR_ZTR_DATA_FORMAT && code < TRACE_ERROR_ZTR_DATA_FORMAT + 256)
        return kDataFormats.text[code - TRACE_ERROR_ZTR_DATA_FORMAT];
    // Negative codes and codes past the table get a fixed string rather than an out-of-bounds
    // read.
    return code >= 0 && code < count ? kMessages[code] : "unknown error";
}

const char *trace_dropped_string(uint32_t flag) {
    // Only a single-bit flag matches. A combination such as 1u | 2u, or 0, falls through to
    // "unknown".
    for (uint32_t k = 0; k < sizeof kDropped / sizeof kDropped[0]; ++k)
        if (flag == 1u << k)
            return kDropped[k];
    return "unknown";
}

const char *trace_note_string(uint32_t flag) {
    switch (flag) {
    case TRACE_NOTE_VERSION:
        return "the version field is not one the format defines; it was read by its leading "
               "digits";
    case TRACE_NOTE_SKIPPED:
        return "parts of the file this library does not use were skipped";
    default:
        return "unknown";
    }
}

// This is the calling thread's set, as left by its most recent read.
uint32_t trace_dropped(void) {
    return dropped;
}

} // extern "C"
