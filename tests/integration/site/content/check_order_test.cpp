// Upload and sync collect the local files on a thread of their own while their first checks wait on
// the network, and take them at the step where they used to collect them: a failed check before that
// step is reported over a failed collection, and a failed collection over a failed check after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/content_fixture.hpp"

namespace vorlis::site {
namespace {

class ContentCheckOrder : public testing::ContentTest {};

TEST_F(ContentCheckOrder, ChecksAndCollectionFailInTheOrderOfTheSteps) {
  const DeployResult published = provision();
  const std::string source = config().SourceDir;
  const std::string aside = source + "-aside";
  const std::string unavailable =
      fmt::format("site bucket \"{}\" is unavailable; run deploy first: ", published.Bucket);
  const struct {
    const char* name;
    bool sync;
    const char* failingCheck;  // the operation whose request fails, if any
    std::string expected;      // the start of the error
  } cases[] = {
      // Upload: the bucket and the target checks, then the collection (of a file outside the site).
      {"upload, the bucket check fails", false, "HeadBucket", unavailable},
      {"upload, the target check fails", false, "ListTagsForResource",
       "validate private site infrastructure before uploading content: "},
      {"upload, only the collection fails", false, nullptr, "upload file must be inside VORLIS_SOURCE_DIR"},
      // Sync: the bucket check, then the collection (of a source directory that is gone), then the
      // target check.
      {"sync, the bucket check fails", true, "HeadBucket", unavailable},
      {"sync, the target check fails", true, "ListTagsForResource", "resolve source directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failingCheck != nullptr) fault(testing::failing(c.failingCheck, 403, "AccessDenied"));
    if (c.sync) std::filesystem::rename(source, aside);
    auto result = c.sync ? sync(true, false) : upload("../outside.html");
    if (c.sync) std::filesystem::rename(aside, source);
    site().runtime().faults().clear();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.expected)) << result.error().message();
  }
  EXPECT_EQ(fetch("/"), "<h1>home</h1>");  // nothing was published
}

}  // namespace
}  // namespace vorlis::site
