// Internal to the ZTR reader: what the walk over a file's chunks gathers, and
// the step that makes a trace of it.
#ifndef SEQTRACE_SRC_FORMATS_ZTR_READING_H
#define SEQTRACE_SRC_FORMATS_ZTR_READING_H

#include "core/text.h"
#include "formats/ztr/filters.h"

#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// A chunk's metadata, as it stands in the file, and whether the file's version
// writes it as pairs (1.3 on; before, only SAMP has any: its channel's name).
struct ZtrMeta {
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool pairs = false;
};

// What a chunk the trace uses gave: its content once peeled, its metadata, and
// whether it was there and whether it decoded.
struct ZtrPart {
    ZtrContent content;
    ZtrMeta meta;
    bool seen = false;
    bool damaged = false;
};

// Everything gathered from one file's chunks before the trace is made.
struct ZtrGathered {
    ZtrSummary summary{};
    uint32_t dropped = 0; // TRACE_DROPPED_* flags so far
    uint32_t notes = 0;   // TRACE_NOTE_* flags so far
    size_t budget = TRACE_MAX_DECOMPRESSED;

    ZtrPart smp4;
    ZtrPart samp[4]; // A, C, G, T
    ZtrPart bases;
    ZtrPart peaks;
    ZtrPart confidence; // CNF4 or CNF1
    bool four_confidences = false;
    ZtrPart clip;
    Text comments;
};

// The value of the metadata pair key (as ZTR 1.3 writes them, key NUL value
// NUL), NUL-terminated where it stands, or NULL when there is none or the
// file's version has no pairs.
const char *ztr_meta_value(const ZtrMeta &meta, const char *key);

// Makes the trace of what was gathered. Sets the reason and returns NULL on
// failure; adds what it leaves out to gathered's dropped flags.
TraceRecord *ztr_make_trace(ZtrGathered &gathered);

} // namespace seqtrace_internal

#endif
