// ABIF files: the directory of tags read from a source, any entry's data read as
// its element type says, and the trace a sequencing run's tags make.
#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include "big_endian.h"
#include "trace_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

namespace seqtrace_internal {

// The directory of an ABIF file, where its magic stands, and its version.
struct AbiDirectory {
    uint64_t base = 0; // 128 behind a Macintosh prefix, else 0
    int32_t version = 0;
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

namespace {

constexpr size_t kEntryBytes = 28;
constexpr size_t kPrefixBytes = 128;
constexpr size_t kHeaderFields = 34; // the magic, the version and the directory's entry

// Whether code is an element type the format defines: current, legacy,
// obsolete or the maker's own.
bool defined_type(int32_t code) {
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 18:
    case 19:
    case 6:
    case 9:
    case 14:
    case 15:
    case 16:
    case 17:
    case 20:
    case 128:
    case 256:
    case 384:
        return true;
    default:
        return code >= ABI_TYPE_USER;
    }
}

int32_t get_be32s(const unsigned char *p) {
    return static_cast<int32_t>(get_be32(p));
}

int16_t get_be16s(const unsigned char *p) {
    return static_cast<int16_t>(get_be16(p));
}

// A source's shortfall is the tag's damage.
int32_t tag_status(int32_t status) {
    return status == Source::kShort ? TRACE_ERROR_DAMAGED_TAG : status;
}

// Whether a status fails the whole read: memory, or the file failing under it.
// A part that is merely damaged is left out instead; a part that could not be
// read says nothing of the file, and leaving it out would change the trace.
bool fails_read(int32_t status) {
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

const AbiEntry *find(const AbiDirectory &directory, const char *name, int32_t number) {
    for (int32_t k = 0; k < directory.count; ++k) {
        const AbiEntry &e = directory.entries[k];
        if (e.number == number && std::memcmp(e.name, name, 4) == 0)
            return &e;
    }
    return nullptr;
}

// The width of one element of the types the typed readers take; 0 for others.
size_t element_width(int32_t type) {
    switch (type) {
    case ABI_TYPE_BYTE:
    case ABI_TYPE_CHAR:
    case ABI_TYPE_BOOL:
    case ABI_TYPE_PSTRING:
    case ABI_TYPE_CSTRING:
        return 1;
    case ABI_TYPE_WORD:
    case ABI_TYPE_SHORT:
        return 2;
    case ABI_TYPE_LONG:
    case ABI_TYPE_FLOAT:
    case ABI_TYPE_DATE:
    case ABI_TYPE_TIME:
        return 4;
    case ABI_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Where an entry's data lies, checked against the file's size. Returns 0 or
// TRACE_ERROR_DAMAGED_TAG.
int32_t locate(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
               uint64_t *at) {
    if (e.data_size < 0 || e.data_offset < 0)
        return TRACE_ERROR_DAMAGED_TAG;
    *at = directory.base + static_cast<uint64_t>(e.data_offset);
    return within(*at, static_cast<uint64_t>(e.data_size), source.size()) ? 0
                                                                          : TRACE_ERROR_DAMAGED_TAG;
}

// Where an entry of one of types lies and how many elements it holds, its count
// checked against its data. Returns 0, TRACE_ERROR_TAG_TYPE or
// TRACE_ERROR_DAMAGED_TAG.
int32_t typed(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
              std::initializer_list<int32_t> types, uint64_t *at, size_t *count) {
    bool wanted = false;
    for (const int32_t type : types)
        wanted = wanted || e.element_type == type;
    if (!wanted)
        return TRACE_ERROR_TAG_TYPE;
    if (const int32_t status = locate(source, directory, e, at))
        return status;
    const size_t width = element_width(e.element_type);
    if (e.count < 0 ||
        uint64_t{static_cast<uint32_t>(e.count)} * width > static_cast<uint64_t>(e.data_size))
        return TRACE_ERROR_DAMAGED_TAG;
    *count = static_cast<size_t>(e.count);
    return 0;
}

// Reads n elements of width bytes from at, a chunk at a time through the stack,
// handing each chunk to take(raw, first, how_many).
template <typename Take>
int32_t read_elements(const Reader &source, uint64_t at, size_t width, size_t n, Take take) {
    unsigned char chunk[4096];
    const size_t per_chunk = sizeof chunk / width;
    for (size_t done = 0; done < n;) {
        const size_t k = n - done < per_chunk ? n - done : per_chunk;
        if (const int32_t status = source.read(at + done * width, k * width, chunk))
            return tag_status(status);
        take(chunk, done, k);
        done += k;
    }
    return 0;
}

// ---- The typed readers, on a source and its directory ----------------------------

int32_t read_integers(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                      int32_t *out, size_t count, size_t *held) {
    uint64_t at = 0;
    if (const int32_t status = typed(source, directory, e,
                                     {ABI_TYPE_BYTE, ABI_TYPE_CHAR, ABI_TYPE_WORD, ABI_TYPE_SHORT,
                                      ABI_TYPE_LONG, ABI_TYPE_BOOL},
                                     &at, held))
        return status;
    const int32_t type = e.element_type;
    const size_t width = element_width(type);
    const size_t n = *held < count ? *held : count;
    return read_elements(source, at, width, n,
                         [&](const unsigned char *raw, size_t first, size_t k) {
                             for (size_t i = 0; i < k; ++i) {
                                 const unsigned char *p = raw + i * width;
                                 // One byte reads unsigned: qualities run to 255 typed char.
                                 out[first + i] = type == ABI_TYPE_WORD    ? get_be16(p)
                                                  : type == ABI_TYPE_SHORT ? get_be16s(p)
                                                  : type == ABI_TYPE_LONG  ? get_be32s(p)
                                                                           : p[0];
                             }
                         });
}

int32_t read_reals(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   double *out, size_t count, size_t *held) {
    uint64_t at = 0;
    if (const int32_t status =
            typed(source, directory, e, {ABI_TYPE_FLOAT, ABI_TYPE_DOUBLE}, &at, held))
        return status;
    const bool single = e.element_type == ABI_TYPE_FLOAT;
    const size_t width = single ? 4 : 8;
    const size_t n = *held < count ? *held : count;
    return read_elements(
        source, at, width, n, [&](const unsigned char *raw, size_t first, size_t k) {
            for (size_t i = 0; i < k; ++i) {
                const unsigned char *p = raw + i * width;
                if (single) {
                    const uint32_t bits = get_be32(p);
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    out[first + i] = static_cast<double>(f);
                } else {
                    const uint64_t bits = uint64_t{get_be32(p)} << 32 | get_be32(p + 4);
                    std::memcpy(&out[first + i], &bits, sizeof bits);
                }
            }
        });
}

// Reads n elements of 4 bytes into out as T{raw[0..1] or raw[0], ...} by make.
template <typename T, typename Make>
int32_t read_quads(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   int32_t type, T *out, size_t count, size_t *held, Make make) {
    uint64_t at = 0;
    if (const int32_t status = typed(source, directory, e, {type}, &at, held))
        return status;
    const size_t n = *held < count ? *held : count;
    return read_elements(source, at, 4, n, [&](const unsigned char *raw, size_t first, size_t k) {
        for (size_t i = 0; i < k; ++i)
            out[first + i] = make(raw + 4 * i);
    });
}

int32_t read_dates(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   AbiDate *out, size_t count, size_t *held) {
    return read_quads(source, directory, e, ABI_TYPE_DATE, out, count, held,
                      [](const unsigned char *p) {
                          return AbiDate{get_be16s(p), p[2], p[3]};
                      });
}

int32_t read_times(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                   AbiTime *out, size_t count, size_t *held) {
    return read_quads(source, directory, e, ABI_TYPE_TIME, out, count, held,
                      [](const unsigned char *p) {
                          return AbiTime{p[0], p[1], p[2], p[3]};
                      });
}

// The text an entry holds, into text (a new block) with a NUL after it: a
// pString without its length byte, anything up to a NUL. Returns 0 or a reason.
int32_t read_text(const Reader &source, const AbiDirectory &directory, const AbiEntry &e,
                  Block *text, size_t *length) {
    uint64_t at = 0;
    size_t count = 0;
    if (const int32_t status = typed(
            source, directory, e, {ABI_TYPE_PSTRING, ABI_TYPE_CSTRING, ABI_TYPE_CHAR}, &at, &count))
        return status;
    if (!text->allocate(count + 1))
        return TRACE_ERROR_NO_MEMORY;
    char *chars = reinterpret_cast<char *>(text->data());
    if (count > 0)
        if (const int32_t status = source.read(at, count, chars))
            return tag_status(status);
    size_t from = 0;
    size_t n = count;
    if (e.element_type == ABI_TYPE_PSTRING && count > 0) {
        const size_t stated = static_cast<unsigned char>(chars[0]);
        from = 1;
        n = stated < count - 1 ? stated : count - 1;
    }
    std::memmove(chars, chars + from, n);
    chars[n] = '\0';
    *length = strnlen(chars, n);
    return 0;
}

} // namespace

// Reads the header and the directory of the ABIF content in source. Returns 0 or
// a reason.
int32_t read_abi_directory(const Source &source, AbiDirectory *directory) {
    unsigned char start[kPrefixBytes + kHeaderFields];
    const uint64_t size = source.size();
    const auto have = static_cast<size_t>(size < sizeof start ? size : sizeof start);
    if (const int32_t status = source.read(0, have, start))
        return status == Source::kShort ? TRACE_ERROR_DAMAGED_HEADER : status;
    uint64_t base = 0;
    if (!starts_with(start, have, "ABIF", 4)) {
        if (!(have > kPrefixBytes &&
              starts_with(start + kPrefixBytes, have - kPrefixBytes, "ABIF", 4)))
            return format_of(start, have) == TRACE_FORMAT_UNKNOWN ? TRACE_ERROR_NOT_TRACE
                                                                  : TRACE_ERROR_WRONG_FORMAT;
        base = kPrefixBytes;
    }
    if (have < base + kHeaderFields)
        return TRACE_ERROR_DAMAGED_HEADER;
    const unsigned char *header = start + base;
    directory->base = base;
    directory->version = get_be16s(header + 4);
    if (directory->version / 100 != 1)
        return TRACE_ERROR_VERSION;

    // Only the entry count and the offset: old writers put a larger data size.
    const int32_t count = get_be32s(header + 18);
    const int32_t offset = get_be32s(header + 26);
    if (count < 0 || offset < 0 ||
        !within(base + static_cast<uint64_t>(offset),
                uint64_t{kEntryBytes} * static_cast<uint32_t>(count), size))
        return TRACE_ERROR_DAMAGED_DIRECTORY;
    // A file's directory is kept: the small data entries hold themselves is read
    // from it later without going back to the file.
    const unsigned char *raw = nullptr;
    directory->raw_at = base + static_cast<uint64_t>(offset);
    if (const int32_t status = source.view(
            directory->raw_at, kEntryBytes * static_cast<size_t>(count), &directory->raw, &raw))
        return status == Source::kShort ? TRACE_ERROR_DAMAGED_DIRECTORY : status;
    if (count > 0) {
        directory->entries =
            static_cast<AbiEntry *>(xcalloc(count, static_cast<int32_t>(sizeof(AbiEntry))));
        if (directory->entries == nullptr)
            return TRACE_ERROR_NO_MEMORY;
    }
    for (int32_t k = 0; k < count; ++k) {
        const unsigned char *p = raw + kEntryBytes * static_cast<size_t>(k);
        AbiEntry &e = directory->entries[k];
        std::memcpy(e.name, p, 4);
        e.name[4] = '\0';
        e.number = get_be32s(p + 4);
        e.element_type = get_be16s(p + 8);
        e.element_size = get_be16s(p + 10);
        e.count = get_be32s(p + 12);
        e.data_size = get_be32s(p + 16);
        // Data of four bytes or less stands in the entry itself (an offset past
        // 31 bits, in a file that large, reads as damaged).
        const int64_t inline_at = int64_t{offset} + int64_t{kEntryBytes} * k + 20;
        e.data_offset = e.data_size < 0 || e.data_size > 4 ? get_be32s(p + 20)
                        : inline_at <= INT32_MAX           ? static_cast<int32_t>(inline_at)
                                                           : -1;
        if (!defined_type(e.element_type))
            return TRACE_ERROR_DAMAGED_DIRECTORY;
    }
    directory->count = count;
    return 0;
}

} // namespace seqtrace_internal

// ---- The trace ------------------------------------------------------------------------

namespace seqtrace_internal {
namespace {

// Text growing line by line in a block of the allocation services: the comment
// lines NAME=VALUE of a trace.
class Lines {
  public:
    // Appends the length bytes at text; false when no room can be had.
    bool append(const char *text, size_t length) {
        if (used_ + length + 1 > block_.size()) {
            size_t room = block_.size() < 256 ? 256 : block_.size();
            while (room < used_ + length + 1)
                room *= 2;
            if (!(block_.data() == nullptr ? block_.allocate(room) : block_.resize(room)))
                return false;
        }
        std::memcpy(block_.data() + used_, text, length);
        used_ += length;
        block_.data()[used_] = '\0';
        return true;
    }
    bool append(const char *text) { return append(text, std::strlen(text)); }

    // A line NAME=VALUE, with line breaks in the value made spaces so that it
    // stays one line.
    bool line(const char *name, const char *value, size_t length) {
        const size_t start = used_;
        if (!append(name) || !append("=") || !append(value, length) || !append("\n"))
            return false;
        for (size_t i = start; i < used_ - 1; ++i)
            if (block_.data()[i] == '\n' || block_.data()[i] == '\r')
                block_.data()[i] = ' ';
        return true;
    }

    // Hands the text to the caller (NULL when there is none).
    char *take() { return used_ > 0 ? reinterpret_cast<char *>(block_.take()) : nullptr; }

  private:
    Block block_;
    size_t used_ = 0;
};

// Everything building one trace needs.
struct Build {
    Reader source;
    const AbiDirectory &directory;
    TraceRecord *trace;
    uint32_t dropped = 0;

    const AbiEntry *find(const char *name, int32_t number) const {
        return seqtrace_internal::find(directory, name, number);
    }
};

// The channel each of DATA 9 to 12 holds, 0 to 3 for A, C, G, T, from the base
// order FWO_ 1; *valid is false when there is none or it does not name each base
// once. Returns 0, TRACE_ERROR_NO_MEMORY or TRACE_ERROR_READ.
int32_t base_order(const Build &b, int order[4], bool *valid) {
    *valid = false;
    const AbiEntry *e = b.find("FWO_", 1);
    if (e == nullptr)
        return 0;
    Block text;
    size_t length = 0;
    const int32_t status = read_text(b.source, b.directory, *e, &text, &length);
    if (fails_read(status))
        return status;
    if (status != 0 || length < 4)
        return 0;
    bool seen[4] = {};
    for (size_t k = 0; k < 4; ++k) {
        const int base = base_index(static_cast<char>(text.data()[k]));
        if (base > 3 || seen[base])
            return 0;
        order[k] = base;
        seen[base] = true;
    }
    *valid = true;
    return 0;
}

// DATA 9 to 12 into the trace's channels by the base order. Returns 0 or a
// reason that fails the whole read; what is merely unusable is noted.
int32_t read_channels(Build &b, const int order[4], bool ordered) {
    const AbiEntry *data[4];
    size_t present = 0;
    for (int32_t k = 0; k < 4; ++k)
        present += (data[k] = b.find("DATA", 9 + k)) != nullptr;
    if (present == 0)
        return 0; // no analysed data: a trace of calls alone
    uint64_t at[4];
    size_t counts[4];
    bool usable = present == 4 && ordered;
    for (size_t k = 0; k < 4 && usable; ++k)
        usable = typed(b.source, b.directory, *data[k], {ABI_TYPE_SHORT, ABI_TYPE_WORD}, &at[k],
                       &counts[k]) == 0;
    if (!usable) {
        b.dropped |= TRACE_DROPPED_CHANNELS;
        return 0;
    }
    size_t points = counts[0];
    for (const size_t n : counts) {
        if (n != counts[0])
            b.dropped |= TRACE_DROPPED_POINTS;
        points = n < points ? n : points;
    }
    if (points > INT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    TraceRecord *t = b.trace;
    uint16_t **const channels[] = {&t->trace_A, &t->trace_C, &t->trace_G, &t->trace_T};
    for (size_t k = 0; k < 4; ++k) {
        uint16_t *&channel = *channels[order[k]];
        if (points > 0 &&
            !(channel = static_cast<uint16_t *>(xmalloc(static_cast<int32_t>(points * 2)))))
            return TRACE_ERROR_NO_MEMORY;
    }
    t->num_points = static_cast<int32_t>(points);
    // Instruments write DATA 9 to 12 one after another: then one read takes all.
    bool adjacent = points > 0;
    for (size_t k = 0; k + 1 < 4; ++k)
        adjacent = adjacent && counts[k] == points && at[k + 1] == at[k] + points * 2;
    if (adjacent) {
        Source::Piece pieces[4];
        for (size_t k = 0; k < 4; ++k)
            pieces[k] = {*channels[order[k]], points * 2};
        if (const int32_t status = b.source.source().read_pieces(at[0], pieces, 4))
            return tag_status(status);
    }
    for (size_t k = 0; k < 4 && points > 0; ++k) {
        uint16_t *channel = *channels[order[k]];
        if (!adjacent)
            if (const int32_t status = b.source.read(at[k], points * 2, channel))
                return tag_status(status);
        // The analysed signal is signed; the record's channels are not. One pass
        // both turns the bytes and clears what is below zero.
        if (data[k]->element_type == ABI_TYPE_SHORT) {
            for (size_t i = 0; i < points; ++i) {
                const uint16_t v = swap_to_big(channel[i]);
                channel[i] = static_cast<int16_t>(v) < 0 ? 0 : v;
            }
        } else {
            swap_in_place(channel, points);
        }
    }
    return 0;
}

// The calls, peaks and qualities of set (1 edited, 2 the basecaller's).
int32_t read_calls(Build &b, int32_t set) {
    const AbiEntry *calls = b.find("PBAS", set);
    if (calls == nullptr)
        return 0;
    TraceRecord *t = b.trace;
    uint64_t calls_at = 0;
    size_t call_count = 0;
    if (typed(b.source, b.directory, *calls, {ABI_TYPE_CHAR}, &calls_at, &call_count) != 0) {
        b.dropped |= TRACE_DROPPED_CALLS;
        return 0;
    }
    // Only calls with a peak are kept.
    const AbiEntry *peaks = b.find("PLOC", set);
    uint64_t peaks_at = 0;
    size_t peak_count = 0;
    if (peaks == nullptr || typed(b.source, b.directory, *peaks, {ABI_TYPE_SHORT, ABI_TYPE_WORD},
                                  &peaks_at, &peak_count) != 0)
        peak_count = 0;
    size_t n = call_count < peak_count ? call_count : peak_count;
    if (call_count > n)
        b.dropped |= TRACE_DROPPED_CALLS;
    if (peak_count > n)
        b.dropped |= TRACE_DROPPED_PEAKS;
    if (n == 0)
        return 0;
    if (n > INT32_MAX / 4)
        return TRACE_ERROR_TOO_LARGE;
    const auto bytes = static_cast<int32_t>(n);
    uint8_t **const probabilities[] = {&t->prob_A, &t->prob_C, &t->prob_G, &t->prob_T};
    if (!(t->bases = static_cast<char *>(xmalloc(bytes))) ||
        !(t->base_peaks = static_cast<uint32_t *>(xmalloc(bytes * 4))) ||
        !(t->base_quality = static_cast<uint8_t *>(xcalloc(bytes, 1))))
        return TRACE_ERROR_NO_MEMORY;
    for (uint8_t **probability : probabilities)
        if (!(*probability = static_cast<uint8_t *>(xcalloc(bytes, 1))))
            return TRACE_ERROR_NO_MEMORY;
    if (const int32_t status = b.source.read(calls_at, n, t->bases))
        return tag_status(status);

    // The peaks, through the peak array's own block: 2-byte values widened from
    // the top down. A peak below zero, or beyond the last point of a trace that
    // has points, ends the calls kept.
    auto *raw = reinterpret_cast<uint16_t *>(t->base_peaks);
    if (const int32_t status = b.source.read(peaks_at, n * 2, raw))
        return tag_status(status);
    swap_in_place(raw, n);
    for (size_t i = n; i-- > 0;)
        t->base_peaks[i] = peaks->element_type == ABI_TYPE_SHORT
                               ? static_cast<uint32_t>(static_cast<int16_t>(raw[i]))
                               : raw[i];
    const auto points = static_cast<uint32_t>(t->num_points);
    for (size_t i = 0; i < n; ++i) {
        const auto peak = static_cast<int32_t>(t->base_peaks[i]);
        if (peak < 0 || (points > 0 && t->base_peaks[i] >= points)) {
            n = i;
            b.dropped |= TRACE_DROPPED_CALLS;
            break;
        }
    }
    t->num_bases = static_cast<int32_t>(n);
    if (n == 0) { // the arrays of a trace without calls are NULL
        void **const arrays[] = {reinterpret_cast<void **>(&t->bases),
                                 reinterpret_cast<void **>(&t->base_peaks),
                                 reinterpret_cast<void **>(&t->base_quality),
                                 reinterpret_cast<void **>(probabilities[0]),
                                 reinterpret_cast<void **>(probabilities[1]),
                                 reinterpret_cast<void **>(probabilities[2]),
                                 reinterpret_cast<void **>(probabilities[3])};
        for (void **array : arrays) {
            xfree(*array);
            *array = nullptr;
        }
        return 0;
    }

    const AbiEntry *qualities = b.find("PCON", set);
    if (qualities != nullptr) {
        uint64_t at = 0;
        size_t count = 0;
        if (typed(b.source, b.directory, *qualities, {ABI_TYPE_CHAR, ABI_TYPE_BYTE}, &at, &count) !=
            0)
            count = 0;
        if (count < n)
            b.dropped |= TRACE_DROPPED_QUALITIES;
        const size_t have = count < n ? count : n;
        if (have > 0)
            if (const int32_t status = b.source.read(at, have, t->base_quality))
                return tag_status(status);
    }
    // Each quality under the base its call names, or under all four for N and
    // the IUPAC codes, where SCF readers look for it.
    const char *const bases = t->bases;
    const uint8_t *const quality = t->base_quality;
    uint8_t *const under[4] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    for (size_t i = 0; i < n; ++i) {
        const int called = base_index(bases[i]);
        if (called < 4) {
            under[called][i] = quality[i];
        } else {
            for (uint8_t *probability : under)
                probability[i] = quality[i];
        }
    }
    return 0;
}

// Appends NAME=the text of tag, when the file has it. Returns 0, or the reason
// that fails the read (fails_read); a damaged tag is noted and left out.
int32_t text_line(Build &b, Lines &lines, const char *name, const AbiEntry *tag) {
    if (tag == nullptr)
        return 0;
    Block text;
    size_t length = 0;
    const int32_t status = read_text(b.source, b.directory, *tag, &text, &length);
    if (fails_read(status))
        return status;
    if (status != 0) {
        b.dropped |= TRACE_DROPPED_COMMENTS;
        return 0;
    }
    return length == 0 || lines.line(name, reinterpret_cast<const char *>(text.data()), length)
               ? 0
               : TRACE_ERROR_NO_MEMORY;
}

// Reads the first n whole numbers of tag into values; false when it cannot
// (noted when the tag is there), with *status set when that fails the read.
bool first_integers(Build &b, const AbiEntry *tag, int32_t *values, size_t n, int32_t *status) {
    size_t held = 0;
    if (tag == nullptr)
        return false;
    const int32_t read = read_integers(b.source, b.directory, *tag, values, n, &held);
    if (fails_read(read)) {
        *status = read;
        return false;
    }
    if (read != 0 || held < n) {
        b.dropped |= TRACE_DROPPED_COMMENTS;
        return false;
    }
    return true;
}

// "YYYYMMDD.HHMMSS" of the run date and time numbered number, into out (room
// for 24, enough for a negative year); false when the file lacks them or they
// cannot be read (noted, as for any other fact), with *status set when that
// fails the read.
bool run_moment(Build &b, int32_t number, char out[24], int32_t *status) {
    const AbiEntry *date = b.find("RUND", number);
    const AbiEntry *time = b.find("RUNT", number);
    AbiDate d;
    AbiTime t;
    size_t held = 0;
    if (date == nullptr || time == nullptr)
        return false;
    // held is what the tag holds, which may be more than the one value read.
    int32_t read = read_dates(b.source, b.directory, *date, &d, 1, &held);
    if (read == 0 && held >= 1)
        read = read_times(b.source, b.directory, *time, &t, 1, &held);
    if (fails_read(read))
        *status = read;
    if (read != 0 || held < 1) {
        b.dropped |= TRACE_DROPPED_COMMENTS;
        return false;
    }
    std::snprintf(out, 24, "%04d%02d%02d.%02d%02d%02d", d.year % 10000, d.month % 100, d.day % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    return true;
}

// v with two decimals, whatever the caller's locale ("%.2f" would take its
// decimal point); false for values too large to be a peak spacing.
bool two_decimals(double v, char out[32]) {
    if (!(v > -1e9 && v < 1e9))
        return false;
    const double scaled = v * 100.0;
    const auto n = static_cast<long long>(scaled + (scaled < 0 ? -0.5 : 0.5));
    const long long whole = (n < 0 ? -n : n) / 100;
    std::snprintf(out, 32, "%s%lld.%02lld", n < 0 ? "-" : "", whole, (n < 0 ? -n : n) % 100);
    return true;
}

// The run's facts as comment lines. Returns 0, TRACE_ERROR_NO_MEMORY or
// TRACE_ERROR_READ.
int32_t make_comments(Build &b, const int order[4], bool ordered) {
    Lines lines;
    char value[64];
    int32_t numbers[4];
    auto line = [&lines, &value](const char *name) {
        return lines.line(name, value, std::strlen(value)) ? 0 : TRACE_ERROR_NO_MEMORY;
    };
    int32_t status = text_line(b, lines, "NAME", b.find("SMPL", 1));
    if (status == 0)
        status = text_line(b, lines, "TUBE", b.find("TUBE", 1));
    if (status == 0 && first_integers(b, b.find("LANE", 1), numbers, 1, &status)) {
        std::snprintf(value, sizeof value, "%d", numbers[0]);
        status = line("LANE");
    }
    if (status == 0)
        status = text_line(b, lines, "MCHN", b.find("MCHN", 1));
    if (status == 0)
        status = text_line(b, lines, "MODL", b.find("MODL", 1));
    char start[24];
    char stop[24];
    if (status == 0 && run_moment(b, 1, start, &status)) {
        const bool stopped = run_moment(b, 2, stop, &status);
        std::snprintf(value, sizeof value, "%s%s%s", start, stopped ? " - " : "",
                      stopped ? stop : "");
        if (status == 0)
            status = line("RUND");
    }
    const AbiEntry *mobility = b.find("PDMF", 1);
    if (status == 0)
        status = text_line(b, lines, "DYEP", mobility ? mobility : b.find("DySN", 1));
    // The signal strengths follow the dyes' order, DATA 9 to 12.
    if (status == 0 && ordered && first_integers(b, b.find("S/N%", 1), numbers, 4, &status)) {
        int32_t by_base[4];
        for (size_t k = 0; k < 4; ++k)
            by_base[order[k]] = numbers[k];
        std::snprintf(value, sizeof value, "A=%d,C=%d,G=%d,T=%d", by_base[0], by_base[1],
                      by_base[2], by_base[3]);
        status = line("SIGN");
    }
    const AbiEntry *spacing = b.find("SPAC", 3);
    if (spacing == nullptr)
        spacing = b.find("SPAC", 1);
    double space = 0;
    size_t held = 0;
    if (status == 0 && spacing != nullptr) {
        const int32_t read = read_reals(b.source, b.directory, *spacing, &space, 1, &held);
        if (fails_read(read))
            status = read;
        else if (read == 0 && held == 1 && two_decimals(space, value))
            status = line("SPAC");
        else
            b.dropped |= TRACE_DROPPED_COMMENTS;
    }
    if (status == 0)
        status = text_line(b, lines, "COMM", b.find("CMNT", 1));
    if (status != 0)
        return status;
    b.trace->comments = lines.take();
    return 0;
}

// Reads the small tags a trace uses outside the directory into the reader's
// windows before they are parsed: the tags are sorted by place and read a
// stretch at a time, a stretch taking in gaps of up to kGap bytes, since reading
// a little more costs less than another call. Instruments write most of them
// together after the analysed data, a few near the start.
int32_t prefetch(Build &b, int32_t set) {
    static const struct {
        const char *name;
        int32_t number;
    } kTags[] = {{"PBAS", 0}, {"PLOC", 0}, {"PCON", 0}, {"FWO_", 1}, {"SMPL", 1},
                 {"TUBE", 1}, {"LANE", 1}, {"MCHN", 1}, {"MODL", 1}, {"PDMF", 1},
                 {"DySN", 1}, {"S/N%", 1}, {"SPAC", 3}, {"SPAC", 1}, {"CMNT", 1},
                 {"RUND", 1}, {"RUND", 2}, {"RUNT", 1}, {"RUNT", 2}};
    constexpr uint64_t kGap = 1024;
    struct Span {
        uint64_t at, end;
    };
    Span spans[sizeof kTags / sizeof kTags[0]];
    size_t n = 0;
    for (const auto &tag : kTags) {
        const AbiEntry *e = b.find(tag.name, tag.number == 0 ? set : tag.number);
        uint64_t at = 0;
        if (e == nullptr || e->data_size <= 4 || locate(b.source, b.directory, *e, &at) != 0)
            continue;
        // Insertion keeps them sorted; there are at most a score.
        size_t k = n++;
        for (; k > 0 && spans[k - 1].at > at; --k)
            spans[k] = spans[k - 1];
        spans[k] = {at, at + static_cast<uint64_t>(e->data_size)};
    }
    for (size_t i = 0; i < n;) {
        Span stretch = spans[i++];
        while (i < n && spans[i].at <= stretch.end + kGap) {
            stretch.end = spans[i].end > stretch.end ? spans[i].end : stretch.end;
            ++i;
        }
        if (const int32_t status =
                b.source.prime(stretch.at, static_cast<size_t>(stretch.end - stretch.at)))
            return status;
    }
    return 0;
}

} // namespace

// The trace of an ABIF file's directory over source. Sets the reason and returns
// NULL on failure; notes what was left out.
TraceRecord *build_abi_trace(const Source &source, const AbiDirectory &directory, int32_t calls) {
    if (calls != ABI_CALLS_DEFAULT && calls != ABI_CALLS_EDITED && calls != ABI_CALLS_BASECALLER)
        return fail(TRACE_ERROR_INVALID);
    auto *t = static_cast<TraceRecord *>(xcalloc(1, static_cast<int32_t>(sizeof(TraceRecord))));
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    t->format = TRACE_FORMAT_ABI;
    Build b{source, directory, t};
    unsigned char buffer[16384];
    b.source.use_buffer(buffer, sizeof buffer);
    b.source.keep(directory.raw.data(), directory.raw_at, directory.raw.size());
    const int32_t set = calls == ABI_CALLS_BASECALLER                               ? 2
                        : calls == ABI_CALLS_EDITED || b.find("PBAS", 1) != nullptr ? 1
                                                                                    : 2;
    if (const int32_t status = prefetch(b, set)) {
        free_trace(t);
        return fail(status);
    }
    int order[4] = {};
    bool ordered = false;
    int32_t status = base_order(b, order, &ordered);
    if (status == 0)
        status = read_channels(b, order, ordered);
    if (status == 0)
        status = read_calls(b, set);
    if (status == 0)
        status = make_comments(b, order, ordered);
    if (status != 0) {
        free_trace(t);
        return fail(status);
    }
    add_dropped(b.dropped);
    return t;
}

TraceRecord *parse_abi_trace(const Source &source) {
    AbiDirectory directory;
    if (const int32_t status = read_abi_directory(source, &directory))
        return fail(status);
    return build_abi_trace(source, directory, ABI_CALLS_DEFAULT);
}

} // namespace seqtrace_internal

using namespace seqtrace_internal;

// An open file: the bytes it reads from and its directory.
struct AbiFile {
    Input input;
    AbiDirectory directory;
};

namespace {

AbiFile *new_file() {
    void *block = xmalloc(static_cast<int32_t>(sizeof(AbiFile)));
    return block != nullptr ? new (block) AbiFile() : nullptr;
}

void delete_file(AbiFile *file) {
    file->~AbiFile();
    xfree(file);
}

// Opens file's input with open, then reads its directory.
template <typename Open> AbiFile *open_file(Open open) {
    AbiFile *file = new_file();
    if (file == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    int32_t status = open(file->input);
    if (status == 0)
        status = read_abi_directory(file->input.source(), &file->directory);
    if (status == 0)
        return file;
    delete_file(file);
    return fail(status);
}

// The typed readers' common ground: checks the arguments, runs read(source,
// directory, entry, &held), and gives the entry's element count or -1.
template <typename Read>
int32_t read_entry(const AbiFile *file, const AbiEntry *entry, int32_t count, const void *out,
                   Read read) {
    if (file == nullptr || entry == nullptr || count < 0 || (count > 0 && out == nullptr))
        return fail_status(TRACE_ERROR_INVALID);
    size_t held = 0;
    if (const int32_t status = read(file->input.source(), file->directory, *entry, &held))
        return fail_status(status);
    return static_cast<int32_t>(held);
}

} // namespace

extern "C" {

AbiFile *abi_open(const char *path) {
    return open_file([path](Input &input) { return input.open_path(path); });
}

AbiFile *abi_fopen(FILE *stream) {
    return open_file([stream](Input &input) { return input.open_stream(stream); });
}

AbiFile *abi_open_memory(const void *data, size_t size) {
    return open_file([data, size](Input &input) {
        return input.open_memory(static_cast<const unsigned char *>(data), size);
    });
}

void abi_close(AbiFile *file) {
    if (file != nullptr)
        delete_file(file);
}

int32_t abi_version(const AbiFile *file) {
    return file != nullptr ? file->directory.version : 0;
}

int32_t abi_count(const AbiFile *file) {
    return file != nullptr ? file->directory.count : 0;
}

const AbiEntry *abi_entry(const AbiFile *file, int32_t index) {
    if (file == nullptr || index < 0 || index >= file->directory.count)
        return nullptr;
    return &file->directory.entries[index];
}

const AbiEntry *abi_find(const AbiFile *file, const char *name, int32_t number) {
    if (file == nullptr || name == nullptr || strnlen(name, 4) < 4)
        return nullptr;
    return find(file->directory, name, number);
}

int32_t abi_read_bytes(const AbiFile *file, const AbiEntry *entry, void *out, int32_t size) {
    return read_entry(
        file, entry, size, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            uint64_t at = 0;
            if (const int32_t status = locate(source, directory, e, &at))
                return status;
            *held = static_cast<size_t>(e.data_size);
            const size_t n = *held < size_t(size) ? *held : size_t(size);
            return n > 0 ? tag_status(source.read(at, n, out)) : 0;
        });
}

int32_t abi_read_integers(const AbiFile *file, const AbiEntry *entry, int32_t *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_integers(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_reals(const AbiFile *file, const AbiEntry *entry, double *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_reals(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_dates(const AbiFile *file, const AbiEntry *entry, AbiDate *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_dates(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_times(const AbiFile *file, const AbiEntry *entry, AbiTime *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_times(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_text(const AbiFile *file, const AbiEntry *entry, char *out, int32_t size) {
    return read_entry(
        file, entry, size, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            Block text;
            if (const int32_t status = read_text(source, directory, e, &text, held))
                return status;
            if (size > 0) {
                const size_t n = *held < size_t(size) - 1 ? *held : size_t(size) - 1;
                std::memcpy(out, text.data(), n);
                out[n] = '\0';
            }
            return 0;
        });
}

TraceRecord *abi_to_trace(const AbiFile *file, int32_t calls) {
    clear_dropped();
    if (file == nullptr)
        return fail(TRACE_ERROR_INVALID);
    return build_abi_trace(file->input.source(), file->directory, calls);
}

} // extern "C"

namespace {

// Opens input with open and reads its trace, named path when there is one.
template <typename Open> TraceRecord *read_with(Open open, int32_t calls, const char *path) {
    clear_dropped();
    Input input;
    if (const int32_t status = open(input))
        return fail(status);
    AbiDirectory directory;
    if (const int32_t status = read_abi_directory(input.source(), &directory))
        return fail(status);
    TraceRecord *trace = build_abi_trace(input.source(), directory, calls);
    if (trace != nullptr && path != nullptr) {
        trace->file_name = static_cast<char *>(copy_block(path, std::strlen(path) + 1));
        if (trace->file_name == nullptr) {
            free_trace(trace);
            return fail(TRACE_ERROR_NO_MEMORY);
        }
    }
    return trace;
}

} // namespace

extern "C" {

TraceRecord *read_abi(const char *path, int32_t calls) {
    return read_with([path](Input &input) { return input.open_path(path); }, calls, path);
}

TraceRecord *fread_abi(FILE *stream, int32_t calls) {
    return read_with([stream](Input &input) { return input.open_stream(stream); }, calls, nullptr);
}

TraceRecord *read_abi_memory(const void *data, size_t size, int32_t calls) {
    return read_with(
        [data, size](Input &input) {
            return input.open_memory(static_cast<const unsigned char *>(data), size);
        },
        calls, nullptr);
}

} // extern "C"
