// Internal to the library, not installed: text as the library's pictures write
// it, whatever the locale and whatever bytes a file holds.
#ifndef SEQTRACE_SRC_ANALYSIS_MARKUP_H
#define SEQTRACE_SRC_ANALYSIS_MARKUP_H

#include "core/text.h"

#include <cstddef>

namespace seqtrace_internal {

// A number with one decimal and a full stop, whatever the caller's locale.
struct Number {
    explicit Number(double v);
    char text[32];
};

// Appends length bytes of text as XML character data: control characters (C0,
// DEL, C1), the noncharacters U+FFFE and U+FFFF and bytes that are not UTF-8
// shown as escapes (\n, \t, \r, \xNN), the markup characters as entities.
void append_markup(Text &out, const char *text, size_t length);

} // namespace seqtrace_internal

#endif
