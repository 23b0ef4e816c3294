// Internal to the library, not installed: what content is, from its first
// bytes. Every magic number the library knows stands in detect.cpp, trace
// formats and compressions alike, with the rule of where ABIF content starts;
// the input layer, the format readers and the dispatcher all ask here.
#ifndef SEQTRACE_SRC_CORE_DETECT_H
#define SEQTRACE_SRC_CORE_DETECT_H

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// How many first bytes tell a format: the longest magic, and ABIF's behind the
// 128-byte prefix of old Macintosh copies.
constexpr size_t kFormatBytes = 256;

// The TRACE_FORMAT_* that the first bytes of data announce (TRACE_FORMAT_UNKNOWN
// for none).
int32_t format_of(const unsigned char *data, size_t size);

// The TRACE_COMPRESSION_* that the first bytes of data announce.
int32_t compression_of(const unsigned char *data, size_t size);

// Where ABIF content's magic stands in data: at 0, or at 128 behind the prefix
// that files copied through old Macintosh tools carry, every offset in the file
// counting from there. False when it stands at neither.
bool abi_start(const unsigned char *data, size_t size, size_t *offset);

// The magic that starts CTF content, for the stand-in codec that writes it.
extern const unsigned char kCtfMagic[4];

} // namespace seqtrace_internal

#endif
