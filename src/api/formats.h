// Internal to the library, not installed: the table of formats, one row a
// format, through which reading, writing and the checks before writing
// dispatch.
#ifndef SEQTRACE_SRC_API_FORMATS_H
#define SEQTRACE_SRC_API_FORMATS_H

#include "core/block.h"
#include "io/source.h"

#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>

namespace seqtrace_internal {

// A format: its public facts (how its content is recognised is core/detect's,
// by the same code), its reader from a source, and its writer in two steps, so
// that a trace is checked, and encoded where it can be, before any file is
// opened. A format recognised but not read, or not written, has no reader, or
// no writer.
struct Format {
    TraceFormatInfo info;
    // Reads the trace in source, the version the file states into info. Sets the
    // reason and returns NULL on failure.
    TraceRecord *(*read)(const Source &source, const TraceReadOptions &options, TraceInfo *info);
    // Checks a consistent trace for the format and encodes what it can into
    // encoded. Returns 0 or a TRACE_ERROR_* code.
    int32_t (*prepare)(const TraceRecord *trace, Block *encoded);
    // Writes the prepared trace to stream. Returns 0 or a TRACE_ERROR_* code.
    int32_t (*emit)(FILE *stream, const TraceRecord *trace, const Block &encoded);
};

// The row for a TRACE_FORMAT_* code, or NULL when the code names no format.
const Format *format_row(int32_t code);

} // namespace seqtrace_internal

#endif
