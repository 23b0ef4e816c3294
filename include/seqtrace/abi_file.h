/* seqtrace: ABIF files (.ab1, .abi, .fsa), the format sequencers write.
 *
 * Two levels. The tag level opens a file as a directory of tags, entries named
 * by four characters and a number, and reads any entry's data as its element
 * type says: a program that needs a tag the trace level does not map (dye
 * names, signal strengths, run modules, a fifth dye) gets it here without
 * parsing bytes. The trace level reads a file into a TraceRecord (trace.h), and
 * read_trace and its siblings use it for ABIF content.
 *
 * Files copied through old Macintosh tools carry a 128-byte prefix before the
 * "ABIF" magic; it is skipped, and every offset counts from the magic. gzip and
 * bzip2 content is decompressed first. A major version other than 1 is refused.
 *
 * Failures set trace_error() (trace.h); nothing is printed. Distinct files may
 * be used on different threads at once; one open file may be read from several
 * threads at once, as long as none closes it meanwhile.
 */
#ifndef SEQTRACE_ABI_FILE_H
#define SEQTRACE_ABI_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <seqtrace/export.h>
#include <seqtrace/trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Tags -------------------------------------------------------------------------- */

/* Element types, as entries give them. Types 6, 9, 14-17, 20, 128, 256 and 384
 * are obsolete and types from 1024 up the instrument maker's own: their data is
 * opaque bytes, read with abi_read_bytes only. Any other type makes a file
 * damaged. */
#define ABI_TYPE_BYTE 1     /* unsigned 8-bit */
#define ABI_TYPE_CHAR 2     /* 8-bit character, also used for unsigned values */
#define ABI_TYPE_WORD 3     /* unsigned 16-bit */
#define ABI_TYPE_SHORT 4    /* signed 16-bit */
#define ABI_TYPE_LONG 5     /* signed 32-bit */
#define ABI_TYPE_FLOAT 7    /* IEEE 754 single */
#define ABI_TYPE_DOUBLE 8   /* IEEE 754 double */
#define ABI_TYPE_DATE 10    /* AbiDate */
#define ABI_TYPE_TIME 11    /* AbiTime */
#define ABI_TYPE_THUMB 12   /* legacy: opaque */
#define ABI_TYPE_BOOL 13    /* legacy: 8-bit */
#define ABI_TYPE_PSTRING 18 /* a length byte, then that many characters */
#define ABI_TYPE_CSTRING 19 /* characters ending with a NUL */
#define ABI_TYPE_USER 1024  /* this and above: the maker's own, opaque */

/* One directory entry, as the file gives it. */
typedef struct AbiEntry {
    char name[5];         /* the tag name's four characters, then a NUL */
    int32_t number;       /* the tag number: a (name, number) pair is unique */
    int32_t element_type; /* ABI_TYPE_* */
    int32_t element_size; /* bytes per element, as the file says */
    int32_t count;        /* number of elements (for strings: characters) */
    int32_t data_size;    /* bytes of data */
    int32_t data_offset;  /* where the data starts, counting from the magic; for
                             data of 4 bytes or less, where the entry holds it */
} AbiEntry;

/* A date and a time, as ABI_TYPE_DATE and ABI_TYPE_TIME elements hold them. */
typedef struct AbiDate {
    int16_t year;
    uint8_t month;
    uint8_t day;
} AbiDate;

typedef struct AbiTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
} AbiTime;

/* An open ABIF file: its directory, and the data it reads entries from. */
typedef struct AbiFile AbiFile;

/* Opens the ABIF file at path and reads its directory. A plain file stays open
 * and only the data asked for is read from it; compressed content is read whole
 * into memory. The caller closes it with abi_close.
 *
 * Returns NULL with trace_error() set: TRACE_ERROR_OPEN or TRACE_ERROR_READ
 * (errno holds the system's reason), TRACE_ERROR_NOT_TRACE or
 * TRACE_ERROR_WRONG_FORMAT (not ABIF), TRACE_ERROR_VERSION (a major version other
 * than 1), TRACE_ERROR_DAMAGED_HEADER, TRACE_ERROR_DAMAGED_DIRECTORY (the
 * directory is cut short, out of bounds, or has an entry of an element type the
 * format does not define), the compression reasons, TRACE_ERROR_TOO_LARGE or
 * TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API AbiFile *abi_open(const char *path);

/* As abi_open, from the stream's position to its end, which is read into
 * memory; the stream stays open and belongs to the caller. */
SEQTRACE_API AbiFile *abi_fopen(FILE *stream);

/* As abi_open, over the size bytes at data, which are not copied: they must stay
 * as they are until abi_close (unless they are compressed, when the file holds
 * its own decompressed copy). */
SEQTRACE_API AbiFile *abi_open_memory(const void *data, size_t size);

/* Closes file and releases everything it holds, its entries included. Accepts
 * NULL. */
SEQTRACE_API void abi_close(AbiFile *file);

/* The file's version, as its header gives it (101 in practice). */
SEQTRACE_API int32_t abi_version(const AbiFile *file);

/* How many entries the directory holds. */
SEQTRACE_API int32_t abi_count(const AbiFile *file);

/* The index-th entry, in the directory's order, or NULL when index is not below
 * abi_count. The entry belongs to file and lives until abi_close. */
SEQTRACE_API const AbiEntry *abi_entry(const AbiFile *file, int32_t index);

/* The entry named name (its first four characters; a shorter name never
 * matches) with number, or NULL when the directory has none. */
SEQTRACE_API const AbiEntry *abi_find(const AbiFile *file, const char *name, int32_t number);

/* The typed readers below take an entry of file, from abi_entry or abi_find.
 * Each returns how many elements (for abi_read_bytes and abi_read_text: bytes)
 * the entry holds, whatever fits in out, so that a caller may ask with a count
 * of 0 first and size its buffer; it writes no more than the count given. Each
 * returns -1 with trace_error() set: TRACE_ERROR_INVALID (file or entry NULL),
 * TRACE_ERROR_TAG_TYPE (the element type does not hold that kind of value),
 * TRACE_ERROR_DAMAGED_TAG (the data lies outside the file or is shorter than
 * its count of elements), or TRACE_ERROR_READ. */

/* The data's bytes as they stand in the file (big-endian numbers), for an entry
 * of any element type. */
SEQTRACE_API int32_t abi_read_bytes(const AbiFile *file, const AbiEntry *entry, void *out,
                                    int32_t size);

/* Whole numbers, from ABI_TYPE_BYTE, ABI_TYPE_CHAR (read unsigned, 0 to 255, as
 * quality values typed char need), ABI_TYPE_WORD, ABI_TYPE_SHORT, ABI_TYPE_LONG
 * and ABI_TYPE_BOOL entries. */
SEQTRACE_API int32_t abi_read_integers(const AbiFile *file, const AbiEntry *entry, int32_t *out,
                                       int32_t count);

/* Real numbers, from ABI_TYPE_FLOAT and ABI_TYPE_DOUBLE entries. */
SEQTRACE_API int32_t abi_read_reals(const AbiFile *file, const AbiEntry *entry, double *out,
                                    int32_t count);

/* Text, from ABI_TYPE_PSTRING, ABI_TYPE_CSTRING and ABI_TYPE_CHAR entries: the
 * characters (a pString without its length byte, a cString up to its NUL), as
 * bytes, whatever their encoding, into out with a NUL after them, cut to size - 1
 * characters. Returns the text's whole length. */
SEQTRACE_API int32_t abi_read_text(const AbiFile *file, const AbiEntry *entry, char *out,
                                   int32_t size);

/* Dates and times, from ABI_TYPE_DATE and ABI_TYPE_TIME entries. */
SEQTRACE_API int32_t abi_read_dates(const AbiFile *file, const AbiEntry *entry, AbiDate *out,
                                    int32_t count);
SEQTRACE_API int32_t abi_read_times(const AbiFile *file, const AbiEntry *entry, AbiTime *out,
                                    int32_t count);

/* ---- Traces ------------------------------------------------------------------------- */

/* Which base calls a trace takes. ABIF files keep the basecaller's calls (PBAS 2,
 * PLOC 2, PCON 2) and a set a person may have edited (PBAS 1, PLOC 1, PCON 1),
 * which is a copy of the first until someone edits it; on an edited file the two
 * differ, in length too. */
#define ABI_CALLS_DEFAULT 0    /* the edited set when the file has one, else the basecaller's */
#define ABI_CALLS_EDITED 1     /* the edited set only: none when the file has none */
#define ABI_CALLS_BASECALLER 2 /* the basecaller's set only */

/* Makes a trace of the file's analysed data and calls:
 *  - the channels from DATA 9 to 12, each put in its A, C, G or T place by the
 *    base order FWO_ 1. The analysed values are signed; those below zero become 0,
 *    as the record's channels are unsigned. Without a valid FWO_ 1 the channels
 *    are left out (TRACE_DROPPED_CHANNELS), since guessing an order swaps bases;
 *    without DATA 9 to 12 the trace has no points. Channels of different lengths
 *    are cut to the shortest (TRACE_DROPPED_POINTS).
 *  - the calls, peaks and qualities of the set calls asks for. Only calls with a
 *    peak are kept, and when the trace has points, only those up to the first
 *    whose peak lies beyond the last point (TRACE_DROPPED_CALLS); peaks beyond the
 *    calls are ignored (TRACE_DROPPED_PEAKS); calls without a quality get 0
 *    (TRACE_DROPPED_QUALITIES when the qualities fall short, none when the file
 *    has none). Each quality also goes into the probability of the base its call
 *    names (into all four for N and the IUPAC codes), as SCF readers expect.
 *  - comments NAME=VALUE, one a line, for the run's facts the file has: NAME (the
 *    sample name, SMPL 1), TUBE, LANE, MCHN, MODL, RUND (the run's start and stop,
 *    "YYYYMMDD.HHMMSS - YYYYMMDD.HHMMSS", from RUND and RUNT 1 and 2), DYEP (the
 *    mobility file, PDMF 1, or the dye set, DySN 1), SIGN (the signal strength
 *    per dye, S/N% 1, as "A=..,C=..,G=..,T=.."), SPAC (the peak spacing, SPAC 3
 *    or else SPAC 1) and COMM (CMNT 1). Bytes outside ASCII are kept as they are;
 *    line breaks within a value become spaces.
 * format is TRACE_FORMAT_ABI, file_name NULL. What was left out as inconsistent
 * shows in trace_dropped(). Returns NULL with trace_error() set:
 * TRACE_ERROR_INVALID (file NULL, or calls not one of ABI_CALLS_*) or
 * TRACE_ERROR_READ or TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API TraceRecord *abi_to_trace(const AbiFile *file, int32_t calls);

/* Opens the file at path, makes its trace as abi_to_trace does, and closes it.
 * file_name is a copy of path. Returns NULL with the reasons of abi_open and
 * abi_to_trace. read_trace reads ABIF with ABI_CALLS_DEFAULT. */
SEQTRACE_API TraceRecord *read_abi(const char *path, int32_t calls);

/* As read_abi, from the stream's position to its end; file_name is NULL. */
SEQTRACE_API TraceRecord *fread_abi(FILE *stream, int32_t calls);

/* As read_abi, from the size bytes at data, which stay the caller's; file_name
 * is NULL. */
SEQTRACE_API TraceRecord *read_abi_memory(const void *data, size_t size, int32_t calls);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_ABI_FILE_H */
