#pragma once
// The text of the JSON document a command writes in JSON output mode: indented by two spaces, one
// member or element per line, ending in a line feed.
//
// Strings carry the value itself, with JSON's own escaping: the quote and the backslash, \n \r \t
// \b \f, and \uXXXX (a surrogate pair above U+FFFF) for every other code point that would not print
// as itself (C0 and C1 controls, DEL, zero-width and direction marks, separators, private use), so
// that the document holds nothing a terminal acts on and the output filter passes it unchanged.
// Bytes that are not UTF-8 become U+FFFD, as JSON text is UTF-8. Every registered secret in a
// string is replaced by the redaction marker before it is escaped, as in every other output.

#include <string>

#include "core/json_value.hpp"

namespace vorlis::cli {

// The document's text as above; a number is written as its literal.
std::string renderJsonDocument(const json::Value& document);

// `text` as a JSON string literal with the escaping above (no redaction).
std::string jsonStringLiteral(std::string_view text);

}  // namespace vorlis::cli
