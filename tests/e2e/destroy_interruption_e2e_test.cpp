// `vorlis destroy --yes` stopped part-way, and the run after it: interrupted (SIGINT), killed (SIGKILL)
// right after each of its changes in turn, and refused when a target changed between the plan and its
// deletion. Each next run completes what was left and touches nothing that is not the site's.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "awsemu/core/faults.hpp"
#include "build_tree.hpp"
#include "core/quote.hpp"
#include "naming/site_names.hpp"
#include "support/destroy_fixture.hpp"

namespace vorlis::e2e {
namespace {

using nlohmann::json;

const std::filesystem::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

// The requests by which a destroy changes anything.
const std::vector<std::string> kChanges = {
    "PutObject",          "CopyObject",      "DeleteObject",
    "DeleteBucket",       "PutBucketPolicy", "UpdateDistribution",
    "DeleteDistribution", "DeleteFunction",  "DeleteOriginAccessControl",
    "DeleteCertificate"};

class DestroyInterruptionE2E : public DestroyE2E {
 protected:
  // `destroy --yes`, sent `signal` when the first `operation` request on a key below `keyPrefix` arrives.
  ProcessOutcome destroySignalledAt(const std::string& operation, const std::string& keyPrefix, int signal) {
    std::promise<pid_t> child;
    std::shared_future<pid_t> pid = child.get_future().share();
    awsemu::Fault fault = faultOn(operation, keyPrefix);
    fault.hook = [pid, signal] { ::kill(pid.get(), signal); };
    emulator_->runtime().faults().add(std::move(fault));
    ChildProcess run(kVorlis, {"destroy", "--yes"}, environmentWith(adminKey(), {}), root_);
    child.set_value(run.pid());
    ProcessOutcome outcome = run.wait();
    emulator_->runtime().faults().clear();
    return outcome;
  }

  // `destroy --yes`, killed once its first change is committed and before it hears the answer. The
  // lease requests of a bucket that still has its marker are not counted: a killed run would take the
  // lease again at each next run, and no run would get further. `killedAt` is the operation.
  ProcessOutcome destroyKilledAfterItsFirstChange(std::string& killedAt) {
    auto& faults = emulator_->runtime().faults();
    faults.clear();
    if (exists(markerKey())) {
      for (const char* lease : {"PutObject", "DeleteObject"}) {
        awsemu::Fault shield = faultOn(lease, lockKey());
        shield.count = -1;
        faults.add(std::move(shield));
      }
    }
    struct Kill {
      std::mutex mutex;
      std::string operation;
    };
    auto kill = std::make_shared<Kill>();
    std::promise<pid_t> child;
    std::shared_future<pid_t> pid = child.get_future().share();
    for (const std::string& operation : kChanges) {
      awsemu::Fault fault = faultOn(operation, "", awsemu::FaultKind::kLoseAnswer);
      fault.count = -1;
      fault.afterHook = [kill, pid, operation] {
        std::lock_guard lock(kill->mutex);
        if (!kill->operation.empty()) return;
        kill->operation = operation;
        ::kill(pid.get(), SIGKILL);
      };
      faults.add(std::move(fault));
    }
    ChildProcess run(kVorlis, {"destroy", "--yes"}, environmentWith(adminKey(), {}), root_);
    child.set_value(run.pid());
    ProcessOutcome outcome = run.wait();
    faults.clear();
    std::lock_guard lock(kill->mutex);
    killedAt = kill->operation;
    return outcome;
  }

  bool bucketExists() {
    auto head = s3().HeadBucket(Context::background(), {.Bucket = bucket_});
    EXPECT_TRUE(head || aws::httpStatus(head.error()) == 404) << head.error().message();
    return head.has_value();
  }

  bool distributionEnabled() {
    auto got = cf().GetDistributionConfig(Context::background(), {.Id = distributionID_});
    EXPECT_TRUE(got && got->DistributionConfig) << (got ? "no configuration" : got.error().message());
    return got && got->DistributionConfig && got->DistributionConfig->enabled().value_or(false);
  }
};

TEST_F(DestroyInterruptionE2E, AnInterruptedRunReleasesTheLeaseAndTheNextCompletes) {
  startAccount();
  provisionSite();

  // Interrupted while it disables the distribution: it fails, releasing the lease.
  const ProcessOutcome stopped = destroySignalledAt("UpdateDistribution", "", SIGINT);
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_TRUE(stopped.err.starts_with("destroy failed: ")) << stopped.err;
  EXPECT_FALSE(exists(lockKey()));
  EXPECT_TRUE(bucketExists());

  // Interrupted once the bucket's own last objects are going: those final deletions run to the end.
  const ProcessOutcome finished = destroySignalledAt("DeleteObject", markerKey(), SIGINT);
  EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
  EXPECT_TRUE(hasLine(finished.out, "deleted s3://" + bucket_)) << finished.out;
  EXPECT_FALSE(bucketExists());
}

TEST_F(DestroyInterruptionE2E, ARunKilledAfterEachChangeInTurnIsCompletedByTheNext) {
  startAccount();
  seedLookAlikes();
  useFullSite();
  const Inventory seeded = inventory();
  provisionSite();
  Inventory expected = inventory();
  for (auto it = expected.begin(); it != expected.end();) {
    it = seeded.contains(it->first) ? std::next(it) : expected.erase(it);
  }

  std::vector<std::string> killedAt;
  bool completed = false;
  for (int run = 0; run < 400 && !completed; ++run) {
    std::string operation;
    const ProcessOutcome outcome = destroyKilledAfterItsFirstChange(operation);
    if (outcome.status == 0) {
      completed = true;
      break;
    }
    ASSERT_EQ(outcome.status, 128 + SIGKILL) << "after " << ::testing::PrintToString(killedAt) << "\n"
                                             << outcome.out << outcome.err;
    killedAt.push_back(operation);
    // Only a bucket that still proves its ownership is leased again.
    if (exists(markerKey())) expireLeftLock();
  }
  ASSERT_TRUE(completed) << ::testing::PrintToString(killedAt);
  for (const char* operation :
       {"UpdateDistribution", "DeleteDistribution", "DeleteFunction", "DeleteOriginAccessControl",
        "DeleteCertificate", "DeleteObject", "DeleteBucket"}) {
    EXPECT_NE(std::find(killedAt.begin(), killedAt.end(), operation), killedAt.end())
        << operation << " never interrupted: " << ::testing::PrintToString(killedAt);
  }
  EXPECT_EQ(inventory(), expected);
}

TEST_F(DestroyInterruptionE2E, ATargetChangedAfterThePlanStopsTheRunBeforeIt) {
  siteSettings_ = {"VORLIS_ROUTING=directory"};
  startAccount();
  provisionSite();
  const Context ctx = Context::background();
  const std::string account(awsemu::defaults::kAccountId);
  const std::string distributionARN = "arn:aws:cloudfront::" + account + ":distribution/" + distributionID_;
  const std::string function = only(inventory(), "function");
  const std::string functionARN = naming::routingFunctionARN("aws", account, function);
  const std::string marker = body(markerKey());
  const std::string release = naming::releasePrefixFor(bucket_, releaseID_) + "/.release.json";
  auto untag = [&](const std::string& arn) {
    ASSERT_TRUE(cf().UntagResource(ctx, {.Resource = arn, .TagKeys = {{"ManagedBy"}}}));
  };
  auto retag = [&](const std::string& arn) {
    ASSERT_TRUE(cf().TagResource(ctx, {.Resource = arn, .Tags = {{{"ManagedBy", "vorlis"}}}}));
  };
  auto putMarker = [&](const std::string& text) {
    ASSERT_TRUE(s3().PutObject(ctx, {.Bucket = bucket_,
                                     .Key = markerKey(),
                                     .Body = aws::http::Body::bytes(text),
                                     .CacheControl = "no-store",
                                     .ContentType = "application/json"}));
  };

  struct Stage {
    std::string change;
    std::string before;  // the request right before which the change is made
    std::string keyPrefix;
    std::function<void()> make;
    std::string refusal;              // in the failure line: the resource by name
    std::function<bool()> untouched;  // the resource is as it was
    std::function<void()> repair;
    int skip = 0;  // requests of that operation let through first
  };
  const std::vector<Stage> stages = {
      {"distribution tag removed", "PutObject", lockKey(), [&] { untag(distributionARN); },
       "CloudFront distribution " + distributionID_, [&] { return distributionEnabled(); },
       [&] { retag(distributionARN); }},
      {"distribution ETag moved", "UpdateDistribution", "",
       [&] {
         auto current = cf().GetDistributionConfig(ctx, {.Id = distributionID_});
         ASSERT_TRUE(current && current->DistributionConfig);
         aws::cloudfront::DistributionConfig changed = *current->DistributionConfig;
         changed.setPriceClass("PriceClass_200");
         ASSERT_TRUE(cf().UpdateDistribution(
             ctx, {.Id = distributionID_, .IfMatch = current->ETag, .DistributionConfig = changed}));
       },
       "disable CloudFront distribution: ", [&] { return distributionEnabled(); }, [] {}},
      {"routing function tag removed", "DeleteDistribution", "", [&] { untag(functionARN); },
       "CloudFront Function " + function, [&] { return inventory().contains("function " + function); },
       [&] { retag(functionARN); }},
      {"bucket marker replaced", "DeleteCertificate", "",
       [&] {
         json other = json::parse(marker);
         other["ownership_id"] = "ffffffffffffffffffffffffffffffff";
         putMarker(other.dump());
       },
       quote(bucket_), [&] { return exists(release) && exists(naming::lifecycleKeyFor(bucket_)); },
       [&] { putMarker(marker); }},
      // The drain lists the bucket twice (deleting, then finding nothing); the third listing is the
      // final inventory, which must hold the marker and the lock alone.
      {"object written after the drain", "ListObjectVersions", "",
       [&] {
         ASSERT_TRUE(s3().PutObject(
             ctx, {.Bucket = bucket_, .Key = "stray.html", .Body = aws::http::Body::bytes("x")}));
       },
       "ordinary S3 object \"stray.html\" appeared after the final drain; retry destroy",
       [&] { return exists(markerKey()); }, [] {}, 2},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.change);
    awsemu::Fault fault = faultOn(stage.before, stage.keyPrefix);
    fault.skip = stage.skip;
    fault.hook = stage.make;
    emulator_->runtime().faults().add(std::move(fault));
    const ProcessOutcome refused = destroy({"--yes"});
    emulator_->runtime().faults().clear();
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(refused.err.starts_with("destroy failed: ")) << refused.err;
    EXPECT_NE(refused.err.find(stage.refusal), std::string::npos) << refused.err;
    EXPECT_TRUE(stage.untouched());
    EXPECT_FALSE(exists(lockKey()));
    stage.repair();
  }

  const ProcessOutcome done = destroy({"--yes"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_FALSE(bucketExists());
}

}  // namespace
}  // namespace vorlis::e2e
