// The bucket policy against the emulator through the product's client stack, under a real release
// mutation lease: the managed statements are merged into the operator's policy and written once,
// a foreign allow blocks every write and every content mutation, a policy changed between the two
// reads is never overwritten, and a policy stored differently from what was written is reported.

#include "site/infra/bucket_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "naming/site_names.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/policy_document.hpp"
#include "site/releases/lease.hpp"
#include "support/lease_fixture.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

constexpr const char* kDist = "E2QWRUHEXAMPLE";

// The held lease, with something done right after each fence check, as another client's change
// would land at exactly that moment.
class LeaseWithHook final : public LeaseFence {
 public:
  LeaseWithHook(LeaseFence& lease, std::function<void()> afterFirstAssert)
      : lease_(lease), hook_(std::move(afterFirstAssert)) {}
  Status assertOwned(const Context& ctx) override {
    Status owned = lease_.assertOwned(ctx);
    if (hook_) std::exchange(hook_, nullptr)();
    return owned;
  }

 private:
  LeaseFence& lease_;
  std::function<void()> hook_;
};

class BucketPolicy : public testing::LeaseTest {
 protected:
  void SetUp() override {
    LeaseTest::SetUp();
    if (HasFatalFailure()) return;
    lease_ = acquire(*m_);
    ASSERT_TRUE(lease_);
    ownershipID_ = m_->site.rememberedBucketOwnership(bucket_);
    ASSERT_FALSE(ownershipID_.empty());
    resetCounters();
  }
  void TearDown() override {
    lease_.reset();
    m_.reset();
  }

  Status allow(std::string_view dist = kDist) { return m_->infra.policy.allowRead(lease_.mutation(), dist); }

  // The policy text exactly as S3 stores it; empty when there is none.
  std::string stored() {
    auto got = s3().GetBucketPolicy(ctx(), {.Bucket = bucket_, .ExpectedBucketOwner = account_});
    return got ? got->Policy : "";
  }
  void put(const std::string& policy) {
    auto done =
        s3().PutBucketPolicy(ctx(), {.Bucket = bucket_, .Policy = policy, .ExpectedBucketOwner = account_});
    ASSERT_TRUE(done) << done.error().message();
  }
  std::string managedPolicy(std::string_view operatorStatements = "") {
    auto merged = mergeManagedBucketPolicy(std::nullopt, target(), kDist);
    EXPECT_TRUE(merged);
    std::string statements = *encodePolicyDocument(*merged->document.find("Statement"));
    if (!operatorStatements.empty()) statements.insert(1, std::string(operatorStatements) + ",");
    return R"({"Statement":)" + statements + R"(,"Version":"2012-10-17"})";
  }

  // POST /_awsemu/<route>: the emulator's control API.
  void control(std::string_view route, const nlohmann::json& body) {
    aws::http::Client client;
    auto answer =
        client.send(ctx(), {.method = "POST",
                            .url = site().emulator().httpEndpoint() + "/_awsemu/" + std::string(route),
                            .headers = {{"Content-Type", "application/json"}},
                            .body = aws::http::Body::bytes(body.dump())});
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->status, 200) << answer->body;
  }
  void normalizeStoredPolicies(bool on) { control("s3/settings", {{"normalize_policy", on}}); }

  // A distribution of the site with an issued certificate, built and tagged as a deploy creates it;
  // answers its id.
  std::string createSiteDistribution() {
    auto certificate =
        m_->site.acm().RequestCertificate(ctx(), {.DomainName = config().Domain, .ValidationMethod = "DNS"});
    EXPECT_TRUE(certificate) << certificate.error().message();
    if (!certificate) return "";
    control("acm/issue", {{"certificate_arn", certificate->CertificateArn}});
    auto oac = m_->site.cloudfront().CreateOriginAccessControl(
        ctx(), {{.Name = naming::ExpectedOACName(bucket_),
                 .Description = naming::ExpectedManagementComment(config().Domain),
                 .SigningProtocol = "sigv4",
                 .SigningBehavior = "always",
                 .OriginAccessControlOriginType = "s3"}});
    EXPECT_TRUE(oac && oac->OriginAccessControl) << (oac ? "" : oac.error().message());
    if (!oac || !oac->OriginAccessControl) return "";
    const DistributionTargets targets{BucketName(bucket_), certificate->CertificateArn,
                                      oac->OriginAccessControl->Id, "", ""};
    auto created = m_->site.cloudfront().CreateDistributionWithTags(
        ctx(), {.DistributionConfig = distributionConfig(config(), targets, "ref-1"),
                .Tags = {distributionCreationTags(config(), BucketName(bucket_))}});
    EXPECT_TRUE(created) << created.error().message();
    return created && created->Distribution ? created->Distribution->Id : "";
  }

  std::string ownershipID_;
  testing::TestLease lease_;
};

const std::string kOperatorDeny =
    R"({"Action":"s3:DeleteBucket","Effect":"Deny","Principal":"*","Resource":"*","Sid":"OperatorDeny"})";
const std::string kForeignAllow =
    R"({"Action":"s3:GetObject","Effect":"Allow","Principal":"*","Resource":"*","Sid":"Public"})";

class BucketPolicyStorage : public BucketPolicy, public ::testing::WithParamInterface<bool> {};

TEST_P(BucketPolicyStorage, FirstGrantWritesTheManagedStatementsOnceAndARepeatWritesNothing) {
  const bool normalized = GetParam();
  normalizeStoredPolicies(normalized);

  Status written = allow();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(requests("PutBucketPolicy"), 1u);
  EXPECT_EQ(requests("GetBucketPolicy"), 3u);  // the read, the second read and the read-back
  if (!normalized) {
    EXPECT_EQ(stored(), managedPolicy());
  }
  EXPECT_TRUE(m_->infra.policy.assertManaged(ctx(), target(), kDist));

  resetCounters();
  ASSERT_TRUE(allow());
  EXPECT_EQ(requests("PutBucketPolicy"), 0u);
  EXPECT_EQ(requests("GetBucketPolicy"), 1u);  // one read, nothing to write
}

INSTANTIATE_TEST_SUITE_P(AsSentOrNormalised, BucketPolicyStorage, ::testing::Bool());

TEST_F(BucketPolicy, OperatorStatementsStayAndAForeignAllowBlocksEveryWrite) {
  put(R"({"Version":"2012-10-17","Id":"operator","Statement":)" + kOperatorDeny + "}");
  ASSERT_TRUE(allow());
  std::string expected = managedPolicy(kOperatorDeny);
  expected.insert(1, R"("Id":"operator",)");
  EXPECT_EQ(stored(), expected);

  // A grant for another distribution replaces nothing: it is not this distribution's grant.
  Status other = allow("ENEWDISTRIBUTION");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "refusing content mutation because S3 bucket-policy allow statement "
            "\"AllowCloudFrontReadFromHarnwick\" is not the exact managed CloudFront grant");

  const std::string withForeignAllow = R"({"Version":"2012-10-17","Statement":[)" + kForeignAllow + "]}";
  put(withForeignAllow);
  resetCounters();
  Status blocked = allow();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "refusing content mutation because S3 bucket-policy allow statement \"Public\" is not the exact "
            "managed CloudFront grant");
  EXPECT_EQ(requests("PutBucketPolicy"), 0u);
  EXPECT_EQ(stored(), withForeignAllow);

  // Content may not be written either; with no distribution to grant, any allow is foreign.
  Status noDistribution = m_->infra.policy.assertSafe(ctx(), target());
  ASSERT_FALSE(noDistribution);
  EXPECT_EQ(noDistribution.error().message(),
            "refusing content mutation because the S3 bucket policy grants access but no managed CloudFront "
            "distribution exists");
  const std::string dist = createSiteDistribution();
  ASSERT_FALSE(dist.empty());
  Status unsafe = m_->infra.policy.assertSafe(ctx(), target());
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message(), blocked.error().message());

  // Only the site distribution's exact grant passes.
  put(R"({"Version":"2012-10-17","Statement":[)" + kOperatorDeny + "]}");
  EXPECT_TRUE(m_->infra.policy.assertSafe(ctx(), target()));
  ASSERT_TRUE(allow(dist));
  Status safe = m_->infra.policy.assertSafe(ctx(), target());
  EXPECT_TRUE(safe) << safe.error().message();
}

TEST_F(BucketPolicy, PolicyChangedBetweenTheTwoReadsIsNotOverwritten) {
  put(R"({"Version":"2012-10-17","Statement":[)" + kOperatorDeny + "]}");
  const std::string concurrent = R"({"Version":"2012-10-17","Statement":[{"Sid":"Late","Effect":"Deny",)"
                                 R"("Principal":"*","Action":"s3:PutObject","Resource":"*"}]})";
  // Another administrator writes the policy right after the first fence check, before the second read.
  auto other = site().s3(Caller::kAdmin);
  LeaseWithHook lease(*lease_.get(), [&] {
    auto done = other->PutBucketPolicy(ctx(), {.Bucket = bucket_, .Policy = concurrent});
    EXPECT_TRUE(done) << done.error().message();
  });
  resetCounters();
  Mutation hooked(lease_->context(), lease, lease_->site());
  Status written = m_->infra.policy.allowRead(hooked, kDist);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "S3 bucket policy changed before CloudFront read-grant update; retry deploy");
  EXPECT_EQ(requests("PutBucketPolicy"), 1u);  // only the other administrator's
  EXPECT_EQ(stored(), concurrent);
}

TEST_F(BucketPolicy, PolicyStoredDifferentlyFromWhatWasWrittenIsReported) {
  // A policy stored as sent, then S3 normalising what it stores: the number 1.50 of the operator's
  // statement comes back as 1.5, so the stored policy is no longer the document written.
  put(R"({"Version":"2012-10-17","Statement":[{"Sid":"Keys","Effect":"Deny","Principal":"*",)"
      R"("Action":"s3:ListBucket","Resource":"*","Condition":{"NumericGreaterThan":{"s3:max-keys":1.50}}}]})");
  normalizeStoredPolicies(true);
  resetCounters();
  Status written = allow();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "verify CloudFront S3 read-grant update: S3 returned a different bucket policy");
  EXPECT_EQ(requests("PutBucketPolicy"), 1u);

  // What S3 keeps is the managed policy in S3's form: the next run finds nothing to write.
  EXPECT_TRUE(m_->infra.policy.assertManaged(ctx(), target(), kDist));
  ASSERT_TRUE(allow());
  EXPECT_EQ(requests("PutBucketPolicy"), 1u);
}

// The grant is written for the bucket, account and ownership id of the lease it runs under, and for no
// other: a bucket, an account, an ownership id or a lease given beside the mutation cannot be passed.
using Policy = ::vorlis::site::BucketPolicy;  // the fixture of this file bears the same name
static_assert(std::is_invocable_v<decltype(&Policy::allowRead), Policy&, Mutation&, std::string_view>);
static_assert(!std::is_invocable_v<decltype(&Policy::allowRead), Policy&, const Context&, std::string_view,
                                   std::string_view, std::string_view, std::string_view,
                                   HeldReleaseMutationLease*, std::string_view>);

TEST_F(BucketPolicy, WritesOnlyUnderTheExactLeaseStillHeld) {
  EXPECT_EQ(lease_->site().ownershipID().str(), ownershipID_);
  EXPECT_EQ(lease_->site().bucket().str(), bucket_);
  EXPECT_EQ(lease_->site().account().str(), account_);

  // The lock deleted behind the holder's back: the fence stops the write.
  ASSERT_TRUE(s3().DeleteObject(
      ctx(),
      {.Bucket = bucket_, .Key = naming::mutationLockKeyFor(bucket_), .ExpectedBucketOwner = account_}));
  Status lost = allow();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(is(lost.error(), ErrLeaseLost));
  EXPECT_TRUE(
      lost.error().message().starts_with("revalidate exact S3 bucket ownership before CloudFront policy "
                                         "update: release mutation lease ownership "
                                         "was lost"))
      << lost.error().message();
  EXPECT_EQ(requests("PutBucketPolicy"), 0u);
  EXPECT_EQ(stored(), "");
}

}  // namespace
}  // namespace vorlis::site
