// Checks of the text formats seqtrace writes, for its tests: whether a string is
// one JSON value, the raw text of a member of a JSON object, and whether a string
// is well-formed XML.
#ifndef SEQTRACE_TESTS_SUPPORT_MARKUP_CHECK_H
#define SEQTRACE_TESTS_SUPPORT_MARKUP_CHECK_H

#include <string>

namespace seqtrace_test {

// Whether text is exactly one JSON value (white space around it allowed).
bool is_json(const std::string &text);

// The raw text of the value of member key of the JSON object text, at any depth
// the first found ("\"abc\"", "12", "null", "{...}"); empty when there is none.
std::string json_member(const std::string &text, const std::string &key);

// Whether text is a well-formed XML document: one root element, every tag
// closed in order, attributes quoted, entities known or numeric.
bool is_xml(const std::string &text);

} // namespace seqtrace_test

#endif
