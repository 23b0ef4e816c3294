// Internal to the library, not installed: where a format reader gets its bytes.
#ifndef SEQTRACE_SRC_IO_SOURCE_H
#define SEQTRACE_SRC_IO_SOURCE_H

#include "core/block.h"

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// A trace's bytes as a parser reads them: a buffer in memory, or a regular file
// read piece by piece where it lies, so that no copy of the whole file is made
// and only the parts a parser asks for are read.
class Source {
  public:
    // What read returns when the data ends before the piece does: a file that
    // shrank after its size was taken.
    static constexpr int32_t kShort = -1;

    Source() = default;
    // The size bytes at data.
    Source(const unsigned char *data, size_t size) : data_(data), size_(size) {}
    // The regular file open at fd, size bytes long, whose first start_size bytes
    // are already at start (they are not read again).
    Source(int fd, uint64_t size, const unsigned char *start, size_t start_size)
        : fd_(fd), size_(size), start_(start), start_size_(start_size) {}

    uint64_t size() const { return size_; }
    // All the bytes, when they are in memory; NULL for a file.
    const unsigned char *bytes() const { return data_; }

    // Copies the length bytes at offset into out. Returns 0, kShort, or
    // TRACE_ERROR_READ (errno set). The caller has checked the piece against
    // size() first.
    int32_t read(uint64_t offset, size_t length, void *out) const;

    // A destination for part of a read spread over several places.
    struct Piece {
        void *data;
        size_t length;
    };

    // Reads the bytes at offset into count pieces, one after another: the first
    // piece's length bytes into it, the next bytes into the next. A file is read
    // with one system call where it can. Returns as read does.
    int32_t read_pieces(uint64_t offset, const Piece *pieces, size_t count) const;

    // Points *out at the length bytes at offset: where they lie for bytes in
    // memory, else read into scratch, which holds them as long as it lives.
    // Returns as read does, or TRACE_ERROR_NO_MEMORY.
    int32_t view(uint64_t offset, size_t length, Block *scratch, const unsigned char **out) const;

  private:
    const unsigned char *data_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0;
    const unsigned char *start_ = nullptr;
    size_t start_size_ = 0;
};

// One read(2) of at most size bytes from fd, repeated when a signal interrupts
// it: the bytes read, 0 at the end, or -1 with errno set.
long read_some(int fd, unsigned char *buffer, size_t size);

// Reads from fd until size bytes have come or the data ends; returns how many
// came, and sets *failed when a read failed (errno set).
size_t read_up_to(int fd, unsigned char *buffer, size_t size, bool *failed);

} // namespace seqtrace_internal

#endif
