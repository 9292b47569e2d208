#pragma once
// A proved site for tests that need one without a bucket: the ownership proof judged on the answers
// an owned bucket would give (its tags and its marker), so that nothing but the proof makes it.

#include <gtest/gtest.h>

#include <string>

#include "model/ownership_marker.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::site::testing {

inline SiteTarget siteTarget(std::string account = "123456789012",
                             std::string bucket = "vorlis-123456789012-a379a6f6eeaf") {
  return SiteTarget(AccountID(std::move(account)), Partition("aws"), BucketName(std::move(bucket)));
}

// `site` proved for `domain`, its marker carrying `ownershipID`.
inline ProvenSite provenSite(const SiteTarget& site = siteTarget(), std::string domain = "example.com",
                             std::string ownershipID = "0123456789abcdef0123456789abcdef") {
  const BucketOwnership marker{site.ns().ManagedByValue(), domain, site.account().str(), site.bucket().str(),
                               std::move(ownershipID)};
  OwnershipReads reads;
  reads.tags = tagMap(bucketOwnershipTags(marker));
  reads.marker = *encodeBucketOwnership(marker);
  auto proven = JudgeSiteOwnership(reads, site, domain);
  EXPECT_TRUE(proven) << proven.error().message();
  return std::move(proven).value();
}

}  // namespace vorlis::site::testing
