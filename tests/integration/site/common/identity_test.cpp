// The account identity against the emulator's STS: callers the tool must not work with are refused
// before any S3 request, and the recorded account becomes the expected bucket owner.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "site/common/classify.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

// These tests build the site features for a chosen caller and set of rights, read the account
// identity, and count the requests that reached the emulator to show how far an operation got. A
// successful read stores the account, which expectedBucketOwner then returns; a refused one leaves
// it empty. startOperation chains the target, whose resolution reads the identity, with the bucket
// step, so a refusal shows as zero S3 requests. Faults, the partition and the blank account must
// be in place before the identity is read.
class AccountIdentityTest : public testing::SiteEmulatorTest {};

TEST_F(AccountIdentityTest, AdministratorIsRecordedAsTheExpectedOwner) {
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  ASSERT_TRUE(m);
  // Building the features stores no owner; it stays empty until the first identity read.
  EXPECT_EQ(m->site.expectedBucketOwner(), "");

  auto id = m->site.accountIdentity(ctx());
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->accountID, testing::accountOf(Caller::kAdmin));
  EXPECT_EQ(id->partition, "aws");
  EXPECT_EQ(m->site.expectedBucketOwner(), id->accountID);
  EXPECT_EQ(m->site.expectedCloudFrontIdentity(), std::make_pair(std::string("aws"), id->accountID));

  // Every call asks STS again.
  ASSERT_TRUE(m->site.accountIdentity(ctx()));
  EXPECT_EQ(requests("GetCallerIdentity"), 2u);
}

// Starting an operation: the identity read comes first, and a refusal ends it there.
Status startOperation(SiteFeatures& m, const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, m.site.resolveTarget(ctx));
  // Needs the site from the step above, so it cannot run ahead of the identity read. What it
  // returns on success is dropped, as the tests look only at the status.
  VORLIS_TRY(m.infra.bucket.ensure(ctx, site));
  return {};
}

TEST_F(AccountIdentityTest, RootCredentialsAreRefusedBeforeAnyS3Request) {
  auto m = features(Caller::kRoot, Rights::kProvisioning);
  ASSERT_TRUE(m);
  Status st = startOperation(*m, ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "refusing to use AWS root credentials; use an administrator role or IAM identity");
  // One STS request and no S3 request: the root caller is recognised from the STS answer, and the
  // operation stops there.
  EXPECT_EQ(requests("GetCallerIdentity"), 1u);
  EXPECT_EQ(s3Requests(), 0u);
  EXPECT_EQ(m->site.expectedBucketOwner(), "");
}

TEST_F(AccountIdentityTest, EmptyAccountIsRefusedBeforeAnyS3Request) {
  // The emulator's STS answers the administrator's key with an empty Account from now on.
  aws::http::Client control;
  // The control endpoint is plain HTTP, so a default client without the emulator's CA file is
  // enough.
  aws::http::Request blank;
  blank.method = "POST";
  blank.url = site().emulator().httpEndpoint() + "/_awsemu/sts/blank-account";
  // The switch is tied to one access key ID, here the administrator's, the caller the features
  // below are built for.
  blank.body = aws::http::Body::bytes(
      nlohmann::json{{"access_key_id", testing::credentialsOf(Caller::kAdmin).accessKeyId}}.dump());
  auto answer = control.send(ctx(), blank);
  // The message prints the body when an answer came with another status, and the transport error
  // when none came.
  ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : answer.error().message());

  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(m);
  Status st = startOperation(*m, ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "AWS returned an empty account ID");
  EXPECT_EQ(requests("GetCallerIdentity"), 1u);
  EXPECT_EQ(s3Requests(), 0u);
  EXPECT_EQ(m->site.expectedBucketOwner(), "");
}

// Adds a parameter to the fixture, so one test body runs for each partition name.
class OtherPartition : public AccountIdentityTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OtherPartition, IsRefusedBeforeAnyS3Request) {
  // Set before the features exist, so their first identity read already sees the other partition.
  site().runtime().setPartition(GetParam());
  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(m);
  Status st = startOperation(*m, ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            fmt::format("AWS partition \"{}\" is not supported; vorlis currently supports the "
                        "commercial aws partition only",
                        GetParam()));
  EXPECT_EQ(s3Requests(), 0u);
}

// Gives two tests; "aws", the accepted partition, is covered by the administrator test.
INSTANTIATE_TEST_SUITE_P(Partitions, OtherPartition, ::testing::Values("aws-cn", "aws-us-gov"));

TEST_F(AccountIdentityTest, STSFailureIsWrapped) {
  fault(testing::failing("GetCallerIdentity", 403, "AccessDenied"));
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  ASSERT_TRUE(m);
  auto id = m->site.accountIdentity(ctx());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("read AWS account identity: ")) << id.error().message();
  // The wrapping adds text but keeps the cause, so callers can still classify the error as access
  // denied.
  EXPECT_TRUE(isAccessDeniedError(id.error()));
}

TEST_F(AccountIdentityTest, ExplicitCredentialsReplaceTheConfiguredOnes) {
  // The loader supplies one administrator and the explicit argument another, so the account that
  // comes back tells which credentials signed the request.
  ManagerOptions options{.loadAws = site().loader(Caller::kAdmin), .clock = clock()};
  auto m = testing::featuresOf(SiteContext::NewWithCredentials(
      ctx(), config(), nullptr, testing::credentialsOf(Caller::kOtherAdmin), options));
  ASSERT_TRUE(m) << m.error().message();
  auto id = (*m)->site.accountIdentity(ctx());
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->accountID, testing::accountOf(Caller::kOtherAdmin));
  // A context built from explicit credentials this way does not have infrastructure provisioning
  // turned on.
  EXPECT_FALSE((*m)->site.infrastructureProvisioning());
}

TEST_F(AccountIdentityTest, UnknownKeysFailAtTheFirstRequestNotAtConstruction) {
  // Construction resolves credentials (they exist) but does not call AWS; STS then refuses them.
  ManagerOptions options{.loadAws = site().loader(Caller::kAdmin), .clock = clock()};
  auto m = testing::featuresOf(SiteContext::NewWithCredentials(
      ctx(), config(), nullptr, {"AKIAUNKNOWN000000000", "unknown-secret", "", std::nullopt}, options));
  ASSERT_TRUE(m) << m.error().message();
  // Neither count can be negative, so a zero sum means that both are zero.
  EXPECT_EQ(s3Requests() + requests("GetCallerIdentity"), 0u);
  auto id = (*m)->site.accountIdentity(ctx());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("read AWS account identity: ")) << id.error().message();
  // The secret is a distinctive text, so finding it in the message would prove a leak.
  EXPECT_EQ(id.error().message().find("unknown-secret"), std::string::npos);
}

}  // namespace
}  // namespace vorlis::site
