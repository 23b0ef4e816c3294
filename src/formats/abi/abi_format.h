// Internal to the library, not installed: the ABIF format as the format table
// calls it.
#ifndef SEQTRACE_SRC_FORMATS_ABI_ABI_FORMAT_H
#define SEQTRACE_SRC_FORMATS_ABI_ABI_FORMAT_H

#include "io/source.h"

#include <seqtrace/trace.h>

namespace seqtrace_internal {

// Parses an ABIF file into a trace with the call set options asks for, its
// version number into info. Sets the reason and returns NULL on failure.
TraceRecord *read_abi_trace(const Source &source, const TraceReadOptions &options, TraceInfo *info);

} // namespace seqtrace_internal

#endif
