/*
 * Wraps text by splitting it into words and adding them to a line until the next would pass the
 * width. Both fill and definitions rely on fillParagraph for this: fill gives it the same indent
 * for every line, and definitions a padded term for the first. The word and paragraph lists are
 * views into the caller's text, which must outlive them.
 */
#include "help/text_layout.hpp"

#include <algorithm>

namespace vorlis::help {

namespace {

// Limits the description column, so one long term cannot squeeze all descriptions.
constexpr std::size_t kMaxTermColumn = 30;

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// One paragraph: the first line starts with `first`, the others with `rest` (both count in the width).
void fillParagraph(std::string& out, std::string_view paragraph, std::string_view first,
                   std::string_view rest, std::size_t width) {
  std::string line(first);
  bool lineHasWord = false;
  for (std::string_view word : words(paragraph)) {
    // The 1 is the joining space: at width 80, a line of 74 takes a word of 5 but not of 6.
    if (lineHasWord && line.size() + 1 + word.size() > width) {
      out += line;
      out += '\n';
      line = rest;
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  // With no words, this removes the padding after a term; if the line is all spaces, npos + 1 is 0
  // and everything goes.
  if (!lineHasWord) line.erase(line.find_last_not_of(' ') + 1);
  out += line;
  out += '\n';
}

std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

}  // namespace

std::string fill(std::string_view text, std::string_view indent, std::size_t width) {
  std::string out;
  bool first = true;
  for (std::string_view paragraph : paragraphs(text)) {
    if (!first) out += '\n';
    first = false;
    fillParagraph(out, paragraph, indent, indent, width);
  }
  return out;
}

std::string definitions(const std::vector<Definition>& rows, std::string_view indent, std::size_t width) {
  std::size_t column = 0;
  for (const auto& [term, description] : rows) {
    // The 2 is the smallest gap before the description. With an indent of 2, a term of 26
    // characters just fits the limit of 30.
    const std::size_t wanted = indent.size() + term.size() + 2;
    if (wanted <= kMaxTermColumn) column = std::max(column, wanted);
  }
  const std::string hanging(indent.size() + 4, ' ');
  std::string out;
  for (const auto& [term, description] : rows) {
    std::string first = std::string(indent) + term;
    if (column == 0 || first.size() + 2 > column) {
      out += first + "\n";
      fillParagraph(out, description, hanging, hanging, width);
      continue;
    }
    first.resize(column, ' ');
    fillParagraph(out, description, first, std::string(column, ' '), width);
  }
  return out;
}

}  // namespace vorlis::help
