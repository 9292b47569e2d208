// Reading, remembering and revalidating the ownership proof against the emulator.

#include "site/infra/ownership.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "naming/site_names.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

// SetUp creates the bucket together with its ownership proof, which consists of bucket tags and a
// marker object that carry the same id. The tests then change the proof through the raw S3 client,
// behind the back of m_, and check how m_ compares what it reads with the id it remembered.
class OwnershipTest : public testing::SiteEmulatorTest {
 protected:
  void SetUp() override {
    // The base must be set up first, since features() and ctx() come from it. A fatal failure in
    // SetUp keeps the test body from running, so tests may use the members below without checking
    // them.
    testing::SiteEmulatorTest::SetUp();
    m_ = features(Caller::kAdmin, Rights::kProvisioning);
    ASSERT_TRUE(m_);
    auto id = m_->site.accountIdentity(ctx());
    ASSERT_TRUE(id) << id.error().message();
    account_ = id->accountID;
    auto site = m_->site.resolveTarget(ctx());
    ASSERT_TRUE(site) << site.error().message();
    site_.emplace(*site);
    bucket_ = site->bucket().str();
    auto ensured = m_->infra.bucket.ensure(ctx(), *site_);
    ASSERT_TRUE(ensured) << ensured.error().message();
    // The id returned by ensure and the one remembered for the rest of the command must agree,
    // because later proofs are compared with the remembered one.
    EXPECT_EQ(ensured->ownershipID().str(), m_->site.rememberedBucketOwnership(bucket_));
    id_ = m_->site.rememberedBucketOwnership(bucket_);
  }

  // What an operator (or a recreated bucket) leaves behind: the same proof with another id.
  void replaceOwnershipID(const std::string& id) {
    // PutBucketTagging replaces the whole tag set, so the three unchanged tags have to be sent
    // along with the new id.
    ASSERT_TRUE(s3().PutBucketTagging(
        ctx(),
        {bucket_,
         {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}, {"AccountId", account_}, {"OwnershipId", id}},
         account_}));
    // The marker gets the same id as the tags, so the proof stays consistent and the only thing a
    // reader can object to is that the id changed.
    ASSERT_TRUE(s3().PutObject(ctx(), {.Bucket = bucket_,
                                       .Key = naming::ownershipKeyFor(bucket_),
                                       .Body = aws::http::Body::bytes(*encodeBucketOwnership(
                                           {"vorlis", "example.com", account_, bucket_, id})),
                                       .ExpectedBucketOwner = account_}));
  }

  std::unique_ptr<SiteFeatures> m_;
  // Optional because the target is only known once SetUp has resolved it.
  std::optional<SiteTarget> site_;
  std::string account_;
  std::string bucket_;
  // The id of the bucket's first proof. It stays as it was when a test replaces the proof, so it
  // serves as the old value in the expected messages.
  std::string id_;
};

TEST_F(OwnershipTest, ReadingChangesNothing) {
  // SetUp has already sent S3 requests while creating the bucket.
  resetCounters();
  auto marker =
      ReadBucketOwnership(ctx(), m_->site.s3(), BucketName(bucket_), AccountID(account_), "example.com");
  ASSERT_TRUE(marker) << marker.error().message();
  EXPECT_EQ(marker->OwnershipID, id_);
  EXPECT_EQ(requests("GetBucketTagging"), 1u);
  EXPECT_EQ(requests("GetObject"), 1u);
  // One tag read and one marker read add up to the total of two, which leaves no room for a write.
  EXPECT_EQ(s3Requests(), 2u);
}

TEST_F(OwnershipTest, ReadingForAnotherDomainOrAccountIsRefused) {
  // Only the case of one letter differs, so the domain is compared exactly and not as a host name
  // would be.
  auto otherDomain =
      ReadBucketOwnership(ctx(), m_->site.s3(), BucketName(bucket_), AccountID(account_), "Example.com");
  ASSERT_FALSE(otherDomain);
  EXPECT_NE(otherDomain.error().message().find("ownership tags do not match this site and AWS account"),
            std::string::npos)
      << otherDomain.error().message();
}

TEST_F(OwnershipTest, AChangedOwnershipIDIsRefusedForTheRestOfTheCommand) {
  ASSERT_TRUE(m_->infra.bucket.prove(ctx(), *site_));  // the same id again: confirmed
  const std::string recreated = "ffeeddccbbaa99887766554433221100";
  replaceOwnershipID(recreated);

  // Within one command a new id means that the bucket is no longer the one proved earlier, even
  // though the new proof is complete and valid in itself.
  auto st = m_->infra.bucket.prove(ctx(), *site_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            fmt::format("refusing S3 bucket \"{}\" because its ownership ID changed from "
                        "\"{}\" to \"{}\"",
                        bucket_, id_, recreated));
  // The refusal must not overwrite the remembered id. Otherwise a second prove would compare the
  // new id with itself and succeed.
  EXPECT_EQ(m_->site.rememberedBucketOwnership(bucket_), id_);

  // A fresh manager (the next command) accepts the new incarnation.
  auto next = features(Caller::kAdmin, Rights::kRuntime);
  // Nothing is remembered in this instance yet, so there is no old id to differ from. It also
  // shows that proving needs no provisioning rights.
  ASSERT_TRUE(next->infra.bucket.prove(ctx(), *site_));
  EXPECT_EQ(next->site.rememberedBucketOwnership(bucket_), recreated);
}

TEST_F(OwnershipTest, RevalidationBeforeAStep) {
  EXPECT_TRUE(m_->infra.bucket.revalidate(ctx(), *site_, OwnershipID(id_), "release mutation"));

  // An empty id is not a wildcard: it is compared like any other value and reported as changed
  // from "".
  Status empty = m_->infra.bucket.revalidate(ctx(), *site_, OwnershipID(), "release mutation");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            fmt::format("revalidate S3 bucket ownership before release mutation: ownership "
                        "ID changed from \"\" to \"{}\"",
                        id_));

  replaceOwnershipID("ffeeddccbbaa99887766554433221100");
  // The last argument names the step about to run and only shapes the message, so an operator can
  // see what was stopped.
  Status changed = m_->infra.bucket.revalidate(ctx(), *site_, OwnershipID(id_), "bucket policy update");
  ASSERT_FALSE(changed);
  EXPECT_EQ(
      changed.error().message(),
      fmt::format("revalidate S3 bucket ownership before bucket policy update: ownership ID changed from "
                  "\"{}\" to \"ffeeddccbbaa99887766554433221100\"",
                  id_));

  // Removes the marker and leaves the tags in place; tags alone are not accepted as proof.
  ASSERT_TRUE(s3().DeleteObject(
      ctx(), {.Bucket = bucket_, .Key = naming::ownershipKeyFor(bucket_), .ExpectedBucketOwner = account_}));
  Status gone = m_->infra.bucket.revalidate(ctx(), *site_, OwnershipID(id_), "release mutation");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(
      gone.error().message().starts_with("revalidate S3 bucket ownership before release mutation: refusing "
                                         "to adopt or mutate existing S3 bucket"))
      << gone.error().message();
  EXPECT_NE(gone.error().message().find("required ownership marker is absent"), std::string::npos);
}

TEST_F(OwnershipTest, RememberingNeedsBothValues) {
  // First the bucket is missing, then the id. Either gap gives the same error, so no half entry is
  // remembered.
  for (auto [bucket, id] : {std::pair{"", "id"}, std::pair{"b", ""}}) {
    Status st = m_->site.rememberBucketOwnership(bucket, id);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "validated S3 bucket ownership is incomplete");
  }
}

TEST_F(OwnershipTest, MarkerReadFailureOtherThanAbsenceIsAnError) {
  // An absent marker leads to a refusal to adopt the bucket, while a denied read says nothing
  // about ownership and has to surface as a read error.
  fault(testing::failing("GetObject", 403, "AccessDenied"));
  auto marker =
      ReadBucketOwnership(ctx(), m_->site.s3(), BucketName(bucket_), AccountID(account_), "example.com");
  ASSERT_FALSE(marker);
  EXPECT_TRUE(
      marker.error().message().starts_with(fmt::format("read S3 ownership marker for \"{}\": ", bucket_)))
      << marker.error().message();
}

}  // namespace
}  // namespace vorlis::site
