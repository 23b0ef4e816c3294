// ABIF files at the tag level: the directory of tags read from a source, and
// any entry's data read as its element type says.
#include "formats/abi/tags.h"

#include "core/big_endian.h"
#include "core/detect.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace seqtrace_internal {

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

} // namespace

const AbiEntry *find(const AbiDirectory &directory, const char *name, int32_t number) {
    for (int32_t k = 0; k < directory.count; ++k) {
        const AbiEntry &e = directory.entries[k];
        if (e.number == number && std::memcmp(e.name, name, 4) == 0)
            return &e;
    }
    return nullptr;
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

namespace {

// One entry of the directory from its kEntryBytes bytes at p, the entry at index
// k of a directory at offset. False when its element type is none the format
// defines.
bool parse_entry(const unsigned char *p, int32_t offset, int32_t k, AbiEntry *entry) {
    AbiEntry &e = *entry;
    std::memcpy(e.name, p, 4);
    e.name[4] = '\0';
    e.number = get_be32s(p + 4);
    e.element_type = get_be16s(p + 8);
    e.element_size = get_be16s(p + 10);
    e.count = get_be32s(p + 12);
    e.data_size = get_be32s(p + 16);
    // Data of four bytes or less stands in the entry itself (an offset past 31
    // bits, in a file that large, reads as damaged).
    const int64_t inline_at = int64_t{offset} + int64_t{kEntryBytes} * k + 20;
    e.data_offset = e.data_size < 0 || e.data_size > 4 ? get_be32s(p + 20)
                    : inline_at <= INT32_MAX           ? static_cast<int32_t>(inline_at)
                                                       : -1;
    return defined_type(e.element_type);
}

// Reads the header: where the magic stands and the version into directory, and
// where the directory's entries lie. Returns 0 or a reason.
int32_t read_header(const Source &source, AbiDirectory *directory, int32_t *count,
                    int32_t *offset) {
    unsigned char start[kPrefixBytes + kHeaderFields];
    const uint64_t size = source.size();
    const auto have = static_cast<size_t>(size < sizeof start ? size : sizeof start);
    if (const int32_t status = source.read(0, have, start))
        return status == Source::kShort ? TRACE_ERROR_DAMAGED_HEADER : status;
    size_t base = 0;
    if (!abi_start(start, have, &base))
        return format_of(start, have) == TRACE_FORMAT_UNKNOWN ? TRACE_ERROR_NOT_TRACE
                                                              : TRACE_ERROR_WRONG_FORMAT;
    if (have < base + kHeaderFields)
        return TRACE_ERROR_DAMAGED_HEADER;
    const unsigned char *header = start + base;
    directory->base = base;
    directory->version = get_be16s(header + 4);
    directory->has_version = true;
    if (directory->version / 100 != 1)
        return TRACE_ERROR_VERSION;
    // Only the entry count and the offset: old writers put a larger data size.
    *count = get_be32s(header + 18);
    *offset = get_be32s(header + 26);
    if (*count < 0 || *offset < 0 ||
        !within(base + static_cast<uint64_t>(*offset),
                uint64_t{kEntryBytes} * static_cast<uint32_t>(*count), size))
        return TRACE_ERROR_DAMAGED_DIRECTORY;
    return 0;
}

} // namespace

int32_t read_abi_directory(const Source &source, AbiDirectory *directory) {
    int32_t count = 0;
    int32_t offset = 0;
    if (const int32_t status = read_header(source, directory, &count, &offset))
        return status;
    // A file's directory is kept: the small data entries hold themselves is read
    // from it later without going back to the file.
    const unsigned char *raw = nullptr;
    directory->raw_at = directory->base + static_cast<uint64_t>(offset);
    if (const int32_t status = source.view(
            directory->raw_at, kEntryBytes * static_cast<size_t>(count), &directory->raw, &raw))
        return status == Source::kShort ? TRACE_ERROR_DAMAGED_DIRECTORY : status;
    if (count > 0) {
        directory->entries =
            static_cast<AbiEntry *>(xcalloc(count, static_cast<int32_t>(sizeof(AbiEntry))));
        if (directory->entries == nullptr)
            return TRACE_ERROR_NO_MEMORY;
    }
    for (int32_t k = 0; k < count; ++k)
        if (!parse_entry(raw + kEntryBytes * static_cast<size_t>(k), offset, k,
                         &directory->entries[k]))
            return TRACE_ERROR_DAMAGED_DIRECTORY;
    directory->count = count;
    return 0;
}

} // namespace seqtrace_internal
