// Internal to the library, not installed: what the trace readers and writers
// share. The calling thread's failure reason and dropped sections, an owned
// block from the allocation services, and the format readers and writers that
// trace.cpp dispatches to by content.
#ifndef SEQTRACE_SRC_TRACE_INTERNAL_H
#define SEQTRACE_SRC_TRACE_INTERNAL_H

#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

// ---- Failure reasons and dropped sections, per thread ---------------------------

// Records code as the calling thread's reason for the failure in progress.
void set_error(int32_t code);

// Starts a read: nothing dropped yet.
void clear_dropped();

// Notes sections a read left out (TRACE_DROPPED_* flags).
void add_dropped(uint32_t flags);

// set_error, then the value a failing function returns.
inline std::nullptr_t fail(int32_t code) {
    set_error(code);
    return nullptr;
}
inline int32_t fail_status(int32_t code) {
    set_error(code);
    return -1;
}

// ---- Owned blocks -----------------------------------------------------------------

// A block of bytes from the allocation services, released when the owner goes
// unless it has been taken.
class Block {
  public:
    Block() = default;
    ~Block() { reset(); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // Makes a new block of size bytes (not initialised), releasing any old one.
    // False when size is beyond what the allocation services take or none can be
    // had; the owner is then empty.
    bool allocate(size_t size);
    // Resizes the block, keeping its contents up to the smaller size. False leaves
    // it as it was.
    bool resize(size_t size);
    void reset();
    // Hands the block to the caller, who releases it with xfree.
    unsigned char *take();

    unsigned char *data() const { return data_; }
    size_t size() const { return size_; }
    // Shrinks the size the owner reports, without reallocating.
    void set_size(size_t size) { size_ = size; }

  private:
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

// A copy of size bytes of data in a new block from xmalloc (NULL for size 0 or
// when the allocation fails: compare with size to tell the two apart).
void *copy_block(const void *data, size_t size);

// Whether data begins with the length bytes of magic.
inline bool starts_with(const unsigned char *data, size_t size, const char *magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// 0 to 3 for the bases A, C, G and T a call names, in either case; 4 for any
// other call (IUPAC codes, N, gaps).
inline int base_index(char call) {
    switch (call) {
    case 'A':
    case 'a':
        return 0;
    case 'C':
    case 'c':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'T':
    case 't':
        return 3;
    default:
        return 4;
    }
}

// ---- Sources: where a parser gets its bytes ---------------------------------------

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

// How many first bytes tell a format: the longest magic, and ABIF's behind the
// 128-byte prefix of old Macintosh copies.
constexpr size_t kFormatBytes = 256;

// A trace to parse, opened from a path, a stream or memory. An uncompressed
// regular file stays where it is, read through the source piece by piece;
// anything else (pipes, devices, streams, gzip and bzip2 content) is read whole
// into memory, and decompressed, first. A pipe or device whose first bytes are
// no known trace or compression is not read on, so that /dev/zero ends at once.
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

  private:
    int32_t open_content(const unsigned char *data, size_t size);

    int fd_ = -1;
    Block whole_;
    Block decompressed_;
    Source source_;
    unsigned char start_[kFormatBytes] = {};
    size_t start_size_ = 0;
};

// One read(2) of at most size bytes from fd, repeated when a signal interrupts
// it: the bytes read, 0 at the end, or -1 with errno set.
long read_some(int fd, unsigned char *buffer, size_t size);

// Reads from fd until size bytes have come or the data ends; returns how many
// came, and sets *failed when a read failed (errno set).
size_t read_up_to(int fd, unsigned char *buffer, size_t size, bool *failed);

// The TRACE_FORMAT_* that the first bytes of data announce.
int32_t format_of(const unsigned char *data, size_t size);

// ---- Writing whole files ------------------------------------------------------------

// Writes the file at path through emit(stream, context), which returns 0 or a
// TRACE_ERROR_* code, so that the file is written whole or not at all (see
// write_trace). Returns 0 or -1 with the reason set.
int32_t write_whole_file(const char *path, int32_t (*emit)(FILE *, const void *),
                         const void *context);

// Writes size bytes to stream in one call and flushes it. Returns 0 or
// TRACE_ERROR_WRITE.
int32_t write_bytes(FILE *stream, const void *bytes, size_t size);

// An emit function for write_whole_file whose context is a Block: writes it.
int32_t emit_block(FILE *stream, const void *block);

// ---- The formats, as trace.cpp dispatches to them -----------------------------------

// Parses an SCF file. Sets the reason and returns NULL on failure; notes dropped
// sections.
ScfRecord *parse_scf(const Source &source);

// Parses an SCF file straight into a trace, as parse_scf and scf_to_trace would
// together.
TraceRecord *parse_scf_trace(const Source &source);

// Parses an ABIF file into a trace, with its edited calls when it has them.
TraceRecord *parse_abi_trace(const Source &source);

// Encodes record as a whole SCF file in a new block. Returns 0 or a
// TRACE_ERROR_* code.
int32_t encode_scf(const ScfRecord *record, Block *out);

// Checks that a trace's counts and arrays agree (counts not negative, an array
// present for every non-zero count). Returns 0 or TRACE_ERROR_INVALID.
int32_t check_trace(const TraceRecord *trace);

} // namespace seqtrace_internal

#endif
