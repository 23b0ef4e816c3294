// Internal to the library, not installed: ZTR's data formats, the filters a
// chunk's data is wrapped in, one inside another. Each block starts with its
// format's code; 0 means that the rest is the content, any other code that the
// rest encodes another whole block.
#ifndef SEQTRACE_SRC_FORMATS_ZTR_FILTERS_H
#define SEQTRACE_SRC_FORMATS_ZTR_FILTERS_H

#include "core/block.h"
#include "io/compression.h"

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// The codes of the data formats this library reads and writes.
enum ZtrCode : unsigned char {
    kZtrRaw = 0,
    kZtrRle = 1,
    kZtrZlib = 2,
    kZtrXrle = 3,
    kZtrXrle2 = 4,
    kZtrDelta1 = 64,
    kZtrDelta2 = 65,
    kZtrDelta4 = 66,
    kZtr16To8 = 70,
    kZtr32To8 = 71,
    kZtrFollow = 72,
};

// The most filters peeled off one chunk's data: real files use up to five, and
// a bound keeps a hostile file from stacking thousands.
constexpr int kZtrMostLayers = 16;

// A chunk's content once every filter is peeled: the raw block, its format
// byte first, lying in the caller's data or in one of the blocks held here.
struct ZtrContent {
    const unsigned char *data = nullptr;
    size_t size = 0;
    Block held[2];
    // The codes peeled, outermost first.
    unsigned char codes[kZtrMostLayers] = {};
    int layers = 0;
};

// Peels the filters off the size bytes at data into *content. budget is what
// the decoding of the whole file may still produce, and shrinks by what this
// produces. Returns 0; TRACE_ERROR_DAMAGED_DATA for data that does not decode
// (an empty block, a stated length the data does not match, a guard or escape
// cut at the block's end, words cut short, more than kZtrMostLayers filters);
// TRACE_ERROR_ZTR_DATA_FORMAT plus the code of a format not read;
// TRACE_ERROR_TOO_LARGE beyond the budget; TRACE_ERROR_NO_MEMORY; or
// TRACE_ERROR_COMPRESSION for zlib data in a build without compression.
int32_t ztr_unfilter(const unsigned char *data, size_t size, size_t *budget, ZtrContent *content);

// The writer's filters. Each wraps the whole block in (its format byte first)
// in one more layer, into a new block *out, and returns 0,
// TRACE_ERROR_NO_MEMORY or TRACE_ERROR_TOO_LARGE (zlib: also
// TRACE_ERROR_COMPRESSION in a build without compression).

// Run lengths, with the rarest byte of the block as the guard.
int32_t ztr_rle(const Block &in, Block *out);
// zlib through deflater, with its Huffman-only strategy when huffman_only.
int32_t ztr_zlib(const Block &in, bool huffman_only, Deflater &deflater, Block *out);
// level rounds of differences between width-byte words (1, 2 or 4); the
// block's size is a whole number of words.
int32_t ztr_delta(const Block &in, int width, int level, Block *out);
// 16-bit (width 2) or 32-bit (width 4) words as signed bytes where they fit;
// the block's size is a whole number of words.
int32_t ztr_narrow(const Block &in, int width, Block *out);
// Each byte as its difference from the most frequent successor of the byte
// before it.
int32_t ztr_follow(const Block &in, Block *out);

} // namespace seqtrace_internal

#endif
