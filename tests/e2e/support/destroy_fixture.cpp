/*
 * Builds what the destroy tests compare before and after a command: an emulated account, resources
 * of others that resemble the site's, and snapshots of what the emulator holds. startAccount comes
 * first, because the clients, the log bucket and the seeding need a running emulator. The program
 * under test runs through the inherited vorlis call, while seeding and the lock change go to the
 * emulator through AWS clients. inventory() yields maps that added() compares and from which
 * only() reads one identity.
 */
#include "support/destroy_fixture.hpp"

#include <sstream>

#include "aws/credentials/credentials.hpp"
#include "aws/errors.hpp"
#include "aws/http.hpp"
#include "awsemu/core/accounts.hpp"
#include "build_tree.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "support/runtime_user.hpp"

namespace vorlis::e2e {

namespace {

using nlohmann::json;

// A distribution of `originBucket`'s private S3 origin with the given comment and viewer-request
// functions, served under CloudFront's own certificate.
aws::cloudfront::DistributionConfig distributionOf(
    std::string_view originBucket, std::string_view comment, std::string_view callerReference,
    const std::vector<aws::cloudfront::FunctionAssociation>& functions) {
  aws::cloudfront::DistributionConfig c;
  c.setCallerReference(callerReference);
  // One origin ID serves both the origin and the default behavior, because CloudFront refuses a
  // behavior whose target is not an origin of the same distribution.
  const std::string originID = naming::ForBucket(originBucket).OriginID(originBucket);
  c.addOrigin(originID, naming::s3OriginDomain(originBucket, "us-east-1")).setS3OriginConfig("");
  aws::cloudfront::DefaultCacheBehaviorRef behavior = c.ensureDefaultCacheBehavior();
  behavior.setTargetOriginId(originID);
  behavior.setViewerProtocolPolicy("redirect-to-https");
  const std::vector<std::string> allowed{"GET", "HEAD"};
  behavior.setAllowedMethods(allowed, allowed);
  behavior.setCachePolicyId("658327ea-f89d-4fab-a63d-7e88639e58f6");
  behavior.setFunctionAssociations(functions);
  c.setComment(comment);
  c.setEnabled(true);
  c.setViewerCertificate({.CloudFrontDefaultCertificate = true});
  return c;
}

// Changes the last character alone, to 'a', or to 'b' when it is 'a' already, so the result is
// sure to differ at the same length: "site-7f" becomes "site-7a", and "site-7a" becomes "site-7b".
// The name must not be empty, since back() is undefined then.
std::string otherLastCharacter(std::string name) {
  name.back() = name.back() == 'a' ? 'b' : 'a';
  return name;
}

}  // namespace

void DestroyE2E::TearDown() {
  cf_.reset();
  acm_.reset();
  SiteE2E::TearDown();
}

// The admin setup is read from the running emulator, so the start cannot move below it. A failed
// ASSERT leaves only this function; a caller that must stop has to check for the fatal failure
// itself.
void DestroyE2E::startAccount() {
  startEmulator();
  const site::AwsSetup admin = emulatorAdminSetup(*emulator_);
  cf_ = std::make_unique<aws::cloudfront::Client>(admin.clientDependencies());
  // CloudFront takes its ACM certificates from us-east-1, so the client is fixed to that region.
  acm_ = std::make_unique<aws::acm::Client>("us-east-1", admin.clientDependencies());
  ASSERT_TRUE(s3().CreateBucket(Context::background(), {logBucket_}));
}

// Replaces the settings as a whole, so a test that wants others too must add them after this call.
void DestroyE2E::useFullSite() {
  siteSettings_ = {"VORLIS_ROUTING=directory", "VORLIS_ALIASES=www.example.com",
                   "VORLIS_LOG_BUCKET=" + logBucket_, "VORLIS_LOG_PREFIX=edge/"};
}

// Needs startAccount first, and bucket_ in its final form, since the look-alike names derive from
// it. A failed request ends the seeding and leaves the resources created before it.
void DestroyE2E::seedLookAlikes() {
  const Context ctx = Context::background();
  const std::string account(awsemu::defaults::kAccountId);
  const std::string comment = naming::ExpectedManagementComment("example.com");
  const aws::cloudfront::Tags siteTags = site::cloudFrontOwnershipTags("vorlis", "example.com");

  const std::string bucket = otherLastCharacter(bucket_);
  ASSERT_TRUE(s3().CreateBucket(ctx, {bucket}));
  ASSERT_TRUE(s3().PutBucketTagging(ctx, {.Bucket = bucket,
                                          .TagSet = {{"ManagedBy", "vorlis"},
                                                     {"Domain", "example.com"},
                                                     {"AccountId", account},
                                                     {"OwnershipId", "0123456789abcdef0123456789abcdef"}}}));
  // S3 refuses to delete a bucket that holds objects, so with this page inside, the bucket can go
  // only if something empties it first.
  ASSERT_TRUE(s3().PutObject(ctx, {.Bucket = bucket,
                                   .Key = "index.html",
                                   .Body = aws::http::Body::bytes("<h1>not the site</h1>"),
                                   .ContentType = "text/html"}));

  // Only the credentials change; the rest of the setup is the same as for this account's clients.
  site::AwsSetup other = emulatorAdminSetup(*emulator_);
  other.credentials =
      aws::staticCredentials({std::string(awsemu::defaults::kOtherAdminAccessKeyId),
                              std::string(awsemu::defaults::kOtherAdminSecretAccessKey), "", std::nullopt});
  aws::cloudfront::Client otherCF(other.clientDependencies());
  // The origin is the site's own bucket, and the comment and tags are the site's too, so those
  // traits cannot tell this distribution apart; the account that holds it can.
  auto twin = otherCF.CreateDistributionWithTags(
      ctx, {.DistributionConfig = distributionOf(bucket_, comment, "look-alike-other-account", {}),
            .Tags = siteTags});
  ASSERT_TRUE(twin) << twin.error().message();

  auto certificate = acm().RequestCertificate(
      ctx, {.DomainName = "example.com", .ValidationMethod = "DNS", .IdempotencyToken = "lookalike"});
  ASSERT_TRUE(certificate) << certificate.error().message();

  // Appending keeps the whole base name as a prefix: a base of "abc" gives "abc0preview", which a
  // search by the prefix "abc" finds as well.
  const std::string function = naming::routingFunctionBaseNames("example.com")[0] + "0preview";
  auto created =
      cf().CreateFunction(ctx, {.Name = function,
                                .FunctionConfig = {.Comment = comment, .Runtime = "cloudfront-js-2.0"},
                                .FunctionCode = "function handler(event) { return event.request; }"});
  ASSERT_TRUE(created && created->FunctionSummary) << (created ? "no summary" : created.error().message());
  // The order is forced: publishing needs the ETag from the creation, and CloudFront associates
  // only published functions with a distribution.
  auto published = cf().PublishFunction(ctx, {.Name = function, .IfMatch = created->ETag});
  ASSERT_TRUE(published && published->FunctionSummary)
      << (published ? "no summary" : published.error().message());
  const std::string functionARN = published->FunctionSummary->FunctionMetadata.FunctionARN;
  auto user = cf().CreateDistributionWithTags(
      ctx,
      {.DistributionConfig = distributionOf("someone-elses-site", "someone else's site", "look-alike-user",
                                            {{.FunctionARN = functionARN, .EventType = "viewer-request"}}),
       .Tags = {}});
  ASSERT_TRUE(user) << user.error().message();

  auto oac = cf().CreateOriginAccessControl(
      ctx, {.OriginAccessControlConfig = {.Name = otherLastCharacter(naming::ExpectedOACName(bucket_)),
                                          .Description = comment,
                                          .SigningProtocol = "sigv4",
                                          .SigningBehavior = "always",
                                          .OriginAccessControlOriginType = "s3"}});
  ASSERT_TRUE(oac) << oac.error().message();
}

// The space between kind and identity is what only() splits on, so a new kind must follow the same
// form. The values are copies, so a snapshot stays as it was while the emulator changes.
Inventory DestroyE2E::inventory() {
  const json state = control("state");
  Inventory out;
  for (const json& b : state.at("s3").at("buckets"))
    out["s3 " + b.at("name").get<std::string>()] = b;
  const json& cloudfront = state.at("cloudfront");
  for (const json& d : cloudfront.at("distributions")) {
    // A deleted distribution stays in the emulator's state with a flag; without this test it would
    // still count as present.
    if (!d.at("deleted").get<bool>()) out["distribution " + d.at("id").get<std::string>()] = d;
  }
  for (const json& f : cloudfront.at("functions"))
    out["function " + f.at("name").get<std::string>()] = f;
  for (const json& o : cloudfront.at("origin_access_controls"))
    out["oac " + o.at("id").get<std::string>()] = o;
  for (const json& c : state.at("acm").at("certificates"))
    out["certificate " + c.at("arn").get<std::string>()] = c;
  return out;
}

// Walks `after` alone, so resources that vanished are not reported; swapping the arguments finds
// them. With a=1, b=1 before and a=2, c=1 after, the result is a=2 and c=1.
Inventory DestroyE2E::added(const Inventory& before, const Inventory& after) {
  Inventory changed;
  for (const auto& [key, value] : after) {
    auto was = before.find(key);
    if (was == before.end() || was->second != value) changed.emplace(key, value);
  }
  return changed;
}

// For the kind "oac", the key "oac E1" yields "E1". The expectations do not stop the test: with
// several matches the last in key order is returned, with none an empty string.
std::string DestroyE2E::only(const Inventory& resources, const std::string& kind) {
  std::string found;
  for (const auto& [key, value] : resources) {
    if (!key.starts_with(kind + " ")) continue;
    EXPECT_TRUE(found.empty()) << "more than one " << kind;
    found = key.substr(kind.size() + 1);
  }
  EXPECT_FALSE(found.empty()) << "no " << kind;
  return found;
}

ProcessOutcome DestroyE2E::destroy(std::vector<std::string> options) {
  options.insert(options.begin(), "destroy");
  return vorlis(options);
}

// The first run must come before the issue step, as it leaves the certificate pending and exits
// with 2. Only the second run's standard output is returned.
std::string DestroyE2E::recoverRetained() {
  const ProcessOutcome pending = vorlis({"bootstrap-user", "--provision"});
  EXPECT_EQ(pending.status, 2) << pending.out << pending.err;
  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome done = vorlis({"bootstrap-user", "--provision"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  return done.out;
}

// A 404 means that no lock was left, which is fine here; another error fails the test. Only the
// expiry is changed, so the record keeps its other fields.
void DestroyE2E::expireLeftLock() {
  auto lock = s3().GetObject(Context::background(), {.Bucket = bucket_, .Key = lockKey()});
  if (!lock) {
    ASSERT_EQ(aws::httpStatus(lock.error()), 404) << lock.error().message();
    return;
  }
  json record = json::parse(lock->Body);
  record["expires_at"] = "2001-01-01T00:00:00Z";
  auto put = s3().PutObject(Context::background(), {.Bucket = bucket_,
                                                    .Key = lockKey(),
                                                    .Body = aws::http::Body::bytes(record.dump()),
                                                    .CacheControl = "no-store",
                                                    .ContentType = "application/json"});
  ASSERT_TRUE(put) << put.error().message();
}

// Continues past the first write so that the failure output names each one. Operations are judged
// by prefix: "GetObject" passes, "PutObject" does not. No requests at all gives true.
bool DestroyE2E::onlyReadsCounted() {
  bool reads = true;
  for (const auto& [operation, count] : emulator_->runtime().counters().snapshot()) {
    const bool read = operation.starts_with("Get") || operation.starts_with("List") ||
                      operation.starts_with("Head") || operation.starts_with("Describe");
    EXPECT_TRUE(read) << operation << " was requested " << count << " time(s)";
    reads = reads && read;
  }
  return reads;
}

std::string DestroyE2E::lockKey() const {
  return naming::mutationLockKeyFor(bucket_);
}

std::string DestroyE2E::markerKey() const {
  return naming::ownershipKeyFor(bucket_);
}

// Compares whole lines, so "deleted a" is not found in "deleted ab". A last line without a line
// feed counts too.
bool DestroyE2E::hasLine(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) {
    if (each == line) return true;
  }
  return false;
}

awsemu::Fault DestroyE2E::faultOn(std::string operation, std::string keyPrefix, awsemu::FaultKind kind) {
  awsemu::Fault fault;
  fault.operation = std::move(operation);
  fault.keyPrefix = std::move(keyPrefix);
  fault.kind = kind;
  return fault;
}

}  // namespace vorlis::e2e
