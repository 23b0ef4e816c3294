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

// ---- Content: the bytes a reader parses -------------------------------------------

// A view of a trace's bytes after any decompression, with the block that holds
// the decompressed bytes when there was compression.
struct Content {
    const unsigned char *data = nullptr;
    size_t size = 0;
    Block decompressed;
};

// The file at path, read whole. Returns 0 or a TRACE_ERROR_* code (errno kept for
// OPEN and READ). A file that is not a regular one (a pipe, a device) is read to
// its end, stopping early when its first bytes are not a known trace or
// compression, so that /dev/zero ends at once.
int32_t load_path(const char *path, Block *out);

// The same from a stream's position to its end.
int32_t load_stream(FILE *stream, Block *out);

// Points content at data, or at data decompressed when it is gzip or bzip2.
// Returns 0 or a TRACE_ERROR_* code.
int32_t open_content(const unsigned char *data, size_t size, Content *content);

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

// Parses a whole SCF file held in memory. Sets the reason and returns NULL on
// failure; notes dropped sections.
ScfRecord *parse_scf(const unsigned char *data, size_t size);

// Encodes record as a whole SCF file in a new block. Returns 0 or a
// TRACE_ERROR_* code.
int32_t encode_scf(const ScfRecord *record, Block *out);

// Checks that a trace's counts and arrays agree (counts not negative, an array
// present for every non-zero count). Returns 0 or TRACE_ERROR_INVALID.
int32_t check_trace(const TraceRecord *trace);

} // namespace seqtrace_internal

#endif
