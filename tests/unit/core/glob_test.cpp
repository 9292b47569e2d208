#include "core/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlis {
namespace {

struct MatchCase {
  std::string pattern;
  std::string name;
  bool matches;
};

TEST(Glob, MatchesWholeSlashSeparatedPaths) {
  const MatchCase cases[] = {
      // Literals must match the whole name.
      {"app.js", "app.js", true},
      {"app.js", "app.jsx", false},
      {"app", "app.js", false},
      {"", "", true},
      {"", "a", false},
      // "*" runs up to, never across, a slash.
      {"*.map", "app.js.map", true},
      {"*.map", "js/app.js.map", false},
      {"*/*.map", "js/app.js.map", true},
      {"*/*.map", "a/b/app.js.map", false},
      {"*", "", true},
      {"*", "a/b", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*/b", "a/b", true},
      {"a*/b", "abc/b", true},
      {"a*/b", "a/c/b", false},
      {"drafts/*", "drafts/post.md", true},
      {"drafts/*", "drafts/2024/post.md", false},
      {"**/*.map", "js/app.map", true},
      {"**/*.map", "app.map", false},
      {"**/*.map", "a/b/app.map", false},
      // "?" is one character other than a slash; a multi-byte character counts as one.
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      // Classes, ranges and negation.
      {"[abc].css", "b.css", true},
      {"[abc].css", "d.css", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[a-cx-z]", "y", true},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"[^a]", "\xC3\xA9", true},
      // A backslash takes the next character literally.
      {"\\*.txt", "*.txt", true},
      {"\\*.txt", "a.txt", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"\\[x]", "[x]", true},
      // Special characters in the name have no meaning there.
      {"a.txt", "a*txt", false},
      {"[x]", "[x]", false},
  };
  for (const auto& c : cases) {
    auto result = globMatch(c.pattern, c.name);
    ASSERT_TRUE(result.has_value()) << c.pattern;
    EXPECT_EQ(*result, c.matches) << "pattern " << c.pattern << " name " << c.name;
  }
}

TEST(Glob, RejectsMalformedPatternsWhereverTheFaultSits) {
  const std::string malformed[] = {
      "[", "[a", "[a-", "[a-]", "[]", "[^]", "[-a]", "a]*[", "\\", "abc\\", "[\\", "[a\\", "*.md[", "[^",
  };
  for (const auto& pattern : malformed) {
    EXPECT_FALSE(validateGlob(pattern).has_value()) << pattern;
    // The fault is found even when the name is already decided before it.
    for (std::string_view name : {"", "x", "zzz"}) {
      auto result = globMatch(pattern, name);
      ASSERT_FALSE(result.has_value()) << pattern;
      EXPECT_TRUE(is(result.error(), ErrBadPattern)) << pattern;
    }
  }
  for (std::string_view good : {"", "*", "?", "[a]", "[^a]", "a]", "-", "\\\\", "[a-b]c", "*.map"}) {
    EXPECT_TRUE(validateGlob(good).has_value()) << good;
  }
}

}  // namespace
}  // namespace vorlis
