// Internal to the library, not installed: files written whole or not at all.
// Every file the library and the seqtrace command write goes through here.
#ifndef SEQTRACE_SRC_IO_WHOLE_FILE_H
#define SEQTRACE_SRC_IO_WHOLE_FILE_H

#include "core/block.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace seqtrace_internal {

// Writes the file at path through emit(stream, context), which returns 0 or a
// TRACE_ERROR_* code, whole or not at all by the rules write_whole_file
// (output.h) states. Returns 0 or -1 with the reason set.
int32_t write_atomically(const char *path, int32_t (*emit)(FILE *, const void *),
                         const void *context);

// Writes size bytes to stream in one call and flushes it. Returns 0 or
// TRACE_ERROR_WRITE.
int32_t write_bytes(FILE *stream, const void *bytes, size_t size);

// An emit function for write_atomically whose context is a Block: writes it.
int32_t emit_block(FILE *stream, const void *block);

} // namespace seqtrace_internal

#endif
