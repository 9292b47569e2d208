/*
 * Searches a URL with one shared regular expression and returns its captured region.
 */
#include "cli/template_region.hpp"

namespace vorlis::cli {

const std::regex& bootstrapTemplatePattern() {
  static const std::regex pattern(R"((?://|\.)s3[.-]([a-z0-9-]+)\.amazonaws\.com)");
  return pattern;
}

std::optional<std::string> templateRegion(std::string_view url) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(url.begin(), url.end(), match, bootstrapTemplatePattern())) return std::nullopt;
  // Copies the text out, because the match only points into url.
  return match[1].str();
}

}  // namespace vorlis::cli
