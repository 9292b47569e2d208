/*
 * Prepares a resolved site for each CloudFront test and supplies the resources and calls the tests
 * work with. The fixture's setup builds the manager and resolves the target, which the mutation
 * helpers then combine with the shared lease. The free functions take their client, emulator or
 * configuration as arguments, so they don't depend on the fixture's state. Helpers that return a
 * value report a failed call as a non-fatal test failure and hand back an empty value, so a caller
 * that needs the result must check it.
 */
#include "support/cloudfront_site.hpp"

#include "naming/site_names.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "unit/site/support/proven_site.hpp"

namespace vorlis::site::testing {

// The configuration hook runs before the manager is built and the target resolved, so an
// override's changes are in place for both. A failed assertion leaves `target_` empty, and
// `target()` dereferences it unchecked; GoogleTest then skips the test body.
void CloudFrontSiteTest::SetUp() {
  SiteEmulatorTest::SetUp();
  configure(config());
  m_ = features(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(m_);
  auto site = m_->site.resolveTarget(ctx());
  ASSERT_TRUE(site) << site.error().message();
  target_.emplace(*site);
  bucket_ = site->bucket().str();
}

SiteTarget CloudFrontSiteTest::siteWithBucket(const std::string& bucket) const {
  return SiteTarget(target().account(), target().partition(), BucketName(bucket));
}

Mutation& CloudFrontSiteTest::mutation(const std::string& bucket) {
  const SiteTarget site = bucket.empty() ? target() : siteWithBucket(bucket);
  // Appending to a deque leaves references to its earlier elements valid, so a test can hold
  // several mutations at once. Each lives as long as the fixture.
  return mutations_.emplace_back(ctx(), lease_, provenSite(site, config().Domain));
}

aws::cloudfront::Tags CloudFrontSiteTest::siteTags(std::string_view slug) {
  return cloudFrontOwnershipTags(slug, config().Domain);
}

std::string CloudFrontSiteTest::comment() {
  return naming::ExpectedManagementComment(config().Domain);
}

void CloudFrontSiteTest::retag(const std::string& arn, aws::cloudfront::Tags tags) {
  // A fatal assertion needs a void function, and it leaves only this helper: the calling test runs
  // on unless it checks for the failure.
  ASSERT_TRUE(cf().TagResource(ctx(), {.Resource = arn, .Tags = std::move(tags)}));
}

std::string CloudFrontSiteTest::createOAC(aws::cloudfront::OriginAccessControlConfig config) {
  auto created = cf().CreateOriginAccessControl(ctx(), {.OriginAccessControlConfig = std::move(config)});
  // The error is read only when the call itself failed; a successful answer without an access
  // control fails here with no message.
  EXPECT_TRUE(created && created->OriginAccessControl) << (created ? "" : created.error().message());
  return created && created->OriginAccessControl ? created->OriginAccessControl->Id : "";
}

nlohmann::json emulatorControl(SiteEmulator& site, std::string_view route, const nlohmann::json& body) {
  aws::http::Client transport(aws::http::ClientOptions{});
  aws::http::Request request;
  request.method = "POST";
  // The route is given without a leading slash: `a/b` ends up as `/_awsemu/a/b`.
  request.url = site.emulator().httpEndpoint() + "/_awsemu/" + std::string(route);
  request.headers.add("Content-Type", "application/json");
  request.body = aws::http::Body::bytes(body.dump());
  auto answer = transport.send(Context::background(), request);
  EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200) << route << ": " << answer->body;
  // With exceptions turned off, a body that isn't JSON gives a discarded value instead of
  // throwing. This is reached after a status other than 200 too, so the caller may get an error
  // body.
  return nlohmann::json::parse(answer->body, nullptr, false);
}

aws::cloudfront::DistributionConfig siteDistributionConfig(
    const config::Config& cfg, std::string_view bucket, std::string_view callerReference,
    const std::vector<aws::cloudfront::FunctionAssociation>& functions) {
  aws::cloudfront::DistributionConfig c;
  c.setCallerReference(callerReference);
  const std::string originID = naming::ForBucket(bucket).OriginID(bucket);
  aws::cloudfront::OriginRef origin = c.addOrigin(originID, naming::s3OriginDomain(bucket, cfg.Region));
  origin.setS3OriginConfig("");
  aws::cloudfront::DefaultCacheBehaviorRef behavior = c.ensureDefaultCacheBehavior();
  // Must equal the ID the origin was added under, since CloudFront finds a behavior's origin by
  // it.
  behavior.setTargetOriginId(originID);
  behavior.setViewerProtocolPolicy("redirect-to-https");
  const std::vector<std::string> allowed{"GET", "HEAD"};
  behavior.setAllowedMethods(allowed, allowed);
  behavior.setCachePolicyId("658327ea-f89d-4fab-a63d-7e88639e58f6");
  behavior.setFunctionAssociations(functions);
  c.setComment(naming::ExpectedManagementComment(cfg.Domain));
  c.setEnabled(true);
  c.setViewerCertificate({.CloudFrontDefaultCertificate = true});
  return c;
}

aws::cloudfront::Distribution createDistribution(const Context& ctx, aws::cloudfront::Client& cf,
                                                 const aws::cloudfront::DistributionConfig& config,
                                                 aws::cloudfront::Tags tags) {
  auto created = cf.CreateDistributionWithTags(ctx, {.DistributionConfig = config, .Tags = std::move(tags)});
  EXPECT_TRUE(created) << (created ? "" : created.error().message());
  if (!created || !created->Distribution) return {};
  return *created->Distribution;
}

std::string createPublishedFunction(const Context& ctx, aws::cloudfront::Client& cf, std::string_view name,
                                    std::string_view comment, aws::cloudfront::Tags tags,
                                    std::string_view code) {
  // Created without Tags and tagged afterwards, as every CloudFront accepts it.
  auto created = cf.CreateFunction(
      ctx, {.Name = std::string(name),
            .FunctionConfig = {.Comment = std::string(comment), .Runtime = "cloudfront-js-2.0"},
            .FunctionCode = std::string(code)});
  EXPECT_TRUE(created) << (created ? "" : created.error().message());
  if (!created || !created->FunctionSummary) return {};
  const std::string arn = created->FunctionSummary->FunctionMetadata.FunctionARN;
  if (!tags.Items.empty()) {
    // A tagging failure is recorded, but the function is still published.
    Status tagged = cf.TagResource(ctx, {.Resource = arn, .Tags = std::move(tags)});
    EXPECT_TRUE(tagged) << (tagged ? "" : tagged.error().message());
  }
  // Publishing requires the function's current ETag. The one from creation is used, so no step in
  // between may update the function's code or configuration.
  auto published = cf.PublishFunction(ctx, {.Name = std::string(name), .IfMatch = created->ETag});
  EXPECT_TRUE(published) << (published ? "" : published.error().message());
  if (!published || !published->FunctionSummary) return {};
  return published->FunctionSummary->FunctionMetadata.FunctionARN;
}

}  // namespace vorlis::site::testing
