// Internal to the library, not installed: the trace level of ABIF files, what
// building one trace from the tags shares.
#ifndef SEQTRACE_SRC_FORMATS_ABI_BUILD_H
#define SEQTRACE_SRC_FORMATS_ABI_BUILD_H

#include "formats/abi/tags.h"
#include "io/source.h"

#include <seqtrace/trace.h>

#include <cstdint>

namespace seqtrace_internal {

// Everything building one trace needs.
struct Build {
    Reader source;
    const AbiDirectory &directory;
    TraceRecord *trace;
    uint32_t dropped = 0;

    const AbiEntry *find(const char *name, int32_t number) const {
        return seqtrace_internal::find(directory, name, number);
    }
};

// The run's facts as comment lines: the comments abi_to_trace documents, the
// signal strengths by the base order when ordered. Returns 0,
// TRACE_ERROR_NO_MEMORY or TRACE_ERROR_READ; what is merely damaged is noted.
int32_t make_comments(Build &b, const int order[4], bool ordered);

// The trace of an ABIF file's directory over source, with the call set calls
// asks for (ABI_CALLS_*). Sets the reason and returns NULL on failure; notes
// what was left out.
TraceRecord *build_abi_trace(const Source &source, const AbiDirectory &directory, int32_t calls);

} // namespace seqtrace_internal

#endif
