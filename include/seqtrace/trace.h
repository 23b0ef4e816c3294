/* seqtrace: one trace record for every format, and reading and writing traces
 * whatever their format.
 *
 * A TraceRecord holds what a Sanger trace carries: four channels of samples, the
 * base calls with their peak positions and qualities, per-base probabilities,
 * clip points, comments and private data. read_trace and its siblings read any
 * trace the library knows, choosing the reader by the content's first bytes and
 * never by the file's name; gzip and bzip2 content is decompressed in memory
 * first. write_trace writes a trace in the format the caller names.
 *
 * Failures: every function here that can fail records a reason for the calling
 * thread, read back with trace_error() and put into words by trace_error_string().
 * Nothing is printed. The functions keep no shared state: distinct traces may be
 * read and written on different threads at once.
 *
 * Memory: every block comes from the allocation services (xalloc.h). A trace a
 * function returns belongs to the caller, who releases it with free_trace.
 */
#ifndef SEQTRACE_TRACE_H
#define SEQTRACE_TRACE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <seqtrace/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Formats and compression ------------------------------------------------- */

/* Format codes: what trace_format() tells, what write_trace() is asked for, and
 * what a read trace's format field holds. */
#define TRACE_FORMAT_UNKNOWN 0 /* not a trace this library recognises */
#define TRACE_FORMAT_SCF 1     /* SCF, versions 1, 2 and 3 */
#define TRACE_FORMAT_CTF 2     /* the CTF codec's format (ctf_codec.h) */
#define TRACE_FORMAT_ABI 3     /* ABIF (.ab1, .abi, .fsa) */
#define TRACE_FORMAT_ZTR 4     /* ZTR, versions 1.1 to 1.3 (ztr_file.h) */

/* One row of the library's table of formats, as callers may read it. Fields are
 * only ever added at the end, so a program built with an older header reads the
 * fields it knows. */
typedef struct TraceFormatInfo {
    int32_t format;       /* its TRACE_FORMAT_* code */
    const char *name;     /* as people write it: "SCF", "ABIF", "CTF", "ZTR" */
    const char *key;      /* one lower-case word, for scripts and options: "scf",
                             "abi", "ctf", "ztr" */
    const char *suffixes; /* the suffixes its files' names take, separated by
                             spaces, the one to give a file written first:
                             ".scf", ".ab1 .abi .fsa" */
    int32_t readable;     /* 1 when read_trace reads it, else 0 */
    int32_t writable;     /* 1 when write_trace writes it, else 0 */
} TraceFormatInfo;

/* The row of the format table for format, a TRACE_FORMAT_* code: a constant
 * record, or NULL for TRACE_FORMAT_UNKNOWN and any code that names no format.
 * Formats are numbered from 1 without gaps, so asking from 1 up until NULL
 * visits each. Thread-safe. */
SEQTRACE_API const TraceFormatInfo *trace_format_info(int32_t format);

/* The name of format as people write it: "SCF", "ABIF", "CTF" or "ZTR";
 * "unknown" for TRACE_FORMAT_UNKNOWN and any other code. Never NULL;
 * thread-safe. */
SEQTRACE_API const char *trace_format_name(int32_t format);

/* Compression codes, as trace_compression() tells them. Only gzip and bzip2 are
 * decompressed; the other two are recognised so that they are refused by name. */
#define TRACE_COMPRESSION_NONE 0
#define TRACE_COMPRESSION_GZIP 1     /* gzip data, as in .gz and .z files */
#define TRACE_COMPRESSION_BZIP2 2    /* bzip2 data, as in .bz2 files */
#define TRACE_COMPRESSION_COMPRESS 3 /* Unix compress, as in .Z files: not read */
#define TRACE_COMPRESSION_BZIP 4     /* the obsolete bzip, as in .bz files: not read */

/* The name of a compression, one lower-case word: "none", "gzip", "bzip2",
 * "compress" or "bzip"; "unknown" for any other code. Never NULL; thread-safe. */
SEQTRACE_API const char *trace_compression_name(int32_t compression);

/* The most bytes that decompressing one trace may produce. Real traces are well
 * under a megabyte; the bound keeps a small hostile file from making the library
 * allocate gigabytes. More is refused with TRACE_ERROR_TOO_LARGE. */
#define TRACE_MAX_DECOMPRESSED (64 * 1024 * 1024)

/* ---- The trace record ---------------------------------------------------------- */

/* One trace in memory. The record owns every block it points to; a block is NULL
 * when its count is 0, and the optional arrays and texts may be NULL when the
 * source had none. Every block comes from the allocation services, so that
 * free_trace can release it: a caller that fills a record itself allocates its
 * blocks with xmalloc.
 *
 * format and file_name stay the first two fields, in this order: CTF file access
 * relies on it. */
typedef struct TraceRecord {
    int32_t format;     /* TRACE_FORMAT_* read from; for the CTF codec, the tag it stored */
    char *file_name;    /* the path read, NUL-terminated, or NULL */
    int32_t num_points; /* sample points per channel */
    uint16_t *trace_A;  /* num_points values of each channel */
    uint16_t *trace_C;
    uint16_t *trace_G;
    uint16_t *trace_T;
    int32_t num_bases;     /* number of base calls */
    char *bases;           /* num_bases calls: A C G T, IUPAC codes, N, '-'; not NUL-terminated */
    uint32_t *base_peaks;  /* num_bases peak positions, indices into the channels */
    uint8_t *base_quality; /* num_bases phred-style qualities, or NULL */
    uint8_t *prob_A;       /* num_bases probabilities of each base, or NULL */
    uint8_t *prob_C;
    uint8_t *prob_G;
    uint8_t *prob_T;
    int32_t left_clip;    /* clip points as the source gave them (in SCF, the */
    int32_t right_clip;   /* header's bases_left_clip and bases_right_clip), else 0 */
    char *comments;       /* NUL-terminated lines NAME=VALUE separated by '\n', or NULL */
    void *private_data;   /* private_size opaque bytes, or NULL */
    int32_t private_size; /* bytes of private data */
} TraceRecord;

/* Releases trace and every block it owns, file_name included. Accepts NULL. */
SEQTRACE_API void free_trace(TraceRecord *trace);

/* The value of trace's first comment line NAME=VALUE whose NAME is name (a
 * whole name, in its case: "NAME" for the sample name): a pointer into
 * trace->comments, valid as long as they are, and not NUL-terminated, with its
 * length up to the line's end in *length. NULL when the trace has no such line,
 * or trace, name or length is NULL. Thread-safe. */
SEQTRACE_API const char *trace_comment(const TraceRecord *trace, const char *name, size_t *length);

/* ---- Reading any trace --------------------------------------------------------- */

/* Reads the trace in the file at path, whatever its format, deciding by the
 * content's first bytes: SCF, CTF and any other format the library reads, each
 * also when the content is gzip or bzip2 data. A plain file is read only where
 * its format needs, compressed content whole into memory first; the file is
 * always closed again.
 *
 * Returns a new trace, with format set to the TRACE_FORMAT_* it was read from and
 * file_name a copy of path, or NULL with trace_error() set: TRACE_ERROR_OPEN or
 * TRACE_ERROR_READ (errno holds the system's reason), TRACE_ERROR_NOT_TRACE,
 * TRACE_ERROR_VERSION, TRACE_ERROR_COMPRESSION (also a ZTR file's zlib chunks in a
 * build without compression), TRACE_ERROR_TOO_LARGE, one of the
 * TRACE_ERROR_DAMAGED_* reasons, a TRACE_ERROR_ZTR_DATA_FORMAT reason
 * (ztr_file.h), or TRACE_ERROR_NO_MEMORY. What can be left out is left out rather
 * than refused (a damaged SCF comment section, ABIF calls without peaks, a
 * damaged ZTR text chunk): trace_dropped() then says what. ABIF files are read with their edited
 * calls when they have them (abi_file.h).
 *
 * A path that names a pipe or a device is read like a stream (fread_trace):
 * opening a named pipe waits for a writer, as open(2) does, and endless
 * content that is not a trace, such as /dev/zero, is refused after its first
 * bytes. A file that shrinks while it is read gives the reason of the section
 * found cut short. */
SEQTRACE_API TraceRecord *read_trace(const char *path);

/* As read_trace, from the stream's current position to its end; the stream stays
 * open and belongs to the caller. Content that is not recognised stops the
 * reading after its first bytes. file_name is NULL. */
SEQTRACE_API TraceRecord *fread_trace(FILE *stream);

/* As read_trace, from the size bytes at data, which stay the caller's and are
 * not changed. file_name is NULL. */
SEQTRACE_API TraceRecord *read_trace_memory(const void *data, size_t size);

/* ---- Reading with options, and what a read learns -------------------------------- */

/* What a read may be asked to do other than by default. A record of zeros asks
 * for every default, so a caller that zeroes the record and sets fields by name
 * keeps its meaning when fields are added. They are added only at the end, and
 * only with a new major version of the library (a new soname), since the library
 * reads the whole record: a program built with an older header is rebuilt. */
typedef struct TraceReadOptions {
    int32_t abi_calls; /* ABIF files: which calls, an ABI_CALLS_* code (abi_file.h);
                          0 is ABI_CALLS_DEFAULT. Formats with one set of calls
                          ignore it. */
} TraceReadOptions;

/* What a read learned of its input, filled as far as the read got, so that a
 * failed read still tells what the file is. */
typedef struct TraceInfo {
    int32_t format;      /* the TRACE_FORMAT_* the content announced; UNKNOWN
                            when it announced none or was never reached */
    int32_t compression; /* the TRACE_COMPRESSION_* it came in; NONE when the
                            read stopped before its first bytes */
    char version[16];    /* the version the file states, NUL-terminated: the SCF
                            header's field as it stands ("3.00": up to four bytes,
                            which may be any bytes), ABIF's number ("101"); empty
                            for formats without one (CTF) and when the read
                            stopped before it */
    uint32_t notes;      /* TRACE_NOTE_* flags: what the read found amiss but
                            read all the same */
} TraceInfo;

/* Flags for TraceInfo's notes. */
#define TRACE_NOTE_VERSION                                                                         \
    0x1 /* a version field the format does not define (SCF:                                        \
           "9.99", "2.5x"; ZTR 1.4), read by its leading digits */
#define TRACE_NOTE_SKIPPED                                                                         \
    0x2 /* parts of the file this library does not use were                                        \
           skipped (ZTR: REGN, private and unknown chunks) */

/* A constant English phrase for one TRACE_NOTE_* flag, such as "the version
 * field is not one the format defines; it was read by its leading digits";
 * "unknown" for any value that is not exactly one of the flags. Never NULL;
 * thread-safe. */
SEQTRACE_API const char *trace_note_string(uint32_t flag);

/* As read_trace, with the choices options makes (NULL: every default), and
 * telling what it learned into info (NULL: not wanted): the file is opened, and
 * compressed content decompressed, once for everything. info is filled whether
 * or not the read succeeds. Returns what read_trace returns, and NULL with
 * TRACE_ERROR_INVALID when options->abi_calls is not an ABI_CALLS_* code. */
SEQTRACE_API TraceRecord *read_trace_with(const char *path, const TraceReadOptions *options,
                                          TraceInfo *info);

/* As fread_trace and read_trace_memory, with options and info as read_trace_with
 * takes them. */
SEQTRACE_API TraceRecord *fread_trace_with(FILE *stream, const TraceReadOptions *options,
                                           TraceInfo *info);
SEQTRACE_API TraceRecord *read_trace_memory_with(const void *data, size_t size,
                                                 const TraceReadOptions *options, TraceInfo *info);

/* ---- Probes ------------------------------------------------------------------------ */

/* Tells the format of the trace in the file at path from its first bytes, through
 * gzip or bzip2 compression, reading no more of the file than that needs.
 * Returns a TRACE_FORMAT_* code (TRACE_FORMAT_UNKNOWN for content no reader
 * recognises, an empty file included), or -1 with trace_error() set when the file
 * cannot be opened or read or its compressed content cannot be decompressed
 * (TRACE_ERROR_COMPRESSION for Unix compress and bzip). */
SEQTRACE_API int32_t trace_format(const char *path);

/* Tells how the file at path is compressed, from its first bytes: a
 * TRACE_COMPRESSION_* code, or -1 with trace_error() set when the file cannot be
 * opened or read. */
SEQTRACE_API int32_t trace_compression(const char *path);

/* ---- Writing ------------------------------------------------------------------- */

/* Writes trace to the file at path in format: TRACE_FORMAT_SCF (version 3.00),
 * TRACE_FORMAT_ZTR (version 1.2; not in a build without compression) or
 * TRACE_FORMAT_CTF, the formats whose row in the table is writable. The file is
 * written whole or not at all, by the rules of write_whole_file (output.h): a
 * temporary file beside the file replaced, renamed over it only once complete;
 * a symbolic link written through and kept; permissions kept; a file the caller
 * may not write, or may not replace whole, refused; a device or pipe written
 * directly.
 *
 * Returns 0, or -1 with trace_error() set: TRACE_ERROR_INVALID (trace NULL, its
 * counts or arrays inconsistent, or format no format's code),
 * TRACE_ERROR_WRITE_FORMAT (a format this library does not write),
 * TRACE_ERROR_SAMPLE_RANGE, TRACE_ERROR_OPEN or TRACE_ERROR_WRITE (errno holds
 * the system's reason), TRACE_ERROR_TOO_LARGE or TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API int32_t write_trace(const char *path, const TraceRecord *trace, int32_t format);

/* As write_trace, at the stream's position; the stream stays open and is
 * flushed, so that a full disk shows here. Returns 0 or -1, with the same
 * reasons. Nothing is written when the trace is refused before encoding. */
SEQTRACE_API int32_t fwrite_trace(FILE *stream, const TraceRecord *trace, int32_t format);

/* ---- Failure reasons ----------------------------------------------------------- */

#define TRACE_ERROR_NONE 0
#define TRACE_ERROR_OPEN 1                 /* cannot open the file */
#define TRACE_ERROR_READ 2                 /* cannot read the file */
#define TRACE_ERROR_WRITE 3                /* cannot write the file */
#define TRACE_ERROR_NO_MEMORY 4            /* out of memory */
#define TRACE_ERROR_INVALID 5              /* an argument is invalid */
#define TRACE_ERROR_NOT_TRACE 6            /* not a trace in any known format */
#define TRACE_ERROR_WRONG_FORMAT 7         /* a trace, but not of the format asked for */
#define TRACE_ERROR_UNREAD_FORMAT 8        /* a known format this library does not read */
#define TRACE_ERROR_WRITE_FORMAT 9         /* a format this library does not write */
#define TRACE_ERROR_VERSION 10             /* a version of the format not supported */
#define TRACE_ERROR_COMPRESSION 11         /* a compression not supported */
#define TRACE_ERROR_TOO_LARGE 12           /* beyond the library's size limits */
#define TRACE_ERROR_DAMAGED_COMPRESSION 13 /* compressed data corrupt or cut short */
#define TRACE_ERROR_DAMAGED_HEADER 14      /* the header is cut short */
#define TRACE_ERROR_DAMAGED_SAMPLES 15     /* the samples are cut short or out of bounds */
#define TRACE_ERROR_DAMAGED_BASES 16       /* the bases are cut short or out of bounds */
#define TRACE_ERROR_SAMPLE_SIZE 17         /* a sample size other than 1 or 2 */
#define TRACE_ERROR_DAMAGED_DATA 18        /* the codec could not decode the data */
#define TRACE_ERROR_SAMPLE_RANGE 19        /* sample values too large for 1-byte samples */
#define TRACE_ERROR_DAMAGED_DIRECTORY 20   /* an ABIF directory cut short or out of bounds */
#define TRACE_ERROR_DAMAGED_TAG 21         /* an ABIF tag's data cut short or out of bounds */
#define TRACE_ERROR_TAG_TYPE 22            /* an ABIF tag's type holds no such value */
#define TRACE_ERROR_DAMAGED_CHECKSUM 23    /* a checksum in the file does not match its data */
/* 256 plus a ZTR data format's code, 0 to 255: a chunk is encoded in a data
 * format this library does not read (73, 74, 77 to 80), or in one that no
 * version of the format defines. trace_error_string names the code. */
#define TRACE_ERROR_ZTR_DATA_FORMAT 256

/* The calling thread's reason for its last failed call of a function that
 * documents trace_error(): one of the TRACE_ERROR_* codes, never 0 after a
 * failure; 0 before any failure. A successful call leaves it as it was, as errno
 * is left. Thread-safe: every thread has its own. */
SEQTRACE_API int32_t trace_error(void);

/* A constant English sentence for a TRACE_ERROR_* code, such as "damaged: the
 * base section is cut short or out of bounds"; "unknown error" for any other
 * code. Never NULL; thread-safe. */
SEQTRACE_API const char *trace_error_string(int32_t code);

/* Flags for trace_dropped(): what a reader left out because it was damaged or
 * inconsistent, while the rest of the trace was usable. */
#define TRACE_DROPPED_COMMENTS 0x1 /* the comment section, or a fact meant for it */
#define TRACE_DROPPED_PRIVATE 0x2  /* the private data section */
#define TRACE_DROPPED_CHANNELS                                                                     \
    0x4                              /* the channels: no base order to place them by,              \
                                        or their data damaged */
#define TRACE_DROPPED_POINTS 0x8     /* points at the end of channels longer than others */
#define TRACE_DROPPED_CALLS 0x10     /* calls without a peak, or with one out of range */
#define TRACE_DROPPED_PEAKS 0x20     /* peak positions beyond the calls */
#define TRACE_DROPPED_QUALITIES 0x40 /* qualities missing for some calls (given 0) */
#define TRACE_DROPPED_CLIP 0x80      /* clip points damaged (given 0) */

/* A constant English phrase for one TRACE_DROPPED_* flag: what was left out,
 * and why, such as "calls: some had no peak, or one past the channels' end";
 * "unknown" for any value that is not exactly one of the flags. Never NULL;
 * thread-safe. */
SEQTRACE_API const char *trace_dropped_string(uint32_t flag);

/* What the calling thread's last successful read (read_trace, read_scf and
 * their siblings) left out, as TRACE_DROPPED_* flags; 0 when it kept everything
 * the file had. Each read sets it afresh; after a failed read it is 0.
 * Thread-safe: every thread has its own. */
SEQTRACE_API uint32_t trace_dropped(void);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_TRACE_H */
