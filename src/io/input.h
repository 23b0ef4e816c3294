// Internal to the library, not installed: a trace to parse, opened once from a
// path, a stream or memory, decompressed when it must be.
#ifndef SEQTRACE_SRC_IO_INPUT_H
#define SEQTRACE_SRC_IO_INPUT_H

#include "core/block.h"
#include "core/detect.h"
#include "io/source.h"

#include <seqtrace/trace.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace seqtrace_internal {

// An uncompressed regular file stays where it is, read through the source piece
// by piece; anything else (pipes, devices, streams, gzip and bzip2 content) is
// read whole into memory, and decompressed, first. A pipe or device whose first
// bytes are no known trace or compression is not read on, so that /dev/zero
// ends at once.
class Input {
  public:
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Each returns 0 or a TRACE_ERROR_* code (errno kept for OPEN and READ);
    // TRACE_ERROR_INVALID for a NULL path or stream, or NULL data of some size.
    int32_t open_path(const char *path);
    int32_t open_stream(FILE *stream);
    int32_t open_memory(const unsigned char *data, size_t size);

    const Source &source() const { return source_; }
    // The content's first bytes (up to kFormatBytes), after any decompression.
    const unsigned char *start() const { return start_; }
    size_t start_size() const { return start_size_; }
    // The TRACE_COMPRESSION_* the content came in, known once its first bytes
    // have been read, even when opening failed after that.
    int32_t compression() const { return compression_; }

  private:
    int32_t open_content(const unsigned char *data, size_t size);
    // Reads content of unknown length whole through next_piece(buffer, n)
    // (bytes read, 0 at the end, -1 on an error), then opens it.
    template <typename ReadSome> int32_t read_whole(ReadSome next_piece);

    int fd_ = -1;
    Block whole_;
    Block decompressed_;
    Source source_;
    unsigned char start_[kFormatBytes] = {};
    size_t start_size_ = 0;
    int32_t compression_ = TRACE_COMPRESSION_NONE;
};

} // namespace seqtrace_internal

#endif
