/*
 * Starts an AWS emulator inside the test process and builds the site manager's features and plain
 * S3 clients that talk to it. A Caller is turned into credentials, the credentials into an AWS
 * setup, and that setup goes to the features through a loader or straight into a client. The
 * setups share one HTTPS transport, and the counters and faults belong to the emulator's runtime,
 * so requests from the features and from the test's own clients meet the same ones. SetUp must
 * have started the emulator before the fixture's other methods can reach it.
 */
#include "support/site_emulator.hpp"

#include <array>

namespace vorlis::site::testing {

namespace {

// Every operation the emulator's S3 service counts.
constexpr std::array<std::string_view, 30> kS3Operations = {"ListBuckets",
                                                            "CreateBucket",
                                                            "DeleteBucket",
                                                            "HeadBucket",
                                                            "GetBucketLocation",
                                                            "GetBucketTagging",
                                                            "PutBucketTagging",
                                                            "DeleteBucketTagging",
                                                            "GetBucketPolicy",
                                                            "PutBucketPolicy",
                                                            "DeleteBucketPolicy",
                                                            "GetPublicAccessBlock",
                                                            "PutPublicAccessBlock",
                                                            "DeletePublicAccessBlock",
                                                            "GetBucketOwnershipControls",
                                                            "PutBucketOwnershipControls",
                                                            "DeleteBucketOwnershipControls",
                                                            "GetBucketVersioning",
                                                            "PutBucketVersioning",
                                                            "ListObjects",
                                                            "ListObjectsV2",
                                                            "ListObjectVersions",
                                                            "PutObject",
                                                            "GetObject",
                                                            "HeadObject",
                                                            "DeleteObject",
                                                            "DeleteObjects",
                                                            "CopyObject",
                                                            "CreateMultipartUpload",
                                                            "UploadPart"};

}  // namespace

// The administrator and the root user both belong to the main account, so kOtherAdmin alone gives
// the other id.
std::string accountOf(Caller caller) {
  return std::string(caller == Caller::kOtherAdmin ? awsemu::defaults::kOtherAccountId
                                                   : awsemu::defaults::kAccountId);
}

aws::Credentials credentialsOf(Caller caller) {
  switch (caller) {
    case Caller::kAdmin:
      return {std::string(awsemu::defaults::kAdminAccessKeyId),
              std::string(awsemu::defaults::kAdminSecretAccessKey), "", std::nullopt};
    case Caller::kOtherAdmin:
      return {std::string(awsemu::defaults::kOtherAdminAccessKeyId),
              std::string(awsemu::defaults::kOtherAdminSecretAccessKey), "", std::nullopt};
    case Caller::kRoot:
      return {std::string(awsemu::defaults::kRootAccessKeyId),
              std::string(awsemu::defaults::kRootSecretAccessKey), "", std::nullopt};
  }
  // Reached only with a value outside the enumerators. With no default case above, a compiler that
  // warns about enums can point out a caller added without credentials.
  return {};
}

// Only describes the fault; it takes effect once given to `fault`. With count 2 and skip 1, the
// first matching request passes, the second and third fail, and the fourth passes again.
awsemu::Fault failing(std::string operation, int status, std::string code, int count, int skip) {
  awsemu::Fault f;
  f.operation = std::move(operation);
  f.kind = awsemu::FaultKind::kError;
  f.status = status;
  f.code = std::move(code);
  f.skip = skip;
  f.count = count;
  return f;
}

// The count of -1 never runs out, so this suits tests of an operation that stays throttled, not of
// one that recovers.
awsemu::Fault throttling(std::string operation) {
  awsemu::Fault f;
  f.operation = std::move(operation);
  f.kind = awsemu::FaultKind::kThrottle;
  f.count = -1;
  return f;
}

// On failure the caller gets the emulator's error with the step named, and no half-built object.
Result<std::unique_ptr<SiteEmulator>> SiteEmulator::start(awsemu::Options options) {
  auto emulator = awsemu::startEmulator(std::move(options));
  if (!emulator) return fail(wrap("start the AWS emulator", emulator.error()));
  auto site = std::make_unique<SiteEmulator>();
  site->emulator_ = std::move(*emulator);
  // The CA path is read from the running emulator, so `emulator_` has to be set before this.
  site->transport_ = std::make_shared<aws::http::Client>(
      aws::http::ClientOptions{.caFile = site->emulator_->caFile().string()});
  return site;
}

AwsSetup SiteEmulator::awsSetup(aws::Credentials credentials) const {
  AwsSetup setup;
  setup.credentials = aws::staticCredentials(std::move(credentials));
  setup.transport = transport_;
  // Captured by value below, so the resolver holds its own string and does not refer back to this
  // object.
  const std::string endpoint = emulator_->httpsEndpoint();
  // Stands in for an environment lookup. A service's own variable, such as AWS_ENDPOINT_URL_S3,
  // gets no value here, which leaves the general endpoint for all services.
  setup.endpoints = aws::EndpointResolver([endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") return endpoint;
    return std::nullopt;
  });
  // Ignores the requested delay, so a retry backoff costs no time, but still reports a cancelled
  // or expired context so that retries stop.
  setup.sleeper = [](const Context& ctx, std::chrono::milliseconds) { return ctx.check(); };
  return setup;
}

// The returned function keeps a pointer to this emulator, which must therefore outlive whatever
// holds the loader.
AwsSetupLoader SiteEmulator::loader(Caller caller) const {
  return [this, caller](const Context& ctx, std::string_view) -> Result<AwsSetup> {
    VORLIS_TRY(ctx.check());
    return awsSetup(credentialsOf(caller));
  };
}

std::unique_ptr<aws::s3::Client> SiteEmulator::s3(Caller caller, std::string region) const {
  return std::make_unique<aws::s3::Client>(std::move(region),
                                           awsSetup(credentialsOf(caller)).clientDependencies());
}

void SiteEmulatorTest::SetUp() {
  auto started = SiteEmulator::start();
  ASSERT_TRUE(started) << started.error().message();
  site_ = std::move(*started);
  cfg_.Domain = "example.com";
  cfg_.CanonicalDomain = "example.com";
  cfg_.Region = "us-east-1";
  cfg_.IndexDocument = "index.html";
  cfg_.PriceClass = "PriceClass_100";
  cfg_.RoutingMode = "directory";
}

// Fills in the loader and the clock only where the test left them unset, so a test can pass its
// own. The check is non-fatal because the function returns a value; callers assert on the pointer
// before using it.
std::unique_ptr<SiteFeatures> SiteEmulatorTest::features(Caller caller, Rights rights,
                                                         ManagerOptions options) {
  if (!options.loadAws) options.loadAws = site_->loader(caller);
  if (!options.clock) options.clock = clock_;
  auto built = featuresOf(rights == Rights::kProvisioning
                              ? SiteContext::NewProvisioning(ctx_, progress_, cfg_, options)
                              : SiteContext::New(ctx_, progress_, cfg_, options));
  EXPECT_TRUE(built) << built.error().message();
  if (!built) return nullptr;
  return std::move(*built);
}

Result<std::unique_ptr<SiteFeatures>> featuresOf(Result<std::unique_ptr<SiteContext>> context) {
  if (!context) return fail(context.error());
  return std::make_unique<SiteFeatures>(std::move(*context));
}

// Creates each caller's client on first use and keeps it for the test. The region is read at that
// moment, so a later change of the configured region does not reach a client already made.
aws::s3::Client& SiteEmulatorTest::s3(Caller caller) {
  auto& client = s3_[caller];
  if (!client) client = site_->s3(caller, cfg_.Region);
  return *client;
}

std::uint64_t SiteEmulatorTest::requests(std::string_view operation) {
  return site_->runtime().counters().get(operation);
}

// Counters are read by name, so the total covers the operations listed above: two PutObject and
// one HeadObject give 3.
std::uint64_t SiteEmulatorTest::s3Requests() {
  std::uint64_t total = 0;
  for (std::string_view op : kS3Operations)
    total += requests(op);
  return total;
}

// Call it after the preparation, so that the counts cover just the step under test.
void SiteEmulatorTest::resetCounters() {
  site_->runtime().counters().reset();
}

void SiteEmulatorTest::fault(awsemu::Fault f) {
  site_->runtime().faults().add(std::move(f));
}

// Expecting 0 at the end proves that the injected faults were really met.
std::size_t SiteEmulatorTest::pendingFaults() {
  return site_->runtime().faults().list().size();
}

}  // namespace vorlis::site::testing
