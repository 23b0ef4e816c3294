/*
 * Compresses and inflates test data through the system's zlib and libbz2 when
 * SEQTRACE_WITH_COMPRESSION is defined; gzip and deflate_zlib share one deflate helper that
 * differs only in window bits, and inflate_zlib decodes in fixed pieces. Without the macro every
 * helper throws std::logic_error with kNoCompression and compression_built reports false, so tests
 * can check first and skip.
 */
#include "compress.h"

#include <stdexcept>

#ifdef SEQTRACE_WITH_COMPRESSION
#include <bzlib.h>
#include <zlib.h>
#endif

namespace seqtrace_test {

const char *const kNoCompression = "skipped: this build reads no compressed traces";

#ifdef SEQTRACE_WITH_COMPRESSION

bool compression_built() {
    return true;
}

namespace {

// bytes deflated whole with zlib's parameters: window_bits picks the wrapper.
std::string deflate_with(const std::string &bytes, int level, int window_bits, int strategy) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound is the most the input can grow to, so one deflate call with Z_FINISH has room
    // to reach the stream's end.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    // deflateEnd runs before the status check so the stream's memory is freed on failure too.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

std::string gzip(const std::string &bytes, int level) {
    // 16 + 15: a gzip wrapper, the largest window.
    return deflate_with(bytes, level, 16 + 15, Z_DEFAULT_STRATEGY);
}

std::string deflate_zlib(const std::string &bytes, int level, int strategy) {
    // Window bits 15 without the added 16 give the zlib wrapper rather than gzip.
    return deflate_with(bytes, level, 15, strategy);
}

std::string bzip2(const std::string &bytes) {
    // Room for the input plus one percent plus 600 bytes; size goes in as that room and comes back
    // as the length written. Arguments 9, 0, 0: largest block size, silent, default work factor.
    std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
    out.resize(size);
    return out;
}

std::string inflate_zlib(const std::string &stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    // Pieces of 4096 bytes are filled while inflate returns Z_OK; Z_STREAM_END is the only
    // success, so any other status, such as from input that ends early, throws.
    while (status == Z_OK) {
        char piece[4096];
        z.next_out = reinterpret_cast<Bytef *>(piece);
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(piece, sizeof piece - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("inflate failed");
    return out;
}

#else

bool compression_built() {
    return false;
}

std::string gzip(const std::string &, int) {
    throw std::logic_error(kNoCompression);
}

std::string deflate_zlib(const std::string &, int, int) {
    throw std::logic_error(kNoCompression);
}

std::string inflate_zlib(const std::string &) {
    throw std::logic_error(kNoCompression);
}

std::string bzip2(const std::string &) {
    throw std::logic_error(kNoCompression);
}

#endif

} // namespace seqtrace_test
