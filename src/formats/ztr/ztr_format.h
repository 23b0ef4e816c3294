// Internal to the library, not installed: the ZTR format as the format table
// and the ZTR entry points call it.
#ifndef SEQTRACE_SRC_FORMATS_ZTR_ZTR_FORMAT_H
#define SEQTRACE_SRC_FORMATS_ZTR_ZTR_FORMAT_H

#include "core/block.h"
#include "io/source.h"

#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <cstdint>

namespace seqtrace_internal {

// Reads the ZTR file in source into a trace, its version and notes into info
// and what it found into *summary (NULL: not wanted). Sets the reason and
// returns NULL on failure; notes dropped sections.
TraceRecord *read_ztr_gathered(const Source &source, TraceInfo *info, ZtrSummary *summary);

// The table's reader: read_ztr_gathered without a summary (options has nothing
// for ZTR).
TraceRecord *read_ztr_trace(const Source &source, const TraceReadOptions &options, TraceInfo *info);

// Encodes trace as a whole ZTR 1.2 file in a new block, after checking it.
// Returns 0 or a TRACE_ERROR_* code.
int32_t encode_ztr_trace(const TraceRecord *trace, Block *out);

} // namespace seqtrace_internal

#endif
