// Internal to the library, not installed: gzip and bzip2 content decompressed in
// memory, with every block, the libraries' working memory included, from the
// allocation services.
#ifndef SEQTRACE_SRC_IO_COMPRESSION_H
#define SEQTRACE_SRC_IO_COMPRESSION_H

#include "core/block.h"

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// Decompresses one kind of data (TRACE_COMPRESSION_GZIP or _BZIP2) fed in pieces.
// Members or streams that follow one another are decompressed as one; anything
// after the last that does not start a new one is ignored, as gzip ignores it.
class Decompressor {
  public:
    // What run returns when the data has ended.
    static constexpr int32_t kEnded = -1;

    explicit Decompressor(int32_t kind) : kind_(kind) {}
    ~Decompressor();
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // Returns 0, TRACE_ERROR_COMPRESSION (a kind this build does not read) or
    // TRACE_ERROR_NO_MEMORY.
    int32_t start();

    // Decompresses from *in (*in_left bytes) into *out (room for *out_left),
    // advancing all four, until the input or the room runs out or the data ends.
    // Returns 0 to go on, kEnded, TRACE_ERROR_DAMAGED_COMPRESSION or
    // TRACE_ERROR_NO_MEMORY.
    int32_t run(const unsigned char **in, size_t *in_left, unsigned char **out, size_t *out_left);

  private:
    int32_t restart();
    void end();

    int32_t kind_;
    void *stream_ = nullptr; // a z_stream or a bz_stream, from the allocation services
};

// Decompresses all size bytes of data, of kind, into a new block of at most limit
// bytes. Returns 0 or a TRACE_ERROR_* code: TRACE_ERROR_NOT_TRACE as soon as the
// first bytes out are no trace format's, TRACE_ERROR_TOO_LARGE beyond limit,
// TRACE_ERROR_DAMAGED_COMPRESSION when the data is corrupt or ends early.
int32_t decompress(int32_t kind, const unsigned char *data, size_t size, size_t limit, Block *out);

// zlib streams (RFC 1950) whole in memory, as formats embed them in their data.

// Inflates the stream at data (size bytes) into exactly out_size bytes at out.
// Returns 0; TRACE_ERROR_DAMAGED_DATA when the stream is corrupt, does not end
// within data, or holds other than out_size bytes; TRACE_ERROR_NO_MEMORY; or
// TRACE_ERROR_COMPRESSION in a build without compression.
int32_t inflate_zlib(const unsigned char *data, size_t size, unsigned char *out, size_t out_size);

// Deflates blocks one after another, each a zlib stream of its own at zlib's
// best level and its default memory level, with its Huffman-only strategy or
// its default one. A stream for each strategy is made once and reset between
// blocks: making one costs more than deflating a small block.
class Deflater {
  public:
    Deflater() = default;
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Deflates the size bytes at data into a new block *out whose first offset
    // bytes are left for the caller to fill. Returns 0, TRACE_ERROR_NO_MEMORY,
    // TRACE_ERROR_TOO_LARGE, or TRACE_ERROR_COMPRESSION in a build without
    // compression.
    int32_t deflate(const unsigned char *data, size_t size, bool huffman_only, size_t offset,
                    Block *out);

  private:
    void *streams_[2] = {}; // z_streams from the allocation services: default, Huffman-only
};

} // namespace seqtrace_internal

#endif
