// The JSON document's text (see json_encoding.hpp).

#include "cli/json_encoding.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "core/quote.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

// Renders a tree of JSON values as indented text by appending to one output string.
// renderJsonDocument starts appendValue at depth zero; it recurses into arrays and objects and
// passes string values, once redacted, to appendString, which decodes them and leaves characters
// that cannot stand as themselves to appendEscaped. jsonStringLiteral enters at appendString, so
// it adds neither redaction nor a final line feed.
constexpr std::string_view kIndent = "  ";

// The width of four is a minimum, so callers must pass a unit of at most 0xFFFF.
void appendCodeUnit(std::string& out, std::uint32_t unit) {
  out += fmt::format("\\u{:04x}", unit);
}

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    default:
      break;
  }
  const auto value = static_cast<std::uint32_t>(r);
  if (value < 0x10000) {
    appendCodeUnit(out, value);
    return;
  }
  const std::uint32_t offset = value - 0x10000;
  appendCodeUnit(out, 0xD800 + (offset >> 10));
  appendCodeUnit(out, 0xDC00 + (offset & 0x3FF));
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const std::optional<text::Utf8Char> d = text::decodeUtf8(text);
    if (!d) {
      appendCodeUnit(out, 0xFFFD);
      // Dropping a single byte lets decoding resume at the next valid character; two stray bytes
      // give two replacement characters.
      text.remove_prefix(1);
      continue;
    }
    // The quote and the backslash are printable, so they have to be named here to reach the
    // escaping.
    if (d->codePoint != U'"' && d->codePoint != U'\\' && printable(d->codePoint)) {
      out.append(text.substr(0, d->length));
    } else {
      appendEscaped(out, d->codePoint);
    }
    text.remove_prefix(d->length);
  }
  out += '"';
}

void appendNewline(std::string& out, std::size_t depth) {
  out += '\n';
  for (std::size_t i = 0; i < depth; ++i)
    out += kIndent;
}

void appendValue(std::string& out, const json::Value& value, std::size_t depth) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      out += "null";
      return;
    case json::Value::Kind::Bool:
      out += value.asBool() ? "true" : "false";
      return;
    case json::Value::Kind::Number:
      out += value.numberText();
      return;
    case json::Value::Kind::String:
      // Redaction comes before escaping because a secret containing a quote or a line feed would
      // no longer match its escaped form.
      appendString(out, processSecrets().redact(value.asString()));
      return;
    case json::Value::Kind::Array: {
      const json::Value::Array& items = value.asArray();
      // Empty containers stay on one line; the general path would put a line break between the
      // brackets.
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma goes before every element but the first, so none trails the last.
        if (i > 0) out += ',';
        appendNewline(out, depth + 1);
        appendValue(out, items[i], depth + 1);
      }
      // The closing bracket returns to the container's own depth, one level less than its
      // elements.
      appendNewline(out, depth);
      out += ']';
      return;
    }
    case json::Value::Kind::Object: {
      const json::Value::Object& members = value.asObject();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        appendNewline(out, depth + 1);
        appendString(out, members[i].key);
        out += ": ";
        appendValue(out, members[i].value, depth + 1);
      }
      appendNewline(out, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string renderJsonDocument(const json::Value& document) {
  std::string out;
  appendValue(out, document, 0);
  out += '\n';
  return out;
}

std::string jsonStringLiteral(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

}  // namespace vorlis::cli
