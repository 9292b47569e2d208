#include "core/quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace vorlis {
namespace {

struct Decoded {
  char32_t rune;
  std::size_t length;
};

// One UTF-8 sequence at the front of `text`, or nullopt when the first byte does not start a valid,
// shortest-form sequence of a scalar value.
std::optional<Decoded> decodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  if (lead < 0x80) return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, rune = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, rune = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, rune = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return std::nullopt;
  return Decoded{rune, length};
}

// Code points that print nothing visible or break a line: C0 and C1 controls, DEL, the soft hyphen,
// zero-width and direction marks, line and paragraph separators, the byte-order mark, private use
// and non-characters.
bool printable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == 0xAD || r == 0xFEFF || r == 0x2028 || r == 0x2029) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F))
    return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF0 && r <= 0xFFFF) || r >= 0xF0000) return false;
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  return true;
}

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

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::optional<Decoded> d = decodeUtf8(text);
    if (!d) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (d->rune == U'"' || d->rune == U'\\') {
      out += '\\';
      out += static_cast<char>(d->rune);
    } else if (printable(d->rune)) {
      out.append(text.substr(0, d->length));
    } else {
      appendEscaped(out, d->rune);
    }
    text.remove_prefix(d->length);
  }
  out += '"';
  return out;
}

}  // namespace vorlis
