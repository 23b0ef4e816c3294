/* seqtrace: what a trace says about itself. The clear range of a read, where
 * its calls are good enough to keep; the secondary peak under each call, which
 * shows a mixed base; and the figures a read is judged by.
 *
 * The functions here read a trace record (trace.h) and change nothing; they
 * allocate nothing, keep no state and may run on many threads at once, on one
 * trace too. Failures set trace_error() (trace.h); nothing is printed.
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

/* ---- Mixed bases ----------------------------------------------------------------- */

/* The ratio at which a call counts as mixed when none is given: a secondary peak
 * a third of the called one's height. */
#define TRACE_DEFAULT_MIXED_RATIO 0.33

/* The secondary peak under each call of trace, which shows a second base mixed
 * into the first. Each channel's height at a call is its highest value within
 * two points either side of the call's peak position: fewer where the trace
 * starts or ends, none for a peak more than two points past the last. The
 * primary channel is the called base's, a lower-case call counting as its base;
 * for a call that names none of A, C, G and T (N, an IUPAC code, '-'), the
 * highest channel. The secondary is the highest of the other three. Among
 * equally high channels the first in the order A, C, G, T is taken.
 *
 * Fills, for each call i:
 *  - primary[i], unless primary is NULL: the primary's base, 'A', 'C', 'G' or
 *    'T', in upper case; for a call that names none of them, 0 where all four
 *    channels are 0 there, as they are in a trace without points;
 *  - secondary[i]: the secondary's base, 'A', 'C', 'G' or 'T'; 0 where there is
 *    none, the other three channels being 0 (four channels at 0, a trace
 *    without points, a peak past the last point);
 *  - ratio[i]: the secondary's height over the primary's; 0 where there is no
 *    secondary; above 1 where the called channel is not the highest; INFINITY
 *    (math.h) where the primary channel is 0 beside a higher one.
 * A call is mixed at a ratio R above 0 when ratio[i] >= R: a call whose called
 * channel is 0 beside a higher one is mixed at every R, a call without a
 * secondary at none, and TRACE_DEFAULT_MIXED_RATIO is the usual R. Each ratio is
 * one division in double precision, so that a decimal R compares as written: a
 * height of 33 beside 100 is mixed at 0.33. trace_iupac_pair names the mixture
 * of primary[i] and secondary[i].
 *
 * The arrays are the caller's, num_bases elements each; secondary and ratio may
 * be NULL only for a trace without calls. Returns 0, or -1 with trace_error()
 * set to TRACE_ERROR_INVALID and nothing written: trace NULL, its counts and
 * arrays inconsistent (a negative count, points without all four channels,
 * calls without their array or their peaks), or secondary or ratio NULL for a
 * trace with calls. */
SEQTRACE_API int32_t trace_secondary_peaks(const TraceRecord *trace, char *primary, char *secondary,
                                           double *ratio);

/* The IUPAC code for the two bases a and b, each 'A', 'C', 'G' or 'T' in either
 * case, in upper case whatever their order: 'R' for A and G, 'Y' for C and T,
 * 'K' for G and T, 'M' for A and C, 'S' for C and G, 'W' for A and T; the base
 * itself when a and b are the same base. 0 when either is not one of the four
 * bases. Thread-safe. */
SEQTRACE_API char trace_iupac_pair(char a, char b);

/* ---- The figures of a read ------------------------------------------------------- */

/* Where TraceMetrics' signal strengths come from. */
#define TRACE_SIGNAL_NONE 0  /* nowhere: no facts in the file, no peak to measure */
#define TRACE_SIGNAL_FILE 1  /* the file's own facts */
#define TRACE_SIGNAL_PEAKS 2 /* the called peaks' median heights */

/* The figures of one read, as trace_metrics fills them. Calls count from 0 and
 * ranges are [begin, end), as trace_clear_range gives them. Fields are added only
 * at the end, and only with a new major version of the library (a new soname),
 * since trace_metrics fills the whole record: a program built with an older
 * header is rebuilt. */
typedef struct TraceMetrics {
    int32_t calls;         /* the read's calls, num_bases */
    int32_t clear_begin;   /* the clear range at the cutoff asked for, as */
    int32_t clear_end;     /* trace_clear_range gives it: both 0 when it is empty */
    int32_t clear_length;  /* its calls, clear_end - clear_begin */
    int32_t qv20;          /* QV20+: the calls of quality 20 or more, in the whole
                              read */
    int32_t crl_begin;     /* where the contiguous read length's run of calls */
    int32_t crl_end;       /* lies: all three 0 when there is none */
    int32_t crl;           /* the contiguous read length, crl_end - crl_begin: the
                              longest run of consecutive calls whose moving mean
                              quality is 20 or more, the first of equally long
                              runs. A call's moving mean is over the 21 calls
                              centred on it, ten either side, fewer where the read
                              starts or ends. */
    int32_t mixed;         /* the calls in the clear range mixed at the ratio asked
                              for (trace_secondary_peaks) */
    int32_t signal_source; /* TRACE_SIGNAL_*: where signal comes from */
    double mean_quality;   /* the mean quality over the clear range, the figure
                              instruments call the trace score; 0 when the range
                              is empty */
    double signal[4];      /* the signal strength of A, C, G and T: the file's own
                              where its SIGN comment gives all four (ABIF files:
                              S/N%), as "A=388,C=461,G=500,T=300" or
                              "A:5503,C:5140,G:3030,T:5266", in any order; else
                              the median height, in its channel at the peak, of
                              the calls of that base (lower case too), the mean of
                              the middle two of an even count, 0 for a base never
                              called; all 0 with TRACE_SIGNAL_NONE */
    char well[16];         /* the well the sample ran in, its TUBE comment ("B9"),
                              cut to 15 bytes; NUL-terminated, empty without one */
    char run[128];         /* the plate or run name, its RUNN comment or else its
                              RunN comment, as instruments' SCF and ZTR files carry
                              it (the ABIF reader makes neither line), cut to 127
                              bytes; NUL-terminated, empty without one */
} TraceMetrics;

/* Fills *metrics with the figures of trace, as TraceMetrics says: the clear
 * range at cutoff and the mixed calls in it at ratio, TRACE_DEFAULT_CUTOFF and
 * TRACE_DEFAULT_MIXED_RATIO being the usual values. A trace without qualities
 * has 0 for every figure of quality and an empty clear range; one without
 * points has no mixed call and no measured signal. The well and the run are the
 * comments' bytes as they stand, which may be any but line breaks.
 *
 * Returns 0, or -1 with trace_error() set to TRACE_ERROR_INVALID and *metrics
 * unchanged: trace or metrics NULL, the trace's counts and arrays inconsistent
 * (as trace_secondary_peaks finds them), cutoff not strictly between 0 and 1,
 * or ratio not above 0 or not finite. */
SEQTRACE_API int32_t trace_metrics(const TraceRecord *trace, double cutoff, double ratio,
                                   TraceMetrics *metrics);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_ANALYSIS_H */
