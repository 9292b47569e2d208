/*
 * Pins down which paths a list of exclude patterns removes, and how a malformed pattern is
 * reported. A path is excluded when one trimmed pattern matches as a glob or, if it ends in a
 * slash, as a literal directory prefix. Validation is a separate call that returns the error.
 */
#include "sitefiles/exclude.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/glob.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::sitefiles {
namespace {

struct ExcludeCase {
  std::vector<std::string> patterns;
  std::string path;
  bool excluded;
};

TEST(Exclude, GlobAndDirectoryPrefixRules) {
  const ExcludeCase cases[] = {
      {{"*.map"}, "app.js.map", true},
      {{"*.map"}, "js/app.js.map", false},
      {{"**/*.map"}, "js/app.js.map", true},
      {{"**/*.map"}, "app.js.map", false},
      {{"**/*.map"}, "a/b/app.js.map", false},
      {{"assets/"}, "assets/logo.png", true},
      {{"assets/"}, "assets/deep/er/x.css", true},
      {{"assets/"}, "assets", false},
      {{"assets/"}, "assets2/logo.png", false},
      {{"assets/"}, "site/assets/logo.png", false},
      // The prefix rule is literal; the glob rule never matches a path ending in "/".
      {{"a*/"}, "ab/x", false},
      {{"drafts/*"}, "drafts/post.md", true},
      {{"drafts/*"}, "drafts/2024/post.md", false},
      // Patterns are trimmed; blank ones match nothing.
      {{"  *.map  "}, "x.map", true},
      {{"", "   "}, "", false},
      {{"", "   "}, "x", false},
      // Any one pattern suffices.
      {{"*.txt", "*.md"}, "notes.md", true},
      {{"*.txt", "*.md"}, "notes.html", false},
      {{}, "anything", false},
  };
  for (const auto& c : cases) {
    // The row without patterns needs the empty check, because front() on an empty vector is
    // undefined.
    EXPECT_EQ(isExcluded(c.path, c.patterns), c.excluded)
        << "path " << c.path << " first pattern " << (c.patterns.empty() ? "" : c.patterns.front());
  }
}

TEST(Exclude, ValidationNamesTheFirstMalformedPattern) {
  const std::vector<std::string> good = {"*.map", " drafts/ ", "", "[a-z]*"};
  EXPECT_TRUE(ValidateExcludePatterns(good).has_value());

  // The unclosed bracket comes before the trailing backslash, so it is the one reported, and the
  // message quotes it after trimming.
  const std::vector<std::string> bad = {"*.map", "  [abc ", "x\\"};
  auto status = ValidateExcludePatterns(bad);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid exclude pattern \"[abc\": syntax error in pattern");
  EXPECT_TRUE(is(status.error(), ErrBadPattern));
}

}  // namespace
}  // namespace vorlis::sitefiles
