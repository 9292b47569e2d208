// The site bucket's rules that need no AWS: its privacy settings and the refusal to create a new
// bucket next to the site's bucket from before the rename.

#include "site/infra/bucket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aws/errors.hpp"
#include "naming/site_names.hpp"
#include "support/proven_site.hpp"

namespace vorlis::site {
namespace {

// The four flags are optionals, so each can be true, false or absent, and the check has to tell
// all three apart.
TEST(BucketSettings, PublicAccessBlockNeedsAllFourFlagsPresentAndTrue) {
  using Config = aws::s3::PublicAccessBlockConfiguration;
  EXPECT_TRUE(isPrivatePublicAccessBlock(Config{true, true, true, true}));
  // A configuration with nothing set is the same as having no block at all, so it must not pass as
  // private.
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{}));
  // Here and in the next three lines one flag is false while the other three are true, so a check
  // that forgot a flag would fail exactly one line.
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{false, true, true, true}));
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{true, false, true, true}));
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{true, true, false, true}));
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{true, true, true, false}));
  // An absent flag counts as not private even when the other three are true. The first and the
  // last position are both tried.
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{true, true, true, std::nullopt}));
  EXPECT_FALSE(isPrivatePublicAccessBlock(Config{std::nullopt, true, true, true}));
}

// The rule text is compared as it stands and the list must hold one entry, so neither a near match
// nor a repeated match is accepted.
TEST(BucketSettings, OwnershipControlsNeedExactlyOneEnforcedRule) {
  using Controls = aws::s3::OwnershipControls;
  EXPECT_TRUE(isBucketOwnerEnforced(Controls{{{"BucketOwnerEnforced"}}}));
  EXPECT_FALSE(isBucketOwnerEnforced(Controls{}));
  EXPECT_FALSE(isBucketOwnerEnforced(Controls{{{"BucketOwnerPreferred"}}}));
  EXPECT_FALSE(isBucketOwnerEnforced(Controls{{{"ObjectWriter"}}}));
  // The comparison respects letter case: the right word in lower case is refused.
  EXPECT_FALSE(isBucketOwnerEnforced(Controls{{{"bucketownerenforced"}}}));
  // Two rules are refused although both carry the right value, because the check wants one rule
  // and not merely a matching one.
  EXPECT_FALSE(isBucketOwnerEnforced(Controls{{{"BucketOwnerEnforced"}, {"BucketOwnerEnforced"}}}));
}

// Two orders are pinned for the same difference: the writes go public access, ownership,
// versioning, while the plan lines put versioning first. Sorting one list to match the other would
// break this test.
TEST(BucketSettings, TheDeployWritesInItsOrderAndThePlanListsVersioningFirst) {
  using Change = BucketControlChange;
  const BucketName bucket("site-bucket");
  const std::string controls = "s3://site-bucket private controls";
  // The three lines share their verb and subject and differ only in the reason. For the two
  // privacy settings the reason is the text of the drift error itself, so the plan and the refusal
  // use the same words.
  const PlanAction versioning{"reconcile", controls, "enable bucket versioning"};
  const PlanAction access{"reconcile", controls, ErrPublicAccessBlockDrift.message()};
  const PlanAction ownership{"reconcile", controls, ErrObjectOwnershipDrift.message()};
  // The three live flags stand for public access block, ownership and versioning, in that order.
  // With all three false the deploy makes three writes, the plan lists three lines, and the
  // privacy check reports the public access block, which is the first drift in write order.
  const struct {
    BucketControls live;
    std::vector<Change> writes;
    std::vector<PlanAction> lines;
    const Error* refusal;  // of the read-only privacy check; nullptr: it passes
  } cases[] = {
      {{true, true, true}, {}, {}, nullptr},
      {{true, true, false}, {Change::kEnableVersioning}, {versioning}, nullptr},
      {{true, false, true}, {Change::kEnforceBucketOwner}, {ownership}, &ErrObjectOwnershipDrift},
      {{false, false, false},
       {Change::kBlockPublicAccess, Change::kEnforceBucketOwner, Change::kEnableVersioning},
       {versioning, access, ownership},
       &ErrPublicAccessBlockDrift},
  };
  for (const auto& c : cases) {
    // The bucket exists, so the difference can only hold control changes and never a create,
    // whatever the live flags say.
    const BucketChanges changes =
        diffSiteBucket({.exists = true, .proven = std::nullopt, .controls = c.live});
    EXPECT_FALSE(changes.create);
    EXPECT_EQ(changes.controls, c.writes);
    EXPECT_EQ(bucketRepairLines(bucket, changes), c.lines);
    // Missing versioning alone passes this check, since it exposes nothing: the second case has
    // one write and still no refusal.
    Status refused = requirePrivateBucketControls(changes.controls);
    EXPECT_EQ(refused.has_value(), c.refusal == nullptr);
    // The pointer is tested again because the EXPECT above does not stop the test. Without the
    // guard an unexpected refusal would dereference a null pointer.
    if (!refused && c.refusal != nullptr) {
      EXPECT_TRUE(is(refused.error(), *c.refusal));
    }
  }

  // A missing bucket is created with its settings: one line, no repairs.
  const BucketChanges missing = diffSiteBucket({});
  EXPECT_TRUE(missing.create);
  EXPECT_EQ(bucketPlanLine(bucket, missing),
            (PlanAction{"create", "s3://site-bucket", "private versioned site bucket"}));
  EXPECT_TRUE(bucketRepairLines(bucket, missing).empty());
}

// Runs the legacy bucket rule with a probe that records the name it is asked about and returns a
// prepared answer, so each test sets answer_ first, calls check() and then looks at the result and
// at probed_.
class LegacyBucketRule : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Domain = "example.com";
    cfg_.Region = "eu-west-1";
  }

  Status check(std::string_view bucket) {
    return assertNoLegacyBucketWith(ctx_, testing::siteTarget(kAccount, std::string(bucket)), probe(), cfg_);
  }

  // The returned function captures this, so it may only be used while the fixture lives. It gives
  // the same answer_ on each call and notes the call even when the answer is an error.
  BucketProbe probe() {
    return [this](const Context&, const BucketName& name) -> Status {
      probed_.emplace_back(name.str());
      return answer_;
    };
  }

  // Builds the error of a failed HeadBucket call. The status goes in both as a derived code and as
  // a number, so the rule can tell 404 from 403.
  static Error status(int code) {
    return aws::apiError({"S3", "HeadBucket", aws::codeForStatus(code), "", "", code});
  }

  static constexpr const char* kAccount = "123456789012";
  Context ctx_ = Context::background();
  config::Config cfg_;
  // A default Status is success, which for the probe means that the bucket exists. Tests about an
  // absent or unreadable bucket must replace it.
  Status answer_;
  std::vector<std::string> probed_;
  // Both names are computed from the same account and domain that check() passes on through the
  // target and cfg_. Changing the domain in SetUp alone would make the expected names differ from
  // the probed ones.
  const std::string current_ = naming::bucketName("", kAccount, "example.com");
  const std::string legacy_ = naming::legacyBucketName(kAccount, "example.com");
};

TEST_F(LegacyBucketRule, ExistingLegacyBucketRefusesTheCreateAndSaysHowToKeepIt) {
  Status st = check(current_);
  ASSERT_FALSE(st);
  // Exactly one probe is made and it asks about the legacy name, not about the bucket that is to
  // be created.
  EXPECT_EQ(probed_, std::vector<std::string>{legacy_});
  EXPECT_EQ(st.error().message(), "this site already has bucket \"" + legacy_ +
                                      "\" from before the plovik rename, so \"" + current_ +
                                      "\" was not created; add `bucket: " + legacy_ +
                                      "` to the configuration (or set VORLIS_BUCKET) to "
                                      "keep using it");
}

TEST_F(LegacyBucketRule, AbsentLegacyBucketLetsTheCreateGoOn) {
  // A 404 is the one failure that proves absence, so it turns the failed probe into permission to
  // create.
  answer_ = fail(status(404));
  EXPECT_TRUE(check(current_));
  // The count shows that the permission came from asking and not from skipping the probe.
  EXPECT_EQ(probed_.size(), 1u);
}

TEST_F(LegacyBucketRule, UnconfirmedProbeStopsTheCreate) {
  // A 403 leaves open whether the bucket exists, so it must not be read as absence. Creating here
  // could leave the site with two buckets.
  answer_ = fail(status(403));
  Status st = check(current_);
  ASSERT_FALSE(st);
  // Only the start is compared, because the text of the underlying error follows the colon.
  EXPECT_TRUE(
      st.error().message().starts_with("cannot confirm whether this site already uses the earlier bucket \"" +
                                       legacy_ + "\" before creating \"" + current_ + "\": "))
      << st.error().message();
  // The wrapped error keeps its cause, so callers can still read the HTTP status.
  EXPECT_EQ(aws::httpStatus(st.error()), 403);
}

TEST_F(LegacyBucketRule, ConfiguredBucketOrLegacyNameItselfSkipsTheProbe) {
  // answer_ is still success here, so a probe would lead to a refusal. The check passes only
  // because a configured bucket name counts as a deliberate choice.
  cfg_.Bucket = "my-site";
  EXPECT_TRUE(check("my-site"));
  // The setting is cleared so that the second check depends on the name alone: the legacy bucket
  // cannot conflict with itself.
  cfg_.Bucket.clear();
  EXPECT_TRUE(check(legacy_));
  EXPECT_TRUE(probed_.empty());
}

}  // namespace
}  // namespace vorlis::site
