/* seqtrace: SCF files, read into and written from the in-memory SCF record, and
 * converted to and from the format-neutral trace record.
 *
 * The readers take every version in use: 1, 2, 3.00 and 3.10, samples of 1 or 2
 * bytes, sections in any order and with gaps between them, and version fields
 * written loosely (the field is read by its leading digits, so "2" followed by
 * three NULs is version 2). gzip and bzip2 content is decompressed first. The
 * writers write version 3.00 or 2.00, with the sections in the plain order:
 * header, samples, bases, comments, private data, no gaps.
 *
 * Reading a file written here gives back the record written; writing a record
 * read from a version 3.00 file whose sections stood in the plain order gives
 * back the file's bytes.
 *
 * Failures set trace_error() (trace.h); nothing is printed. No shared state:
 * distinct records may be read and written on different threads at once.
 */
#ifndef SEQTRACE_SCF_FILE_H
#define SEQTRACE_SCF_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <seqtrace/export.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the SCF file at path into a new record made by scf_allocate, which the
 * caller releases with scf_deallocate. A plain file is read section by section
 * where it lies, a compressed one whole into memory first; either way it is
 * closed again.
 *
 * The record holds the file's header field for field, in host order, and its
 * sections decoded: samples as interleaved points (ScfSamples1 or ScfSamples2 by
 * header.sample_size), version 3's second differences undone; bases as ScfBase
 * entries; comments as header.comments_size bytes followed by a NUL; private data
 * as header.private_size bytes. A version 1 file's header gets sample_size 1 and
 * code_set, private_size and private_offset 0, as that version has none.
 *
 * A damaged comment or private section is left out, with its size in the header
 * set to 0 and its pointer NULL, and trace_dropped() says so.
 *
 * Returns NULL with trace_error() set: TRACE_ERROR_OPEN or TRACE_ERROR_READ,
 * TRACE_ERROR_WRONG_FORMAT (not SCF), TRACE_ERROR_VERSION (a version field with
 * no digits), TRACE_ERROR_SAMPLE_SIZE, TRACE_ERROR_DAMAGED_HEADER,
 * TRACE_ERROR_DAMAGED_SAMPLES, TRACE_ERROR_DAMAGED_BASES, the compression
 * reasons, TRACE_ERROR_TOO_LARGE or TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API ScfRecord *read_scf(const char *path);

/* As read_scf, from the stream's position to its end; the stream stays open and
 * belongs to the caller. */
SEQTRACE_API ScfRecord *fread_scf(FILE *stream);

/* As read_scf, from the size bytes at data, which stay the caller's. */
SEQTRACE_API ScfRecord *read_scf_memory(const void *data, size_t size);

/* Writes record to the file at path: version 2.00 when record->header.version
 * holds a version below 3 (read by its leading digits), version 3.00 otherwise,
 * a field without digits included. The magic number and the four section offsets
 * are written as the plain order puts them (private_offset just past the
 * comments even without private data); every other header field is written as
 * the record holds it. header.sample_size 1 writes 1-byte samples, any other
 * value 2-byte samples (and 2 in the header), as scf_allocate sized them.
 *
 * The file is written whole or not at all, as write_trace writes (trace.h).
 * Returns 0, or -1 with trace_error() set: TRACE_ERROR_INVALID (record NULL, or
 * a section with a size but no block), TRACE_ERROR_OPEN or TRACE_ERROR_WRITE
 * (errno holds the system's reason), TRACE_ERROR_TOO_LARGE (a file over
 * 2147483647 bytes) or TRACE_ERROR_NO_MEMORY. The record is not changed. */
SEQTRACE_API int32_t write_scf(const char *path, const ScfRecord *record);

/* As write_scf, at the stream's position; the stream stays open and is flushed.
 * Nothing is written when the record is refused before encoding. */
SEQTRACE_API int32_t fwrite_scf(FILE *stream, const ScfRecord *record);

/* Makes a new trace from record, which is not changed: the channels (1-byte
 * samples widened to 16 bits), calls, peaks and the four probabilities; each
 * call's quality, the probability of the base it names (for any other call,
 * IUPAC codes and N included, the largest of the four); the clip points; the
 * comments up to their first NUL; and the private data. format is
 * TRACE_FORMAT_SCF and file_name NULL. The caller releases it with free_trace.
 * Returns NULL with trace_error() set: TRACE_ERROR_INVALID (record NULL, or a
 * count that does not fit the trace record) or TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API TraceRecord *scf_to_trace(const ScfRecord *record);

/* Makes a new version 3.00 record from trace, which is not changed, for
 * scf_deallocate to release: the channels as samples of sample_size bytes (1 or
 * 2; 0 chooses 1 when every value fits a byte and 2 otherwise), calls, peaks,
 * probabilities, clip points, the comments with their NUL (counted in
 * comments_size) and the private data. A trace with qualities but no
 * probabilities gets each quality as the probability of the base its call names.
 * Returns NULL with trace_error() set: TRACE_ERROR_INVALID (trace NULL, a
 * sample_size other than 0, 1 or 2, or counts and arrays inconsistent),
 * TRACE_ERROR_SAMPLE_RANGE (sample_size 1 with a value above 255) or
 * TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API ScfRecord *trace_to_scf(const TraceRecord *trace, int32_t sample_size);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_SCF_FILE_H */
