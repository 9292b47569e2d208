// The routing function generator over any routing mode, canonical domain and index document: every
// text lands in the code as one JavaScript string literal that reads back as exactly that text and
// holds no line terminator, and the same inputs give byte-identical code (the function's name
// carries a hash of it).
//
// Input: the routing mode, the canonical domain and the index document, separated by line feeds; a
// fourth line, when present, asks for the internal paths to be blocked.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "model/routing_function_code.hpp"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a double-quoted ECMAScript 5.1 string literal, as far as the generator's escapes go;
// nullopt for anything a JavaScript engine would read otherwise (or refuse).
std::optional<std::string> readLiteral(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (literal.substr(i, 3) == "\xe2\x80\xa8" || literal.substr(i, 3) == "\xe2\x80\xa9") return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= literal.size() - 1) return std::nullopt;
    switch (literal[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        if (i + 5 > literal.size() - 1) return std::nullopt;
        int value = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
          const int d = hexDigit(literal[i + k]);
          if (d < 0) return std::nullopt;
          value = value * 16 + d;
        }
        i += 4;
        if (value < 0x80) {
          out.push_back(static_cast<char>(value));
        } else if (value == 0x2028 || value == 0x2029) {
          out += value == 0x2028 ? "\xe2\x80\xa8" : "\xe2\x80\xa9";
        } else {
          return std::nullopt;
        }
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view input) {
  std::vector<std::string_view> out;
  while (out.size() < 3) {
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos) break;
    out.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  out.push_back(input);
  while (out.size() < 4)
    out.emplace_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::site;
  const std::vector<std::string_view> in = lines(vorlis::fuzz::text(data, size));
  for (std::string_view field : in) {
    const std::optional<std::string> back = readLiteral(jsStringLiteral(field));
    FUZZ_REQUIRE(back.has_value());
    FUZZ_REQUIRE(*back == field);
  }
  const bool block = !in[3].empty();
  const std::string code = routingFunctionCode(in[0], in[1], in[2], block);
  FUZZ_REQUIRE(code == routingFunctionCode(in[0], in[1], in[2], block));
  FUZZ_REQUIRE(code.find(jsStringLiteral(in[1])) != std::string::npos);
  return 0;
}
