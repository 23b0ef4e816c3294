/* seqtrace: the CTF codec the library's CTF file access calls.
 *
 * The codec is not one of the library's modules: the library ships a small
 * stand-in (platform/ctf_codec.cpp) that seqtrace::seqtrace links by default, and
 * a program may link its own ctfFRead, ctfFWrite and ctfFreeTrace instead. Its
 * records are trace records (trace.h), built from the allocation services so that
 * free_trace can release them.
 *
 * The stand-in's byte format, every integer big-endian. Version 1 holds the
 * channels, calls and peaks:
 *
 *   offset  size              field
 *   0       4                 magic, the bytes 2E 63 74 66 (".ctf")
 *   4       4                 format version, 1
 *   8       4                 format, the record's format field (signed)
 *   12      4                 num_points, at most CTF_MAX_COUNT
 *   16      4                 num_bases, at most CTF_MAX_COUNT
 *   20      2 * num_points    channel A sample values
 *           2 * num_points    channel C, then G, then T likewise
 *           num_bases         base calls, one byte each
 *           4 * num_bases     each base's peak position
 *
 * Version 2 holds every field of the record but file_name, so that any trace
 * comes back unchanged. After the same first 20 bytes (with version 2):
 *
 *   20      4                 header size, 48
 *   24      4                 flags: which optional fields follow (1 base_quality,
 *                             2 prob_A, 4 prob_C, 8 prob_G, 16 prob_T, 32 comments)
 *   28      4                 left_clip (signed)
 *   32      4                 right_clip (signed)
 *   36      4                 comment bytes, without the NUL (and none inside),
 *                             at most CTF_MAX_COUNT
 *   40      4                 private_size, at most CTF_MAX_COUNT
 *   44      4                 zero
 *   48                        the channels, calls and peaks as in version 1, then
 *                             each flagged array of num_bases bytes in flag order,
 *                             the comment bytes, and the private data.
 *
 * ctfFWrite writes version 1 when the trace has nothing beyond version 1's fields,
 * so that such traces keep their bytes, and version 2 otherwise. A trace is
 * exactly that long and nothing follows it, so traces may stand one after another
 * in a stream. All memory comes from the allocation services.
 */
#ifndef SEQTRACE_CTF_CODEC_H
#define SEQTRACE_CTF_CODEC_H

#include <stdint.h>
#include <stdio.h>

#include <seqtrace/export.h>
#include <seqtrace/trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest num_points and num_bases the stand-in codec reads or writes. */
#define CTF_MAX_COUNT (1 << 24)

/* Decodes one trace of either version from the stream's current position, reading
 * exactly its bytes. Returns a new record, with file_name NULL, that the caller
 * releases with ctfFreeTrace or free_trace; fields the data does not hold are
 * NULL or 0. Returns NULL, with nothing left allocated, on a wrong magic, version
 * or header size, unknown flags, a count above CTF_MAX_COUNT, a NUL within the
 * comments, a stream that ends early or fails, or a failed allocation. Storage grows as data
 * arrives, so a count the stream cannot back never causes a large allocation. The stream stays
 * open. */
SEQTRACE_API TraceRecord *ctfFRead(FILE *stream);

/* Encodes trace at the stream's current position and flushes the stream.
 * file_name is not stored. Returns 0 on success and -1 when trace is NULL, a count
 * or size is negative or above CTF_MAX_COUNT, an array with a non-zero count (the
 * channels, calls and peaks, or the private data) is NULL, or a write or the
 * flush fails. The stream stays open. */
SEQTRACE_API int32_t ctfFWrite(FILE *stream, TraceRecord *trace);

/* Releases trace and everything it owns, file_name included, as free_trace does.
 * Accepts NULL. */
SEQTRACE_API void ctfFreeTrace(TraceRecord *trace);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_CTF_CODEC_H */
