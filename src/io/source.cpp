// Sources: bytes in memory, or a regular file read in pieces where it lies.
#include "io/source.h"

#include <seqtrace/trace.h>

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace seqtrace_internal {

// Asks for at most INT_MAX bytes per call, so a caller wanting more must loop; only an EINTR
// failure is retried, and any other result returns as it came.
long read_some(int fd, unsigned char *buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::min<size_t>(size, INT_MAX));
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

// Stops at the first end of data or failure, and still returns the bytes that had come before it.
size_t read_up_to(int fd, unsigned char *buffer, size_t size, bool *failed) {
    size_t have = 0;
    *failed = false;
    while (have < size) {
        const long got = read_some(fd, buffer + have, size - have);
        if (got <= 0) {
            *failed = got < 0;
            break;
        }
        have += static_cast<size_t>(got);
    }
    return have;
}

int32_t Source::read(uint64_t offset, size_t length, void *out) const {
    if (data_ != nullptr) {
        std::memcpy(out, data_ + offset, length);
        return 0;
    }
    // Bytes from the file's start that are already held are copied without a system call, but only
    // when the whole piece lies within them. With start_size_ 512, offset 500 and length 20, the
    // read goes to the file.
    if (offset + length <= start_size_) {
        std::memcpy(out, start_ + offset, length);
        return 0;
    }
    const Piece whole{out, length};
    return read_pieces(offset, &whole, 1);
}

int32_t Source::read_pieces(uint64_t offset, const Piece *pieces, size_t count) const {
    if (data_ != nullptr) {
        for (size_t k = 0; k < count; ++k) {
            std::memcpy(pieces[k].data, data_ + offset, pieces[k].length);
            offset += pieces[k].length;
        }
        return 0;
    }
    // Each preadv takes at most 64 pieces, so a longer list takes several calls.
    constexpr size_t kBatch = 64;
    struct iovec vectors[kBatch];
    size_t k = 0;      // the piece being read into
    size_t within = 0; // bytes of it already read
    for (;;) {
        // Skips zero-length pieces as well as the one the last read filled exactly.
        while (k < count && pieces[k].length - within == 0) { // nothing to read into
            ++k;
            within = 0;
        }
        if (k == count)
            break;
        size_t n = 0;
        for (size_t j = k; j < count && n < kBatch; ++j, ++n) {
            // Only the batch's first piece can be part-filled by an earlier short read, so only it
            // resumes at within.
            const size_t skip = j == k ? within : 0;
            vectors[n].iov_base = static_cast<unsigned char *>(pieces[j].data) + skip;
            vectors[n].iov_len = pieces[j].length - skip;
        }
        const ssize_t got = ::preadv(fd_, vectors, static_cast<int>(n), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return TRACE_ERROR_READ;
        // The file ended before every piece was filled.
        if (got == 0)
            return kShort;
        offset += static_cast<uint64_t>(got);
        // Moves on past the pieces filled, into the one the read ended in.
        for (size_t left = static_cast<size_t>(got); left > 0 && k < count;) {
            const size_t room = pieces[k].length - within;
            // With pieces of 10 and 20 bytes and got 15, the first is filled (k 1) and the next
            // batch starts 5 bytes into the second.
            if (left < room) {
                within += left;
                left = 0;
            } else {
                left -= room;
                within = 0;
                ++k;
            }
        }
    }
    return 0;
}

int32_t Source::view(uint64_t offset, size_t length, Block *scratch,
                     const unsigned char **out) const {
    if (data_ != nullptr) {
        *out = data_ + offset;
        return 0;
    }
    // *out is set before the read, so it points at scratch even when the read fails.
    if (!scratch->allocate(length))
        return TRACE_ERROR_NO_MEMORY;
    *out = scratch->data();
    return read(offset, length, scratch->data());
}

} // namespace seqtrace_internal
