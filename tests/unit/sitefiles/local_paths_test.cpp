/*
 * Checks the path helpers that work on text: cleaning, making a path relative to a base, and
 * telling whether the result climbs out of that base.
 */
#include "sitefiles/local_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlis::sitefiles {
namespace {

TEST(LocalPaths, CleanAndCleanRelative) {
  // For "a/../../b", the first ".." cancels "a" and the second stays, giving "../b"; the relative
  // form also drops leading ".." segments and slashes, giving "b".
  struct Case {
    std::string in, clean, relative;
  } cases[] = {
      {"", ".", ""},
      {"a//b/./c/..", "a/b", "a/b"},
      {"/../x", "/x", "x"},
      {"../a/", "../a", "a"},
      {"a/../../b", "../b", "b"},
      {"./.release.json", ".release.json", ".release.json"},
      {"/", "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(cleanRelative(c.in), c.relative) << c.in;
  }
}

TEST(LocalPaths, RelativePathAndLeavingTheBase) {
  // Comparison goes by whole segments: "/srv/site-old/x" shares the text "/srv/site" yet lies
  // outside it.
  struct Case {
    std::string base, target, relative;
    bool leaves;
  } cases[] = {
      {"/srv/site", "/srv/site/a/b.txt", "a/b.txt", false},
      {"/srv/site", "/srv/site", ".", false},
      {"/srv/site", "/srv/site-old/x", "../site-old/x", true},
      {"/srv/site", "/srv", "..", true},
      {"/srv/site/", "/srv//site/./x", "x", false},
      {"/", "/etc/passwd", "etc/passwd", false},
      {"/a/b", "/c", "../../c", true},
  };
  for (const auto& c : cases) {
    auto rel = relativePath(c.base, c.target);
    ASSERT_TRUE(rel.has_value()) << c.target;
    EXPECT_EQ(*rel, c.relative) << c.target;
    EXPECT_EQ(leavesBase(*rel), c.leaves) << c.target;
  }
  EXPECT_FALSE(relativePath("relative", "/abs").has_value());
  // Only a complete ".." segment leaves the base; a name that merely starts with two dots stays
  // inside.
  EXPECT_FALSE(leavesBase("..hidden"));
}

}  // namespace
}  // namespace vorlis::sitefiles
