/*
 * Lists which directories and files count as protected, by path alone. Some names are protected
 * only as the first segment and others at any depth, and paths are cleaned before the test. Files
 * have further rules of their own, based on the base name.
 */
#include "sitefiles/protected_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlis::sitefiles {
namespace {

struct NameCase {
  std::string path;
  bool isProtected;
};

TEST(ProtectedNames, Directories) {
  // Names match as whole segments: ".git" is protected at any depth, but ".github" is not. The
  // underscore directories count only at the top, after cleaning, so "a/../_plovik/x" is protected
  // and "site/_vorlis" is not.
  const NameCase cases[] = {
      {"", false},
      {".", false},
      {"/", false},
      {"_vorlis", true},
      {"_plovik", true},
      {"_vorlis/releases", true},
      {"./_vorlis", true},
      {"a/../_plovik/x", true},
      {"_vorlis2", false},
      {"_vorlisx/y", false},
      {"site/_vorlis", false},
      {".git", true},
      {"docs/.git", true},
      {"a/.git/b", true},
      {".tw", true},
      {"x/.tw-skills", true},
      {"tarnwell", true},
      {"deep/er/.tarnwell/cache", true},
      {".github", false},
      {"tarnwell-docs", false},
      {"git", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isProtectedDir(c.path), c.isProtected) << c.path;
}

TEST(ProtectedNames, Files) {
  // The ".env" rule is a prefix test on the base name, so ".envrc" matches but "my.env" doesn't. A
  // file named exactly like an underscore directory isn't below it and stays unprotected, whereas
  // a file named ".git" is protected.
  const NameCase cases[] = {
      // Below a protected directory.
      {"_vorlis/x.txt", true},
      {"docs/.git/HEAD", true},
      {"sub/_vorlis/x.txt", false},
      // The release manifest only at the top.
      {".release.json", true},
      {"./.release.json", true},
      {"sub/.release.json", false},
      // Base names anywhere.
      {".git", true},
      {"sub/.git", true},
      {".DS_Store", true},
      {"img/.DS_Store", true},
      {".env", true},
      {".env.production", true},
      {".envrc", true},
      {"docs/.env-example.txt", true},
      {".vorlis.env", true},
      {"x/.plovik.env.local", true},
      {"env.js", false},
      {"my.env", false},
      {".vorlis.yaml", true},
      {"sub/.vorlis.yml", true},
      {".plovik.yaml", true},
      {".plovik.yml", true},
      {".vorlis.json", false},
      {"vorlis", true},
      {"bin/vorlis.exe", true},
      {"plovik", true},
      {"plovik.exe", true},
      {"vorlis.html", false},
      {"_vorlis", false},
      {"index.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isProtectedFile(c.path), c.isProtected) << c.path;
}

}  // namespace
}  // namespace vorlis::sitefiles
