/*
 * Checkers for seqtrace's JSON and XML output in tests. Json is a recursive-descent checker over a
 * referenced text with one cursor; document skips white space, checks one value and requires the
 * cursor to reach the end. json_member finds a key by plain text search and scans to the end of
 * its value by tracking string state and bracket depth. is_xml walks tags, text and entities once,
 * keeping a stack of open element names.
 */
#include "markup_check.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace seqtrace_test {

namespace {

class Json {
  public:
    // Holds a reference, so the text must outlive the checker; is_json keeps it alive for the one
    // call.
    explicit Json(const std::string &t) : t_(t) {}

    bool document() {
        space();
        if (!value())
            return false;
        space();
        return i_ == t_.size();
    }

  private:
    void space() {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]) != nullptr)
            ++i_;
    }
    bool literal(const char *word) {
        const size_t n = std::strlen(word);
        if (t_.compare(i_, n, word) != 0)
            return false;
        i_ += n;
        return true;
    }
    bool string() {
        if (i_ >= t_.size() || t_[i_] != '"')
            return false;
        for (++i_; i_ < t_.size(); ++i_) {
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++i_ >= t_.size())
                    return false;
                if (t_[i_] == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_])))
                            return false;
                } else if (std::strchr("\"\\/bfnrt", t_[i_]) == nullptr) {
                    return false;
                }
            }
        }
        return false;
    }
    // Takes an optional minus, one or more digits and an optional fraction after a dot; what
    // follows is left to the caller, which fails unless it is a comma, the closing bracket or the
    // end.
    bool number() {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-')
            ++i_;
        size_t digits = 0;
        while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_])))
            ++i_, ++digits;
        if (digits == 0)
            return false;
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_])))
                ++i_;
        }
        return i_ > start;
    }
    bool value() {
        if (i_ >= t_.size())
            return false;
        switch (t_[i_]) {
        case '{':
        // Objects and arrays share one loop; in an object each member first needs a string key and
        // a colon.
        case '[': {
            const char close = t_[i_] == '{' ? '}' : ']';
            const bool object = close == '}';
            ++i_;
            space();
            // An empty container closes at once; otherwise each comma must be followed by another
            // element, so [1,] fails in value.
            if (i_ < t_.size() && t_[i_] == close) {
                ++i_;
                return true;
            }
            for (;;) {
                space();
                if (object) {
                    if (!string())
                        return false;
                    space();
                    if (i_ >= t_.size() || t_[i_++] != ':')
                        return false;
                    space();
                }
                if (!value())
                    return false;
                space();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == close) {
                    ++i_;
                    return true;
                }
                return false;
            }
        }
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        // Anything else, including a digit or minus, goes to number, which fails on any other
        // character.
        default:
            return number();
        }
    }

    const std::string &t_;
    size_t i_ = 0;
};

} // namespace

bool is_json(const std::string &text) {
    return Json(text).document();
}

std::string json_member(const std::string &text, const std::string &key) {
    // The key must be followed directly by the colon, with no space between; the first match in
    // the text wins.
    const std::string quoted = "\"" + key + "\":";
    const size_t at = text.find(quoted);
    if (at == std::string::npos)
        return "";
    size_t i = at + quoted.size();
    const size_t start = i;
    int depth = 0;
    bool in_string = false;
    // A comma or closing bracket at depth 0 ends the value, brackets inside strings are ignored,
    // and a backslash skips the next character. In {"a":[1,2],"b":3}, a gives [1,2], stopping at
    // the comma after ], and b gives 3, stopping at }.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0)
            break;
    }
    return text.substr(start, i - start);
}

bool is_xml(const std::string &text) {
    std::vector<std::string> open;
    size_t i = 0;
    bool root_seen = false;
    while (i < text.size()) {
        // Outside tags an ampersand must begin a known or numeric entity ended by a semicolon, and
        // any other non-space character is allowed only inside an open element.
        if (text[i] != '<') {
            if (text[i] == '&') {
                const size_t end = text.find(';', i);
                if (end == std::string::npos)
                    return false;
                const std::string entity = text.substr(i + 1, end - i - 1);
                if (entity != "amp" && entity != "lt" && entity != "gt" && entity != "quot" &&
                    entity != "apos" && entity.rfind("#x", 0) != 0 && entity.rfind("#", 0) != 0)
                    return false;
                i = end + 1;
                continue;
            }
            if (open.empty() && !std::isspace(static_cast<unsigned char>(text[i])))
                return false; // text outside the root
            ++i;
            continue;
        }
        // Processing instructions and the XML declaration are skipped whole, wherever they appear.
        if (text.compare(i, 2, "<?") == 0) {
            const size_t end = text.find("?>", i);
            if (end == std::string::npos)
                return false;
            i = end + 2;
            continue;
        }
        const size_t end = text.find('>', i);
        if (end == std::string::npos)
            return false;
        std::string tag = text.substr(i + 1, end - i - 1);
        i = end + 1;
        // A closing tag must match the innermost open name: <a><b></a> fails at </a>.
        if (!tag.empty() && tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return false;
            open.pop_back();
            continue;
        }
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty)
            tag.pop_back();
        // The name, then attributes name="value".
        size_t k = 0;
        while (k < tag.size() && !std::isspace(static_cast<unsigned char>(tag[k])))
            ++k;
        const std::string name = tag.substr(0, k);
        // A second top-level element fails, because once the root closes open is empty and
        // root_seen is set.
        if (name.empty() || (open.empty() && root_seen))
            return false;
        while (k < tag.size()) {
            while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k])))
                ++k;
            if (k == tag.size())
                break;
            const size_t equals = tag.find('=', k);
            // Each attribute needs an equals sign followed directly by a double quote, and a
            // closing quote after it.
            if (equals == std::string::npos || equals + 1 >= tag.size() || tag[equals + 1] != '"')
                return false;
            const size_t close = tag.find('"', equals + 2);
            if (close == std::string::npos)
                return false;
            k = close + 1;
        }
        root_seen = true;
        if (!empty)
            open.push_back(name);
    }
    // Only valid when a root was seen and every element closed, so an empty string or a lone <a>
    // fails.
    return root_seen && open.empty();
}

} // namespace seqtrace_test
