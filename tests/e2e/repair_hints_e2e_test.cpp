// The line under a failure line that names the repair, through the vorlis binary against the
// emulator, for the causes an operator meets in normal use: a site never deployed, a certificate
// still waiting for DNS validation, an administrator's command run with the runtime user's key, a
// change of configuration the runtime user cannot make, and missing, unknown or expired
// credentials. The failure line stays as it stands (the hint is a line of its own), and a failure
// with none of these causes gets no hint.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::StartsWith;

const std::string kUndeployed =
    "the site has not been deployed (its S3 bucket does not exist): run `vorlis bootstrap-user --deploy` "
    "with administrator credentials";
const std::string kPending =
    "the site's TLS certificate is still waiting for DNS validation, so its CloudFront distribution does "
    "not exist yet: `vorlis doctor` shows the validation record to publish; once the certificate is "
    "issued, run `vorlis bootstrap-user --deploy` again";
const std::string kRuntimeDenied =
    "AWS denied this to the credentials in use: the site's runtime user may only publish to the "
    "infrastructure as it was provisioned; for a changed configuration or new infrastructure, run "
    "`vorlis bootstrap-user --provision` with administrator credentials";
const std::string kNoCredentials =
    "no AWS credentials were found: use administrator credentials (exported, from an AWS profile, or "
    "saved by `vorlis login`), or, for the site's own commands, `source` the credentials file that "
    "`vorlis bootstrap-user` saved";
const std::string kRejected =
    "AWS does not accept the credentials in use (an unknown, deleted or rotated access key, a secret that "
    "does not match it, or a wrong system clock): `source` the credentials file that `vorlis "
    "bootstrap-user` saved last, or export current credentials, and run the command again";
const std::string kExpired =
    "the AWS credentials in use have expired: renew the session, or use current credentials, and run the "
    "command again";

std::string administratorOnly(const std::string& command) {
  return fmt::format(
      "AWS denied this to the credentials in use: `{}` needs administrator credentials, which the site's "
      "runtime user does not have; run it with administrator credentials (exported, from an AWS profile, "
      "or saved by `vorlis login`)",
      command);
}

struct HintCase {
  std::vector<std::string> args;
  std::string failureLine;  // the failure line as it stands: all of it, or its start up to the cause
  std::string hint;         // the line under it; empty: no hint
  std::vector<std::string> extra{};
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// Exit status 1, the failure line unchanged, then exactly the hint (or nothing more).
void expectHint(const ProcessOutcome& outcome, const HintCase& c) {
  SCOPED_TRACE(fmt::format("vorlis {}", fmt::join(c.args, " ")));
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  const std::vector<std::string> lines = linesOf(outcome.err);
  ASSERT_FALSE(lines.empty()) << outcome.err;
  EXPECT_THAT(lines[0], StartsWith(c.failureLine)) << outcome.err;
  if (c.hint.empty()) {
    EXPECT_EQ(lines.size(), 1u) << outcome.err;
  } else {
    ASSERT_EQ(lines.size(), 2u) << outcome.err;
    EXPECT_EQ(lines[1], c.hint);
  }
}

class RepairHintsE2E : public SiteE2E {};

TEST_F(RepairHintsE2E, ASiteNeverDeployedNamesTheFirstDeploy) {
  startEmulator();
  const std::vector<HintCase> cases = {
      {{"releases"},
       "list releases failed: list releases: S3 ListObjectsV2: NoSuchBucket (HTTP 404)",
       kUndeployed},
      {{"releases", "--prune", "--yes"},
       "prune releases failed: validate S3 bucket ownership before pruning releases: ",
       kUndeployed},
      {{"rollback", "--yes", "0123456789abcdef"},
       "rollback failed: validate S3 bucket ownership before rollback: ",
       kUndeployed},
      {{"upload"},
       fmt::format("upload failed: site bucket \"{}\" is unavailable; run deploy first: S3 HeadBucket: "
                   "NotFound (HTTP 404)",
                   bucket_),
       kUndeployed},
      {{"sync", "--dry-run"},
       fmt::format("sync failed: site bucket \"{}\" is unavailable; run deploy first: ", bucket_),
       kUndeployed},
      {{"verify"}, "verify failed: CloudFront distribution does not exist; run deploy first", kUndeployed},
      {{"deploy"},
       "deploy failed: managed site infrastructure is absent or requires repair; rerun `vorlis "
       "bootstrap-user --provision` with administrator credentials",
       kUndeployed},
      {{"dns"},
       "Namecheap DNS plan failed: AWS has no DNS records to apply yet",
       kUndeployed,
       {"NAMECHEAP_API_USER=user", "NAMECHEAP_API_KEY=key", "NAMECHEAP_USERNAME=user",
        "NAMECHEAP_CLIENT_IP=192.0.2.1",
        "NAMECHEAP_API_ENDPOINT=" + emulator_->httpEndpoint() + "/xml.response"}},
  };
  for (const HintCase& c : cases)
    expectHint(vorlis(c.args, c.extra), c);
  // The surveys report a site that does not exist yet; they do not fail.
  for (const std::string survey : {"status", "plan"}) {
    const ProcessOutcome outcome = vorlis({survey});
    EXPECT_EQ(outcome.status, 0) << survey << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << survey;
  }
}

TEST_F(RepairHintsE2E, ACertificateWaitingForValidationNamesDoctor) {
  startEmulator();
  const ProcessOutcome pending = vorlis({"bootstrap-user", "--deploy"});
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  const std::vector<HintCase> cases = {
      {{"upload"},
       "upload failed: validate private site infrastructure before uploading content: managed CloudFront "
       "distribution or its exact S3 bucket policy is absent; run `vorlis bootstrap-user --provision` with "
       "administrator credentials",
       kPending},
      {{"sync"}, "sync failed: validate private site infrastructure before syncing content: ", kPending},
      {{"verify"}, "verify failed: CloudFront distribution does not exist; run deploy first", kPending},
      {{"deploy"}, "deploy failed: managed site infrastructure is absent or requires repair; ", kPending},
      // A release that does not exist is no stage of provisioning.
      {{"rollback", "--yes", "0123456789abcdef"}, "rollback failed: corrupt release: ", ""},
  };
  for (const HintCase& c : cases)
    expectHint(vorlis(c.args, c.extra), c);

  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome issued = vorlis({"verify"});
  EXPECT_EQ(issued.err, "verify failed: CloudFront distribution does not exist; run deploy first\n");
}

TEST_F(RepairHintsE2E, TheRuntimeKeyNamesTheAdministratorCredentialsItLacks) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  const std::vector<HintCase> cases = {
      {{"destroy"}, "destroy plan failed: ", administratorOnly("vorlis destroy")},
      {{"destroy", "--retain-bucket", "--yes"}, "destroy failed: ", administratorOnly("vorlis destroy")},
      {{"bootstrap-user", "--finalize"},
       "IAM policy finalization failed: ",
       administratorOnly("vorlis bootstrap-user --finalize")},
      {{"bootstrap-user", "--provision"},
       "site deployed, but administrator routing-function cleanup failed: ",
       administratorOnly("vorlis bootstrap-user --provision")},
      // A new host name needs a routing function the runtime user may not even look at.
      {{"deploy"}, "deploy failed: ", kRuntimeDenied, {"VORLIS_ALIASES=www.example.com"}},
      // Failures of other causes get no hint, whether AWS's or the product's own.
      {{"rollback", "--yes", "0123456789abcdef"}, "rollback failed: corrupt release: ", ""},
      {{"upload", "--file", "missing.html"}, "upload failed: ", ""},
  };
  for (const HintCase& c : cases)
    expectHint(vorlis(c.args, key, c.extra), c);
  // Nothing was removed.
  EXPECT_EQ(fetch("/").first, 200);
}

TEST_F(RepairHintsE2E, MissingUnknownAndExpiredCredentialsNameTheirRepair) {
  startEmulator();
  const nlohmann::json session = control("sessions", {{"duration_seconds", 900}});
  control("clock/advance", {{"seconds", 1000}});
  const RuntimeUserKey expired{session["access_key_id"], session["secret_access_key"]};
  const std::string token = session["session_token"];

  expectHint(vorlis({"status"}, RuntimeUserKey{"", ""}),
             {{"status"},
              "AWS initialization failed: load AWS credentials from environment: no AWS credentials found: ",
              kNoCredentials});
  expectHint(vorlis({"destroy"}, RuntimeUserKey{"", ""}),
             {{"destroy"}, "AWS initialization failed: ", kNoCredentials});
  expectHint(vorlis({"releases"}, RuntimeUserKey{"AKIAUNKNOWN000000000", "not-a-secret"}),
             {{"releases"},
              "list releases failed: read AWS account identity: STS GetCallerIdentity: InvalidClientTokenId "
              "(HTTP 403)",
              kRejected});
  expectHint(vorlis({"releases"}, RuntimeUserKey{adminKey().accessKeyId, "not-the-secret"}),
             {{"releases"}, "list releases failed: read AWS account identity: ", kRejected});
  expectHint(vorlis({"releases"}, expired, {"AWS_SESSION_TOKEN=" + token}),
             {{"releases"}, "list releases failed: read AWS account identity: ", kExpired});
  expectHint(vorlis({"bootstrap-user", "--finalize"}, expired, {"AWS_SESSION_TOKEN=" + token}),
             {{"bootstrap-user", "--finalize"}, "IAM policy finalization failed: ", kExpired});
}

}  // namespace
}  // namespace vorlis::e2e
