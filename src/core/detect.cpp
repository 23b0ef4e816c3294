// Content told by its first bytes: one list of trace formats and one of
// compressions, which the input layer, the readers and the dispatcher all ask.
#include "core/detect.h"

#include "core/big_endian.h"

#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>

#include <cstring>
#include <initializer_list>

namespace seqtrace_internal {

const unsigned char kCtfMagic[4] = {0x2E, 0x63, 0x74, 0x66}; // ".ctf"

namespace {

constexpr size_t kMacintoshPrefix = 128;

bool starts_with(const unsigned char *data, size_t size, const void *magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

bool is_scf(const unsigned char *data, size_t size) {
    return size >= 4 && get_be32(data) == SCF_MAGIC;
}

bool is_ctf(const unsigned char *data, size_t size) {
    return starts_with(data, size, kCtfMagic, sizeof kCtfMagic);
}

bool is_abi(const unsigned char *data, size_t size) {
    size_t offset = 0;
    return abi_start(data, size, &offset);
}

bool is_ztr(const unsigned char *data, size_t size) {
    return starts_with(data, size, "\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A", 8);
}

// In the order they are tried: a magic at the start wins over ABIF's behind a
// prefix.
const struct {
    int32_t code;
    bool (*recognise)(const unsigned char *data, size_t size);
} kFormats[] = {
    {TRACE_FORMAT_SCF, is_scf},
    {TRACE_FORMAT_CTF, is_ctf},
    {TRACE_FORMAT_ABI, is_abi},
    {TRACE_FORMAT_ZTR, is_ztr},
};

const struct {
    int32_t code;
    const char *magic;
    size_t length;
} kCompressions[] = {
    {TRACE_COMPRESSION_GZIP, "\x1F\x8B", 2},
    {TRACE_COMPRESSION_COMPRESS, "\x1F\x9D", 2},
    {TRACE_COMPRESSION_BZIP2, "BZh", 3},
    {TRACE_COMPRESSION_BZIP, "BZ0", 3},
};

} // namespace

int32_t format_of(const unsigned char *data, size_t size) {
    for (const auto &format : kFormats)
        if (format.recognise(data, size))
            return format.code;
    return TRACE_FORMAT_UNKNOWN;
}

int32_t compression_of(const unsigned char *data, size_t size) {
    for (const auto &compression : kCompressions)
        if (starts_with(data, size, compression.magic, compression.length))
            return compression.code;
    return TRACE_COMPRESSION_NONE;
}

bool abi_start(const unsigned char *data, size_t size, size_t *offset) {
    for (const size_t at : {size_t{0}, kMacintoshPrefix}) {
        if (size > at && starts_with(data + at, size - at, "ABIF", 4)) {
            *offset = at;
            return true;
        }
    }
    return false;
}

} // namespace seqtrace_internal
