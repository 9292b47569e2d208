#pragma once
// Helpers of the CloudFront-side site tests: the emulator's control API, a lease double for the
// fence alone, and the distributions and functions that the product or someone else would have
// left in the account.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "config/config.hpp"
#include "site/common/lease_fence.hpp"
#include "site/common/mutation.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site::testing {

// A lease that stays held, counting the fence checks; or, once `lost` is set, one that is lost.
// `onAssert` runs at each check (with its number, from 1), to change things behind the holder's
// back right before a step.
class FenceDouble final : public LeaseFence {
 public:
  Status assertOwned(const Context& ctx) override {
    ++asserts;
    if (onAssert) onAssert(asserts);
    if (lost) return fail("release mutation lease ownership was lost: test");
    return ctx.check();
  }
  int asserts = 0;
  bool lost = false;
  std::function<void(int)> onAssert;
};

// A provisioning manager of the main account's administrator, its site resolved, and the site's
// bucket name (the bucket itself is not created). Change the configuration in `configure`.
class CloudFrontSiteTest : public SiteEmulatorTest {
 protected:
  void SetUp() override;
  virtual void configure(config::Config& cfg) { (void)cfg; }

  // The site: the administrator's account and partition, and `bucket_`; or with another bucket name.
  const SiteTarget& target() const { return *target_; }
  SiteTarget siteWithBucket(const std::string& bucket) const;
  // A mutation under `lease_` of the site, or of the site with the bucket `bucket` instead. The
  // CloudFront steps have no bucket of their own to prove: the proof is judged on the answers the
  // site's bucket would give.
  Mutation& mutation(const std::string& bucket = "");

  aws::cloudfront::Client& cf() { return m_->site.cloudfront(); }
  // The ownership tags of the site's distributions and functions, and the management comment.
  aws::cloudfront::Tags siteTags(std::string_view slug = "vorlis");
  std::string comment();
  // Sets (adds or overwrites) tags of a CloudFront resource behind the manager's back.
  void retag(const std::string& arn, aws::cloudfront::Tags tags);
  // An origin access control made by hand; its id.
  std::string createOAC(aws::cloudfront::OriginAccessControlConfig config);

  std::unique_ptr<SiteFeatures> m_;
  std::string bucket_;
  FenceDouble lease_;

 private:
  std::optional<SiteTarget> target_;
  std::deque<Mutation> mutations_;
};

// POST /_awsemu/<route> with a JSON body; fails the test unless the emulator answers 200.
nlohmann::json emulatorControl(SiteEmulator& site, std::string_view route,
                               const nlohmann::json& body = nlohmann::json::object());

// The site's distribution as the product builds it for `cfg` and `bucket`: management comment and
// private S3 origin, with the given default-behaviour function associations and tags.
aws::cloudfront::DistributionConfig siteDistributionConfig(
    const config::Config& cfg, std::string_view bucket, std::string_view callerReference,
    const std::vector<aws::cloudfront::FunctionAssociation>& functions);
aws::cloudfront::Distribution createDistribution(const Context& ctx, aws::cloudfront::Client& cf,
                                                 const aws::cloudfront::DistributionConfig& config,
                                                 aws::cloudfront::Tags tags);

// A CloudFront Function with the given comment and tags, published to LIVE; its ARN.
std::string createPublishedFunction(
    const Context& ctx, aws::cloudfront::Client& cf, std::string_view name, std::string_view comment,
    aws::cloudfront::Tags tags, std::string_view code = "function handler(event) { return event.request; }");

}  // namespace vorlis::site::testing
