/*
 * Values are trimmed and split as views into the caller's text, so those results must not outlive
 * it; trimmed() copies instead.
 */
#include "config/text.hpp"

namespace vorlis::config {

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string trimmed(std::string_view text) {
  return std::string(trimSpace(text));
}

std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma, npos makes substr take all the rest, so empty text gives one empty piece.
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace vorlis::config
