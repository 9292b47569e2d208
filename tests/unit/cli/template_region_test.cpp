/*
 * Runs templateRegion over a table of URLs and compares the optional region it returns. The region
 * follows "s3." or "s3-" in the host, with or without a bucket name in front, and nullopt means
 * that none was recognised.
 */
#include "cli/template_region.hpp"

#include <gtest/gtest.h>

namespace vorlis::cli {
namespace {

TEST(TemplateRegion, TakesTheRegionOfAnS3Url) {
  struct Case {
    std::string url;
    std::optional<std::string> region;
  };
  // The refused URLs are near misses: "mys3" only ends in s3, upper case is not accepted, and
  // "amazonawsXcom" shows that the dot must be a real dot.
  const std::vector<Case> cases = {
      {"https://s3.eu-west-1.amazonaws.com/bucket/template.yaml", "eu-west-1"},
      {"https://bucket.s3.ap-southeast-2.amazonaws.com/t.yaml", "ap-southeast-2"},
      {"https://bucket.s3-us-west-2.amazonaws.com/t.yaml", "us-west-2"},
      {"https://s3-us-gov-west-1.amazonaws.com/b/t.yaml", "us-gov-west-1"},
      {"https://bucket.s3.amazonaws.com/t.yaml", std::nullopt},
      {"https://s3.EU-WEST-1.amazonaws.com/t.yaml", std::nullopt},
      {"https://mys3.eu-west-1.amazonaws.com/t.yaml", std::nullopt},
      {"https://s3.eu-west-1.example.com/t.yaml", std::nullopt},
      {"https://s3.eu-west-1.amazonawsXcom/t.yaml", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(templateRegion(c.url), c.region) << c.url;
}

}  // namespace
}  // namespace vorlis::cli
