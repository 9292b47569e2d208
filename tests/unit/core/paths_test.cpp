/*
 * Checks the path helpers in two halves. The first feeds tables of strings to the lexical
 * functions and compares exact results, so those answers depend on the text alone, apart from
 * absolute, which also needs the working directory. The second uses a fixture that builds a fresh
 * directory tree with symbolic links for each test, because resolving links and deciding
 * containment depend on what exists on disk. The tree's root path is shared by SetUp, the test
 * bodies and TearDown.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.hpp"

namespace vorlis::paths {
namespace {

TEST(Paths, CleanIsLexical) {
  // A ".." removes the name before it: "a/b/../.." cancels fully and leaves ".", while "a/../.."
  // has one ".." to spare and keeps it. At the root a surplus ".." is dropped, so "/a/../../b"
  // gives "/b". Names that merely begin with two dots, like "..a", are ordinary names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/../..", ".."},
      {"../../a/", "../../a"},
      {"/..", "/"},
      {"/../x", "/x"},
      {"/a/../../b", "/b"},
      {"a/..b", "a/..b"},
      {"./a/.", "a"},
      {"a/b/c/../../d", "a/d"},
      {"..a", "..a"},
      {"/a/b/./../c/", "/a/c"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(clean(in), want) << in;
}

TEST(Paths, JoinBaseDir) {
  // Empty elements are skipped and the joined text is cleaned: "/a" and "../.." become "/a/../..",
  // hence "/". Two empty elements give "", not the "." that clean("") returns.
  EXPECT_EQ(join("a", "b"), "a/b");
  EXPECT_EQ(join("a/", "/b/"), "a/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(join("", ""), "");
  EXPECT_EQ(join("/a", "../.."), "/");
  // The columns are input, base and dir. With a trailing slash the two do not split at the same
  // place: for "/a/b/" base ignores the slash and gives "b", while dir takes what stands before
  // it, "/a/b".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", ".", "."},      {"/", "/", "/"},        {"a", "a", "."},   {"/a/b/", "b", "/a/b"},
      {"/a/b", "b", "/a"}, {"a/b//c", "c", "a/b"}, {"///", "/", "/"}, {"/a", "a", "/"},
  };
  for (const auto& [in, wantBase, wantDir] : cases) {
    EXPECT_EQ(base(in), wantBase) << in;
    EXPECT_EQ(dir(in), wantDir) << in;
  }
}

TEST(Paths, RelativePaths) {
  struct Case {
    std::string from, to, want;  // want empty: error
  };
  // Paths are compared by whole names, so "a/bc" is not below "a/b" and needs "../bc". From "a/b"
  // to "c" takes two steps up, then "c". There is no answer when one path is absolute and the
  // other relative, or when the start lies above the known names, as from ".." to "a".
  const std::vector<Case> cases = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"a/b", "a/b/c", "c"},
      {"a/b", "a", ".."},
      {"a/b", "c", "../../c"},
      {"a/b", "a/bc", "../bc"},
      {".", "a/b", "a/b"},
      {"..", "a", ""},
      {"../a", "b", ""},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/srv/site", "/srv/site-old/x", "../site-old/x"},
      {"/", "/a", "a"},
      {"/a", "/", ".."},
      {"/a", "b", ""},
      {"a", "/b", ""},
  };
  for (const Case& c : cases) {
    auto r = rel(c.from, c.to);
    if (c.want.empty()) {
      EXPECT_FALSE(r) << c.from << " -> " << c.to;
      continue;
    }
    ASSERT_TRUE(r) << c.from << " -> " << c.to;
    EXPECT_EQ(*r, c.want) << c.from << " -> " << c.to;
    // Walking the result from the start must lead back to the target: "a/b" joined with "../bc" is
    // "a/bc".
    EXPECT_EQ(join(c.from, *r), clean(c.to));
  }
  // Only ".." as a whole first name leaves the directory; a plain prefix test would wrongly refuse
  // "..a".
  for (const auto& [relative, inside] : std::vector<std::pair<std::string, bool>>{
           {".", true}, {"a", true}, {"..a", true}, {"..", false}, {"../a", false}}) {
    EXPECT_EQ(relStaysInside(relative), inside) << relative;
  }
}

TEST(Paths, AbsoluteFromWorkingDirectory) {
  EXPECT_EQ(absoluteFrom("/work", "a/../b/"), "/work/b");
  EXPECT_EQ(absoluteFrom("/work", "/x//y"), "/x/y");
  // The result depends on the process's working directory, so the expected value is built from it
  // at run time.
  auto abs = absolute("x");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, clean(std::filesystem::current_path().string() + "/x"));
}

// A real directory tree:
//   root/site/sub/            the source directory
//   root/site-old/            a sibling whose name starts with the directory's
//   root/link -> site         a link to the directory
//   root/site/out -> ../outside  a link inside that points out
//   root/outside/
//   root/file                 a regular file
class PathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string of our own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlis-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary directory may itself be reached through a link. Without canonical, resolved
    // results would not start with root_ and the comparisons would fail.
    root_ = std::filesystem::canonical(tmpl).string();
    std::filesystem::create_directories(root_ + "/site/sub");
    std::filesystem::create_directories(root_ + "/site-old");
    std::filesystem::create_directories(root_ + "/outside");
    // A relative link target is read from the directory that holds the link: "site" from the root,
    // "../outside" from root/site.
    std::filesystem::create_directory_symlink("site", root_ + "/link");
    std::filesystem::create_directory_symlink("../outside", root_ + "/site/out");
    std::FILE* f = std::fopen((root_ + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // remove_all deletes links themselves and does not follow them.
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
};

TEST_F(PathsOnDisk, ResolvesTheExistingPrefixAndKeepsTheMissingTail) {
  // Only "link" exists here. It is replaced by its target, and the missing "a/b/c" is appended as
  // it stands.
  auto r = resolveAllowMissing(root_ + "/link/a/b/c");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, root_ + "/site/a/b/c");

  auto existing = resolveAllowMissing(root_ + "/link/./sub/");
  ASSERT_TRUE(existing);
  EXPECT_EQ(*existing, root_ + "/site/sub");

  // Unlike resolveAllowMissing, evalSymlinks needs the whole path to exist.
  auto missing = evalSymlinks(root_ + "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(fs::isNotExist(missing.error())) << missing.error().message();

  // A regular file in the middle is an error, not the start of a missing tail, since nothing could
  // ever exist below it.
  auto throughFile = resolveAllowMissing(root_ + "/file/x");
  ASSERT_FALSE(throughFile);
  EXPECT_EQ(fs::errorCode(throughFile.error()), ENOTDIR);
}

TEST_F(PathsOnDisk, WithinDecidesOnResolvedPaths) {
  const std::string site = root_ + "/site";
  struct Case {
    std::string directory, target;
    bool inside;
  };
  // Both sides are resolved before comparing, so a link may stand on either side. "/out/x.env"
  // looks inside by its text but resolves to root/outside, and "site-old" shares only leading
  // characters with "site".
  const std::vector<Case> cases = {
      {site, site, true},
      {site, site + "/", true},
      {site, site + "/sub/x.env", true},
      {site, site + "/new/dir/x.env", true},
      {site, root_ + "/site-old/x.env", false},
      {site, root_ + "/site-old", false},
      {site, root_ + "/link/x.env", true},
      {root_ + "/link", site + "/x.env", true},
      {site, site + "/out/x.env", false},
      {site, root_ + "/outside/../site/sub", true},
      {site, root_, false},
  };
  for (const Case& c : cases) {
    auto inside = within(c.directory, c.target);
    ASSERT_TRUE(inside) << c.target << ": " << inside.error().message();
    EXPECT_EQ(*inside, c.inside) << c.directory << " / " << c.target;
  }
  // The prefix tells which of the two paths could not be resolved.
  auto bad = within(site, root_ + "/file/x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("resolve target path: ")) << bad.error().message();
}

}  // namespace
}  // namespace vorlis::paths
