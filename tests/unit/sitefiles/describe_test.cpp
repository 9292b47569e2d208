/*
 * Runs the describer on real files in a temporary tree and checks the path, key, media type, cache
 * header, digest and size it reports. Each test takes an lstat snapshot first and passes it to
 * describe, so that a file altered between the two steps can be refused. The last two tests make
 * such alterations and expect an error in place of a description.
 */
#include "sitefiles/describe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/crypto.hpp"
#include "support/site_tree.hpp"

namespace vorlis::sitefiles {
namespace {

using testing::SiteTree;

class DescribeTest : public ::testing::Test {
 protected:
  Describer describer{MediaTypes::builtin(), "public, max-age=31536000", "no-cache"};
  SiteTree tree;

  // The listing's view of a file, taken before the test changes anything.
  fs::FileInfo listed(const SiteTree& t, const std::string& relative) {
    // lstat reports a link itself, not its target. ASSERT macros need a void function, so a failed
    // lookup is recorded with EXPECT and an empty record is returned.
    auto info = fs::lstat(t.path(relative));
    EXPECT_TRUE(info.has_value()) << relative;
    return info.value_or(fs::FileInfo{});
  }
};

TEST_F(DescribeTest, StreamsContentLargerThanTheBufferThroughTheHash) {
  // Joined counters (0123...91011) don't repeat in step with the buffer, so a chunk skipped,
  // doubled or reordered would change the digest. The length ends just past two buffers, leaving a
  // partial one at the end.
  std::string content;
  for (std::size_t i = 0; content.size() < 2 * Describer::kBufferSize + 17; ++i)
    content += std::to_string(i);
  tree.write("docs/Guide.HTML", content);

  auto file =
      describer.describe(tree.path("docs/Guide.HTML"), "./docs//Guide.HTML", listed(tree, "docs/Guide.HTML"));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->Path, tree.path("docs/Guide.HTML"));
  EXPECT_EQ(file->Key, "docs/Guide.HTML");
  EXPECT_EQ(file->ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(file->CacheControl, "no-cache");
  EXPECT_EQ(file->SHA256, crypto::sha256Hex(content));
  EXPECT_EQ(file->Size, static_cast<std::int64_t>(content.size()));
}

TEST_F(DescribeTest, EmptyFileHasTheEmptyDigest) {
  tree.write("Makefile", "");
  auto file = describer.describe(tree.path("Makefile"), "Makefile", listed(tree, "Makefile"));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file->ContentType, "application/octet-stream");
  EXPECT_EQ(file->CacheControl, "public, max-age=31536000");
  EXPECT_EQ(file->Size, 0);
}

// Each change happens after the listing and before the read; every one must be refused.
TEST_F(DescribeTest, RefusesAFileThatChangedBetweenListingAndReading) {
  struct Case {
    std::string name;
    std::function<void(const SiteTree&)> change;
  } cases[] = {
      {"swapped for a link to another file",
       [](const SiteTree& t) {
         t.write("other.txt", "other");
         t.symlink("swap.lnk", t.path("other.txt"));
         ASSERT_EQ(std::rename(t.path("swap.lnk").c_str(), t.path("page.html").c_str()), 0);
       }},
      {"swapped for a link to itself moved aside",
       [](const SiteTree& t) {
         // The link leads back to the very same inode, so comparing identities after following it
         // would find no difference. The link itself has to be noticed.
         ASSERT_EQ(std::rename(t.path("page.html").c_str(), t.path("moved.html").c_str()), 0);
         t.symlink("page.html", "moved.html");
       }},
      {"replaced by a new regular file",
       [](const SiteTree& t) {
         // Writing the replacement while the original still exists guarantees a different inode;
         // deleting first could let the file system reuse the number.
         t.write("new.html", "replacement");
         ASSERT_EQ(std::rename(t.path("new.html").c_str(), t.path("page.html").c_str()), 0);
       }},
      {"replaced by a directory",
       [](const SiteTree& t) {
         ASSERT_EQ(::unlink(t.path("page.html").c_str()), 0);
         t.mkdir("page.html");
       }},
      {"replaced by a pipe",
       [](const SiteTree& t) {
         // The name must be free before mkfifo. A plain blocking open of a pipe with no writer
         // would hang, so this case also shows that describe returns.
         ASSERT_EQ(::unlink(t.path("page.html").c_str()), 0);
         t.fifo("page.html");
       }},
  };
  for (const auto& c : cases) {
    // Every change destroys page.html, so each case gets its own tree, and the snapshot must
    // precede the change.
    SiteTree t;
    t.write("page.html", "<p>original</p>");
    const fs::FileInfo before = listed(t, "page.html");
    c.change(t);
    auto file = describer.describe(t.path("page.html"), "page.html", before);
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_EQ(file.error().message(),
              "upload file changed or became a symlink while scanning: " + t.path("page.html"))
        << c.name;
  }
}

TEST_F(DescribeTest, AFileThatVanishedFailsToOpen) {
  tree.write("gone.txt", "x");
  const fs::FileInfo before = listed(tree, "gone.txt");
  ASSERT_EQ(::unlink(tree.path("gone.txt").c_str()), 0);
  auto file = describer.describe(tree.path("gone.txt"), "gone.txt", before);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "open " + tree.path("gone.txt") + ": no such file or directory");
}

}  // namespace
}  // namespace vorlis::sitefiles
