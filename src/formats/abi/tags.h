// Internal to the library, not installed: the tag level of ABIF files, the
// directory and the typed readers, as the trace level and the entry points
// use it.
#ifndef SEQTRACE_SRC_FORMATS_ABI_TAGS_H
#define SEQTRACE_SRC_FORMATS_ABI_TAGS_H

#include "core/block.h"
#include "io/source.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/xalloc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace seqtrace_internal {

// The directory of an ABIF file, where its magic stands, and its version.
struct AbiDirectory {
    uint64_t base = 0; // 128 behind a Macintosh prefix, else 0
    int32_t version = 0;
    bool has_version = false; // whether the header was read
    int32_t count = 0;
    AbiEntry *entries = nullptr; // count entries, from the allocation services
    Block raw;                   // the directory's bytes, when read from a file
    uint64_t raw_at = 0;         // where they stand in the file

    AbiDirectory() = default;
    ~AbiDirectory() {
        if (entries != nullptr)
            xfree(entries);
    }
    AbiDirectory(const AbiDirectory &) = delete;
    AbiDirectory &operator=(const AbiDirectory &) = delete;
};

// A source's shortfall is the tag's damage.
inline int32_t tag_status(int32_t status) {
    return status == Source::kShort ? TRACE_ERROR_DAMAGED_TAG : status;
}

// Whether a status fails the whole read: memory, or the file failing under it.
// A part that is merely damaged is left out instead; a part that could not be
// read says nothing of the file, and leaving it out would change the trace.
inline bool fails_read(int32_t status) {
    return status == TRACE_ERROR_NO_MEMORY || status == TRACE_ERROR_READ;
}

// How the typed readers get an entry's bytes: straight from the source, or,
// while one trace is built, through a few windows of the file kept in a buffer
// on the stack, filled once with the stretches where the small tags a trace
// needs stand together, so that they cost a read for each stretch rather than
// one for each tag. A reader serves one call on one thread.
class Reader {
  public:
    Reader(const Source &source) : source_(source) {} // NOLINT: a source reads as itself

    uint64_t size() const { return source_.size(); }
    const Source &source() const { return source_; }

    // Reads the n bytes at at (within size()) into out, as Source::read does.
    int32_t read(uint64_t at, size_t n, void *out) const {
        if (kept_ != nullptr && at >= kept_at_ && at + n <= kept_at_ + kept_size_) {
            std::memcpy(out, kept_ + (at - kept_at_), n);
            return 0;
        }
        for (size_t k = 0; k < windows_; ++k) {
            const Window &w = window_[k];
            if (at >= w.at && at + n <= w.at + w.size) {
                std::memcpy(out, buffer_ + w.offset + (at - w.at), n);
                return 0;
            }
        }
        return source_.read(at, n, out);
    }

    // Reads through room bytes at buffer from now on.
    void use_buffer(unsigned char *buffer, size_t room) {
        buffer_ = buffer;
        room_ = room;
    }

    // Reads the size bytes at at (within size()) into a window of their own, for
    // the reads to come; does nothing when no room is left.
    int32_t prime(uint64_t at, size_t size) {
        if (buffer_ == nullptr || source_.bytes() != nullptr || windows_ == kWindows ||
            size > room_ - used_)
            return 0;
        // A file that has shrunk since it was opened is no reason to fail
        // here: the tags' own reads then tell which of them are cut short. A
        // window counts only once it is read whole.
        if (const int32_t status = source_.read(at, size, buffer_ + used_))
            return status == Source::kShort ? 0 : status;
        window_[windows_++] = {at, size, used_};
        used_ += size;
        return 0;
    }

    // Takes the size bytes at at from bytes already in memory.
    void keep(const unsigned char *bytes, uint64_t at, size_t size) {
        kept_ = bytes;
        kept_at_ = at;
        kept_size_ = size;
    }

  private:
    struct Window {
        uint64_t at;
        size_t size;
        size_t offset; // in the buffer
    };
    static constexpr size_t kWindows = 8;

    const Source &source_;
    const unsigned char *kept_ = nullptr;
    uint64_t kept_at_ = 0;
    size_t kept_size_ = 0;
    unsigned char *buffer_ = nullptr;
    size_t room_ = 0;
    size_t used_ = 0;
    Window window_[kWindows] = {};
    size_t windows_ = 0;
};

// The entry named by the four characters at name with number, or NULL.
const AbiEntry *find(const AbiDirectory &directory, const char *name, int32_t number);

// Where an entry's data lies, checked against the file's size. Returns 0 or
// TRACE_ERROR_DAMAGED_TAG.
int32_t locate(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
               uint64_t *at);

// Where an entry of one of types lies and how many elements it holds, its count
// checked against its data. Returns 0, TRACE_ERROR_TAG_TYPE or
// TRACE_ERROR_DAMAGED_TAG.
int32_t typed(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
              std::initializer_list<int32_t> types, uint64_t *at, size_t *count);

// The typed readers: each reads up to count elements of entry e into out as
// abi_file.h's readers do, and says in *held how many the entry holds. Return 0
// or a reason.
int32_t read_integers(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                      int32_t *out, size_t count, size_t *held);
int32_t read_reals(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   double *out, size_t count, size_t *held);
int32_t read_dates(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   AbiDate *out, size_t count, size_t *held);
int32_t read_times(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   AbiTime *out, size_t count, size_t *held);

// The text an entry holds, into text (a new block) with a NUL after it: a
// pString without its length byte, anything up to a NUL. Returns 0 or a reason.
int32_t read_text(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                  Block *text, size_t *length);

// Reads the header and the directory of the ABIF content in source. Returns 0 or
// a reason.
int32_t read_abi_directory(const Source &source, AbiDirectory *directory);

} // namespace seqtrace_internal

#endif
