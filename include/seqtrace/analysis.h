/* seqtrace: what a trace says about itself. The clear range of a read, where
 * its calls are good enough to keep.
 *
 * The functions here read a trace record (trace.h) and change nothing; they
 * allocate nothing, keep no state and may run on many threads at once. Failures
 * set trace_error() (trace.h); nothing is printed.
 */
#ifndef SEQTRACE_ANALYSIS_H
#define SEQTRACE_ANALYSIS_H

#include <stdint.h>

#include <seqtrace/export.h>
#include <seqtrace/trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The cutoff trimming takes when none is given: an error probability of 5%. */
#define TRACE_DEFAULT_CUTOFF 0.05

/* The clear range of trace by the modified Mott algorithm at cutoff: each call
 * scores cutoff - 10^(-q/10), q its quality (0 for a trace without qualities,
 * so that such a trace has nothing to keep), and the range is the stretch of
 * consecutive calls whose scores add up to the most, the first such stretch
 * when two tie, and empty when no score is positive. Reads of every length are
 * trimmed, however short.
 *
 * Sets *begin and *end to the range as [begin, end), counting calls from 0;
 * both are 0 when it is empty. Returns 0, or -1 with trace_error() set to
 * TRACE_ERROR_INVALID: trace, begin or end NULL, a negative call count or calls
 * without their array, or cutoff not strictly between 0 and 1. */
SEQTRACE_API int32_t trace_clear_range(const TraceRecord *trace, double cutoff, int32_t *begin,
                                       int32_t *end);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_ANALYSIS_H */
