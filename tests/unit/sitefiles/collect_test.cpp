/*
 * Runs the site collector against real files, links and pipes in a temporary tree, since its rules
 * depend on what the file system reports. Each test builds a tree, calls Collect through the
 * fixture or directly, and compares keys, record fields or exact error text. An empty upload
 * argument selects the walk of the whole site, and a non-empty one names the single file to
 * collect. Both modes get the same patterns where their rules are compared, so a change to one
 * that is not made to the other shows up here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/fs.hpp"
#include "core/glob.hpp"
#include "core/quote.hpp"
#include "sitefiles/sitefiles.hpp"
#include "support/site_tree.hpp"

namespace vorlis::sitefiles {
namespace {

using testing::SiteTree;

constexpr std::string_view kAsset = "public, max-age=31536000, immutable";
constexpr std::string_view kHtml = "public, max-age=60";

// Keeps the order of the records, so comparing the result with a list checks the sorting as well
// as the set of keys.
std::vector<std::string> keysOf(const std::vector<File>& files) {
  std::vector<std::string> keys;
  for (const File& f : files)
    keys.push_back(f.Key);
  return keys;
}

// The second tree lies apart from the first, so links and absolute paths can name a file that
// exists but is not below the site. A refusal then comes from its location and not from a missing
// file.
class CollectTest : public ::testing::Test {
 protected:
  SiteTree outside;
  SiteTree tree;

  Result<std::vector<File>> collect(const std::vector<std::string>& patterns = {},
                                    std::string_view upload = "") {
    // The site directory must already exist below the tree, either made by the test or as a parent
    // of a written file; otherwise the call fails before any file is looked at.
    return Collect(tree.path("site"), upload, kAsset, kHtml, patterns);
  }

  // A site with every kind of entry the walk must tell apart.
  void buildSite() {
    outside.write("secret.txt", "outside the site");
    tree.write("site/index.html", "<h1>home</h1>");
    // Differs from the file above only in case, so the fixture needs a case-sensitive file system.
    // Elsewhere the second write would replace the first and the expected lists would be one key
    // short.
    tree.write("site/INDEX.HTML", "<h1>HOME</h1>");
    tree.write("site/data.json", "{}");
    tree.write("site/Makefile", "all:");
    tree.write("site/env.js", "export {}");
    tree.write("site/_vorlis", "a file named like the internal root");
    tree.write("site/docs/readme.txt", "docs");
    // The same name directly below the site is in the protected list further down, so this entry
    // pins that the rule for it applies at the top level only.
    tree.write("site/sub/.release.json", "{}");
    tree.write("site/nested/_vorlis/kept.txt", "kept");
    tree.write("site/app.js.map", "map");
    tree.write("site/js/app.js.map", "map");
    tree.write("site/assets/logo.png", "png");
    tree.write("site/assets/deep/font.woff2", "font");
    tree.write("site/assets2/logo.png", "png");
    // Protected or excluded: never collected.
    for (std::string_view name :
         {".env", ".env.production", ".envrc", "docs/.env-example.txt", ".release.json", ".DS_Store",
          ".vorlis.yaml", ".plovik.yml", "vorlis", "plovik.exe", "_plovik/marker.json", ".git/HEAD",
          "docs/.git/config", "a/.tw/state", "tarnwell/x", "a/b/.tarnwell/y", ".tw-skills/z", "sub/.git"}) {
      // The last name in the list is a plain file called .git, while the earlier ones make it a
      // folder: the name is protected in both forms.
      tree.write("site/" + std::string(name), "never");
    }
    // Links and special files: skipped silently.
    tree.symlink("site/alias.html", "index.html");
    // A walk that followed this link would report docs/readme.txt a second time as
    // linkdir/readme.txt.
    tree.symlink("site/linkdir", "docs");
    tree.symlink("site/outfile.txt", outside.path("secret.txt"));
    tree.symlink("site/outdir", outside.base());
    // Its target does not exist, so a walk that looked through links would fail here instead of
    // skipping the entry.
    tree.symlink("site/dangling", "nowhere");
    // Opening a pipe for reading blocks until a writer appears, so the walk has to judge an entry
    // by its type before it opens it.
    tree.fifo("site/pipe");
  }
};

TEST_F(CollectTest, EmptyDirectoryYieldsEmptyList) {
  tree.mkdir("site");
  auto files = collect();
  ASSERT_TRUE(files.has_value()) << files.error().message();
  EXPECT_TRUE(files->empty());
}

TEST_F(CollectTest, FullWalkSkipsProtectedExcludedLinksAndSpecialFiles) {
  buildSite();
  // A star does not cross a slash, so "*.map" drops app.js.map but keeps js/app.js.map. The
  // trailing slash in "assets/" drops that folder with everything below it, including
  // assets/deep/font.woff2, but not assets2/logo.png.
  auto files = collect({"*.map", "assets/"});
  ASSERT_TRUE(files.has_value()) << files.error().message();
  EXPECT_EQ(keysOf(*files),
            (std::vector<std::string>{"INDEX.HTML", "Makefile", "_vorlis", "assets2/logo.png", "data.json",
                                      "docs/readme.txt", "env.js", "index.html", "js/app.js.map",
                                      "nested/_vorlis/kept.txt", "sub/.release.json"}));
  for (const File& f : *files) {
    EXPECT_EQ(f.Path, tree.path("site/" + f.Key));
  }
}

TEST_F(CollectTest, RecordsCarryTypeCacheControlDigestAndSize) {
  buildSite();
  auto files = collect();
  ASSERT_TRUE(files.has_value()) << files.error().message();
  // INDEX.HTML shows that the type is found whatever the case of the extension. HTML and JSON get
  // the short cache time, while Makefile, which has no extension, falls back to the generic type
  // and the long one.
  struct Expect {
    std::string key, type;
    std::string_view cache;
    std::string content;
  } expected[] = {
      {"INDEX.HTML", "text/html; charset=utf-8", kHtml, "<h1>HOME</h1>"},
      {"data.json", "application/json", kHtml, "{}"},
      {"Makefile", "application/octet-stream", kAsset, "all:"},
  };
  for (const auto& e : expected) {
    const File* found = nullptr;
    for (const File& f : *files) {
      if (f.Key == e.key) found = &f;
    }
    // Must be an ASSERT, because the lines below dereference the pointer and a missing key would
    // otherwise crash the test.
    ASSERT_NE(found, nullptr) << e.key;
    EXPECT_EQ(found->ContentType, e.type) << e.key;
    EXPECT_EQ(found->CacheControl, e.cache) << e.key;
    EXPECT_EQ(found->SHA256, crypto::sha256Hex(e.content)) << e.key;
    EXPECT_EQ(found->Size, static_cast<std::int64_t>(e.content.size())) << e.key;
  }
}

TEST_F(CollectTest, KeysAreSortedInByteOrderAndRunsRepeatExactly) {
  tree.write("site/b/z.txt", "1");
  tree.write("site/b.txt", "2");
  tree.write("site/B.txt", "3");
  tree.write("site/b-c/x", "4");
  // The first byte of this name is 0xC3, which sorts after all ASCII only when bytes compare as
  // unsigned; signed comparison would put it first.
  tree.write("site/\xC3\xA9t\xC3\xA9.txt", "5");
  auto first = collect();
  auto second = collect();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value());
  // The walk visits "b" before "b.txt"; the result is nonetheless in key byte order.
  EXPECT_EQ(keysOf(*first),
            (std::vector<std::string>{"B.txt", "b-c/x", "b.txt", "b/z.txt", "\xC3\xA9t\xC3\xA9.txt"}));
  // Compares whole records, so types, digests and sizes must repeat too and not just the keys. The
  // order asserted above follows from "-" (0x2D), "." (0x2E) and "/" (0x2F), which put b-c/x
  // before b.txt before b/z.txt.
  EXPECT_EQ(*first, *second);
}

TEST_F(CollectTest, DoubleStarPatternMatchesExactlyOneDirectoryLevel) {
  tree.write("site/app.map", "");
  tree.write("site/js/app.map", "");
  tree.write("site/js/vendor/app.map", "");
  auto files = collect({"**/*.map"});
  ASSERT_TRUE(files.has_value()) << files.error().message();
  EXPECT_EQ(keysOf(*files), (std::vector<std::string>{"app.map", "js/vendor/app.map"}));
}

TEST_F(CollectTest, SourceDirectoryLinkIsFollowedOnce) {
  tree.write("real/index.html", "home");
  tree.symlink("site", "real");
  auto files = collect();
  ASSERT_TRUE(files.has_value()) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Key, "index.html");
  // The path goes through the resolved directory, not the link, whereas links found below the
  // source directory are skipped.
  EXPECT_EQ((*files)[0].Path, tree.path("real/index.html"));
}

TEST_F(CollectTest, SetUpFailures) {
  // Leaves the directory empty, so the pattern failure below proves that patterns are checked even
  // when there is no name to match them against.
  tree.mkdir("site");
  auto missing = Collect(tree.path("absent"), "", kAsset, kHtml, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "resolve source directory symlinks: resolve symlinks " +
                                           tree.path("absent") + ": no such file or directory");

  // The first pattern is valid, so the message must name the one that failed and not simply the
  // first in the list.
  auto badPattern = collect({"ok/", "[oops"});
  ASSERT_FALSE(badPattern.has_value());
  EXPECT_EQ(badPattern.error().message(), "invalid exclude pattern \"[oops\": syntax error in pattern");
  EXPECT_TRUE(is(badPattern.error(), ErrBadPattern));
}

// A key of exactly `bytes` bytes: folders of 200 characters, then a file name.
std::string keyOfLength(std::size_t bytes) {
  std::string key;
  // Each folder takes 200 bytes with its slash. For 975 the rest shrinks through 775, 575 and 375
  // to 175, and the file name is 170 letters plus ".html". No name exceeds 250 bytes, which stays
  // below the usual limit of 255. The length asked for must be at least 5, or the unsigned
  // subtraction wraps.
  while (bytes - key.size() > 250)
    key += std::string(199, 'd') + "/";
  return key + std::string(bytes - key.size() - 5, 'f') + ".html";
}

// Names that S3 could not store as keys in every layout are refused, in both modes and by the check
// of names alone; protected and excluded files are never published, so their names do not matter.
TEST_F(CollectTest, KeysThatCannotBeStoredInEveryLayoutAreRefused) {
  // The limit is 1024 - 50 = 974, so the table tries 975 and 974 to pin both sides of it.
  const std::string tooLong =
      "its object key is 975 bytes, more than the 974 a site key may have (S3 keys are limited to 1024 "
      "bytes, and a release prefix takes 50 of them)";
  struct Case {
    std::string name;     // below the site, next to index.html
    std::string refusal;  // after "refusing to publish \"<path>\": "; empty: collected
  } cases[] = {
      {"caf\xe9.html", "its name is not valid UTF-8, as S3 object keys must be"},
      {"docs\xff/page.html", "its name is not valid UTF-8, as S3 object keys must be"},
      {"\xed\xa0\x80.html", "its name is not valid UTF-8, as S3 object keys must be"},  // a surrogate
      {"caf\xc3\xa9.html", ""},
      {keyOfLength(975), tooLong},
      {keyOfLength(974), ""},
      {".env\xff", ""},       // protected
      {".git/\xff.txt", ""},  // in a protected folder
      {"draft\xff.tmp", ""},  // excluded
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(quote(c.name));
    // A directory of its own for each case, site0 to site8, keeps a refused name from failing the
    // cases after it.
    const std::string site = fmt::format("site{}", i);
    tree.write(site + "/index.html", "home");
    // Several names are not valid UTF-8, so this needs a file system that stores names as plain
    // bytes.
    tree.write(site + "/" + c.name, "body");
    const std::string root = tree.path(site);
    const std::string want = "refusing to publish " + quote(root + "/" + c.name) + ": " + c.refusal;
    const std::vector<std::string> patterns = {"*.tmp"};

    auto full = Collect(root, "", kAsset, kHtml, patterns);
    Status names = ValidatePublishableNames(root, patterns);
    auto one = Collect(root, c.name, kAsset, kHtml, patterns);
    // The single-file result is not checked for accepted names, because naming a protected or
    // excluded file is itself an error in that mode, as SingleFile shows.
    if (c.refusal.empty()) {
      ASSERT_TRUE(full) << full.error().message();
      EXPECT_TRUE(names) << names.error().message();
      continue;
    }
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "scan site files: " + want);
    ASSERT_FALSE(names);
    // The walk and the check of names share the "scan site files: " prefix; single-file mode
    // reports the bare refusal.
    EXPECT_EQ(names.error().message(), "scan site files: " + want);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(), want);
  }
}

// Single-file mode: one named file, checked the way the full walk would treat it.
TEST_F(CollectTest, SingleFile) {
  buildSite();
  tree.write("site/sub/page.html", "<p>page</p>");
  const std::string site = tree.path("site");
  // The rows on links separate three cases: a link as the last part, a link to a folder inside the
  // site, and a link that leads out of it. Each has its own message, so the order of the checks
  // matters. "../outside.txt" is never created, which shows that location is judged before
  // existence.
  struct Case {
    std::string upload;
    std::string error;  // empty: collected under `key`
    std::string key;
  } cases[] = {
      {"index.html", "", "index.html"},
      {"./sub//page.html", "", "sub/page.html"},
      {site + "/sub/page.html", "", "sub/page.html"},
      {"sub/.release.json", "", "sub/.release.json"},
      {"../outside.txt", "upload file must be inside VORLIS_SOURCE_DIR", ""},
      {outside.path("secret.txt"), "upload file must be inside VORLIS_SOURCE_DIR", ""},
      {"alias.html", "refusing to follow upload file symlink: " + site + "/alias.html", ""},
      {"outfile.txt", "refusing to follow upload file symlink: " + site + "/outfile.txt", ""},
      {"docs", "upload file must be a regular file: " + site + "/docs", ""},
      {".", "upload file must be a regular file: " + site, ""},
      {"pipe", "upload file must be a regular file: " + site + "/pipe", ""},
      {"linkdir/readme.txt", "refusing to follow a symlink in upload path \"linkdir/readme.txt\"", ""},
      {"outdir/secret.txt", "upload file must be inside VORLIS_SOURCE_DIR", ""},
      {".env", "refusing to upload protected file \".env\"", ""},
      {"_plovik/marker.json", "refusing to upload protected file \"_plovik/marker.json\"", ""},
      {"docs/.git/config", "refusing to upload protected file \"docs/.git/config\"", ""},
      {"app.js.map", "upload file \"app.js.map\" is excluded by configuration", ""},
      {"assets/logo.png", "upload file \"assets/logo.png\" is excluded by configuration", ""},
      {"missing.txt", "upload file: lstat " + site + "/missing.txt: no such file or directory", ""},
  };
  for (const auto& c : cases) {
    auto files = collect({"*.map", "assets/"}, c.upload);
    if (!c.error.empty()) {
      ASSERT_FALSE(files.has_value()) << c.upload;
      EXPECT_EQ(files.error().message(), c.error) << c.upload;
      continue;
    }
    ASSERT_TRUE(files.has_value()) << c.upload << ": " << files.error().message();
    ASSERT_EQ(files->size(), 1u) << c.upload;
    EXPECT_EQ((*files)[0].Key, c.key) << c.upload;
    // The path is built from the cleaned key, so "./sub//page.html" and the absolute form must
    // both end as the same sub/page.html.
    EXPECT_EQ((*files)[0].Path, site + "/" + c.key) << c.upload;
  }
}

TEST_F(CollectTest, SingleFileBelowALinkedSourceDirectory) {
  tree.write("real/index.html", "home");
  tree.symlink("site", "real");
  auto files = collect({}, "index.html");
  ASSERT_TRUE(files.has_value()) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Key, "index.html");
  EXPECT_EQ((*files)[0].Path, tree.path("real/index.html"));
  // The digest shows that the content was really read through the resolved directory.
  EXPECT_EQ((*files)[0].SHA256, crypto::sha256Hex("home"));
}

}  // namespace
}  // namespace vorlis::sitefiles
