#include "core/quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorlis {

// Code points that print nothing visible or break a line: C0 and C1 controls, DEL, the soft hyphen,
// zero-width and direction marks, line and paragraph separators, the byte-order mark, private use
// and non-characters.
bool printable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == 0xAD || r == 0xFEFF || r == 0x2028 || r == 0x2029) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F))
    return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF0 && r <= 0xFFFF) || r >= 0xF0000) return false;
  // The mask catches the last two code points of each plane, such as U+1FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  return true;
}

namespace {

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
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
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  const auto value = static_cast<std::uint32_t>(r);
  if (value < 0x80) {
    out += fmt::format("\\x{:02x}", value);
  } else if (value < 0x10000) {
    out += fmt::format("\\u{:04x}", value);
  } else {
    out += fmt::format("\\U{:08x}", value);
  }
}

// Appends `text` escaped; the quote and the backslash too when `quoted`.
void appendText(std::string& out, std::string_view text, bool quoted) {
  while (!text.empty()) {
    const std::optional<text::Utf8Char> d = text::decodeUtf8(text);
    if (!d) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (quoted && (d->codePoint == U'"' || d->codePoint == U'\\')) {
      out += '\\';
      out += static_cast<char>(d->codePoint);
    } else if (printable(d->codePoint)) {
      out.append(text.substr(0, d->length));
    } else {
      appendEscaped(out, d->codePoint);
    }
    text.remove_prefix(d->length);
  }
}

// A value longer than `limit`: the secrets redacted, then cut before `limit` bytes at the start of a
// character.
struct Cut {
  std::string text;
  bool cut = false;
};

Cut cutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {std::string(text), false};
  std::string redacted = processSecrets().redact(text);
  if (redacted.size() <= limit) return {std::move(redacted), false};
  std::size_t end = limit;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(redacted[end]) & 0xC0) == 0x80;
       ++back)
    --end;
  redacted.resize(end);
  return {std::move(redacted), true};
}

std::string sizeNote(std::size_t size) {
  return fmt::format("\u2026({} bytes)", size);
}

}  // namespace

std::string quote(std::string_view text) {
  const Cut value = cutAt(text, kEchoLimit);
  std::string out;
  out.reserve(value.text.size() + 2);
  out += '"';
  appendText(out, value.text, true);
  out += '"';
  if (value.cut) out += sizeNote(text.size());
  return out;
}

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendText(out, text, false);
  return out;
}

std::string visibleBounded(std::string_view text, std::size_t limit) {
  const Cut value = cutAt(text, limit);
  std::string out = visible(value.text);
  if (value.cut) out += sizeNote(text.size());
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Printable ASCII, the tab and the line feed pass in runs.
    std::size_t plain = 0;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c >= 0x80 || c == 0x7F || (c < 0x20 && c != '\t' && c != '\n')) break;
      ++plain;
    }
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const std::optional<text::Utf8Char> d = text::decodeUtf8(text);
    if (!d) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (d->codePoint < 0x20 || (d->codePoint >= 0x7F && d->codePoint <= 0x9F)) {
      appendEscaped(out, d->codePoint);
    } else {
      out.append(text.substr(0, d->length));
    }
    text.remove_prefix(d->length);
  }
  return out;
}

}  // namespace vorlis
