/* seqtrace: files written whole or not at all.
 *
 * Every trace file the library writes (write_trace, write_scf) and every output
 * of the seqtrace command goes through one writer, with the rules careful Unix
 * tools keep:
 *  - the bytes go to a new temporary file in the folder of the file that will
 *    be replaced, so that renaming it into place never crosses file systems;
 *    it replaces that file only once every byte is written, flushed to the
 *    system and closed without error, and is removed on any failure, so that a
 *    failure, a full disk included, leaves the old file as it was, or no file at
 *    all. (It is not synced to the disk: a crash of the system itself may still
 *    lose it, as it may lose what cp and gzip write.)
 *  - a path that is a symbolic link is written through to the file the link
 *    names, dangling or not, in whatever folder that is, and the link stays a
 *    link, as the shell's > and cp do;
 *  - a file that is replaced keeps its permission bits (not set-user-ID or
 *    set-group-ID, which would give its new owner's rights), though its owner
 *    becomes the caller and other hard links to it keep the old contents; a new
 *    file gets 0666 less the umask;
 *  - an existing file the caller may not write, or in a folder where no new file
 *    can be made beside it, is refused rather than written in place, where a
 *    failure part-way would leave it neither old nor new;
 *  - a path that names, links followed, something other than a regular file (a
 *    device, a pipe) is written directly, since it cannot be replaced.
 *
 * Failures set trace_error() (trace.h); nothing is printed. Distinct paths may
 * be written on different threads at once; two writes of one path each leave
 * one whole file, the one renamed last.
 */
#ifndef SEQTRACE_OUTPUT_H
#define SEQTRACE_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#include <seqtrace/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the size bytes at data, which stay the caller's, to the file at path
 * by the rules above.
 *
 * Returns 0, or -1 with trace_error() set: TRACE_ERROR_INVALID (path NULL, or
 * data NULL with a size), TRACE_ERROR_OPEN (the file or its temporary file
 * cannot be made or opened, or the file may not be written: errno holds the
 * system's reason, EACCES for a file or folder the caller may not write, ELOOP
 * for links that run in a circle or too deep, ENOENT for an empty path),
 * TRACE_ERROR_WRITE (errno holds the system's reason) or TRACE_ERROR_NO_MEMORY. */
SEQTRACE_API int32_t write_whole_file(const char *path, const void *data, size_t size);

/* Removes the temporary file of every write in progress in this process, for a
 * handler of a signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGPIPE)
 * to call before the program dies, so that it leaves no partial file behind.
 * Each write it interrupts fails, and leaves its target as it was. Writes are
 * covered up to 1024 at once, as many as the seqtrace command runs jobs; a write
 * beyond that goes uncovered.
 *
 * Returns how many files it removed. Async-signal-safe: it takes no lock,
 * allocates nothing, and leaves errno as it was. */
SEQTRACE_API int32_t discard_temporary_files(void);

#ifdef __cplusplus
}
#endif

#endif /* SEQTRACE_OUTPUT_H */
