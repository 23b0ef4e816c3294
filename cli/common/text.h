// Text for people and scripts: what a file holds, shown so that it can neither
// steer a terminal nor break JSON, and the comment lines of a trace.
#ifndef SEQTRACE_CLI_COMMON_TEXT_H
#define SEQTRACE_CLI_COMMON_TEXT_H

#include <seqtrace/trace.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace seqtrace_cli {

// text with control characters (C0, DEL and C1), the noncharacters U+FFFE and
// U+FFFF and bytes that are not UTF-8 shown as escapes (\n, \t, \r, \xNN), so
// that nothing a file holds can steer the terminal.
std::string printable(const std::string &text);

// value in C's notation whatever the locale: the shortest text that reads back
// the same, or with decimals digits after the point when decimals >= 0.
std::string real_number(double value, int decimals = -1);

// text as a JSON string, quotes included. Valid UTF-8 passes as it is; control
// characters, and bytes that are not UTF-8 (taken as Latin-1), become \u
// escapes, so that the output is JSON whatever a file holds.
std::string json_string(const std::string &text);

// Whether text is valid UTF-8 throughout (ASCII included).
bool is_utf8(const std::string &text);

// text with every byte that is not printable ASCII, and '%', written %XX: a
// form any script can turn back into the bytes.
std::string percent_escaped(const std::string &text);

// The library's reason for the calling thread's last failure, in words, with
// the system's reason added for a file that cannot be opened, read or written.
std::string library_reason();

// The comment lines of a trace in order, each split at its first '='; a line
// without one is a name with an empty value, an empty line is skipped.
std::vector<std::pair<std::string, std::string>> comment_lines(const TraceRecord &trace);

// The value of the trace's first comment NAME=VALUE for name, or an empty
// string.
std::string comment_value(const TraceRecord &trace, const char *name);

} // namespace seqtrace_cli

#endif
