// Internal to the library, not installed: the CTF format, through the codec, as
// the format table calls it.
#ifndef SEQTRACE_SRC_FORMATS_CTF_CTF_FORMAT_H
#define SEQTRACE_SRC_FORMATS_CTF_CTF_FORMAT_H

#include "core/block.h"
#include "io/source.h"

#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>

namespace seqtrace_internal {

// Decodes the CTF content of source through the codec (options and info have
// nothing for CTF). Sets the reason and returns NULL on failure.
TraceRecord *read_ctf_trace(const Source &source, const TraceReadOptions &options, TraceInfo *info);

// Checks that the codec can take trace. Returns 0 or TRACE_ERROR_TOO_LARGE;
// nothing is encoded before the stream is open, since the codec writes one.
int32_t prepare_ctf(const TraceRecord *trace, Block *encoded);

// Writes trace to stream through the codec. Returns 0 or TRACE_ERROR_WRITE.
int32_t emit_ctf(FILE *stream, const TraceRecord *trace, const Block &encoded);

} // namespace seqtrace_internal

#endif
