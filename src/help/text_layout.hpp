#pragma once
// Plain-text layout for the help pages: paragraphs filled to a width, and definition lists whose
// descriptions hang in one column.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlis::help {

// The line width of every help page.
inline constexpr std::size_t kPageWidth = 80;

// Fills each paragraph of `text` (paragraphs are separated by an empty line) to `width` columns,
// every line starting with `indent`; paragraphs stay separated by an empty line. A word longer than
// the line stands alone on its line. The result ends in a line end.
std::string fill(std::string_view text, std::string_view indent, std::size_t width = kPageWidth);

// Rows of a term and its description: `indent`, the term, then the description, the descriptions
// starting in one column and filled below it. A term too long for that column is followed by its
// description on the next line, four columns further in.
using Definition = std::pair<std::string, std::string>;
std::string definitions(const std::vector<Definition>& rows, std::string_view indent = "  ",
                        std::size_t width = kPageWidth);

}  // namespace vorlis::help
