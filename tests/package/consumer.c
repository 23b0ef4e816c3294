/* A tiny C program against an installed seqtrace: one call per module family. */
#include <seqtrace/array.h>
#include <seqtrace/byte_order_io.h>
#include <seqtrace/ctf_file.h>
#include <seqtrace/file_utils.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/version.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    FILE *f = tmpfile();
    /* The magic number is written big-endian to a temporary file, rewound and read back. The &&
       chain short-circuits, so a null file skips every stream call. */
    uint32_t magic = SCF_MAGIC, back = 0;
    int ok = f != NULL && be_write_int_4(f, &magic) && fseek(f, 0, SEEK_SET) == 0 &&
             be_read_int_4(f, &back) && back == SCF_MAGIC;
    if (f != NULL)
        fclose(f);
    ScfRecord *record = scf_allocate(10, 2, 1, 0, 0);
    ok = ok && record != NULL && strcmp(scf_version_float2str(3.0f), "3.00") == 0;
    if (record != NULL)
        scf_deallocate(record);
    Array array = ArrayCreate(4, 0);
    ok = ok && ArrayRef(array, 10) != NULL && ArrayDestroy(array) == ARRAY_NO_ERROR;
    /* is_directory must return exactly 1 for the root, and reading a CTF file that is not there
       must return NULL. */
    ok = ok && is_directory("/") == 1 && read_ctf("/no/such/file.ctf") == NULL;

    /* A trace written as SCF and read back by its content. */
    uint16_t a[1] = {1}, c[1] = {2}, g[1] = {3}, t[1] = {4};
    /* The {0} initialiser zeroes every field that is not set below, so only the point count and
       the four channels carry data. */
    TraceRecord trace = {0};
    trace.num_points = 1;
    trace.trace_A = a;
    trace.trace_C = c;
    trace.trace_G = g;
    trace.trace_T = t;
    FILE *scf = tmpfile();
    ok = ok && scf != NULL && fwrite_trace(scf, &trace, TRACE_FORMAT_SCF) == 0;
    if (scf != NULL) {
        rewind(scf);
        /* fread_trace works out the format from the bytes, so the check of format and of the T
           sample tests both detection and content. */
        TraceRecord *back = fread_trace(scf);
        ok = ok && back != NULL && back->format == TRACE_FORMAT_SCF && back->trace_T[0] == 4;
        free_trace(back);
        fclose(scf);
    }
    /* The error code is read after the failed call, so it must still be TRACE_ERROR_OPEN. */
    ok = ok && read_scf("/no/such/file.scf") == NULL && trace_error() == TRACE_ERROR_OPEN;
    ok = ok && strncmp(SEQTRACE_VERSION_STRING, "0.", 2) == 0;
    puts(ok ? "c consumer ok" : "c consumer FAILED");
    return ok ? 0 : 1;
}
