// Internal to the library, not installed: the secondary peak under one call,
// for trace_secondary_peaks and the figures of a read.
#ifndef SEQTRACE_SRC_ANALYSIS_MIXED_H
#define SEQTRACE_SRC_ANALYSIS_MIXED_H

#include <seqtrace/trace.h>

#include <cstddef>

namespace seqtrace_internal {

// A call's primary and secondary bases ('A', 'C', 'G' or 'T', or 0 for none)
// and the secondary's height over the primary's, as trace_secondary_peaks
// (analysis.h) defines them.
struct Secondary {
    char primary;
    char base;
    double ratio;
};

// The secondary peak of call i of t, a trace that check_trace accepts; i is
// below its count of calls.
Secondary secondary_peak(const TraceRecord &t, size_t i);

} // namespace seqtrace_internal

#endif
