// Whole files in and out: traces are read into memory in one piece and parsed
// there, and written through a temporary file that replaces the target only once
// it is complete.
#include <seqtrace/trace.h>

#include "compression.h"
#include "trace_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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
// not a known start is refused after the first piece.
template <typename ReadSome> int32_t read_to_end(ReadSome next_piece, Block *out) {
    if (!out->allocate(kFirstPiece))
        return TRACE_ERROR_NO_MEMORY;
    size_t have = 0;
    bool judged = false;
    for (;;) {
        if (have == out->size()) {
            if (out->size() >= INT32_MAX)
                return TRACE_ERROR_TOO_LARGE;
            if (!out->resize(std::min<size_t>(INT32_MAX, 2 * out->size())))
                return TRACE_ERROR_NO_MEMORY;
        }
        const long got = next_piece(out->data() + have, out->size() - have);
        if (got < 0)
            return TRACE_ERROR_READ;
        have += static_cast<size_t>(got);
        if (got == 0 || (!judged && have >= kFirstPiece)) {
            if (!known_start(out->data(), have))
                return TRACE_ERROR_NOT_TRACE;
            judged = true;
        }
        if (got == 0)
            break;
    }
    out->set_size(have);
    return 0;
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

// Keeps errno across calls made while cleaning up after a failure.
class KeepErrno {
  public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }

  private:
    int saved_;
};

// Closes a stream written to, and returns the first failure: status from the
// writing, or TRACE_ERROR_WRITE when closing loses buffered data. errno stays
// that of the first failure.
int32_t finish(FILE *stream, int32_t status) {
    if (status != 0) {
        KeepErrno keep;
        std::fclose(stream);
        return status;
    }
    return std::fclose(stream) == 0 ? 0 : TRACE_ERROR_WRITE;
}

int32_t fail_status_or_zero(int32_t status) {
    return status == 0 ? 0 : fail_status(status);
}

// Writes path directly, for targets that cannot be replaced by renaming.
int32_t write_directly(const char *path, int32_t (*emit)(FILE *, const void *),
                       const void *context) {
    FILE *stream = std::fopen(path, "wb");
    if (stream == nullptr)
        return fail_status(TRACE_ERROR_OPEN);
    return fail_status_or_zero(finish(stream, emit(stream, context)));
}

std::atomic<unsigned> temporary_serial{0};

// Creates a new file in target's folder, with the permissions a new file gets
// (0666 less the umask). Its name is short, not target's with more added, so
// that a target whose name is as long as a name may be still gets one. Returns
// its descriptor and leaves its name in name (room for strlen(target) + 48
// bytes), or -1 with errno set.
int create_temporary(const char *target, char *name, size_t room) {
    const char *slash = std::strrchr(target, '/');
    const int folder = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, room, "%.*s.seqtrace-%ld-%u.tmp", folder, target,
                      static_cast<long>(getpid()),
                      temporary_serial.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

long read_some(int fd, unsigned char *buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::min<size_t>(size, INT_MAX));
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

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
    constexpr size_t kBatch = 64;
    struct iovec vectors[kBatch];
    size_t k = 0;      // the piece being read into
    size_t within = 0; // bytes of it already read
    for (;;) {
        while (k < count && pieces[k].length - within == 0) { // nothing to read into
            ++k;
            within = 0;
        }
        if (k == count)
            break;
        size_t n = 0;
        for (size_t j = k; j < count && n < kBatch; ++j, ++n) {
            const size_t skip = j == k ? within : 0;
            vectors[n].iov_base = static_cast<unsigned char *>(pieces[j].data) + skip;
            vectors[n].iov_len = pieces[j].length - skip;
        }
        const ssize_t got = ::preadv(fd_, vectors, static_cast<int>(n), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return TRACE_ERROR_READ;
        if (got == 0)
            return kShort;
        offset += static_cast<uint64_t>(got);
        // Moves on past the pieces filled, into the one the read ended in.
        for (size_t left = static_cast<size_t>(got); left > 0 && k < count;) {
            const size_t room = pieces[k].length - within;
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
    if (!scratch->allocate(length))
        return TRACE_ERROR_NO_MEMORY;
    *out = scratch->data();
    return read(offset, length, scratch->data());
}

Input::~Input() {
    if (fd_ >= 0) {
        KeepErrno keep;
        ::close(fd_); // only read from: closing cannot lose anything
    }
}

int32_t Input::open_content(const unsigned char *data, size_t size) {
    const int32_t compression = compression_of(data, size);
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
        if (const int32_t status = read_to_end(
                [fd](unsigned char *buffer, size_t size) { return read_some(fd, buffer, size); },
                &whole_))
            return status;
        return open_content(whole_.data(), whole_.size());
    }
    bool failed;
    start_size_ = read_up_to(fd_, start_, sizeof start_, &failed);
    if (failed)
        return TRACE_ERROR_READ;
    if (compression_of(start_, start_size_) == TRACE_COMPRESSION_NONE) {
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
    if (const int32_t status = read_to_end(
            [stream](unsigned char *buffer, size_t size) -> long {
                const size_t got = std::fread(buffer, 1, size, stream);
                if (got == 0 && std::ferror(stream))
                    return -1;
                return static_cast<long>(got);
            },
            &whole_))
        return status;
    return open_content(whole_.data(), whole_.size());
}

int32_t Input::open_memory(const unsigned char *data, size_t size) {
    if (data == nullptr && size > 0)
        return TRACE_ERROR_INVALID;
    return open_content(data, size);
}

int32_t write_bytes(FILE *stream, const void *bytes, size_t size) {
    // glibc's fwrite can count bytes as written that an unbuffered stream failed
    // to write, so an error indicator this call raised is a failure too; one set
    // before it is the caller's to judge.
    const bool had_error = std::ferror(stream) != 0;
    const bool written = size == 0 || std::fwrite(bytes, size, 1, stream) == 1;
    const bool flushed = std::fflush(stream) == 0;
    const bool raised = !had_error && std::ferror(stream) != 0;
    return written && flushed && !raised ? 0 : TRACE_ERROR_WRITE;
}

int32_t emit_block(FILE *stream, const void *block) {
    const auto *b = static_cast<const Block *>(block);
    return write_bytes(stream, b->data(), b->size());
}

int32_t write_whole_file(const char *path, int32_t (*emit)(FILE *, const void *),
                         const void *context) {
    // Devices and pipes cannot be replaced; a dangling link is written through.
    struct stat info;
    const bool exists = stat(path, &info) == 0;
    struct stat link_info;
    const bool is_link = lstat(path, &link_info) == 0 && S_ISLNK(link_info.st_mode);
    if ((exists && !S_ISREG(info.st_mode)) || (is_link && !exists))
        return write_directly(path, emit, context);

    // The temporary file goes beside the file a link names, so that the rename
    // replaces that file and keeps the link.
    char resolved[PATH_MAX];
    const char *target = path;
    if (is_link) {
        if (realpath(path, resolved) == nullptr)
            return fail_status(TRACE_ERROR_OPEN);
        target = resolved;
    }
    Block name;
    const size_t room = std::strlen(target) + 48;
    if (!name.allocate(room))
        return fail_status(TRACE_ERROR_NO_MEMORY);
    char *temporary = reinterpret_cast<char *>(name.data());
    const int fd = create_temporary(target, temporary, room);
    if (fd < 0) {
        // A folder that may not be written to can still hold a writable file.
        if (errno == EACCES && exists)
            return write_directly(path, emit, context);
        return fail_status(TRACE_ERROR_OPEN);
    }
    if (exists)
        fchmod(fd, info.st_mode & 07777);
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        KeepErrno keep;
        ::close(fd);
        ::unlink(temporary);
        return fail_status(TRACE_ERROR_NO_MEMORY);
    }
    int32_t status = finish(stream, emit(stream, context));
    if (status == 0 && std::rename(temporary, target) != 0)
        status = TRACE_ERROR_WRITE;
    if (status != 0) {
        KeepErrno keep;
        ::unlink(temporary);
        return fail_status(status);
    }
    return 0;
}

} // namespace seqtrace_internal
