// The stand-in CTF codec. Input is untrusted: counts are capped, every read is
// checked, and arrays grow only as far as the data read so far.
#include <seqtrace/ctf_codec.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include "core/big_endian.h"
#include "core/detect.h"

#include <cstdio>
#include <cstring>

using seqtrace_internal::fread_be_array;
using seqtrace_internal::fwrite_be_array;
using seqtrace_internal::get_be32;
using seqtrace_internal::kCtfMagic;
using seqtrace_internal::put_be32;

namespace {

// The fixed header is the magic at offset 0, then big-endian 32-bit words for version (4), format
// (8), points (12) and bases (16).
constexpr size_t kHeaderBytes = 20;         // version 1, and the start of version 2
// Version 2 adds header size (20, which must equal 48), flags (24), left and right clip (28, 32),
// comment bytes (36), private size (40), and a word at 44 that the reader requires to be 0.
constexpr size_t kExtendedHeaderBytes = 48; // version 2
// Each of these is one bit for one optional array of version 2. kKnownFlags, 63, is all six ORed
// together, so any other bit makes the reader refuse the file. A trace with qualities and prob_G
// gives 1 | 8 = 9.
constexpr uint32_t kQuality = 1;            // the version 2 flags
constexpr uint32_t kProbabilities[4] = {2, 4, 8, 16};
constexpr uint32_t kComments = 32;
constexpr uint32_t kKnownFlags = 63;

// The count is taken as int64_t, so a negative int32_t field fails here instead of wrapping when
// it is later cast to uint32_t.
bool valid_count(int64_t count) {
    return count >= 0 && count <= CTF_MAX_COUNT;
}

// Where a trace keeps its four probability arrays, in flag order.
void probability_arrays(TraceRecord *trace, uint8_t **out[4]) {
    // These are pointers to the fields themselves, so callers can test them and let fread_be_array
    // store newly read arrays straight into the trace.
    out[0] = &trace->prob_A;
    out[1] = &trace->prob_C;
    out[2] = &trace->prob_G;
    out[3] = &trace->prob_T;
}

// The version 2 flags that trace needs; 0 when version 1 holds all of it.
uint32_t flags_of(TraceRecord *trace) {
    uint8_t **probabilities[4];
    probability_arrays(trace, probabilities);
    // A flag follows whether the array is present, not num_bases, so a non-null array with zero
    // bases still selects version 2.
    uint32_t flags = trace->base_quality != nullptr ? kQuality : 0;
    for (size_t c = 0; c < 4; ++c)
        flags |= *probabilities[c] != nullptr ? kProbabilities[c] : 0;
    return flags | (trace->comments != nullptr ? kComments : 0);
}

// Clip points and private data have no flag but fit only in the version 2 header, so any of them
// forces version 2. Otherwise the writer emits the 20-byte version 1 header.
bool needs_version_2(TraceRecord *trace) {
    return flags_of(trace) != 0 || trace->left_clip != 0 || trace->right_clip != 0 ||
           trace->private_size != 0;
}

// Reads the optional fields of version 2 that flags and the sizes announce.
bool read_extended(FILE *stream, TraceRecord *trace, uint32_t flags, uint32_t comment_bytes,
                   uint32_t private_size) {
    // num_bases was set from the capped header word just read, so this cast gives back that word.
    const auto bases = static_cast<uint32_t>(trace->num_bases);
    if ((flags & kQuality) != 0 && !fread_be_array(stream, bases, &trace->base_quality))
        return false;
    uint8_t **probabilities[4];
    probability_arrays(trace, probabilities);
    // Probabilities are read in A, C, G, T order after the qualities, the order ctfFWrite writes
    // them in. The two must stay in step.
    for (size_t c = 0; c < 4; ++c)
        if ((flags & kProbabilities[c]) != 0 && !fread_be_array(stream, bases, probabilities[c]))
            return false;
    if ((flags & kComments) != 0) {
        // The text, then its NUL in a block one byte larger.
        char *text = nullptr;
        if (!fread_be_array(stream, comment_bytes, &text))
            return false;
        // A NUL inside would cut the text short: such data is not this format's.
        if (text != nullptr && std::memchr(text, '\0', comment_bytes) != nullptr) {
            xfree(text);
            return false;
        }
        // The text is local until it is attached, so each failure from here on frees it here.
        // Arrays already stored in trace are freed by the caller's free_trace.
        void *with_nul = xrealloc(text, static_cast<int32_t>(comment_bytes + 1));
        if (with_nul == nullptr) {
            if (text != nullptr)
                xfree(text);
            return false;
        }
        trace->comments = static_cast<char *>(with_nul);
        trace->comments[comment_bytes] = '\0';
    }
    // Private data is read last, after the comments, as the writer puts it. The trace takes the
    // block and its size together.
    unsigned char *private_data = nullptr;
    if (!fread_be_array(stream, private_size, &private_data))
        return false;
    trace->private_data = private_data;
    trace->private_size = static_cast<int32_t>(private_size);
    return true;
}

} // namespace

extern "C" {

// Reads one CTF trace from the stream's current position and returns nullptr on every failure.
// Once the record exists, free_trace releases it with whatever arrays were read so far.
TraceRecord *ctfFRead(FILE *stream) {
    unsigned char header[kExtendedHeaderBytes];
    // Only the 20 fixed bytes are read first, into a buffer sized for version 2. Its remaining 28
    // bytes are read only when the version says 2.
    if (std::fread(header, kHeaderBytes, 1, stream) != 1)
        return nullptr;
    if (std::memcmp(header, kCtfMagic, sizeof kCtfMagic) != 0)
        return nullptr;
    const uint32_t version = get_be32(header + 4);
    const uint32_t points = get_be32(header + 12);
    const uint32_t bases = get_be32(header + 16);
    // Counts are capped here, before anything is allocated, so a header cannot ask for arrays
    // larger than CTF_MAX_COUNT.
    if ((version != 1 && version != 2) || points > CTF_MAX_COUNT || bases > CTF_MAX_COUNT)
        return nullptr;
    uint32_t flags = 0;
    uint32_t comment_bytes = 0;
    uint32_t private_size = 0;
    if (version == 2) {
        if (std::fread(header + kHeaderBytes, kExtendedHeaderBytes - kHeaderBytes, 1, stream) != 1)
            return nullptr;
        flags = get_be32(header + 24);
        comment_bytes = get_be32(header + 36);
        private_size = get_be32(header + 40);
        // This refuses a header size other than 48, unknown flag bits, counts over the cap,
        // comment bytes announced without the comments flag, and a non-zero word at 44.
        if (get_be32(header + 20) != kExtendedHeaderBytes || (flags & ~kKnownFlags) != 0 ||
            comment_bytes > CTF_MAX_COUNT || private_size > CTF_MAX_COUNT ||
            (comment_bytes != 0 && (flags & kComments) == 0) || get_be32(header + 44) != 0)
            return nullptr;
    }

    // xcalloc zeroes the record, so for version 1 the clips stay 0 and every optional array stays
    // null.
    auto *trace = static_cast<TraceRecord *>(xcalloc(1, static_cast<int32_t>(sizeof(TraceRecord))));
    if (trace == nullptr)
        return nullptr;
    trace->format = static_cast<int32_t>(get_be32(header + 8));
    trace->num_points = static_cast<int32_t>(points);
    trace->num_bases = static_cast<int32_t>(bases);
    if (version == 2) {
        trace->left_clip = static_cast<int32_t>(get_be32(header + 28));
        trace->right_clip = static_cast<int32_t>(get_be32(header + 32));
    }
    // The sections run as the four channels of points values each, then bases and their peaks,
    // then the version 2 extras. ctfFWrite writes the same order.
    if (!fread_be_array(stream, points, &trace->trace_A) ||
        !fread_be_array(stream, points, &trace->trace_C) ||
        !fread_be_array(stream, points, &trace->trace_G) ||
        !fread_be_array(stream, points, &trace->trace_T) ||
        !fread_be_array(stream, bases, &trace->bases) ||
        !fread_be_array(stream, bases, &trace->base_peaks) ||
        (version == 2 && !read_extended(stream, trace, flags, comment_bytes, private_size))) {
        free_trace(trace);
        return nullptr;
    }
    return trace;
}

// Returns 0 on success and -1 on a refusal or a write failure. Every refusal happens before a byte
// is written.
int32_t ctfFWrite(FILE *stream, TraceRecord *trace) {
    if (trace == nullptr || !valid_count(trace->num_points) || !valid_count(trace->num_bases) ||
        !valid_count(trace->private_size))
        return -1;
    const auto points = static_cast<uint32_t>(trace->num_points);
    const auto bases = static_cast<uint32_t>(trace->num_bases);
    // An array may be null only when its count is 0.
    if (points > 0 && (trace->trace_A == nullptr || trace->trace_C == nullptr ||
                       trace->trace_G == nullptr || trace->trace_T == nullptr))
        return -1;
    if (bases > 0 && (trace->bases == nullptr || trace->base_peaks == nullptr))
        return -1;
    if (trace->private_size > 0 && trace->private_data == nullptr)
        return -1;
    // The length comes from strlen, so the stored text ends at the first NUL. No terminator is
    // written; the reader adds one.
    const size_t comment_bytes = trace->comments != nullptr ? std::strlen(trace->comments) : 0;
    if (!valid_count(static_cast<int64_t>(comment_bytes)))
        return -1;

    // glibc's fwrite can count bytes as written that an unbuffered stream failed
    // to write, so an error indicator raised during this call is a failure too.
    const bool had_error = std::ferror(stream) != 0;
    const bool extended = needs_version_2(trace);
    const uint32_t flags = flags_of(trace);
    // Zeroing the whole header keeps the word at 44 at 0, as the reader requires. For version 1
    // only the first 20 bytes reach the stream, so the later fields set below go unused.
    unsigned char header[kExtendedHeaderBytes] = {};
    std::memcpy(header, kCtfMagic, sizeof kCtfMagic);
    put_be32(header + 4, extended ? 2 : 1);
    put_be32(header + 8, static_cast<uint32_t>(trace->format));
    put_be32(header + 12, points);
    put_be32(header + 16, bases);
    put_be32(header + 20, kExtendedHeaderBytes);
    put_be32(header + 24, flags);
    put_be32(header + 28, static_cast<uint32_t>(trace->left_clip));
    put_be32(header + 32, static_cast<uint32_t>(trace->right_clip));
    put_be32(header + 36, static_cast<uint32_t>(comment_bytes));
    put_be32(header + 40, static_cast<uint32_t>(trace->private_size));
    bool written =
        std::fwrite(header, extended ? kExtendedHeaderBytes : kHeaderBytes, 1, stream) == 1 &&
        fwrite_be_array(stream, points, trace->trace_A) &&
        fwrite_be_array(stream, points, trace->trace_C) &&
        fwrite_be_array(stream, points, trace->trace_G) &&
        fwrite_be_array(stream, points, trace->trace_T) &&
        fwrite_be_array(stream, bases, trace->bases) &&
        fwrite_be_array(stream, bases, trace->base_peaks);
    // The extras follow the reader's order: quality, the four probabilities A to T, the comments,
    // then the private data.
    if (written && extended) {
        uint8_t **probabilities[4];
        probability_arrays(trace, probabilities);
        if ((flags & kQuality) != 0)
            written = fwrite_be_array(stream, bases, trace->base_quality);
        for (size_t c = 0; c < 4; ++c)
            if (written && (flags & kProbabilities[c]) != 0)
                written = fwrite_be_array(stream, bases, *probabilities[c]);
        written = written &&
                  fwrite_be_array(stream, static_cast<uint32_t>(comment_bytes), trace->comments) &&
                  fwrite_be_array(stream, static_cast<uint32_t>(trace->private_size),
                                  static_cast<const unsigned char *>(trace->private_data));
    }
    // Flushing makes a full disk show up here rather than at some later close.
    const bool flushed = std::fflush(stream) == 0;
    // An error indicator already set on entry cannot be told apart from a new one, so ferror is
    // consulted only when the stream came in clear.
    return written && flushed && (had_error || std::ferror(stream) == 0) ? 0 : -1;
}

// Releases a trace from ctfFRead through the library's free_trace.
void ctfFreeTrace(TraceRecord *trace) {
    free_trace(trace);
}

} // extern "C"
