// gzip and bzip2 data made for the tests with the system's zlib and libbz2, so
// that the library's decompression meets data it did not make itself. In a build
// without compressed input (SEQTRACE_COMPRESSION off) nothing is made and the
// tests that need it skip, saying so.
#ifndef SEQTRACE_TESTS_SUPPORT_COMPRESS_H
#define SEQTRACE_TESTS_SUPPORT_COMPRESS_H

#include <string>

namespace seqtrace_test {

// Whether this build reads compressed traces and these helpers work.
bool compression_built();

// The reason tests that need compression give when they skip.
extern const char *const kNoCompression;

// bytes as one gzip member (at zlib's level), and as a bzip2 stream.
std::string gzip(const std::string &bytes, int level = 6);
std::string bzip2(const std::string &bytes);

// bytes as one zlib stream (RFC 1950), as ZTR chunks wrap it, at zlib's level
// with its strategy (Z_DEFAULT_STRATEGY is 0), window 15 and memory level 8.
std::string deflate_zlib(const std::string &bytes, int level, int strategy);

// The content of a whole zlib stream (RFC 1950).
std::string inflate_zlib(const std::string &stream);

} // namespace seqtrace_test

#endif
