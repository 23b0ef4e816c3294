/* seqtrace: a trace's chromatogram as a picture.
 *
 * trace_plot_svg draws a standalone SVG document: the four channels as lines, A
 * green, C blue, G black, T red; each call's letter at its peak in its
 * channel's colour (grey for N and the IUPAC codes); under the letter of a call
 * mixed at TRACE_DEFAULT_MIXED_RATIO (trace_secondary_peaks, analysis.h), its
 * secondary base, smaller, in that base's colour; a bar per call for its
 * quality, full at 60; call numbers every ten calls; a title. Every call has
 * the same width, 12 pixels, and the calls wrap into rows of 100, so that a long
 * trace stays readable; the channels are stretched or squeezed between the
 * calls' peaks to fit. A trace without calls is drawn 12 points to a call's
 * width. Numbers are written with a full stop whatever the locale, and text
 * from the file is shown with its control characters and bytes that are not
 * UTF-8 as escapes (\n, \xNN), so that the document is always well-formed.
 *
 * Nothing here changes the trace or keeps state; distinct calls may run on many
 * threads at once. Failures set trace_error() (trace.h); nothing is printed.
 */
#ifndef SEQTRACE_PLOT_H
#define SEQTRACE_PLOT_H

#include <stddef.h>
#include <stdint.h>

#include <seqtrace/export.h>
#include <seqtrace/trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The most calls one picture draws: 135 rows of 100, 32,710 pixels tall, within
 * the 32,767 that renderers draw. A trace without calls is drawn 12 points to a
 * call's width, so at most 162,000 points. */
#define TRACE_PLOT_MOST_CALLS 13500

/* What to draw. A record of zeros draws every call, unshaded, titled with the
 * sample name. Fields are added as TraceReadOptions' are (trace.h): at the end,
 * with a new major version of the library. */
typedef struct TracePlotOptions {
    int32_t first_call; /* the first call drawn, counting from 0 */
    int32_t end_call;   /* one past the last call drawn; 0, or a number past the
                           calls, draws to the last */
    double trim_cutoff; /* above 0: the calls outside the clear range at this
                           cutoff (trace_clear_range, analysis.h) are shaded */
    const char *title;  /* the title, UTF-8 text; NULL: the trace's sample name
                           (its NAME comment), or no title without one */
} TracePlotOptions;

/* Draws trace as above, with options (NULL: every default). Returns the
 * document, NUL-terminated text from the allocation services that the caller
 * releases with xfree (xalloc.h), and its length without the NUL in *size when
 * size is not NULL; or NULL with trace_error() set: TRACE_ERROR_INVALID (trace
 * NULL, its counts or arrays inconsistent, first_call negative or not below the
 * count of calls of a trace that has any and not 0 for one that has none,
 * end_call negative or not past first_call, trim_cutoff negative or not below
 * 1), TRACE_ERROR_TOO_LARGE (more than TRACE_PLOT_MOST_CALLS calls to draw, or a
 * document over 2 GiB) or TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API char *trace_plot_svg(const TraceRecord *trace, const TracePlotOptions *options,
                                  size_t *size);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_PLOT_H */
