// Text for the library's SVG: numbers that ignore the locale, and file text
// that can neither break the markup nor steer a terminal it is shown on.
#include "analysis/markup.h"

#include <cstdio>

namespace seqtrace_internal {

namespace {

// The length of the valid UTF-8 sequence that starts at s[i], or 0 when none
// does (ASCII included: callers handle single bytes below 0x80 themselves).
size_t utf8_length(const unsigned char *s, size_t size, size_t i) {
    const unsigned char lead = s[i];
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > size)
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    const unsigned char second = s[i + 1];
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

void escape(Text &out, unsigned char byte) {
    out.printf("\\x%02X", byte);
}

void append_ascii(Text &out, unsigned char byte) {
    switch (byte) {
    case '\n':
        out.append("\\n");
        return;
    case '\t':
        out.append("\\t");
        return;
    case '\r':
        out.append("\\r");
        return;
    case '&':
        out.append("&amp;");
        return;
    case '<':
        out.append("&lt;");
        return;
    case '>':
        out.append("&gt;");
        return;
    case '"':
        out.append("&quot;");
        return;
    default:
        if (byte < 0x20 || byte == 0x7F)
            escape(out, byte);
        else
            out.append(reinterpret_cast<const char *>(&byte), 1);
    }
}

} // namespace

Number::Number(double v) : text() {
    std::snprintf(text, sizeof text, "%.1f", v);
    // The locale's decimal point is no part of SVG's syntax.
    for (char *c = text; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
}

void append_markup(Text &out, const char *text, size_t length) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length;) {
        const unsigned char byte = s[i];
        if (byte < 0x80) {
            append_ascii(out, byte);
            ++i;
            continue;
        }
        // UTF-8 passes, except the C1 controls (terminals obey them too) and the
        // noncharacters U+FFFE and U+FFFF; any other byte is escaped.
        const size_t n = utf8_length(s, length, i);
        const unsigned char second = n > 0 ? s[i + 1] : 0;
        const bool control = byte == 0xC2 && second < 0xA0;
        const bool nonchar = n == 3 && byte == 0xEF && second == 0xBF && s[i + 2] >= 0xBE;
        if (n == 0 || control || nonchar) {
            const size_t k = n > 0 ? n : 1;
            for (size_t j = 0; j < k; ++j)
                escape(out, s[i + j]);
            i += k;
        } else {
            out.append(text + i, n);
            i += n;
        }
    }
}

} // namespace seqtrace_internal
