// JSON text for the scripts that read seqtrace's output.
#ifndef SEQTRACE_CLI_JSON_H
#define SEQTRACE_CLI_JSON_H

#include <string>

namespace seqtrace_cli {

// text as a JSON string, quotes included. Valid UTF-8 passes as it is; control
// characters, and bytes that are not UTF-8 (taken as Latin-1), become \u
// escapes, so that the output is JSON whatever a file holds.
std::string json_string(const std::string &text);

// The length of the valid UTF-8 sequence that starts at s[i], or 0 when none
// does (ASCII included: callers handle single bytes below 0x80 themselves).
size_t utf8_length(const std::string &s, size_t i);

} // namespace seqtrace_cli

#endif
