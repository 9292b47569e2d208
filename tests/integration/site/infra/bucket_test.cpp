// The site bucket against the emulator through the product's client stack: a new bucket is created,
// claimed and configured; an existing site bucket is adopted without writes; buckets that are not
// provably the site's are refused untouched; drift is repaired only with provisioning rights.

#include "site/infra/bucket.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "aws/errors.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/ownership.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

// Whole error text expected when a manager with runtime rights meets something only a provisioning
// run may write. The tests compare it with EXPECT_EQ, both for an absent bucket and for drifted
// settings, so a change of wording in the product must be made here too.
const std::string kGateMessage =
    "managed site infrastructure is absent or requires repair; rerun `vorlis bootstrap-user --provision` "
    "with "
    "administrator credentials";

// Fixture for tests that run several managers in turn against one emulator. A Session holds what
// one manager knows, while the bucket itself lives in the emulator, so what one session creates or
// repairs is what the next one finds. Calls made directly through s3() are counted like the
// product's own, which is why tests that prepare a bucket by hand usually reset the counters
// before the step they measure.
class SiteBucket : public testing::SiteEmulatorTest {
 protected:
  // A manager that has read its identity, as every operation does first.
  struct Session {
    std::unique_ptr<SiteFeatures> manager;
    std::string account;
    std::string bucket;
    // Stays empty when the manager could not be built or the target could not be resolved; the
    // bucket operations take this value as their target.
    std::optional<SiteTarget> site;
  };
  // Builds a new manager and resolves its target. Tests that change config() do so before calling
  // this, so that both the manager and the resolved names reflect the change. The checks are
  // EXPECT rather than ASSERT because a GoogleTest ASSERT can only be used in a function returning
  // void; on failure the partly filled session is returned.
  Session session(Caller caller, Rights rights) {
    Session s{features(caller, rights), "", "", std::nullopt};
    if (!s.manager) return s;
    auto site = s.manager->site.resolveTarget(ctx());
    EXPECT_TRUE(site) << site.error().message();
    if (!site) return s;
    s.account = site->account().str();
    s.bucket = site->bucket().str();
    // Moved last: the account and bucket strings above are read from the same object, which must
    // not be used after the move.
    s.site = std::move(*site);
    return s;
  }

  // Creates and configures the site bucket with a provisioning manager.
  Session provisioned() {
    // The order matters: ensure makes the bucket exist and carry its ownership proof, and
    // configure then writes the settings on that bucket.
    Session s = session(Caller::kAdmin, Rights::kProvisioning);
    EXPECT_TRUE(s.manager->infra.bucket.ensure(ctx(), *s.site));
    EXPECT_TRUE(s.manager->infra.bucket.configure(ctx(), *s.site));
    return s;
  }

  // Sums the writes of the three settings that configure manages, from any client since the last
  // reset. After one setting has drifted, a correct repair gives 1, and a run that finds
  // everything in place gives 0.
  std::uint64_t settingWrites() {
    return requests("PutPublicAccessBlock") + requests("PutBucketOwnershipControls") +
           requests("PutBucketVersioning");
  }
  // Sums the steps of creating and claiming a bucket: the create, the ownership tags and the
  // marker object. PutObject is counted for any key, so zero also shows that no other object was
  // written.
  std::uint64_t claimWrites() {
    return requests("CreateBucket") + requests("PutBucketTagging") + requests("PutObject");
  }

  // Reads the marker past the product code and checks the headers it was stored with as well as
  // its body. On a failed read or decode it returns an empty BucketOwnership, so the caller's
  // field comparisons fail too instead of dereferencing an error.
  BucketOwnership readMarker(const std::string& bucket, const std::string& account) {
    auto object = s3().GetObject(
        ctx(), {.Bucket = bucket, .Key = naming::ownershipKeyFor(bucket), .ExpectedBucketOwner = account});
    EXPECT_TRUE(object) << object.error().message();
    if (!object) return {};
    EXPECT_EQ(object->ContentType, "application/json");
    EXPECT_EQ(object->CacheControl, "no-store");
    EXPECT_TRUE(object->Metadata.empty());
    auto marker = decodeBucketOwnership(object->Body);
    EXPECT_TRUE(marker) << object->Body;
    return marker ? *marker : BucketOwnership{};
  }
};

// The parameter is the region the bucket is created in.
class NewSiteBucket : public SiteBucket, public ::testing::WithParamInterface<const char*> {};

TEST_P(NewSiteBucket, IsCreatedTaggedMarkedPrivateAndVersioned) {
  // Set before session() so that the manager and its clients are built for the region under test.
  config().Region = GetParam();
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(s.manager);
  // The emulator, as S3, refuses a location constraint in us-east-1 and requires the region's
  // constraint elsewhere: the create only succeeds with the right one.
  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_TRUE(ensured) << ensured.error().message();
  Status configured = s.manager->infra.bucket.configure(ctx(), *s.site);
  ASSERT_TRUE(configured) << configured.error().message();

  auto head = s3().HeadBucket(ctx(), {s.bucket, s.account});
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->BucketRegion, GetParam());

  BucketOwnership marker = readMarker(s.bucket, s.account);
  EXPECT_EQ(marker.ManagedBy, "vorlis");
  EXPECT_EQ(marker.Domain, "example.com");
  EXPECT_EQ(marker.AccountID, s.account);
  EXPECT_EQ(marker.Bucket, s.bucket);
  // The id is 32 lowercase hexadecimal digits, that is 128 bits. The next check finds no character
  // outside that set, so an uppercase digit or a dash would fail it.
  EXPECT_EQ(marker.OwnershipID.size(), 32u);
  EXPECT_EQ(marker.OwnershipID.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The claiming manager must remember the same id it wrote to the marker, not a second one
  // generated on the way.
  EXPECT_EQ(s.manager->site.rememberedBucketOwnership(s.bucket), marker.OwnershipID);

  auto tagging = s3().GetBucketTagging(ctx(), {s.bucket, s.account});
  ASSERT_TRUE(tagging) << tagging.error().message();
  // ASSERT, because the loop below indexes four entries and must not run on a shorter list.
  ASSERT_EQ(tagging->TagSet.size(), 4u);
  // Compared by position, so the order of the tags is part of the expectation. The last entry
  // takes its value from the marker read above, which ties the two halves of the ownership proof
  // together.
  const std::pair<std::string, std::string> expected[] = {{"ManagedBy", "vorlis"},
                                                          {"Domain", "example.com"},
                                                          {"AccountId", s.account},
                                                          {"OwnershipId", marker.OwnershipID}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tagging->TagSet[i].Key, expected[i].first);
    EXPECT_EQ(tagging->TagSet[i].Value, expected[i].second);
  }

  auto access = s3().GetPublicAccessBlock(ctx(), {s.bucket, s.account});
  ASSERT_TRUE(access) << access.error().message();
  EXPECT_TRUE(isPrivatePublicAccessBlock(access->PublicAccessBlockConfiguration));
  auto ownership = s3().GetBucketOwnershipControls(ctx(), {s.bucket, s.account});
  ASSERT_TRUE(ownership) << ownership.error().message();
  EXPECT_TRUE(isBucketOwnerEnforced(ownership->OwnershipControls));
  auto versioning = s3().GetBucketVersioning(ctx(), {s.bucket, s.account});
  ASSERT_TRUE(versioning) << versioning.error().message();
  EXPECT_EQ(versioning->Status, "Enabled");
  // The raw reads above check each setting on its own; this confirms that the product's read-only
  // assertion reaches the same verdict on the same bucket.
  EXPECT_TRUE(s.manager->infra.bucket.assertPrivateControls(ctx(), *s.site));
}

INSTANTIATE_TEST_SUITE_P(Regions, NewSiteBucket, ::testing::Values("us-east-1", "eu-west-1"));

TEST_F(SiteBucket, ExistingSiteBucketIsAdoptedWithoutWrites) {
  Session first = provisioned();
  // Drops the writes made by provisioned(), so that the zero below speaks for the second manager
  // alone.
  resetCounters();

  // Runtime rights on purpose: adopting a bucket that is already claimed and configured must not
  // need provisioning rights.
  Session again = session(Caller::kAdmin, Rights::kRuntime);
  auto ensured = again.manager->infra.bucket.ensure(ctx(), *again.site);
  ASSERT_TRUE(ensured) << ensured.error().message();
  Status configured = again.manager->infra.bucket.configure(ctx(), *again.site);
  ASSERT_TRUE(configured) << configured.error().message();

  EXPECT_EQ(claimWrites() + settingWrites(), 0u);
  // The second manager must arrive at the id the first one claimed with, not at a new one.
  EXPECT_EQ(again.manager->site.rememberedBucketOwnership(again.bucket),
            first.manager->site.rememberedBucketOwnership(first.bucket));
}

// Buckets of the site's name whose ownership proof is missing or wrong.
struct Unowned {
  // Becomes the suffix of the test name, so it must be unique in the list and made of letters and
  // digits without spaces.
  const char* name;
  // Prepares the bucket (already created, empty, untagged) for the account.
  std::function<void(aws::s3::Client&, const Context&, const std::string& bucket, const std::string& account)>
      prepare;
  // The part of the refusal message that differs between cases; the test inserts it into the full
  // text and compares the whole.
  const char* reason;
};

// Writes a complete and matching tag set under the given id. A failing ASSERT leaves only this
// helper, not the test that called it, so the test goes on and fails at its own checks.
void putTags(aws::s3::Client& s3, const Context& ctx, const std::string& bucket, const std::string& account,
             const std::string& id) {
  ASSERT_TRUE(s3.PutBucketTagging(
      ctx, {bucket,
            {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}, {"AccountId", account}, {"OwnershipId", id}},
            account}));
}

// Stores the body exactly as given, without parsing it, so that cases can install markers that are
// malformed or too large.
void putMarker(aws::s3::Client& s3, const Context& ctx, const std::string& bucket, const std::string& account,
               std::string body) {
  ASSERT_TRUE(s3.PutObject(ctx, {.Bucket = bucket,
                                 .Key = naming::ownershipKeyFor(bucket),
                                 .Body = aws::http::Body::bytes(std::move(body)),
                                 .ExpectedBucketOwner = account}));
}

// The initialiser is positional (manager, domain, account, bucket, id) and differs from the order
// of the parameters. All of them are strings, so a swapped pair would still compile and yield a
// marker that belongs to another site.
std::string markerJSON(const std::string& bucket, const std::string& account, const std::string& domain,
                       const std::string& id) {
  return *encodeBucketOwnership({"vorlis", domain, account, bucket, id});
}

// A fixed id in the form the product generates, 32 lowercase hexadecimal digits, so that a case is
// refused for the proof it spoils and not for its id.
const std::string kID = "00112233445566778899aabbccddeeff";

class UnownedBucket : public SiteBucket, public ::testing::WithParamInterface<Unowned> {};

TEST_P(UnownedBucket, IsRefusedAndLeftUntouched) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  // Created through the raw client, so the bucket exists under the site's name but has neither
  // tags nor marker until prepare adds them.
  ASSERT_TRUE(s3().CreateBucket(ctx(), {s.bucket}));
  GetParam().prepare(s3(), ctx(), s.bucket, s.account);
  resetCounters();

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(
      ensured.error().message(),
      fmt::format("refusing to adopt or mutate existing S3 bucket \"{}\": {}; use a new bucket or explicitly "
                  "migrate it by installing matching ownership tags and _vorlis/ownership.json",
                  s.bucket, GetParam().reason));
  // Refusal must come before any write: neither the proof is completed nor the settings changed on
  // a bucket that may belong to something else.
  EXPECT_EQ(claimWrites() + settingWrites(), 0u);
  EXPECT_EQ(s.manager->site.rememberedBucketOwnership(s.bucket), "");
}

INSTANTIATE_TEST_SUITE_P(
    Proofs, UnownedBucket,
    ::testing::Values(
        Unowned{"NoTags", [](auto&, auto&, auto&, auto&) {}, "required ownership tags are absent"},
        Unowned{"NoMarker", [](auto& s3, auto& ctx, auto& b, auto& a) { putTags(s3, ctx, b, a, kID); },
                "required ownership marker is absent"},
        Unowned{"ForeignMarker",
                [](auto& s3, auto& ctx, auto& b, auto& a) {
                  // The tags are right and the marker is well formed; only its domain differs.
                  // This shows that the marker's content is compared and that its presence alone
                  // proves nothing.
                  putTags(s3, ctx, b, a, kID);
                  putMarker(s3, ctx, b, a, markerJSON(b, a, "other.example", kID));
                },
                "ownership marker does not match the bucket tags and configured site"},
        Unowned{"ForeignTags",
                [](auto& s3, auto& ctx, auto& b, auto& a) {
                  // The reverse of the case above: the marker is fully valid, but the tag set
                  // holds a single foreign entry. A good marker does not make up for wrong tags.
                  ASSERT_TRUE(s3.PutBucketTagging(ctx, {b, {{"ManagedBy", "someone-else"}}, a}));
                  putMarker(s3, ctx, b, a, markerJSON(b, a, "example.com", kID));
                },
                "ownership tags do not match this site and AWS account"},
        Unowned{"MarkerWithSecondValue",
                [](auto& s3, auto& ctx, auto& b, auto& a) {
                  putTags(s3, ctx, b, a, kID);
                  // The first JSON value is a correct marker and the appended {} is a second one.
                  // A decoder that stopped after the first value would accept it, so this case
                  // requires that the whole body be one value.
                  putMarker(s3, ctx, b, a, markerJSON(b, a, "example.com", kID) + "{}");
                },
                "ownership marker is invalid JSON"},
        Unowned{"MarkerOverTheBound",
                [](auto& s3, auto& ctx, auto& b, auto& a) {
                  putTags(s3, ctx, b, a, kID);
                  // Starts from a marker that would be accepted and adds a member just before the
                  // closing brace, so the text remains valid JSON. The padding alone is as long as
                  // the bound, so the total exceeds it. As an extra member is otherwise allowed,
                  // size is the sole reason for the refusal, which is worded like that of a
                  // malformed marker.
                  std::string big = markerJSON(b, a, "example.com", kID);
                  big.insert(big.size() - 1,
                             ",\"pad\":\"" + std::string(kMaxOwnershipMarkerBytes, 'x') + "\"");
                  putMarker(s3, ctx, b, a, big);
                },
                "ownership marker is invalid JSON"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SiteBucket, MarkerWithAnExtraMemberIsAccepted) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(s3().CreateBucket(ctx(), {s.bucket}));
  putTags(s3(), ctx(), s.bucket, s.account, kID);
  std::string marker = markerJSON(s.bucket, s.account, "example.com", kID);
  // Inserts the member before the closing brace, which is the last character. Unknown members must
  // be tolerated so that an operator can annotate a marker during a manual migration.
  marker.insert(marker.size() - 1, ",\"migrated_by\":\"operator\"");
  putMarker(s3(), ctx(), s.bucket, s.account, marker);

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_EQ(s.manager->site.rememberedBucketOwnership(s.bucket), kID);
}

TEST_F(SiteBucket, SameNameInAnotherAccountFailsTheExpectedOwnerCheck) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  // Bucket names are shared between accounts, so another account can hold the very name this site
  // derives. The product must recognise this by the owner, not by the name.
  ASSERT_TRUE(s3(Caller::kOtherAdmin).CreateBucket(ctx(), {s.bucket}));
  resetCounters();

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.error().message().starts_with("inspect S3 bucket \"" + s.bucket + "\": "))
      << ensured.error().message();
  // The status must still be readable beneath the added prefix, since 403 is what separates a
  // bucket of another owner from an absent one.
  EXPECT_EQ(aws::httpStatus(ensured.error()), 403);
  EXPECT_EQ(claimWrites(), 0u);

  // The ownership read and the settings carry the expected owner too.
  auto read = ReadBucketOwnership(ctx(), s.manager->site.s3(), BucketName(s.bucket), AccountID(s.account),
                                  "example.com");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("read S3 ownership tags for \"" + s.bucket + "\": "))
      << read.error().message();
  Status controls = s.manager->infra.bucket.assertPrivateControls(ctx(), *s.site);
  ASSERT_FALSE(controls);
  EXPECT_TRUE(isAccessDeniedError(controls.error())) << controls.error().message();
}

TEST_F(SiteBucket, RuntimeManagerCreatesNothing) {
  Session s = session(Caller::kAdmin, Rights::kRuntime);
  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(is(ensured.error(), ErrInfrastructureProvisioningRequired));
  EXPECT_EQ(ensured.error().message(), kGateMessage);
  // ensure must stop at the missing rights before it probes for the legacy name; a second
  // HeadBucket would mean that the order of the two steps had changed.
  EXPECT_EQ(requests("HeadBucket"), 1u);  // the existence check only, not the legacy probe
  EXPECT_EQ(claimWrites(), 0u);
}

// --- Drift ---------------------------------------------------------------------------------------

struct Drift {
  const char* name;
  std::function<void(aws::s3::Client&, const Context&, const std::string& bucket, const std::string& account)>
      apply;
  // Must be spelled as the operation name that requests() counts, because the test looks it up to
  // prove that the right setting was rewritten.
  const char* repair;         // the write that repairs it
  const char* controlsError;  // what the read-only assertion reports; nullptr: not part of it
};

class BucketDrift : public SiteBucket, public ::testing::WithParamInterface<Drift> {};

// Walks one drifted setting through refusal, repair and recovery. The counters are reset once,
// after the drift is applied, so the write counts below cover both managers together.
TEST_P(BucketDrift, RuntimeManagerRefusesItAndProvisioningManagerRepairsIt) {
  Session site = provisioned();
  GetParam().apply(s3(), ctx(), site.bucket, site.account);
  resetCounters();

  Session runtime = session(Caller::kAdmin, Rights::kRuntime);
  // Still succeeds, because the drift touches a setting and leaves the tags and the marker alone:
  // ownership and configuration are judged separately.
  ASSERT_TRUE(runtime.manager->infra.bucket.ensure(ctx(), *runtime.site));
  Status refused = runtime.manager->infra.bucket.configure(ctx(), *runtime.site);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrInfrastructureProvisioningRequired));
  EXPECT_EQ(refused.error().message(), kGateMessage);
  EXPECT_EQ(settingWrites(), 0u);

  Status asserted = runtime.manager->infra.bucket.assertPrivateControls(ctx(), *runtime.site);
  if (GetParam().controlsError == nullptr) {
    EXPECT_TRUE(asserted) << asserted.error().message();
  } else {
    ASSERT_FALSE(asserted);
    EXPECT_EQ(asserted.error().message(), GetParam().controlsError);
  }

  Session admin = session(Caller::kAdmin, Rights::kProvisioning);
  Status repaired = admin.manager->infra.bucket.configure(ctx(), *admin.site);
  ASSERT_TRUE(repaired) << repaired.error().message();
  // One setting write in total, and the next line shows it was the expected one, so the two
  // settings that had not drifted were left alone.
  EXPECT_EQ(settingWrites(), 1u);
  EXPECT_EQ(requests(GetParam().repair), 1u);

  // The same runtime manager that refused before must now pass, so its verdict has to come from
  // the current settings and not from its earlier reads.
  Status after = runtime.manager->infra.bucket.configure(ctx(), *runtime.site);
  EXPECT_TRUE(after) << after.error().message();
  EXPECT_TRUE(runtime.manager->infra.bucket.assertPrivateControls(ctx(), *runtime.site));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BucketDrift,
    ::testing::Values(
        Drift{"PublicAccessBlock",
              [](auto& s3, auto& ctx, auto& b, auto& a) {
                // One of the four flags is off; three out of four must already count as drift.
                ASSERT_TRUE(s3.PutPublicAccessBlock(ctx, {b, {true, true, false, true}, a}));
              },
              "PutPublicAccessBlock",
              "S3 public-access block has drifted from the required private configuration"},
        Drift{"ObjectOwnership",
              [](auto& s3, auto& ctx, auto& b, auto& a) {
                // Under BucketOwnerPreferred S3 still honours access control lists, whereas
                // BucketOwnerEnforced disables them, so the weaker mode must be reported.
                ASSERT_TRUE(s3.PutBucketOwnershipControls(ctx, {b, {{{"BucketOwnerPreferred"}}}, a}));
              },
              "PutBucketOwnershipControls",
              "S3 object ownership controls have drifted from BucketOwnerEnforced"},
        Drift{"Versioning",
              [](auto& s3, auto& ctx, auto& b, auto& a) {
                // S3 cannot return a bucket to the unversioned state once versioning was enabled,
                // so suspending it is the form this drift takes. The null entry records that
                // assertPrivateControls passes regardless, while configure refuses.
                ASSERT_TRUE(s3.PutBucketVersioning(ctx, {b, "Suspended", a}));
              },
              "PutBucketVersioning", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SiteBucket, MissingSettingsCountAsDrift) {
  // A bucket created outside the tool and claimed by hand has none of the three settings.
  Session s = session(Caller::kAdmin, Rights::kRuntime);
  ASSERT_TRUE(s3().CreateBucket(ctx(), {s.bucket}));
  putTags(s3(), ctx(), s.bucket, s.account, kID);
  putMarker(s3(), ctx(), s.bucket, s.account, markerJSON(s.bucket, s.account, "example.com", kID));
  ASSERT_TRUE(s.manager->infra.bucket.ensure(ctx(), *s.site));

  // The assertion reports the first problem it meets. With both controls missing that is the
  // public-access block; once the block is set by hand below, the ownership controls are reported
  // next.
  Status asserted = s.manager->infra.bucket.assertPrivateControls(ctx(), *s.site);
  ASSERT_FALSE(asserted);
  EXPECT_EQ(asserted.error().message(),
            "S3 public-access block has drifted from the required private configuration");
  ASSERT_TRUE(s3().PutPublicAccessBlock(ctx(), {s.bucket, {true, true, true, true}, s.account}));
  asserted = s.manager->infra.bucket.assertPrivateControls(ctx(), *s.site);
  ASSERT_FALSE(asserted);
  EXPECT_EQ(asserted.error().message(), "S3 object ownership controls have drifted from BucketOwnerEnforced");

  Session admin = session(Caller::kAdmin, Rights::kProvisioning);
  // The counters are not reset in this test, so the counts below cover it from the start: the
  // block written by hand, then the two settings that configure had to add.
  ASSERT_TRUE(admin.manager->infra.bucket.configure(ctx(), *admin.site));
  EXPECT_EQ(requests("PutPublicAccessBlock"), 1u);  // the one above; the block was already right
  EXPECT_EQ(requests("PutBucketOwnershipControls"), 1u);
  EXPECT_EQ(requests("PutBucketVersioning"), 1u);
  EXPECT_TRUE(s.manager->infra.bucket.assertPrivateControls(ctx(), *s.site));
}

TEST_F(SiteBucket, SettingReadFailuresAreWrappedWithTheirStep) {
  Session s = provisioned();
  // The failure is repeated five times, so that a single retry in the client would not hide it.
  fault(testing::failing("GetBucketVersioning", 500, "InternalError", 5));
  Status st = s.manager->infra.bucket.configure(ctx(), *s.site);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("inspect S3 versioning: ")) << st.error().message();
  // The prefix names the step that failed, yet the service's own error code must remain
  // recognisable to callers that decide by it.
  EXPECT_TRUE(isAPIErrorCode(st.error(), "InternalError"));
}

// --- The rename and the create -------------------------------------------------------------------

TEST_F(SiteBucket, LegacyBucketOfTheSiteStopsTheCreate) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  const std::string legacy = naming::legacyBucketName(s.account, "example.com");
  // The legacy bucket is left empty and without any proof of ownership: its existence in this
  // account is enough to stop the create.
  ASSERT_TRUE(s3().CreateBucket(ctx(), {legacy}));
  resetCounters();

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(
      ensured.error().message(),
      fmt::format("this site already has bucket \"{0}\" from before the plovik rename, so \"{1}\" was not "
                  "created; add `bucket: {0}` to the configuration (or set VORLIS_BUCKET) to keep using it",
                  legacy, s.bucket));
  EXPECT_EQ(requests("CreateBucket"), 0u);
}

TEST_F(SiteBucket, LegacyNameInAnotherAccountCannotBeRuledOut) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  const std::string legacy = naming::legacyBucketName(s.account, "example.com");
  // Held by another account, the legacy name answers the probe with an error other than not found.
  // That is no proof of absence, so ensure must stop instead of creating a second bucket.
  ASSERT_TRUE(s3(Caller::kOtherAdmin).CreateBucket(ctx(), {legacy}));
  resetCounters();

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.error().message().starts_with(fmt::format(
      "cannot confirm whether this site already uses the earlier bucket \"{}\" before creating \"{}\": ",
      legacy, s.bucket)))
      << ensured.error().message();
  EXPECT_EQ(requests("CreateBucket"), 0u);
}

TEST_F(SiteBucket, ConfiguredBucketSkipsTheLegacyProbeAndUsesItsNamespace) {
  config().Bucket = "example-site-files";
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_EQ(s.bucket, "example-site-files");
  // With a derived name this bucket would stop the create, as tested above. That ensure succeeds
  // here shows the probe is skipped once the operator names a bucket.
  ASSERT_TRUE(s3().CreateBucket(ctx(), {naming::legacyBucketName(s.account, "example.com")}));
  resetCounters();

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_EQ(requests("CreateBucket"), 1u);
  // A name of neither namespace keeps its marker under the legacy key, managed by the legacy slug.
  BucketOwnership marker = readMarker(s.bucket, s.account);
  EXPECT_EQ(naming::ownershipKeyFor(s.bucket), "_plovik/ownership.json");
  EXPECT_EQ(marker.ManagedBy, "plovik");
}

TEST_F(SiteBucket, FailedClaimKeepsTheEmptyBucketAndTheNextRunRefusesIt) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  // Tagging fails after the bucket has been created, which leaves a bucket that exists but cannot
  // prove whose it is.
  fault(testing::failing("PutBucketTagging", 400, "InvalidTag"));

  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.error().message().starts_with(fmt::format(
      "claim newly created S3 bucket \"{}\" (the empty bucket was retained for safe manual recovery): "
      "tag newly created S3 bucket for ownership: ",
      s.bucket)))
      << ensured.error().message();
  // The bucket must not be deleted when the claim fails; the error text promises that it was kept.
  ASSERT_TRUE(s3().HeadBucket(ctx(), {s.bucket, s.account}));

  // A new manager meets the leftover as an existing bucket without tags and refuses it like any
  // other, so an interrupted claim is not silently resumed.
  Session next = session(Caller::kAdmin, Rights::kProvisioning);
  auto again = next.manager->infra.bucket.ensure(ctx(), *next.site);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("required ownership tags are absent"), std::string::npos)
      << again.error().message();
}

TEST_F(SiteBucket, WaitsForTheNewBucketWithinSixtySeconds) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  // The existence check and the legacy probe pass (404s as they should); then the first two polls
  // still miss the new bucket.
  fault(testing::failing("HeadBucket", 404, "NotFound", 2, 2));
  const Time before = clock()->now();
  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_EQ(requests("HeadBucket"), 1u + 1u + 3u);  // existence, legacy probe, three polls
  // Calls one and two pass through, three and four are made to fail and the fifth finds the
  // bucket, at a cost of 15 seconds. The comparison is exact, so clock() must move by the waits
  // alone and not by real time.
  EXPECT_EQ(clock()->now().sub(before), std::chrono::seconds(15));
}

TEST_F(SiteBucket, BucketThatNeverAppearsEndsTheWaitAtSixtySeconds) {
  Session s = session(Caller::kAdmin, Rights::kProvisioning);
  // The count of -1 makes the failure permanent, again after the first two calls have passed.
  fault(testing::failing("HeadBucket", 404, "NotFound", -1, 2));
  const Time before = clock()->now();
  auto ensured = s.manager->infra.bucket.ensure(ctx(), *s.site);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.error().message().starts_with(fmt::format("wait for S3 bucket \"{}\": ", s.bucket)))
      << ensured.error().message();
  // Exactly the limit: the wait may neither give up early nor let its last delay run past 60
  // seconds.
  EXPECT_EQ(clock()->now().sub(before), std::chrono::seconds(60));
}

}  // namespace
}  // namespace vorlis::site
