// Internal to the library, not installed: a read's signal strength per base,
// for the figures of a read.
#ifndef SEQTRACE_SRC_ANALYSIS_SIGNAL_H
#define SEQTRACE_SRC_ANALYSIS_SIGNAL_H

#include <seqtrace/trace.h>

#include <cstdint>

namespace seqtrace_internal {

// The signal strengths of A, C, G and T of t, a trace that check_trace
// accepts, into signal, as TraceMetrics (analysis.h) defines them. Returns
// where they came from, a TRACE_SIGNAL_* code.
int32_t signal_strengths(const TraceRecord &t, double signal[4]);

} // namespace seqtrace_internal

#endif
