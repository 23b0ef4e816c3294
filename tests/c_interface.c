/* Every exported function and variable used once from C, compiled as C99: the
 * headers must be valid C and the symbols plain and unmangled. */
#include <seqtrace/abi_file.h>
#include <seqtrace/analysis.h>
#include <seqtrace/array.h>
#include <seqtrace/byte_order_io.h>
#include <seqtrace/ctf_codec.h>
#include <seqtrace/ctf_file.h>
#include <seqtrace/file_utils.h>
#include <seqtrace/int_float.h>
#include <seqtrace/output.h>
#include <seqtrace/plot.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/version.h>
#include <seqtrace/xalloc.h>
#include <seqtrace/ztr_file.h>

#include <stdio.h>
#include <string.h>

/* Declared here so the definition has a prototype under C99. It returns how many checks failed,
   and writes the first failure into message. */
int seqtrace_c_interface_failures(const char *dir, char *message, size_t size);

/* These are shared by CHECK and set fresh by seqtrace_c_interface_failures on each run. */
static int failures;
static char *first_message;
static size_t message_size;

/* Each failure is counted, but only the first is formatted, as its line and the condition's text.
   snprintf cuts that text to message_size. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (failures++ == 0)                                                                   \
                snprintf(first_message, message_size, "line %d: %s", __LINE__, #condition);        \
        }                                                                                          \
    } while (0)

/* Each width is written big-endian, then little-endian, into one file, and read back in the same
   order. The values have distinct bytes, so a swapped byte order would not compare equal. */
static void byte_order(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/ints", dir);
    FILE *f = fopen(path, "w+b");
    CHECK(f != NULL);
    /* This return keeps the writes below from getting a null stream. */
    if (f == NULL)
        return;
    uint8_t b = 0x12;
    uint16_t h = 0x3456;
    uint32_t w = 0x789ABCDEu;
    CHECK(be_write_int_1(f, &b) == 1);
    CHECK(be_write_int_2(f, &h) == 1);
    CHECK(be_write_int_4(f, &w) == 1);
    CHECK(le_write_int_1(f, &b) == 1);
    CHECK(le_write_int_2(f, &h) == 1);
    CHECK(le_write_int_4(f, &w) == 1);
    rewind(f);
    uint8_t rb = 0;
    uint16_t rh = 0;
    uint32_t rw = 0;
    CHECK(be_read_int_1(f, &rb) == 1 && rb == b);
    CHECK(be_read_int_2(f, &rh) == 1 && rh == h);
    CHECK(be_read_int_4(f, &rw) == 1 && rw == w);
    CHECK(le_read_int_1(f, &rb) == 1 && rb == b);
    CHECK(le_read_int_2(f, &rh) == 1 && rh == h);
    CHECK(le_read_int_4(f, &rw) == 1 && rw == w);
    fclose(f);
    /* 0x3F800000 is the IEEE 754 single-precision bit pattern for 1.0. */
    CHECK(int_to_float(0x3F800000) == 1.0f);
}

static void scf(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/magic.scf", dir);
    FILE *f = fopen(path, "wb");
    /* The file holds only the four magic bytes, and is_scf is expected to accept it by those
       alone. */
    CHECK(f != NULL && fwrite(".scf", 4, 1, f) == 1);
    if (f != NULL)
        fclose(f);
    CHECK(is_scf(path) == 1);
    CHECK(scf_version_str2float("3.00") == 3.0f);
    CHECK(strcmp(scf_version_float2str(2.5f), "2.50") == 0);
    int8_t bytes[4] = {10, 20, 30, 40};
    /* Direction 1 is expected to turn the steady ramp 10, 20, 30, 40 into 10 at the start and 0 at
       indices 1 and 3. */
    delta_samples1(bytes, 4, 1);
    CHECK(bytes[0] == 10 && bytes[1] == 0 && bytes[3] == 0);
    uint16_t words[3] = {5, 9, 4};
    /* Applying direction 1 and then direction 0 must give back 5, 9, 4 unchanged. */
    delta_samples2(words, 3, 1);
    delta_samples2(words, 3, 0);
    CHECK(words[0] == 5 && words[1] == 9 && words[2] == 4);
    ScfRecord *record = scf_allocate(10, 2, 3, 4, 5);
    CHECK(record != NULL);
    if (record != NULL) {
        CHECK(record->header.sample_size == 2 && record->comments != NULL);
        scf_deallocate(record);
    }
}

static void ctf(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/trace.ctf", dir);
    uint16_t a[2] = {1, 2}, c[2] = {3, 4}, g[2] = {5, 6}, t[2] = {7, 8};
    char bases[1] = {'A'};
    uint32_t peaks[1] = {1};
    /* The initializer is positional, so it depends on the order of TraceRecord's members.
       Everything after the peaks is null or 0. */
    TraceRecord trace = {9,    NULL, 2,    a,    c,    g, t, 1,    bases, peaks,
                         NULL, NULL, NULL, NULL, NULL, 0, 0, NULL, NULL,  0};
    CHECK(write_ctf(path, &trace) == 0);
    TraceRecord *read = read_ctf(path);
    /* The reader is expected to keep the path it was given in file_name. */
    CHECK(read != NULL && read->num_points == 2 && strcmp(read->file_name, path) == 0);
    ctfFreeTrace(read);

    FILE *f = fopen(path, "w+b");
    CHECK(f != NULL);
    if (f == NULL)
        return;
    /* Two copies go back to back into one stream under the two names. The reads below must take
       them in order, each leaving the stream at the start of the next. */
    CHECK(fwrite_ctf(f, &trace) == 0);
    CHECK(ctfFWrite(f, &trace) == 0);
    rewind(f);
    TraceRecord *one = fread_ctf(f);
    TraceRecord *two = ctfFRead(f);
    CHECK(one != NULL && two != NULL && two->trace_T[1] == 8 && two->bases[0] == 'A');
    ctfFreeTrace(one);
    ctfFreeTrace(two);
    fclose(f);
}

/* Two points and one call, T at its peak with quality 35; the arrays are
 * static, so the record lives as long as the program. */
static TraceRecord small_trace(void) {
    /* The arrays are static so the pointers stay valid after return. 300 is too large for a byte,
       which is why the SCF read back must have sample size 2. */
    static uint16_t a[2] = {1, 2}, c[2] = {3, 4}, g[2] = {5, 6}, t[2] = {7, 300};
    static char bases[1] = {'T'};
    static uint32_t peaks[1] = {1};
    /* After scf_to_trace, this quality of the called T is expected to reappear in prob_T. */
    static uint8_t quality[1] = {35};
    TraceRecord trace = {0,       NULL, 2,    a,    c,    g, t, 1,    bases, peaks,
                         quality, NULL, NULL, NULL, NULL, 0, 0, NULL, NULL,  0};
    return trace;
}

static void traces(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/trace.scf", dir);
    TraceRecord trace = small_trace();
    CHECK(write_trace(path, &trace, TRACE_FORMAT_SCF) == 0);
    CHECK(trace_format(path) == TRACE_FORMAT_SCF);
    CHECK(trace_compression(path) == TRACE_COMPRESSION_NONE);
    TraceRecord *read = read_trace(path);
    CHECK(read != NULL && read->trace_T[1] == 300 && read->base_quality[0] == 35);
    /* A record written whole and read back should lose nothing. */
    CHECK(trace_dropped() == 0);
    free_trace(read);

    ScfRecord *record = read_scf(path);
    CHECK(record != NULL && record->header.sample_size == 2);
    TraceRecord *converted = record != NULL ? scf_to_trace(record) : NULL;
    CHECK(converted != NULL && converted->prob_T[0] == 35);
    ScfRecord *back = converted != NULL ? trace_to_scf(converted, 0) : NULL;
    CHECK(back != NULL && write_scf(path, back) == 0);
    free_trace(converted);
    if (back != NULL)
        scf_deallocate(back);
    if (record != NULL)
        scf_deallocate(record);

    /* w+b truncates the SCF just written, so the stream holds only what follows. */
    FILE *f = fopen(path, "w+b");
    CHECK(f != NULL);
    if (f == NULL)
        return;
    CHECK(fwrite_trace(f, &trace, TRACE_FORMAT_CTF) == 0);
    rewind(f);
    read = fread_trace(f);
    CHECK(read != NULL && read->format == TRACE_FORMAT_CTF);
    free_trace(read);
    rewind(f);
    /* A null record is refused with -1 and TRACE_ERROR_INVALID, and writes nothing. The stream
       still holds the CTF, which the SCF reader then rejects as the wrong format. */
    CHECK(fwrite_scf(f, NULL) == -1 && trace_error() == TRACE_ERROR_INVALID);
    rewind(f);
    CHECK(fread_scf(f) == NULL && trace_error() == TRACE_ERROR_WRONG_FORMAT);
    fclose(f);
    /* These eight bytes with nothing after them are expected to fail as a short header. These are
       the same bytes formats_and_analysis expects to be identified as ZTR. */
    CHECK(read_trace_memory("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A", 8) == NULL &&
          trace_error() == TRACE_ERROR_DAMAGED_HEADER);
    /* The magic alone, with no header after it, is a header cut short. */
    CHECK(read_scf_memory(".scf", 4) == NULL && trace_error() == TRACE_ERROR_DAMAGED_HEADER);
    CHECK(strcmp(trace_error_string(TRACE_ERROR_NO_MEMORY), "out of memory") == 0);
    CHECK(strcmp(SEQTRACE_VERSION_STRING, "") != 0 && SEQTRACE_VERSION_NUMBER >= 200);
}

/* The format table, a read that tells what it learned, the clear range, the
 * picture and the writer of whole files. */
static void formats_and_analysis(const char *dir) {
    const TraceFormatInfo *scf = trace_format_info(TRACE_FORMAT_SCF);
    CHECK(scf != NULL && strcmp(scf->key, "scf") == 0 && scf->writable == 1);
    CHECK(strcmp(trace_format_name(TRACE_FORMAT_ABI), "ABIF") == 0);
    CHECK(strcmp(trace_compression_name(TRACE_COMPRESSION_GZIP), "gzip") == 0);

    char path[4096];
    snprintf(path, sizeof path, "%s/whole.scf", dir);
    uint16_t a[2] = {1, 2}, c[2] = {3, 4}, g[2] = {5, 6}, t[2] = {7, 8};
    char bases[2] = {'G', 'A'};
    uint32_t peaks[2] = {0, 1};
    uint8_t quality[2] = {40, 40};
    char comments[] = "NAME=whole\n";
    TraceRecord trace = {0,       NULL, 2,    a,    c,    g, t, 2,        bases, peaks,
                         quality, NULL, NULL, NULL, NULL, 0, 0, comments, NULL,  0};
    size_t length = 0;
    /* The value comes back as a pointer into comments plus a length, without a terminator, hence
       strncmp over 5 bytes ("whole"). */
    const char *name = trace_comment(&trace, "NAME", &length);
    CHECK(name != NULL && length == 5 && strncmp(name, "whole", 5) == 0);
    int32_t begin = -1, end = -1;
    /* Both calls have quality 40, and the whole two-base read is expected: begin 0, end 2. */
    CHECK(trace_clear_range(&trace, TRACE_DEFAULT_CUTOFF, &begin, &end) == 0 && begin == 0 &&
          end == 2);

    TracePlotOptions plot = {0, 0, 0.0, NULL};
    size_t size = 0;
    char *svg = trace_plot_svg(&trace, &plot, &size);
    /* size matches strlen, so the terminator is not counted. The NAME comment is expected as a
       text element of the picture. */
    CHECK(svg != NULL && size == strlen(svg) && strstr(svg, ">whole</text>") != NULL);
    /* The SVG goes to whole.scf only to exercise write_whole_file. write_trace overwrites it with
       the SCF below. */
    CHECK(svg != NULL && write_whole_file(path, svg, size) == 0);
    /* The picture belongs to the caller and is freed with xfree. */
    xfree(svg);

    CHECK(write_trace(path, &trace, TRACE_FORMAT_SCF) == 0);
    TraceReadOptions options = {ABI_CALLS_BASECALLER};
    TraceInfo info;
    /* read_trace_with reports what it found: here SCF version "3.00". */
    TraceRecord *read = read_trace_with(path, &options, &info);
    CHECK(read != NULL && info.format == TRACE_FORMAT_SCF && strcmp(info.version, "3.00") == 0);
    free_trace(read);
    FILE *f = fopen(path, "rb");
    CHECK(f != NULL);
    if (f != NULL) {
        /* Null options are accepted. */
        read = fread_trace_with(f, NULL, &info);
        CHECK(read != NULL && info.compression == TRACE_COMPRESSION_NONE);
        free_trace(read);
        fclose(f);
    }
    /* The read fails, but info still names the format the bytes were identified as. */
    CHECK(read_trace_memory_with("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A", 8, NULL, &info) == NULL &&
          info.format == TRACE_FORMAT_ZTR);
    /* Only the start of each string is compared, so the rest of the wording can change. */
    CHECK(strncmp(trace_dropped_string(TRACE_DROPPED_CALLS), "calls", 5) == 0);
    CHECK(strncmp(trace_note_string(TRACE_NOTE_VERSION), "the version", 11) == 0);
    CHECK(discard_temporary_files() == 0);
}

/* The secondary peak under a call, the code of its mixture, and the figures of
 * a read of one call. */
static void mixed_and_metrics(void) {
    /* At point 1, A is 100 and C is 50, giving primary A, secondary C and ratio 50/100 = 0.5. The
       pair A and C has the IUPAC code M. The lowercase call still gives an uppercase primary. */
    uint16_t a[3] = {0, 100, 0}, c[3] = {0, 50, 0}, g[3] = {0, 0, 0}, t[3] = {0, 10, 0};
    char bases[1] = {'a'};
    uint32_t peaks[1] = {1};
    uint8_t quality[1] = {40};
    /* TUBE gives metrics.well "B9". SIGN gives the per-base signals, with T:4 read into signal[3]
       from the file. No comment names a run, so run stays empty. */
    char comments[] = "TUBE=B9\nSIGN=A:1,C:2,G:3,T:4\n";
    TraceRecord trace = {0,       NULL, 3,    a,    c,    g, t, 1,        bases, peaks,
                         quality, NULL, NULL, NULL, NULL, 0, 0, comments, NULL,  0};
    char primary[1] = {0}, secondary[1] = {0};
    double ratio[1] = {0};
    CHECK(trace_secondary_peaks(&trace, primary, secondary, ratio) == 0 && primary[0] == 'A' &&
          secondary[0] == 'C' && ratio[0] == 0.5);
    CHECK(trace_iupac_pair(primary[0], secondary[0]) == 'M');
    TraceMetrics metrics;
    /* One call of quality 40 counts toward calls, qv20 and crl. Its 0.5 ratio is expected to count
       as mixed at the default ratio. */
    CHECK(trace_metrics(&trace, TRACE_DEFAULT_CUTOFF, TRACE_DEFAULT_MIXED_RATIO, &metrics) == 0 &&
          metrics.calls == 1 && metrics.qv20 == 1 && metrics.crl == 1 && metrics.mixed == 1);
    CHECK(metrics.signal_source == TRACE_SIGNAL_FILE && metrics.signal[3] == 4.0 &&
          strcmp(metrics.well, "B9") == 0 && metrics.run[0] == '\0');
    /* A cutoff of 0.0 is refused: -1 with TRACE_ERROR_INVALID. */
    CHECK(trace_metrics(&trace, 0.0, TRACE_DEFAULT_MIXED_RATIO, &metrics) == -1 &&
          trace_error() == TRACE_ERROR_INVALID);
}

/* A minimal ABIF file: its header and a directory of one tag, SMPL 1, a pString
 * "ab" held in the entry itself. */
static void abif(const char *dir) {
    /* Bytes not listed stay zero. The [128] designator places the one directory entry at offset
       128. */
    static const unsigned char file[128 + 28] = {
        'A',  'B',  'I',         'F', 0,   101, 't', 'd', 'i', 'r', 0,  0,  0, 1,
        0x03, 0xFF, 0,           28,  0,   0,   0,   1,   0,   0,   0,  28, 0, 0,
        0,    128,  [128] = 'S', 'M', 'P', 'L', 0,   0,   0,   1,   0,  18, 0, 1,
        0,    0,    0,           3,   0,   0,   0,   3,   2,   'a', 'b'};
    char path[4096];
    snprintf(path, sizeof path, "%s/run.ab1", dir);
    FILE *f = fopen(path, "wb");
    CHECK(f != NULL && fwrite(file, sizeof file, 1, f) == 1);
    if (f != NULL)
        fclose(f);
    AbiFile *opened = abi_open(path);
    CHECK(opened != NULL && abi_version(opened) == 101 && abi_count(opened) == 1);
    const AbiEntry *name = abi_find(opened, "SMPL", 1);
    char text[8];
    int32_t integers[2];
    double reals[1];
    AbiDate dates[1];
    AbiTime times[1];
    CHECK(name != NULL && name == abi_entry(opened, 0));
    /* The text form gives 2 characters and a terminator. The raw form reports 3 bytes, one more
       than the text. */
    CHECK(abi_read_text(opened, name, text, sizeof text) == 2 && strcmp(text, "ab") == 0);
    CHECK(abi_read_bytes(opened, name, text, sizeof text) == 3);
    /* Each numeric reader refuses a pString entry with -1. The last of these checks that the
       reason is TRACE_ERROR_TAG_TYPE. */
    CHECK(abi_read_integers(opened, name, integers, 2) == -1);
    CHECK(abi_read_reals(opened, name, reals, 1) == -1);
    CHECK(abi_read_dates(opened, name, dates, 1) == -1);
    CHECK(abi_read_times(opened, name, times, 1) == -1 && trace_error() == TRACE_ERROR_TAG_TYPE);
    TraceRecord *trace = abi_to_trace(opened, ABI_CALLS_DEFAULT);
    /* The SMPL 1 name becomes a NAME comment. */
    CHECK(trace != NULL && strcmp(trace->comments, "NAME=ab\n") == 0);
    free_trace(trace);
    abi_close(opened);
    trace = read_abi(path, ABI_CALLS_BASECALLER);
    /* The file has no calls, so the trace has none. */
    CHECK(trace != NULL && trace->format == TRACE_FORMAT_ABI && trace->num_bases == 0);
    free_trace(trace);
    trace = read_abi_memory(file, sizeof file, ABI_CALLS_EDITED);
    CHECK(trace != NULL);
    free_trace(trace);
    f = fopen(path, "rb");
    trace = f != NULL ? fread_abi(f, ABI_CALLS_DEFAULT) : NULL;
    CHECK(trace != NULL);
    free_trace(trace);
    /* fread_abi moved the stream, so it is rewound before abi_fopen, and abi_fopen is called only
       if the seek succeeds. */
    opened = f != NULL && fseek(f, 0, SEEK_SET) == 0 ? abi_fopen(f) : NULL;
    CHECK(opened != NULL);
    abi_close(opened);
    if (f != NULL)
        fclose(f);
    /* The static array outlives the opened file, which the memory form needs. */
    opened = abi_open_memory(file, sizeof file);
    CHECK(opened != NULL);
    abi_close(opened);
}

/* ZTR, written where the build has zlib, and read by its own names. */
static void ztr(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/trace.ztr", dir);
    TraceRecord trace = small_trace();
    ZtrSummary summary;
    /* The summary is filled even when the read fails: major version 2 is refused as an unsupported
       version. */
    CHECK(read_ztr_memory("\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A\x02\x00", 10, &summary) == NULL &&
          trace_error() == TRACE_ERROR_VERSION && summary.major == 2);
    /* Nothing has been written at this path yet, so the open must fail. */
    CHECK(read_ztr(path, NULL) == NULL && trace_error() == TRACE_ERROR_OPEN);
    CHECK(fread_ztr(NULL, NULL) == NULL && trace_error() == TRACE_ERROR_INVALID);
    /* Writing ZTR depends on the build, and the write checks are skipped where it is not writable. */
    if (!trace_format_info(TRACE_FORMAT_ZTR)->writable)
        return;
    CHECK(write_trace(path, &trace, TRACE_FORMAT_ZTR) == 0);
    TraceRecord *read = read_ztr(path, &summary);
    CHECK(read != NULL && read->trace_T[1] == 300 && read->base_quality[0] == 35);
    CHECK(summary.major == 1 && summary.minor == 2 && summary.skipped == 0);
    free_trace(read);
}

static void files(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/list", dir);
    FILE *f = fopen(path, "w");
    /* The list is 15 + 1 + 8 = 24 bytes, which is what file_size must report. */
    CHECK(f != NULL && fputs("  one.scf rest\n\ntwo.scf\n", f) >= 0);
    if (f != NULL)
        fclose(f);
    CHECK(is_directory(dir) == 1);
    CHECK(is_file(path) == 1);
    CHECK(file_exists(path) == 1);
    /* A plain file that exists also counts. */
    CHECK(compressed_file_exists(path) == 1);
    CHECK(file_size(path) == 24);
    FILE *list = open_fofn(path);
    CHECK(list != NULL);
    if (list == NULL)
        return;
    /* Leading spaces are skipped, and the word after the name on the same line is not part of it. */
    const char *name = read_fofn(list);
    CHECK(name != NULL && strcmp(name, "one.scf") == 0);
    CHECK(close_fofn(list) == 0);
}

static void arrays(void) {
    Array array = ArrayCreate((int32_t)sizeof(int), 0);
    CHECK(array != NULL);
    if (array == NULL)
        return;
    /* Extending to 10 is expected to leave capacity 16. */
    CHECK(ArrayExtend(array, 10) == ARRAY_NO_ERROR && array->capacity == 16);
    /* A reference past the end grows the count to index + 1, here 21. */
    int *slot = (int *)ArrayRef(array, 20);
    CHECK(slot != NULL && array->count == 21);
    CHECK(ArrayDestroy(array) == ARRAY_NO_ERROR && ArrayError == ARRAY_NO_ERROR);
    CHECK(strcmp(ArrayErrorString(ARRAY_FULL), "Array full") == 0);
}

static void allocation(void) {
    char *block = (char *)xmalloc(8);
    int *zeros = (int *)xcalloc(4, (int32_t)sizeof(int));
    CHECK(block != NULL && zeros != NULL && zeros[3] == 0);
    char *grown = (char *)xrealloc(block, 64);
    CHECK(grown != NULL);
    /* Frees the grown block, or block itself when xrealloc returned null. */
    xfree(grown != NULL ? grown : block);
    xfree(zeros);
}

/* The globals are reset on every call, so the checks can run more than once. message must have
   room for at least one byte, since it is cleared unconditionally. A result of 0 means every check
   passed. */
int seqtrace_c_interface_failures(const char *dir, char *message, size_t size) {
    failures = 0;
    first_message = message;
    message_size = size;
    message[0] = '\0';
    byte_order(dir);
    scf(dir);
    ctf(dir);
    traces(dir);
    formats_and_analysis(dir);
    mixed_and_metrics();
    abif(dir);
    ztr(dir);
    files(dir);
    arrays();
    allocation();
    return failures;
}
