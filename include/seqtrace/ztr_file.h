/* seqtrace: ZTR files, the chunked and compressed format of the trace archives.
 *
 * A ZTR file is a 10-byte header (magic and version) and chunks: SMP4 or four
 * SAMP chunks hold the channels, BASE the calls, BPOS their peaks, CNF4 the four
 * confidences of each call (CNF1 the called base's only), CLIP the clip points,
 * TEXT the run's facts as NAME=VALUE pairs, COMM free text. Each chunk's data is
 * wrapped in filters stacked inside one another (zlib, run lengths, deltas,
 * narrowing to bytes, a predictor table), which the reader peels and the writer
 * applies, in the chains the archives' own files use.
 *
 * Reading maps the chunks to the trace record: the channels, the calls and
 * their peaks, the four confidences as the probabilities and each call's own
 * as its quality (a call that is not A, C, G or T keeps its own under T, as the
 * format puts it, and has the largest of the four as its quality, as for SCF),
 * the clip points, and TEXT as comment lines NAME=VALUE (a line break or NUL
 * within a name, a value or a line becoming a space; COMM text as COMM= lines). Versions 1.1 to 1.3
 * are read; a later 1.x is read with TRACE_NOTE_VERSION, as far as it keeps to 1.3; a version 2 or
 * later is refused. REGN chunks, private chunks (a type starting in lower case), chunks of types
 * not known and second copies of chunks that appear once are skipped and
 * counted, never refused. A CR32 chunk must match the CRC-32 of everything
 * since the previous CR32 chunk, or the file's start, up to its own type.
 *
 * Damage is kept to the chunk it is in: a file cut short inside its samples, or
 * before them, or samples that cannot be decoded, are refused with
 * TRACE_ERROR_DAMAGED_SAMPLES; calls, confidences, clip points and text that
 * cannot be decoded or do not fit the rest are left out and said so through
 * trace_dropped(). A chunk in a data format the library does not read is
 * refused with TRACE_ERROR_ZTR_DATA_FORMAT plus the format's code, whose words
 * name it: 73 and 74 (Chebyshev predictors), 77 (static Huffman), 78 to 80
 * (multi-Huffman, quality shift, trace shift), and codes no version defines.
 *
 * Writing is write_trace and fwrite_trace with TRACE_FORMAT_ZTR (trace.h). A
 * trace the reader would decode past TRACE_MAX_DECOMPRESSED (more than about 1.3
 * million points) is refused with TRACE_ERROR_TOO_LARGE rather than written.
 *
 * Memory and threads: as trace.h. Every count in a file is checked against the
 * bytes behind it before anything is allocated, and all the decoding of one
 * file together may produce no more than TRACE_MAX_DECOMPRESSED bytes
 * (TRACE_ERROR_TOO_LARGE). The functions keep no shared state.
 */
#ifndef SEQTRACE_ZTR_FILE_H
#define SEQTRACE_ZTR_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <seqtrace/export.h>
#include <seqtrace/trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a read found in a ZTR file besides the trace, filled as far as the read
 * got (zeros before the header). */
typedef struct ZtrSummary {
    int32_t major; /* the version the header states, as 1 and 2 for 1.2 */
    int32_t minor;
    int32_t chunks;  /* chunks in the file */
    int32_t skipped; /* of those, chunks skipped: REGN, private, unknown types,
                        and second copies of a chunk that appears once */
} ZtrSummary;

/* Reads the ZTR file at path, plain or gzip or bzip2 compressed, into a new
 * trace with format TRACE_FORMAT_ZTR and file_name a copy of path, and the
 * summary into *summary unless it is NULL. Returns the trace, or NULL with
 * trace_error() set: the reasons of read_trace, and TRACE_ERROR_WRONG_FORMAT
 * for content that is a trace of another format. trace_dropped() says what was
 * left out. */
SEQTRACE_API TraceRecord *read_ztr(const char *path, ZtrSummary *summary);

/* As read_ztr, from the stream's current position to its end; the stream stays
 * open and belongs to the caller. file_name is NULL. */
SEQTRACE_API TraceRecord *fread_ztr(FILE *stream, ZtrSummary *summary);

/* As read_ztr, from the size bytes at data, which stay the caller's. file_name
 * is NULL. */
SEQTRACE_API TraceRecord *read_ztr_memory(const void *data, size_t size, ZtrSummary *summary);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_ZTR_FILE_H */
