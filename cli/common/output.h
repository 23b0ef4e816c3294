// The outputs of seqtrace's commands: files written whole or not at all, by the
// library's one writer, and standard output.
#ifndef SEQTRACE_CLI_COMMON_OUTPUT_H
#define SEQTRACE_CLI_COMMON_OUTPUT_H

#include <cstdio>
#include <string>
#include <string_view>

namespace seqtrace_cli {

// Writes bytes to path whole or not at all (write_whole_file, output.h).
// Returns an empty string or why they could not be written.
std::string write_output(const std::string &path, std::string_view bytes);

// Writes bytes to stream and flushes it. Returns an empty string or why they
// could not be written.
std::string write_stream(FILE *stream, std::string_view bytes);

} // namespace seqtrace_cli

#endif
