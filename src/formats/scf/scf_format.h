// Internal to the library, not installed: the SCF format as the format table
// and the SCF entry points call it.
#ifndef SEQTRACE_SRC_FORMATS_SCF_SCF_FORMAT_H
#define SEQTRACE_SRC_FORMATS_SCF_SCF_FORMAT_H

#include "core/block.h"
#include "io/source.h"

#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>

#include <cstdint>

namespace seqtrace_internal {

// Parses an SCF file into a new record. Sets the reason and returns NULL on
// failure; notes dropped sections.
ScfRecord *parse_scf(const Source &source);

// Parses an SCF file straight into a trace, as parse_scf and scf_to_trace would
// together, with its version field into info (options has nothing for SCF).
TraceRecord *read_scf_trace(const Source &source, const TraceReadOptions &options, TraceInfo *info);

// Encodes record as a whole SCF file in a new block. Returns 0 or a
// TRACE_ERROR_* code.
int32_t encode_scf(const ScfRecord *record, Block *out);

// Encodes trace as a whole SCF 3.00 file in a new block, after checking it.
// Returns 0 or a TRACE_ERROR_* code.
int32_t encode_scf_trace(const TraceRecord *trace, Block *out);

} // namespace seqtrace_internal

#endif
