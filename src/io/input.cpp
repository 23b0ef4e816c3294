// Inputs: a path, a stream or memory opened once. An uncompressed regular file
// is left where it lies for the parser to read in pieces; everything else is
// read whole, and decompressed, into memory first.
#include "io/input.h"

#include "core/detect.h"
#include "core/errors.h"
#include "io/compression.h"

#include <seqtrace/trace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace seqtrace_internal {

namespace {

// Bytes read before the content's first bytes are judged, and the first block
// for data of unknown length.
constexpr size_t kFirstPiece = size_t{64} << 10;

// Whether the first bytes of data are worth reading on for: a trace format or a
// compression the library recognises.
bool known_start(const unsigned char *data, size_t size) {
    return format_of(data, size) != TRACE_FORMAT_UNKNOWN ||
           compression_of(data, size) != TRACE_COMPRESSION_NONE;
}

// Reads data of unknown length to its end through next_piece(buffer, n), which
// returns the bytes read, 0 at the end, or -1 on an error. The block doubles only
// when full, so it never holds more than twice what was read; content that is
// not a known start is refused after the first piece. Whatever the outcome, the
// block's size is what came, so that a failed read still shows its first bytes.
template <typename ReadSome> int32_t read_to_end(ReadSome next_piece, Block *out) {
    if (!out->allocate(kFirstPiece))
        return TRACE_ERROR_NO_MEMORY;
    size_t have = 0;
    const auto came = [out, &have](int32_t status) {
        out->set_size(have);
        return status;
    };
    bool judged = false;
    for (;;) {
        if (have == out->size()) {
            if (out->size() >= INT32_MAX)
                return came(TRACE_ERROR_TOO_LARGE);
            if (!out->resize(std::min<size_t>(INT32_MAX, 2 * out->size())))
                return came(TRACE_ERROR_NO_MEMORY);
        }
        const long got = next_piece(out->data() + have, out->size() - have);
        if (got < 0)
            return came(TRACE_ERROR_READ);
        have += static_cast<size_t>(got);
        if (got == 0 || (!judged && have >= kFirstPiece)) {
            if (!known_start(out->data(), have))
                return came(TRACE_ERROR_NOT_TRACE);
            judged = true;
        }
        if (got == 0)
            return came(0);
    }
}

// The regular file behind fd, of the size fstat gave, read whole. A file that
// shrinks meanwhile gives what it still holds; one that grows, what it held.
int32_t read_regular(int fd, size_t size, Block *out) {
    if (size > INT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    if (!out->allocate(size))
        return TRACE_ERROR_NO_MEMORY;
    size_t have = 0;
    while (have < size) {
        const long got = read_some(fd, out->data() + have, size - have);
        if (got < 0)
            return TRACE_ERROR_READ;
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    out->set_size(have);
    return 0;
}

} // namespace

Input::~Input() {
    if (fd_ >= 0) {
        KeepErrno keep;
        ::close(fd_); // only read from: closing cannot lose anything
    }
}

int32_t Input::open_content(const unsigned char *data, size_t size) {
    const int32_t compression = compression_of(data, size);
    compression_ = compression;
    if (compression != TRACE_COMPRESSION_NONE) {
        if (compression != TRACE_COMPRESSION_GZIP && compression != TRACE_COMPRESSION_BZIP2)
            return TRACE_ERROR_COMPRESSION;
        if (const int32_t status =
                decompress(compression, data, size, TRACE_MAX_DECOMPRESSED, &decompressed_))
            return status;
        data = decompressed_.data();
        size = decompressed_.size();
    }
    source_ = Source(data, size);
    start_size_ = std::min(size, sizeof start_);
    if (start_size_ > 0)
        std::memcpy(start_, data, start_size_);
    return 0;
}

template <typename ReadSome> int32_t Input::read_whole(ReadSome next_piece) {
    const int32_t status = read_to_end(next_piece, &whole_);
    compression_ = compression_of(whole_.data(), whole_.size());
    return status != 0 ? status : open_content(whole_.data(), whole_.size());
}

int32_t Input::open_path(const char *path) {
    if (path == nullptr)
        return TRACE_ERROR_INVALID;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return TRACE_ERROR_OPEN;
    struct stat info;
    if (fstat(fd_, &info) != 0)
        return TRACE_ERROR_READ;
    if (!S_ISREG(info.st_mode)) {
        const int fd = fd_;
        return read_whole(
            [fd](unsigned char *buffer, size_t size) { return read_some(fd, buffer, size); });
    }
    bool failed;
    start_size_ = read_up_to(fd_, start_, sizeof start_, &failed);
    if (failed)
        return TRACE_ERROR_READ;
    compression_ = compression_of(start_, start_size_);
    if (compression_ == TRACE_COMPRESSION_NONE) {
        source_ = Source(fd_, static_cast<uint64_t>(info.st_size), start_, start_size_);
        return 0;
    }
    // Compressed: the whole file, from its start, into memory.
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        return TRACE_ERROR_READ;
    if (const int32_t status = read_regular(fd_, static_cast<size_t>(info.st_size), &whole_))
        return status;
    return open_content(whole_.data(), whole_.size());
}

int32_t Input::open_stream(FILE *stream) {
    if (stream == nullptr)
        return TRACE_ERROR_INVALID;
    return read_whole([stream](unsigned char *buffer, size_t size) -> long {
        const size_t got = std::fread(buffer, 1, size, stream);
        if (got == 0 && std::ferror(stream))
            return -1;
        return static_cast<long>(got);
    });
}

int32_t Input::open_memory(const unsigned char *data, size_t size) {
    if (data == nullptr && size > 0)
        return TRACE_ERROR_INVALID;
    return open_content(data, size);
}

} // namespace seqtrace_internal
