// Every command a runtime user may run, through the vorlis binary with only the keys of a runtime
// user that the bootstrap service made (its policy the site's runtime policy), against the
// emulator's IAM evaluation, in the atomic and the root layout, from a clean site and from each state
// that a runtime user cannot repair. No request of the runtime user may be denied: where provisioning
// is required, the command says so before its first change instead of running into an AccessDenied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "support/denial_recorder.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kProvisioningRequired = "`vorlis bootstrap-user --provision`";

enum class State {
  kClean,
  kBucketPolicyDrifted,          // a managed statement of the bucket policy is gone
  kLifecycleIncomplete,          // an interrupted provisioning run left the record without its distribution
  kLogBucketRemoved,             // provisioned with log_bucket, which the configuration no longer has
  kLegacyObjectWithoutChecksum,  // another tool wrote a site object without the checksum metadata
  kVersioningSuspended,
};

struct Case {
  bool atomic;
  State state;
};

std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  static const std::map<State, std::string> names = {
      {State::kClean, "Clean"},
      {State::kBucketPolicyDrifted, "BucketPolicyDrifted"},
      {State::kLifecycleIncomplete, "LifecycleIncomplete"},
      {State::kLogBucketRemoved, "LogBucketRemoved"},
      {State::kLegacyObjectWithoutChecksum, "LegacyObjectWithoutChecksum"},
      {State::kVersioningSuspended, "VersioningSuspended"},
  };
  return (info.param.atomic ? "Atomic" : "Root") + names.at(info.param.state);
}

// The commands that must refuse with the provisioning message in a state; every other command of
// the "must work" set must succeed.
std::set<std::string> refusing(State state) {
  switch (state) {
    case State::kBucketPolicyDrifted:
      // Rollback and pruning write no content and need nothing of the bucket policy.
      return {"deploy", "upload", "sync --dry-run", "sync"};
    case State::kLifecycleIncomplete:
    case State::kLogBucketRemoved:
      return {"deploy"};
    case State::kVersioningSuspended:
      return {"deploy", "upload", "sync --dry-run", "sync", "rollback", "prune"};
    case State::kClean:
    case State::kLegacyObjectWithoutChecksum:
      return {};
  }
  return {};
}

// Requests that change something.
constexpr std::string_view kMutations[] = {"PutObject",       "CopyObject",         "DeleteObject",
                                           "PutBucketPolicy", "UpdateDistribution", "TagResource",
                                           "UntagResource",   "CreateInvalidation", "PutBucketVersioning"};

class RuntimeCommandsE2E : public SiteE2E, public ::testing::WithParamInterface<Case> {
 protected:
  nlohmann::json bucketPolicy() {
    auto got = s3().GetBucketPolicy(Context::background(), {.Bucket = bucket_});
    EXPECT_TRUE(got) << got.error().message();
    return got ? nlohmann::json::parse(got->Policy) : nlohmann::json();
  }

  void enter(State state) {
    const Context ctx = Context::background();
    switch (state) {
      case State::kClean:
      case State::kLogBucketRemoved:  // set up by the provisioning run
        return;
      case State::kBucketPolicyDrifted: {
        nlohmann::json policy = bucketPolicy();
        auto& statements = policy["Statement"];
        const auto before = statements.size();
        statements.erase(std::remove_if(statements.begin(), statements.end(),
                                        [](const nlohmann::json& s) {
                                          return s.value("Principal", nlohmann::json()) == "*";
                                        }),
                         statements.end());
        ASSERT_EQ(statements.size() + 1, before);
        ASSERT_TRUE(s3().PutBucketPolicy(ctx, {.Bucket = bucket_, .Policy = policy.dump()}));
        return;
      }
      case State::kLifecycleIncomplete: {
        const std::string key = naming::lifecycleKeyFor(bucket_);
        nlohmann::json record = nlohmann::json::parse(body(key));
        ASSERT_EQ(record.erase("distribution_id"), 1u);
        ASSERT_TRUE(s3().PutObject(ctx, {.Bucket = bucket_,
                                         .Key = key,
                                         .Body = aws::http::Body::bytes(record.dump()),
                                         .CacheControl = "no-store",
                                         .ContentType = "application/json"}));
        return;
      }
      case State::kLegacyObjectWithoutChecksum:
        control("s3/objects", {{"bucket", bucket_},
                               {"key", "404.html"},
                               {"body", "<p>another tool</p>"},
                               {"content_type", "text/html; charset=utf-8"},
                               {"cache_control", "no-cache"}});
        return;
      case State::kVersioningSuspended:
        ASSERT_TRUE(s3().PutBucketVersioning(ctx, {.Bucket = bucket_, .Status = "Suspended"}));
        return;
    }
  }

  std::uint64_t mutations() {
    std::uint64_t total = 0;
    for (std::string_view op : kMutations)
      total += requests(op);
    return total;
  }

  DenialRecorder denials_;
};

TEST_P(RuntimeCommandsE2E, NoRequestIsDeniedAndProvisioningIsAskedForBeforeAnyChange) {
  const Case c = GetParam();
  if (!c.atomic) siteSettings_.push_back("VORLIS_ATOMIC_DEPLOY=false");
  startEmulator(0, denials_.assembly());
  if (c.state == State::kLogBucketRemoved) {
    ASSERT_TRUE(s3().CreateBucket(Context::background(), {.Bucket = "example-com-logs"}));
    siteSettings_.push_back("VORLIS_LOG_BUCKET=example-com-logs");
  }
  provisionSite();
  std::erase(siteSettings_, std::string("VORLIS_LOG_BUCKET=example-com-logs"));
  const RuntimeUserKey key = runtimeUser();
  ASSERT_FALSE(key.accessKeyId.empty());
  (void)denials_.take();
  enter(c.state);

  // The root layout stores no release: its rollback fails on the missing release, without a denial.
  const std::string rollbackTo = c.atomic ? releaseID_ : "0123456789abcdef";
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"deploy", {"deploy"}},
      {"upload", {"upload"}},
      {"sync --dry-run", {"sync", "--dry-run"}},
      {"sync", {"sync"}},
      {"releases", {"releases"}},
      {"rollback", {"rollback", "--yes", rollbackTo}},
      {"prune", {"releases", "--prune", "--yes"}},
      {"plan", {"plan"}},
      {"status", {"status"}},
      {"doctor", {"doctor"}},
      {"verify", {"verify"}},
  };
  // doctor and verify reach the site over HTTPS, which these runs cannot resolve, and status takes the
  // site's auto-detected 404.html for drift: only their AWS requests are judged here.
  const std::set<std::string> mustWork = {"deploy", "upload", "sync --dry-run", "sync", "releases",
                                          "prune",  "plan"};
  const std::set<std::string> refused = refusing(c.state);
  int edit = 0;
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    write("index.html", "<!doctype html><h1>edit " + std::to_string(++edit) + "</h1>\n");
    resetCounters();
    const ProcessOutcome run = vorlis(args, key);
    const std::vector<Denial> denied = denials_.take();
    const bool saidProvisioning = run.err.find(kProvisioningRequired) != std::string::npos;
    for (const Denial& d : denied) {
      ADD_FAILURE() << "denied " << d.action << " on " << d.resource << "\nstdout:\n"
                    << run.out << "stderr:\n"
                    << run.err;
    }
    if (refused.contains(name) && (name != "rollback" || c.atomic)) {
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_TRUE(saidProvisioning) << run.err;
      if (name == "deploy") {
        EXPECT_EQ(mutations(), 0u) << "the refusal came after a change";
      }
    } else if (mustWork.contains(name) || (name == "rollback" && c.atomic)) {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothLayouts, RuntimeCommandsE2E,
    ::testing::Values(Case{true, State::kClean}, Case{true, State::kBucketPolicyDrifted},
                      Case{true, State::kLifecycleIncomplete}, Case{true, State::kLogBucketRemoved},
                      Case{true, State::kLegacyObjectWithoutChecksum},
                      Case{true, State::kVersioningSuspended}, Case{false, State::kClean},
                      Case{false, State::kBucketPolicyDrifted}, Case{false, State::kLifecycleIncomplete},
                      Case{false, State::kLogBucketRemoved}, Case{false, State::kLegacyObjectWithoutChecksum},
                      Case{false, State::kVersioningSuspended}),
    nameOf);

}  // namespace
}  // namespace vorlis::e2e
