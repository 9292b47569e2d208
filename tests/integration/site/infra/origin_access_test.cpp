// Finding or creating the site's origin access control against the emulator: reuse without writes,
// the legacy cut name, refusals that repair nothing, the provisioning gate and the lease, and the
// create whose answer is lost.

#include "site/infra/origin_access.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include "naming/site_names.hpp"
#include "support/cloudfront_site.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

// The tests call ensure and findCurrent, then check three things: the controls in the emulator,
// the number of requests, and how often the lease was asserted. The fixture has the same name as
// the class under test, so inside a test body plain OriginAccess means the fixture and the class
// must be written site::OriginAccess.
class OriginAccess : public testing::CloudFrontSiteTest {
 protected:
  // A failed listing yields an empty vector but also fails the test, so a check that no controls
  // exist cannot pass because the listing broke.
  std::vector<aws::cloudfront::OriginAccessControlSummary> listing() {
    auto all = cf().ListAllOriginAccessControls(ctx());
    EXPECT_TRUE(all);
    return all ? *all : std::vector<aws::cloudfront::OriginAccessControlSummary>{};
  }
};

TEST_F(OriginAccess, CreatesTheSitesControlOnceAndThenReusesItWithoutWriting) {
  auto id = m_->infra.originAccess.ensure(mutation());
  ASSERT_TRUE(id) << id.error().message();
  // Reads the control back from the emulator, so the comparison covers what was stored and not
  // just what ensure meant to send.
  auto read = cf().GetOriginAccessControl(ctx(), {.Id = *id});
  ASSERT_TRUE(read && read->OriginAccessControl);
  // The whole configuration is compared at once. For a short bucket name the control is called
  // "vorlis-" plus the bucket, uncut and without a hash.
  EXPECT_EQ(read->OriginAccessControl->OriginAccessControlConfig,
            (aws::cloudfront::OriginAccessControlConfig{.Name = "vorlis-" + bucket_,
                                                        .Description = "Managed by plovik for example.com",
                                                        .SigningProtocol = "sigv4",
                                                        .SigningBehavior = "always",
                                                        .OriginAccessControlOriginType = "s3"}));
  // One create costs one lease assertion, made before the write.
  EXPECT_EQ(lease_.asserts, 1);

  // This clears the request counts but not lease_.asserts, which is why the value expected after
  // the reuse is still 1 and not 0.
  resetCounters();
  auto again = m_->infra.originAccess.ensure(mutation());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(requests("CreateOriginAccessControl"), 0u);
  EXPECT_EQ(lease_.asserts, 1);  // reuse needs no fence

  auto current = m_->infra.originAccess.findCurrent(ctx(), target());
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(*current, *id);
}

TEST_F(OriginAccess, TheSitesControlBeyondTheFirstPageIsFound) {
  // The listing answers 100 controls a page.
  for (int i = 0; i < 100; ++i) {
    // One hundred controls of another domain fill a whole page. With the site's own there are 101,
    // so a search that read one page could miss it and create a duplicate.
    auto other =
        siteOriginAccessControlConfig(BucketName("vorlis-other-" + std::to_string(i)), "other.example");
    createOAC(other);
  }
  const std::string id = createOAC(siteOriginAccessControlConfig(BucketName(bucket_), config().Domain));
  resetCounters();
  auto found = m_->infra.originAccess.ensure(mutation());
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, id);
  // Two requests for 101 controls at 100 a page: the listing is read to its end, and only once.
  EXPECT_EQ(requests("ListOriginAccessControls"), 2u);
  EXPECT_EQ(requests("CreateOriginAccessControl"), 0u);
}

TEST_F(OriginAccess, ALongBucketsLegacyCutNameIsReusedAndTheHashedNameCreatedOtherwise) {
  const std::string bucket = "vorlis-" + std::string(51, 'b');
  auto legacy = siteOriginAccessControlConfig(BucketName(bucket), config().Domain);
  legacy.Name = naming::truncatedOACName("vorlis", bucket);
  const std::string legacyID = createOAC(legacy);
  // No control has the current name for this bucket, so ensure falls back to the legacy one and
  // returns its id.
  auto reused = m_->infra.originAccess.ensure(mutation(bucket));
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(*reused, legacyID);
  // The current-name lookup (the rediscovery after a create) does not take the legacy name.
  auto current = m_->infra.originAccess.findCurrent(ctx(), siteWithBucket(bucket));
  ASSERT_TRUE(current);
  EXPECT_FALSE(*current);

  // A different long bucket with no legacy control, so ensure has to create one and must give it
  // the current name.
  const std::string other = "vorlis-" + std::string(51, 'c');
  auto created = m_->infra.originAccess.ensure(mutation(other));
  ASSERT_TRUE(created) << created.error().message();
  auto read = cf().GetOriginAccessControl(ctx(), {.Id = *created});
  ASSERT_TRUE(read && read->OriginAccessControl);
  EXPECT_EQ(read->OriginAccessControl->OriginAccessControlConfig->Name, naming::ExpectedOACName(other));
  // "vorlis-" and the 58-character bucket would make 65 characters. The expected name comes out at
  // exactly 64, the longest CloudFront accepts.
  EXPECT_EQ(naming::ExpectedOACName(other).size(), 64u);
}

TEST_F(OriginAccess, AControlWithTheSitesNameAndOtherSigningIsRefusedNotRepaired) {
  // The local variable hides the fixture's config() even within its own initializer, so this-> is
  // needed to reach the method.
  auto config = siteOriginAccessControlConfig(BucketName(bucket_), this->config().Domain);
  config.SigningBehavior = "no-override";
  createOAC(config);
  // createOAC has just sent a create of its own, which must not count against the zero expected
  // below.
  resetCounters();
  auto refused = m_->infra.originAccess.ensure(mutation());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to reuse or delete CloudFront OAC \"vorlis-" + bucket_ +
                "\": its description or signing configuration is not owned by this site");
  // The counts cannot be negative, so a sum of zero proves that none of the three writes was sent.
  EXPECT_EQ(requests("CreateOriginAccessControl") + requests("UpdateOriginAccessControl") +
                requests("DeleteOriginAccessControl"),
            0u);
}

TEST_F(OriginAccess, CreationNeedsProvisioningRightsAndTheLease) {
  // The caller is the same admin as elsewhere, so the refusal comes from the kRuntime rights and
  // not from AWS denying a request.
  auto runtime = features(Caller::kAdmin, Rights::kRuntime);
  ASSERT_TRUE(runtime->site.accountIdentity(ctx()));
  auto gated = runtime->infra.originAccess.ensure(mutation());
  ASSERT_FALSE(gated);
  EXPECT_TRUE(is(gated.error(), ErrInfrastructureProvisioningRequired));

  // Without the lease nothing can be created: the step takes the mutation and nothing else.
  static_assert(std::is_invocable_v<decltype(&site::OriginAccess::ensure), site::OriginAccess&, Mutation&>);
  // The assertion before this one shows that the same member can be called with a mutation. This
  // one therefore fails to match because of its arguments: a context with a null in place of the
  // lease is not accepted.
  static_assert(!std::is_invocable_v<decltype(&site::OriginAccess::ensure), site::OriginAccess&,
                                     const Context&, std::string_view, std::nullptr_t>);

  // Here the rights are sufficient and only the lease is gone. Its error comes back unchanged, and
  // the checks below show that it stopped the create.
  lease_.lost = true;
  auto lost = m_->infra.originAccess.ensure(mutation());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "release mutation lease ownership was lost: test");

  // Covers both attempts above, the one without rights and the one without the lease.
  EXPECT_EQ(requests("CreateOriginAccessControl"), 0u);
  EXPECT_TRUE(listing().empty());
}

TEST_F(OriginAccess, ACreateWhoseAnswerIsLostIsRediscoveredWithoutAnotherControl) {
  awsemu::Fault lose;
  lose.operation = "CreateOriginAccessControl";
  // The emulator carries out the create but the caller gets no answer. To ensure this looks like a
  // failure, although the control exists.
  lose.kind = awsemu::FaultKind::kLoseAnswer;
  fault(lose);
  auto id = m_->infra.originAccess.ensure(mutation());
  ASSERT_TRUE(id) << id.error().message();
  const auto all = listing();
  // Exactly one control shows that ensure searched for the result of its first create and did not
  // leave a second one behind.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.front().Id, *id);
  // The fence before the create and before the lookup that found it.
  EXPECT_EQ(lease_.asserts, 2);
}

TEST_F(OriginAccess, ACreateThatDidNotHappenIsReportedAfterTheSearch) {
  // The create is refused outright, yet ensure still searches, since a failed answer alone does
  // not prove that nothing was created.
  fault(testing::failing("CreateOriginAccessControl", 400, "InvalidArgument", -1));
  auto id = m_->infra.originAccess.ensure(mutation());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("create CloudFront origin access control: "))
      << id.error().message();
  // One assertion belongs to the create and one to each look afterwards. Two would mean a single
  // look, so more than two means the search was repeated.
  EXPECT_GT(lease_.asserts, 2) << "the search looked more than once";
}

TEST_F(OriginAccess, AFailedCreateAndAFailedRediscoveryAreBothReported) {
  fault(testing::failing("CreateOriginAccessControl", 400, "InvalidArgument", -1));
  // The first listing is the one ensure makes before creating. It has to succeed, or ensure would
  // stop there and never reach the create; the denial starts with the rediscovery.
  fault(testing::failing("ListOriginAccessControls", 403, "AccessDenied", -1, /*skip=*/1));
  auto id = m_->infra.originAccess.ensure(mutation());
  ASSERT_FALSE(id);
  const std::string& text = id.error().message();
  EXPECT_TRUE(text.starts_with("create CloudFront origin access control: ")) << text;
  // The create error comes first because it is the cause; the rediscovery error follows on a line
  // of its own.
  EXPECT_NE(text.find("\nrediscover CloudFront origin access control after uncertain creation: "),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vorlis::site
