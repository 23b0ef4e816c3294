// gzip through zlib, bzip2 through libbz2, both in memory. Their allocator hooks
// route every block through the allocation services, so that a failed
// allocation anywhere inside them is reported like any other.
#include "io/compression.h"

#include "core/detect.h"

#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#ifdef SEQTRACE_WITH_COMPRESSION
#include <bzlib.h>
#include <zlib.h>
#endif

namespace seqtrace_internal {

namespace {

#ifdef SEQTRACE_WITH_COMPRESSION

// A block of count * size bytes for the libraries, or NULL when the product does
// not fit what the allocation services take.
void *allocate(uint64_t count, uint64_t size) {
    const uint64_t bytes = count * size;
    if (size != 0 && bytes / size != count)
        return nullptr;
    return bytes <= INT32_MAX ? xmalloc(static_cast<int32_t>(bytes)) : nullptr;
}

voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    return allocate(items, size);
}

void zlib_free(voidpf, voidpf block) {
    xfree(block);
}

void *bzip2_alloc(void *, int items, int size) {
    if (items < 0 || size < 0)
        return nullptr;
    return allocate(static_cast<uint64_t>(items), static_cast<uint64_t>(size));
}

void bzip2_free(void *, void *block) {
    xfree(block);
}

// The most bytes handed to the libraries per call: their counts are 32-bit.
constexpr size_t kPiece = UINT_MAX;

#endif

// The room to start with: what a gzip member's trailer says it holds, plus one
// byte to see the end, when one member is all there is and that is no more than
// deflate can make of the data (1032 to 1); otherwise four times the data. The
// block grows as output arrives either way.
size_t first_room(int32_t kind, const unsigned char *data, size_t size) {
    const size_t guess = std::max(size * 4, size_t{64} << 10);
    if (kind != TRACE_COMPRESSION_GZIP || size < 18)
        return guess;
    const unsigned char *trailer = data + size - 4;
    const size_t stated = size_t{trailer[0]} | size_t{trailer[1]} << 8 | size_t{trailer[2]} << 16 |
                          size_t{trailer[3]} << 24;
    return stated <= size * 1032 ? stated + 1 : guess;
}

} // namespace

Decompressor::~Decompressor() {
    end();
}

#ifdef SEQTRACE_WITH_COMPRESSION

int32_t Decompressor::start() {
    if (kind_ == TRACE_COMPRESSION_GZIP) {
        auto *z = static_cast<z_stream *>(xcalloc(1, static_cast<int32_t>(sizeof(z_stream))));
        if (z == nullptr)
            return TRACE_ERROR_NO_MEMORY;
        z->zalloc = zlib_alloc;
        z->zfree = zlib_free;
        // 16 + 15: a gzip wrapper only, with the largest window.
        const int status = inflateInit2(z, 16 + 15);
        if (status != Z_OK) {
            xfree(z);
            return status == Z_MEM_ERROR ? TRACE_ERROR_NO_MEMORY : TRACE_ERROR_COMPRESSION;
        }
        stream_ = z;
        return 0;
    }
    if (kind_ == TRACE_COMPRESSION_BZIP2) {
        auto *b = static_cast<bz_stream *>(xcalloc(1, static_cast<int32_t>(sizeof(bz_stream))));
        if (b == nullptr)
            return TRACE_ERROR_NO_MEMORY;
        b->bzalloc = bzip2_alloc;
        b->bzfree = bzip2_free;
        const int status = BZ2_bzDecompressInit(b, 0, 0);
        if (status != BZ_OK) {
            xfree(b);
            return status == BZ_MEM_ERROR ? TRACE_ERROR_NO_MEMORY : TRACE_ERROR_COMPRESSION;
        }
        stream_ = b;
        return 0;
    }
    return TRACE_ERROR_COMPRESSION;
}

void Decompressor::end() {
    if (stream_ == nullptr)
        return;
    if (kind_ == TRACE_COMPRESSION_GZIP)
        inflateEnd(static_cast<z_stream *>(stream_));
    else
        BZ2_bzDecompressEnd(static_cast<bz_stream *>(stream_));
    xfree(stream_);
    stream_ = nullptr;
}

// Starts the next member or stream. bzip2 has no reset, so its state is made
// afresh; zlib keeps its window.
int32_t Decompressor::restart() {
    if (kind_ == TRACE_COMPRESSION_GZIP)
        return inflateReset(static_cast<z_stream *>(stream_)) == Z_OK
                   ? 0
                   : TRACE_ERROR_DAMAGED_COMPRESSION;
    end();
    return start();
}

int32_t Decompressor::run(const unsigned char **in, size_t *in_left, unsigned char **out,
                          size_t *out_left) {
    const bool gzip = kind_ == TRACE_COMPRESSION_GZIP;
    while (*out_left > 0) {
        const size_t in_piece = std::min(*in_left, kPiece);
        const size_t out_piece = std::min(*out_left, kPiece);
        int status;
        size_t in_used;
        size_t out_used;
        if (gzip) {
            auto *z = static_cast<z_stream *>(stream_);
            z->next_in = const_cast<Bytef *>(*in);
            z->avail_in = static_cast<uInt>(in_piece);
            z->next_out = *out;
            z->avail_out = static_cast<uInt>(out_piece);
            const int result = inflate(z, Z_NO_FLUSH);
            in_used = in_piece - z->avail_in;
            out_used = out_piece - z->avail_out;
            status = result == Z_STREAM_END                    ? 1
                     : result == Z_OK || result == Z_BUF_ERROR ? 0
                     : result == Z_MEM_ERROR                   ? TRACE_ERROR_NO_MEMORY
                                                               : TRACE_ERROR_DAMAGED_COMPRESSION;
        } else {
            auto *b = static_cast<bz_stream *>(stream_);
            b->next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(*in));
            b->avail_in = static_cast<unsigned>(in_piece);
            b->next_out = reinterpret_cast<char *>(*out);
            b->avail_out = static_cast<unsigned>(out_piece);
            const int result = BZ2_bzDecompress(b);
            in_used = in_piece - b->avail_in;
            out_used = out_piece - b->avail_out;
            status = result == BZ_STREAM_END  ? 1
                     : result == BZ_OK        ? 0
                     : result == BZ_MEM_ERROR ? TRACE_ERROR_NO_MEMORY
                                              : TRACE_ERROR_DAMAGED_COMPRESSION;
        }
        *in += in_used;
        *in_left -= in_used;
        *out += out_used;
        *out_left -= out_used;
        if (status > 1)
            return status;
        if (status == 1) {
            // The member ended: another may follow; anything else is trailing.
            const bool next = compression_of(*in, *in_left) == kind_;
            if (!next)
                return kEnded;
            if (const int32_t restarted = restart())
                return restarted;
            continue;
        }
        if (in_used == 0 && out_used == 0)
            return 0; // needs more input
    }
    return 0;
}

#else

int32_t Decompressor::start() {
    return TRACE_ERROR_COMPRESSION;
}

void Decompressor::end() {}

int32_t Decompressor::restart() {
    return TRACE_ERROR_COMPRESSION;
}

int32_t Decompressor::run(const unsigned char **, size_t *, unsigned char **, size_t *) {
    return TRACE_ERROR_COMPRESSION;
}

#endif

namespace {

// Output decompressed after a start that is no trace format's, before that is
// the reason given: enough for damage further on to show first (a bzip2 block
// is checked only once all its 900,000 bytes are out), and no more.
constexpr size_t kAfterForeignStart = size_t{1} << 20;

} // namespace

int32_t decompress(int32_t kind, const unsigned char *data, size_t size, size_t limit, Block *out) {
    Decompressor decompressor(kind);
    if (const int32_t started = decompressor.start())
        return started;
    // One byte of room beyond the limit tells data that ends exactly at the limit
    // from data that goes on. Until the start is judged, room for the start
    // alone: content that is no trace is refused after its first bytes, not
    // after the megabytes a hostile file says it inflates to.
    const size_t room = limit + 1;
    if (!out->allocate(std::min(room, kFormatBytes)))
        return TRACE_ERROR_NO_MEMORY;
    const unsigned char *in = data;
    size_t in_left = size;
    size_t produced = 0;
    bool judged = false;
    size_t stop = SIZE_MAX; // once the start is foreign: where the reason is given
    for (;;) {
        const size_t goal = judged ? stop : kFormatBytes;
        const size_t asked = std::min(out->size() - produced, goal - produced);
        unsigned char *next = out->data() + produced;
        size_t out_left = asked;
        const int32_t status = decompressor.run(&in, &in_left, &next, &out_left);
        produced += asked - out_left;
        if (status != 0 && status != Decompressor::kEnded)
            return status;
        if (!judged && (produced >= kFormatBytes || status == Decompressor::kEnded)) {
            judged = true;
            if (format_of(out->data(), produced) == TRACE_FORMAT_UNKNOWN)
                stop = produced + kAfterForeignStart;
            else if (!out->resize(
                         std::max(out->size(), std::min(room, first_room(kind, data, size)))))
                return TRACE_ERROR_NO_MEMORY;
        }
        if (judged && (status == Decompressor::kEnded || produced >= stop))
            break;
        if (produced == out->size()) {
            if (out->size() >= room)
                return TRACE_ERROR_TOO_LARGE;
            // Doubling only once the room is full: the block is never more than
            // twice what the data really produced.
            if (!out->resize(std::min(room, 2 * out->size())))
                return TRACE_ERROR_NO_MEMORY;
        } else if (out_left != 0) {
            // Room left but no progress: the input ran out before the data ended.
            return TRACE_ERROR_DAMAGED_COMPRESSION;
        }
    }
    if (stop != SIZE_MAX)
        return TRACE_ERROR_NOT_TRACE;
    if (produced > limit)
        return TRACE_ERROR_TOO_LARGE;
    out->set_size(produced);
    return 0;
}

#ifdef SEQTRACE_WITH_COMPRESSION

namespace {

// An inflating zlib stream whose working memory comes from the allocation
// services, ended when the owner goes.
struct InflateStream {
    z_stream z{};
    bool started = false;
    InflateStream() {
        z.zalloc = zlib_alloc;
        z.zfree = zlib_free;
    }
    ~InflateStream() {
        if (started)
            inflateEnd(&z);
    }
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;
};

} // namespace

int32_t inflate_zlib(const unsigned char *data, size_t size, unsigned char *out, size_t out_size) {
    if (size > kPiece || out_size > kPiece)
        return TRACE_ERROR_DAMAGED_DATA;
    InflateStream stream;
    const int init = inflateInit(&stream.z);
    if (init != Z_OK)
        return init == Z_MEM_ERROR ? TRACE_ERROR_NO_MEMORY : TRACE_ERROR_COMPRESSION;
    stream.started = true;
    stream.z.next_in = const_cast<Bytef *>(data);
    stream.z.avail_in = static_cast<uInt>(size);
    // One byte of room beyond what is stated shows a stream that holds more.
    unsigned char spare = 0;
    stream.z.next_out = out;
    stream.z.avail_out = static_cast<uInt>(out_size);
    int result = inflate(&stream.z, Z_FINISH);
    if (result == Z_BUF_ERROR && stream.z.avail_out == 0 && stream.z.avail_in > 0) {
        stream.z.next_out = &spare;
        stream.z.avail_out = 1;
        result = inflate(&stream.z, Z_FINISH);
    }
    if (result == Z_MEM_ERROR)
        return TRACE_ERROR_NO_MEMORY;
    if (result != Z_STREAM_END || stream.z.total_out != out_size)
        return TRACE_ERROR_DAMAGED_DATA;
    return 0;
}

Deflater::~Deflater() {
    for (void *stream : streams_)
        if (stream != nullptr) {
            deflateEnd(static_cast<z_stream *>(stream));
            xfree(stream);
        }
}

int32_t Deflater::deflate(const unsigned char *data, size_t size, bool huffman_only, size_t offset,
                          Block *out) {
    if (size > kPiece)
        return TRACE_ERROR_TOO_LARGE;
    void *&slot = streams_[huffman_only ? 1 : 0];
    auto *z = static_cast<z_stream *>(slot);
    if (z == nullptr) {
        z = static_cast<z_stream *>(xcalloc(1, static_cast<int32_t>(sizeof(z_stream))));
        if (z == nullptr)
            return TRACE_ERROR_NO_MEMORY;
        z->zalloc = zlib_alloc;
        z->zfree = zlib_free;
        const int init = deflateInit2(z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8,
                                      huffman_only ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
        if (init != Z_OK) {
            xfree(z);
            return init == Z_MEM_ERROR ? TRACE_ERROR_NO_MEMORY : TRACE_ERROR_COMPRESSION;
        }
        slot = z;
    } else if (deflateReset(z) != Z_OK) {
        return TRACE_ERROR_COMPRESSION;
    }
    const uLong bound = deflateBound(z, static_cast<uLong>(size));
    if (bound > INT32_MAX - offset)
        return TRACE_ERROR_TOO_LARGE;
    if (!out->allocate(offset + bound))
        return TRACE_ERROR_NO_MEMORY;
    z->next_in = const_cast<Bytef *>(data);
    z->avail_in = static_cast<uInt>(size);
    z->next_out = out->data() + offset;
    z->avail_out = static_cast<uInt>(bound);
    const int result = ::deflate(z, Z_FINISH);
    if (result != Z_STREAM_END)
        return result == Z_MEM_ERROR ? TRACE_ERROR_NO_MEMORY : TRACE_ERROR_COMPRESSION;
    out->set_size(offset + z->total_out);
    return 0;
}

#else

int32_t inflate_zlib(const unsigned char *, size_t, unsigned char *, size_t) {
    return TRACE_ERROR_COMPRESSION;
}

Deflater::~Deflater() = default;

int32_t Deflater::deflate(const unsigned char *, size_t, bool, size_t, Block *) {
    return TRACE_ERROR_COMPRESSION;
}

#endif

} // namespace seqtrace_internal
