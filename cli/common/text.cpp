// Text for people and scripts, and the comment lines of a trace.
#include "common/text.h"

#include <seqtrace/trace.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace seqtrace_cli {

namespace {

// The length of the valid UTF-8 sequence that starts at s[i], or 0 when none
// does (ASCII included: callers handle single bytes below 0x80 themselves).
size_t utf8_length(const std::string &s, size_t i) {
    // 0xF5–0xFF fall through to length 3 here and are refused on the next line. 0x80–0xC1
    // (continuation bytes and the overlong leads C0 and C1) get 0.
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The bounds test comes before any continuation byte is read, so a sequence cut off by the end
    // of s gives 0.
    if (length == 0 || lead > 0xF4 || i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    // Reading s[i + 1] is in range because length is at least 2 here. For example E0 9F 80
    // (overlong) and ED A0 80 (a surrogate) are refused.
    const auto second = static_cast<unsigned char>(s[i + 1]);
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

} // namespace

// A negative decimals gives the shortest round-trip form, e.g. 0.1 → "0.1". Any text that does not
// fit in 64 characters, such as 1e300 with fixed decimals, comes back as "0".
std::string real_number(double value, int decimals) {
    char text[64];
    const auto [end, error] = decimals < 0 ? std::to_chars(text, text + sizeof text, value)
                                           : std::to_chars(text, text + sizeof text, value,
                                                           std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (const size_t length = byte >= 0x80 ? utf8_length(text, i) : 0) {
            out.append(text, i, length);
            i += length;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
            ++i;
        }
    }
    return out + "\"";
}

std::string printable(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // Five bytes hold "\xNN" and its terminating NUL.
    auto escape = [&out](unsigned char byte) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\n')
                out += "\\n";
            else if (byte == '\t')
                out += "\\t";
            else if (byte == '\r')
                out += "\\r";
            else if (byte < 0x20 || byte == 0x7F)
                escape(byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // UTF-8 passes, except the C1 controls (terminals obey them too) and
        // the noncharacters U+FFFE and U+FFFF; any other byte is escaped.
        const size_t length = utf8_length(text, i);
        // text[i + 1] is read only when a sequence was found, which has at least two bytes.
        const auto second = length > 0 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // The C1 controls U+0080–U+009F are encoded as C2 80 through C2 9F.
        const bool control = byte == 0xC2 && second < 0xA0;
        // U+FFFE and U+FFFF are encoded as EF BF BE and EF BF BF.
        const bool nonchar = length == 3 && byte == 0xEF && second == 0xBF &&
                             static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        if (length == 0 || control || nonchar) {
            // An invalid byte is escaped alone and decoding resumes at the next byte. A valid but
            // refused sequence has all its bytes escaped, e.g. U+0085 → "\xC2\x85".
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += std::max<size_t>(length, 1);
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// A null comments pointer gives an empty list.
std::vector<std::pair<std::string, std::string>> comment_lines(const TraceRecord &t) {
    std::vector<std::pair<std::string, std::string>> lines;
    if (t.comments == nullptr)
        return lines;
    // Searched within the text's length, never from each line to its end, so
    // that many comments stay linear.
    const std::string_view all(t.comments);
    for (size_t at = 0; at < all.size();) {
        // A last line with no newline still ends at the text's end, because npos is clamped to
        // size.
        const size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view text = all.substr(at, end - at);
        if (!text.empty()) {
            const size_t equals = text.find('=');
            lines.emplace_back(text.substr(0, equals),
                               equals == std::string_view::npos ? "" : text.substr(equals + 1));
        }
        // After a final newline, at passes size and the loop ends without adding an empty line.
        at = end + 1;
    }
    return lines;
}

// An empty text is valid. Any byte that starts no valid sequence gives false.
bool is_utf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Escaping '%' itself keeps decoding unambiguous: "a%b\n" becomes "a%25b%0A". Four bytes hold
// "%XX" and its NUL.
std::string percent_escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '%') {
            out += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// errno is saved right after trace_error and before trace_error_string, so the system reason added
// below is the one left by the failure.
std::string library_reason() {
    const int32_t code = trace_error();
    const int error = errno;
    std::string reason = trace_error_string(code);
    if (code == TRACE_ERROR_OPEN || code == TRACE_ERROR_READ || code == TRACE_ERROR_WRITE)
        reason += std::string(": ") + std::strerror(error);
    return reason;
}

// Copies length bytes rather than stopping at a NUL. An absent comment and an empty value both
// give "".
std::string comment_value(const TraceRecord &trace, const char *name) {
    size_t length = 0;
    const char *value = trace_comment(&trace, name, &length);
    return value != nullptr ? std::string(value, length) : std::string();
}

} // namespace seqtrace_cli
