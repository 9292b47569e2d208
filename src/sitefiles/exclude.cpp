/*
 * Tests relative paths against the exclusion patterns and validates those patterns, trimming them
 * the same way in both places so that the text validated is the text matched.
 */
#include "sitefiles/exclude.hpp"

#include "core/glob.hpp"
#include "core/quote.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::sitefiles {

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text of nothing but white space ends here, before `first` is used as an offset.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  // For "  a b " first is 2 and last is 4, giving the three characters "a b". The result is a view
  // into `text`.
  return text.substr(first, last - first + 1);
}

bool isExcluded(std::string_view relativePath, std::span<const std::string> patterns) {
  for (const std::string& raw : patterns) {
    const std::string_view pattern = trimSpace(raw);
    if (pattern.empty()) continue;
    // "drafts/" matches "drafts/a.html" but not "old/drafts/a.html".
    if (pattern.back() == '/' && relativePath.starts_with(pattern)) return true;
    auto matched = globMatch(pattern, relativePath);
    if (matched && *matched) return true;
  }
  return false;
}

Status ValidateExcludePatterns(std::span<const std::string> patterns) {
  for (const std::string& raw : patterns) {
    const std::string_view pattern = trimSpace(raw);
    if (pattern.empty()) continue;
    if (auto checked = validateGlob(pattern); !checked) {
      return fail("invalid exclude pattern {}: {}", quote(pattern), checked.error());
    }
  }
  return {};
}

}  // namespace vorlis::sitefiles
