// The property that makes `plan` worth trusting: for every kind of drift the emulator can produce on
// a published site, the plan lists the repair, the provisioning deploy that follows performs exactly
// the mutations that repair needs on top of what an unchanged deploy does (the emulator's
// per-operation counters), and afterwards the plan lists nothing to reconcile, upload, update or
// delete. The plan's content lines are also those a sync dry run lists for the same files.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/inspect/inspector.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/manifest.hpp"
#include "support/cloudfront_site.hpp"
#include "support/deploy_fixture.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;
using testing::Caller;
using testing::Outcome;
using testing::Rights;
using Mutations = std::map<std::string, std::int64_t>;

// Sorts operations by name prefix alone, so "GetBucketPolicy" is a read and whatever starts with
// none of the four verbs, such as "PutObject" or "CreateInvalidation", counts as a mutation.
bool isRead(std::string_view operation) {
  for (std::string_view verb : {"Get", "List", "Head", "Describe"}) {
    if (operation.starts_with(verb)) return true;
  }
  return false;
}

// The lines a deploy acts on: everything but the survey lines of existing resources.
std::vector<PlanAction> repairs(const std::vector<PlanAction>& plan) {
  // Keeps the plan's own order, because the tests compare the result as a vector and a reordered
  // plan would fail them.
  std::vector<PlanAction> out;
  for (const PlanAction& line : plan) {
    if (line.Action != "inspect" && line.Action != "reuse") out.push_back(line);
  }
  return out;
}

// Fixture that provisions a site, records what an unchanged deploy mutates, and offers helpers
// that cause drift, read the plan and count a deploy's mutations. SetUp leaves a site whose plan
// is empty of repairs, and the tests measure against that state.
class PlanAgreement : public testing::DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // The configuration must be adjusted before provision(), so that the site is built in the
    // layout the derived fixture asks for.
    configure(config());
    site_ = provision();
    bucket_ = site_.Bucket;
    auto m = features(Caller::kAdmin, Rights::kRuntime);
    auto site = m->site.resolveTarget(ctx());
    ASSERT_TRUE(site);
    auto desired = m->infra.routingFunction.desired(*site);
    ASSERT_TRUE(desired) << desired.error().message();
    // The name comes from the desired program, not from a literal, so it matches the subject of
    // the plan's function line and addresses the deployed function.
    function_ = desired->name;
    // Nothing has changed since provisioning, so this deploy gives the cost of doing nothing. The
    // check after it proves the starting point has no repairs pending; otherwise later differences
    // could not be put down to a test's own drift.
    baseline_ = deployMutations();
    ASSERT_EQ(repairs(plan()), std::vector<PlanAction>{});
  }

  // Hook for derived fixtures. It runs from SetUp, when the object is fully constructed, so an
  // override is reached; the default keeps the configuration as it is.
  virtual void configure(config::Config& cfg) { (void)cfg; }

  // Plans with runtime rights, while deployMutations() deploys with provisioning rights. A failed
  // plan is reported by the expectation but returned as an empty list, which looks the same as a
  // plan with nothing to repair, so read that failure first.
  std::vector<PlanAction> plan() {
    auto m = features(Caller::kAdmin, Rights::kRuntime);
    auto lines = m->inspector.Plan(ctx());
    EXPECT_TRUE(lines) << lines.error().message();
    return lines ? *lines : std::vector<PlanAction>{};
  }

  // The mutating requests of one provisioning deploy, by operation.
  Mutations deployMutations() {
    // An invalidation's caller reference is the time on this clock, so two deploys at the same
    // instant would name the same invalidation.
    clock()->advance(std::chrono::seconds(1));
    // Resetting right before the deploy keeps the requests of the drift and of plan() out of the
    // count.
    resetCounters();
    Outcome done = deploy(Rights::kProvisioning);
    EXPECT_TRUE(done.status) << done.status.error().message();
    Mutations out;
    for (const auto& [operation, count] : site().runtime().counters().snapshot()) {
      // Operations that were not requested are absent rather than zero, which matters because the
      // maps are compared whole.
      if (!isRead(operation)) out[operation] = static_cast<std::int64_t>(count);
    }
    return out;
  }

  // Returns the configuration together with the ETag it was read under; updateDistribution() needs
  // the two as a pair.
  cf::GetDistributionConfigOutput distributionConfig() {
    auto got = features(Caller::kAdmin, Rights::kRuntime)
                   ->site.cloudfront()
                   .GetDistributionConfig(ctx(), {.Id = site_.DistributionID});
    EXPECT_TRUE(got && got->DistributionConfig);
    return got ? *got : cf::GetDistributionConfigOutput{};
  }

  // Read, modify, write: CloudFront replaces the whole configuration on update, so the change is
  // applied to a copy of the current one and sent with the ETag of that read. Fields the callback
  // leaves alone go back as they were.
  void updateDistribution(const std::function<void(cf::DistributionConfig&)>& change) {
    cf::GetDistributionConfigOutput current = distributionConfig();
    cf::DistributionConfig next = *current.DistributionConfig;
    change(next);
    auto updated = features(Caller::kAdmin, Rights::kRuntime)
                       ->site.cloudfront()
                       .UpdateDistribution(ctx(), {.Id = site_.DistributionID,
                                                   .IfMatch = current.ETag,
                                                   .DistributionConfig = std::move(next)});
    ASSERT_TRUE(updated) << updated.error().message();
  }

  // The content lines a sync dry run lists, in the plan's order: both come from the same planning.
  std::vector<PlanAction> syncDryRun(bool deleteRemote) {
    auto m = features(Caller::kAdmin, Rights::kRuntime);
    auto dry = m->content.Sync(ctx(), deleteRemote, true);
    EXPECT_TRUE(dry) << dry.error().message();
    std::vector<SyncChange> changes = dry ? dry->Changes : std::vector<SyncChange>{};
    // Comparison with the plan is by position, so the changes are put in the plan's order first.
    // The size text built below must also match the plan's wording exactly, for example "22
    // bytes".
    sortContentChanges(changes);
    std::vector<PlanAction> lines;
    for (const SyncChange& change : changes)
      lines.push_back({change.Action, change.Key, std::to_string(change.Size) + " bytes"});
    return lines;
  }

  // Rewrites the bucket policy's statements behind the site's back.
  void editPolicy(const std::function<void(nlohmann::json& statements)>& change) {
    auto stored = s3().GetBucketPolicy(ctx(), {.Bucket = bucket_});
    ASSERT_TRUE(stored) << stored.error().message();
    nlohmann::json policy = nlohmann::json::parse(stored->Policy);
    change(policy["Statement"]);
    ASSERT_TRUE(s3().PutBucketPolicy(ctx(), {.Bucket = bucket_, .Policy = policy.dump()}));
  }

  // The files of the release the distribution serves now.
  std::map<std::string, std::string> servedFiles() {
    auto m = features(Caller::kAdmin, Rights::kRuntime);
    auto site = m->site.resolveTarget(ctx());
    EXPECT_TRUE(site);
    // Starts from the origin path CloudFront holds, not from anything the deploy returned, so the
    // result shows that the switch really happened. The path gives the prefix, the prefix the
    // release ID, and the ID the manifest whose keys and SHA-256 values are returned.
    const std::string prefix =
        *activeReleasePrefixFromConfig(distributionConfig().DistributionConfig, site->bucket());
    auto manifest = m->releases.manifests.readVerifiedReadOnly(ctx(), *site, releaseIDFromPrefix(prefix));
    EXPECT_TRUE(manifest) << manifest.error().message();
    std::map<std::string, std::string> files;
    if (manifest) {
      for (const releaseFile& file : manifest->Files)
        files[file.Key] = file.SHA256;
    }
    return files;
  }

  DeployResult site_;
  std::string bucket_;
  std::string function_;
  // Mutations of an unchanged deploy, measured once in SetUp. Tests copy it and add to the copy,
  // so it stays valid for each later comparison.
  Mutations baseline_;
};

// All cases run in turn on one site, so each must be fully repaired before the next begins; the
// last check in the loop enforces that. A new case must therefore cause drift that one deploy can
// undo.
TEST_F(PlanAgreement, EachDriftIsPlannedAndRepairedByExactlyTheListedMutations) {
  const std::string controls = "s3://" + bucket_ + " private controls";
  const std::string configuration = "CloudFront " + site_.DistributionID + " configuration";
  // The plan reports distribution drift as a single line whichever field differs, so several cases
  // share this value.
  const PlanAction repairConfiguration{
      "reconcile", configuration,
      "repair tool-owned distribution, private-origin, certificate, or routing-function fields"};
  const struct {
    std::string name;
    std::function<void()> drift;
    std::vector<PlanAction> planned;
    Mutations repair;  // on top of an unchanged deploy's mutations
  } cases[] = {
      {"bucket versioning suspended",
       [&] { ASSERT_TRUE(s3().PutBucketVersioning(ctx(), {.Bucket = bucket_, .Status = "Suspended"})); },
       {{"reconcile", controls, "enable bucket versioning"}},
       {{"PutBucketVersioning", 1}}},
      {"public access block loosened",
       [&] {
         // One flag of the four is turned off, which is enough to count as drift.
         ASSERT_TRUE(s3().PutPublicAccessBlock(
             ctx(), {.Bucket = bucket_,
                     .PublicAccessBlockConfiguration = {.BlockPublicAcls = true,
                                                        .IgnorePublicAcls = true,
                                                        .BlockPublicPolicy = false,
                                                        .RestrictPublicBuckets = true}}));
       },
       {{"reconcile", controls,
         "S3 public-access block has drifted from the required private configuration"}},
       {{"PutPublicAccessBlock", 1}}},
      {"object ownership loosened",
       [&] {
         ASSERT_TRUE(s3().PutBucketOwnershipControls(
             ctx(), {.Bucket = bucket_, .OwnershipControls = {{{"BucketOwnerPreferred"}}}}));
       },
       {{"reconcile", controls, "S3 object ownership controls have drifted from BucketOwnerEnforced"}},
       {{"PutBucketOwnershipControls", 1}}},
      {"public access block and object ownership both loosened",
       [&] {
         // Two controls drift at once: the plan must give a line for each, in this order and under
         // the same subject, and the deploy must send both requests.
         ASSERT_TRUE(s3().PutPublicAccessBlock(
             ctx(), {.Bucket = bucket_, .PublicAccessBlockConfiguration = {.BlockPublicAcls = false}}));
         ASSERT_TRUE(s3().PutBucketOwnershipControls(
             ctx(), {.Bucket = bucket_, .OwnershipControls = {{{"ObjectWriter"}}}}));
       },
       {{"reconcile", controls, "S3 public-access block has drifted from the required private configuration"},
        {"reconcile", controls, "S3 object ownership controls have drifted from BucketOwnerEnforced"}},
       {{"PutPublicAccessBlock", 1}, {"PutBucketOwnershipControls", 1}}},
      {"bucket policy statement changed",
       [&] {
         editPolicy([](nlohmann::json& statements) {
           for (nlohmann::json& statement : statements) {
             // The Sid stays, so the statement is still found but its content differs: "has
             // drifted", where the next case expects "is missing".
             if (statement["Sid"] == kSecureTransportDenySid) statement["Action"] = "s3:GetObject";
           }
         });
       },
       {{"reconcile", "s3://" + bucket_ + " bucket policy",
         "managed S3 bucket-policy statement \"" + std::string(kSecureTransportDenySid) + "\" has drifted"}},
       {{"PutBucketPolicy", 1}}},
      {"bucket policy statement removed",
       [&] {
         editPolicy([](nlohmann::json& statements) {
           // The lambda reads Sid through a const reference, which cannot insert a missing key, so
           // each statement must have one.
           statements.erase(
               std::remove_if(statements.begin(), statements.end(),
                              [](const nlohmann::json& s) { return s["Sid"] == kSecureTransportDenySid; }),
               statements.end());
         });
       },
       {{"reconcile", "s3://" + bucket_ + " bucket policy",
         "managed S3 bucket-policy statement \"" + std::string(kSecureTransportDenySid) + "\" is missing"}},
       {{"PutBucketPolicy", 1}}},
      {"operator deny appended after the managed statements",
       [&] {
         editPolicy([&](nlohmann::json& statements) {
           // The managed statements themselves are untouched; only their place in the list is
           // wrong, so the plan gives the order as its reason.
           statements.push_back({{"Sid", "OperatorDeny"},
                                 {"Effect", "Deny"},
                                 {"Principal", "*"},
                                 {"Action", "s3:DeleteBucket"},
                                 {"Resource", "arn:aws:s3:::" + bucket_}});
         });
       },
       {{"reconcile", "s3://" + bucket_ + " bucket policy", std::string(kManagedPolicyOrderReason)}},
       {{"PutBucketPolicy", 1}}},
      {"bucket policy version removed",
       [&] {
         // Version sits beside the statement array, out of reach of editPolicy(), so the document
         // is edited directly.
         auto stored = s3().GetBucketPolicy(ctx(), {.Bucket = bucket_});
         ASSERT_TRUE(stored) << stored.error().message();
         nlohmann::json policy = nlohmann::json::parse(stored->Policy);
         policy.erase("Version");
         ASSERT_TRUE(s3().PutBucketPolicy(ctx(), {.Bucket = bucket_, .Policy = policy.dump()}));
       },
       {{"reconcile", "s3://" + bucket_ + " bucket policy",
         "managed S3 bucket policy has an unexpected version"}},
       {{"PutBucketPolicy", 1}}},
      {"distribution setting changed",
       [&] { updateDistribution([](cf::DistributionConfig& c) { c.setPriceClass("PriceClass_All"); }); },
       {repairConfiguration},
       {{"UpdateDistribution", 1}}},
      {"certificate missing from the distribution",
       [&] {
         updateDistribution([](cf::DistributionConfig& c) {
           c.setViewerCertificate({.CloudFrontDefaultCertificate = true, .MinimumProtocolVersion = "TLSv1"});
         });
       },
       {repairConfiguration},
       {{"UpdateDistribution", 1}}},
      {"origin access control missing from the distribution",
       [&] {
         updateDistribution([](cf::DistributionConfig& c) {
           // The loop variable is a copy of a handle, not of the origin, so setting the ID through
           // it changes the configuration being edited.
           for (cf::OriginRef origin : c.origins())
             origin.setOriginAccessControlId("");
         });
       },
       {repairConfiguration},
       {{"UpdateDistribution", 1}}},
      {"routing function code changed",
       [&] {
         auto m = features(Caller::kAdmin, Rights::kRuntime);
         cf::Client& cloudfront = m->site.cloudfront();
         auto described = cloudfront.DescribeFunction(ctx(), {.Name = function_, .Stage = "DEVELOPMENT"});
         ASSERT_TRUE(described && described->FunctionSummary);
         // An update touches only the DEVELOPMENT stage; publishing, with the ETag the update
         // returned, carries the code to LIVE, the stage the plan's reason speaks of. The
         // function's configuration is passed back unchanged, so only the code differs.
         auto updated = cloudfront.UpdateFunction(
             ctx(), {.Name = function_,
                     .IfMatch = described->ETag,
                     .FunctionConfig = described->FunctionSummary->FunctionConfig,
                     .FunctionCode = "function handler(event) { return event.request; }"});
         ASSERT_TRUE(updated) << updated.error().message();
         ASSERT_TRUE(cloudfront.PublishFunction(ctx(), {.Name = function_, .IfMatch = updated->ETag}));
       },
       {repairConfiguration,
        {"reconcile", "CloudFront Function " + function_,
         "create, publish, or associate the exact configured LIVE program"}},
       // Every provisioning deploy updates and publishes the function: the repair adds no request.
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal assertion inside a drift leaves just that lambda, and the checks below still run;
    // the trace names the case.
    c.drift();
    EXPECT_EQ(repairs(plan()), c.planned);

    // An operation missing from the baseline starts at zero when added to. With both bucket
    // controls loosened, the result is the baseline plus one PutPublicAccessBlock and one
    // PutBucketOwnershipControls; any other extra mutation makes the maps unequal.
    Mutations expected = baseline_;
    for (const auto& [operation, count] : c.repair)
      expected[operation] += count;
    EXPECT_EQ(deployMutations(), expected);
    EXPECT_EQ(repairs(plan()), std::vector<PlanAction>{});
  }
}

TEST_F(PlanAgreement, ContentChangesArePlannedPerFileAndTheNextReleaseDiffersInExactlyThose) {
  // Must be read before the deploy, which switches the distribution to another release.
  const std::map<std::string, std::string> before = servedFiles();
  write("new.html", "<h1>new</h1>");
  write("index.html", "<h1>home, changed</h1>");
  std::filesystem::remove(dir_ / "style.css");
  // Sizes are file lengths: "<h1>home, changed</h1>" is 4 + 13 + 5 = 22 bytes and "<h1>new</h1>"
  // is 4 + 3 + 5 = 12. The local style.css is already gone, so its size has to come from the
  // published side.
  const std::vector<PlanAction> content = {{"update", "index.html", "22 bytes"},
                                           {"upload", "new.html", "12 bytes"},
                                           {"delete", "style.css", "22 bytes"}};
  EXPECT_EQ(repairs(plan()), content);
  EXPECT_EQ(syncDryRun(true), content);

  // A new release of the two local files and its manifest, switched to by the distribution.
  Mutations expected = baseline_;
  // Two files plus one manifest make three. No extra delete is expected: style.css leaves the site
  // by not being in the new release.
  expected["PutObject"] += 3;
  expected["UpdateDistribution"] += 1;
  EXPECT_EQ(deployMutations(), expected);
  const std::map<std::string, std::string> after = servedFiles();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_NE(after.at("index.html"), before.at("index.html"));
  EXPECT_TRUE(after.contains("new.html"));
  EXPECT_FALSE(after.contains("style.css"));
  EXPECT_EQ(repairs(plan()), std::vector<PlanAction>{});
}

// Runs the same SetUp with atomic deploys off, so the baseline is measured in this layout too and
// is not shared with the other fixture.
class PlanAgreementInTheRootLayout : public PlanAgreement {
 protected:
  void configure(config::Config& cfg) override { cfg.AtomicDeploy = false; }
};

TEST_F(PlanAgreementInTheRootLayout, OnlyChangedFilesAreWrittenAndNothingIsDeleted) {
  write("new.html", "<h1>new</h1>");
  write("index.html", "<h1>home, changed</h1>");
  std::filesystem::remove(dir_ / "style.css");
  // The same three local changes as in the release layout, but the removed style.css gets no line
  // here, and the dry run is asked not to delete either.
  const std::vector<PlanAction> content = {{"update", "index.html", "22 bytes"},
                                           {"upload", "new.html", "12 bytes"}};
  EXPECT_EQ(repairs(plan()), content);
  EXPECT_EQ(syncDryRun(false), content);

  Mutations expected = baseline_;
  // Only the two changed files are written, in place: there is no manifest to add and no
  // distribution update to switch releases, so the count is 2 and not 3.
  expected["PutObject"] += 2;
  EXPECT_EQ(deployMutations(), expected);
  EXPECT_EQ(body(bucket_, "index.html"), "<h1>home, changed</h1>");
  // The object outlives its local file, and the plan after the deploy must still list no repair
  // for it.
  EXPECT_TRUE(exists(bucket_, "style.css"));
  EXPECT_EQ(repairs(plan()), std::vector<PlanAction>{});
}

}  // namespace
}  // namespace vorlis::site
