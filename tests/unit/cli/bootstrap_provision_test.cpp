// The reprovisioning steps of `bootstrap-user --provision` driven through substitutes of the site
// manager and the policy finalizer: which path a retained release takes compared with a redeploy,
// what stops the run at each step (and that nothing after it runs), and the rule that preparing local
// content may change nothing but an auto-detected "404.html".

#include "cli/bootstrap_provision.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorlis::cli {
namespace {

// Records every call in one shared log, in order, and answers as scripted.
struct Script {
  // The managers, the finalizer and the callbacks in run() all append to this one vector, so
  // comparing it as a whole catches a missing, extra or misplaced call.
  std::vector<std::string> calls;
  // Starts out failing, so an untouched Script takes the redeploy path; a test that wants the
  // retained path calls recover.reset(). The sentinel sits inside a longer message, which means
  // the redeploy happens only if the run recognises it when wrapped.
  std::optional<Error> recover = errorf("wrapped: {}", site::ErrNoRetainedReleaseRecovery);
  std::optional<Error> deploy;
  std::optional<Error> cleanup;
  std::optional<Error> finalize;
  std::optional<Error> verify;
  std::optional<Error> validate;
  std::optional<Error> factory;
  // What preparing the content does to the configuration.
  std::function<void(config::Config&)> prepare = [](config::Config& cfg) { cfg.ErrorDocument = "404.html"; };
};

// Turns a scripted answer into a Status: an empty optional means the step succeeds, a set one
// fails with exactly that error.
Status scripted(const std::optional<Error>& err) {
  if (err) return fail(*err);
  return {};
}

// Two instances can take part in one run, "loaded" and "prepared". Both write to the same Script,
// and the name put before each entry is what shows which of them was called.
class FakeManager final : public BootstrapProvisionManager {
 public:
  // Keeps a reference to the script, so the Script must outlive the manager; the tests declare it
  // before calling run().
  FakeManager(Script& script, std::string name) : script_(script), name_(std::move(name)) {}
  Result<site::RoutingFunctionCleanup> CleanupRoutingFunctions(const Context&) override {
    record("CleanupRoutingFunctions");
    if (script_.cleanup) return fail(*script_.cleanup);
    // The first list holds the deleted functions and the second the retained ones. One distinct
    // name in each lets a test notice if the outcome swaps them.
    return site::RoutingFunctionCleanup{{"old-fn"}, {"live-fn"}};
  }
  Status Deploy(const Context&, site::DeployResult& result) override {
    record("Deploy");
    // The ID is written before the scripted status is returned, so a failed deploy leaves it
    // behind too. It differs from the ID in RecoverRetained so that the FinalizePolicy entry shows
    // which release it was given.
    result.DistributionID = "EDEPLOYED";
    return scripted(script_.deploy);
  }
  Status RecoverRetained(const Context&, site::DeployResult& result) override {
    record("RecoverRetained");
    // Filled in even when recovery then fails. On the redeploy path this leftover ERETAINED must
    // not reach the outcome, where EDEPLOYED is expected.
    result.DistributionID = "ERETAINED";
    return scripted(script_.recover);
  }
  Status Verify(const Context&, bool all, bool wait, site::VerifyResult& result) override {
    // Both flags go into the entry, so a wrong argument breaks the comparison of the log just as a
    // wrong call does.
    record(fmt::format("Verify all={} wait={}", all, wait));
    result.Checks.push_back({});
    return scripted(script_.verify);
  }
  // Shares the scripted answer with Verify; only the logged name tells the two apart, which is how
  // the tests see that a recovered release gets the retained form.
  Status VerifyRetained(const Context&, bool all, bool wait, site::VerifyResult& result) override {
    record(fmt::format("VerifyRetained all={} wait={}", all, wait));
    result.Checks.push_back({});
    return scripted(script_.verify);
  }

 private:
  void record(const std::string& call) { script_.calls.push_back(name_ + "." + call); }
  Script& script_;
  std::string name_;
};

class FakeFinalizer final : public BootstrapProvisionFinalizer {
 public:
  explicit FakeFinalizer(Script& script) : script_(script) {}
  Result<std::string> FinalizePolicy(const Context&, std::string_view user,
                                     std::string_view expected) override {
    // Logged before the scripted failure is returned, so a step that fails still appears as the
    // last entry of the log. The second value is the distribution ID the policy is to be bound to.
    script_.calls.push_back(fmt::format("FinalizePolicy {} {}", user, expected));
    if (script_.finalize) return fail(*script_.finalize);
    return std::string(expected);
  }

 private:
  Script& script_;
};

// The baseline that the cases alter one field at a time. ErrorDocument is not set here, which
// leaves room for a detected "404.html", and both verification flags are on so that a full run
// reaches its last step.
config::Config loadedConfig() {
  config::Config cfg;
  cfg.Domain = "example.com";
  cfg.Region = "us-east-1";
  cfg.SourceDir = "/srv/site";
  cfg.IndexDocument = "index.html";
  cfg.ExcludePatterns = {"*.tmp", "drafts/**"};
  cfg.VerifyAfterDeploy = true;
  cfg.VerifyAllFiles = true;
  return cfg;
}

// Runs the code under test with substitutes that share the script. The "loaded" manager exists
// from the start, while the "prepared" one is created only if the factory is called, so its
// entries can appear only after a successful NewProvisioning.
BootstrapProvisionOutcome run(Script& script, const config::Config& cfg = loadedConfig()) {
  FakeFinalizer finalizer(script);
  const ContentValidator validate = [&script](const config::Config& loaded) -> Result<config::Config> {
    script.calls.push_back("ValidateContent");
    if (script.validate) return fail(*script.validate);
    // Works on a copy, so the loaded configuration stays as it was and the run can compare the
    // two.
    config::Config prepared = loaded;
    script.prepare(prepared);
    return prepared;
  };
  const ProvisionManagerFactory factory =
      [&script](const config::Config& prepared) -> Result<std::shared_ptr<BootstrapProvisionManager>> {
    // Logging the error document shows which configuration arrived: "404.html" can come only from
    // the prepared one, since loadedConfig() does not set it.
    script.calls.push_back("NewProvisioning error_document=" + prepared.ErrorDocument);
    if (script.factory) return fail(*script.factory);
    return std::make_shared<FakeManager>(script, "prepared");
  };
  return executeBootstrapProvision(Context::background(), "site-user", finalizer,
                                   std::make_shared<FakeManager>(script, "loaded"), cfg, validate, factory);
}

using Calls = std::vector<std::string>;

TEST(ExecuteBootstrapProvision, ARetainedReleaseIsRecoveredWithoutReadingLocalContent) {
  Script script;
  // With no scripted error RecoverRetained succeeds, and the expected log then has neither
  // ValidateContent nor NewProvisioning in it.
  script.recover.reset();
  const BootstrapProvisionOutcome got = run(script);
  EXPECT_EQ(script.calls,
            (Calls{"loaded.RecoverRetained", "loaded.CleanupRoutingFunctions",
                   "FinalizePolicy site-user ERETAINED", "loaded.VerifyRetained all=true wait=true"}));
  EXPECT_TRUE(got.retained);
  // Nothing was prepared, so the outcome must carry the loaded configuration unchanged, without a
  // "404.html".
  EXPECT_EQ(got.configuration, loadedConfig());
  EXPECT_EQ(got.distributionID, "ERETAINED");
  EXPECT_EQ(got.deletedFunctions, Calls{"old-fn"});
  EXPECT_EQ(got.retainedFunctions, Calls{"live-fn"});
  EXPECT_TRUE(got.verified);
  EXPECT_EQ(got.checks.Checks.size(), 1u);
  EXPECT_FALSE(got.deployError || got.stageError || got.cleanupError || got.finalizeError ||
               got.verificationError);
}

TEST(ExecuteBootstrapProvision, WithoutARetainedReleaseThePreparedConfigurationIsDeployedByANewManager) {
  Script script;
  const BootstrapProvisionOutcome got = run(script);
  // The loaded manager is asked for recovery first and is then dropped: deploy, cleanup and
  // verification all come from the manager built for the prepared configuration.
  EXPECT_EQ(script.calls,
            (Calls{"loaded.RecoverRetained", "ValidateContent", "NewProvisioning error_document=404.html",
                   "prepared.Deploy", "prepared.CleanupRoutingFunctions",
                   "FinalizePolicy site-user EDEPLOYED", "prepared.Verify all=true wait=true"}));
  EXPECT_FALSE(got.retained);
  EXPECT_EQ(got.configuration.ErrorDocument, "404.html");
  EXPECT_EQ(got.deployResult.DistributionID, "EDEPLOYED");
  EXPECT_EQ(got.distributionID, "EDEPLOYED");
  EXPECT_TRUE(got.verified);
}

TEST(ExecuteBootstrapProvision, EachFailureStopsTheRunWhereItHappened) {
  struct Case {
    std::string name;
    std::function<void(Script&)> arrange;
    // The exact log up to and including the failing step; an entry after it would mean that the
    // run had gone on.
    Calls calls;
    // Picks the outcome field in which this failure must be stored, since the steps report through
    // different fields.
    std::function<std::optional<Error>(const BootstrapProvisionOutcome&)> recorded;
    // Expected stageLabel. It is set only for the rows that end in stageError and is empty for the
    // others.
    std::string label;
  };
  const Error boom("boom");
  // The first row separates the two kinds of recovery failure: only the "no retained release"
  // error leads to a redeploy, and anything else ends the run as a deployError. The rows from
  // cleanup on reset recover, which takes the shorter retained path to the step they test.
  const std::vector<Case> cases = {
      {"recovery fails otherwise",
       [&](Script& s) { s.recover = boom; },
       {"loaded.RecoverRetained"},
       [](const auto& o) { return o.deployError; },
       ""},
      {"content invalid",
       [&](Script& s) { s.validate = boom; },
       {"loaded.RecoverRetained", "ValidateContent"},
       [](const auto& o) { return o.stageError; },
       "configuration error"},
      {"configuration changed",
       [](Script& s) { s.prepare = [](config::Config& c) { c.Aliases = {"www.example.com"}; }; },
       {"loaded.RecoverRetained", "ValidateContent"},
       [](const auto& o) { return o.stageError; },
       "configuration error"},
      {"manager unavailable",
       [&](Script& s) { s.factory = boom; },
       {"loaded.RecoverRetained", "ValidateContent", "NewProvisioning error_document=404.html"},
       [](const auto& o) { return o.stageError; },
       "administrator AWS initialization failed"},
      {"deploy fails",
       [&](Script& s) { s.deploy = boom; },
       {"loaded.RecoverRetained", "ValidateContent", "NewProvisioning error_document=404.html",
        "prepared.Deploy"},
       [](const auto& o) { return o.deployError; },
       ""},
      {"cleanup fails",
       [&](Script& s) { s.recover.reset(), s.cleanup = boom; },
       {"loaded.RecoverRetained", "loaded.CleanupRoutingFunctions"},
       [](const auto& o) { return o.cleanupError; },
       ""},
      {"finalize fails",
       [&](Script& s) { s.recover.reset(), s.finalize = boom; },
       {"loaded.RecoverRetained", "loaded.CleanupRoutingFunctions", "FinalizePolicy site-user ERETAINED"},
       [](const auto& o) { return o.finalizeError; },
       ""},
      {"verification fails",
       [&](Script& s) { s.recover.reset(), s.verify = boom; },
       {"loaded.RecoverRetained", "loaded.CleanupRoutingFunctions", "FinalizePolicy site-user ERETAINED",
        "loaded.VerifyRetained all=true wait=true"},
       [](const auto& o) { return o.verificationError; },
       ""},
  };
  for (const Case& c : cases) {
    Script script;
    c.arrange(script);
    const BootstrapProvisionOutcome got = run(script);
    EXPECT_EQ(script.calls, c.calls) << c.name;
    const std::optional<Error> err = c.recorded(got);
    ASSERT_TRUE(err.has_value()) << c.name;
    // No error is scripted in this row. The validator succeeds but returns changed Aliases, so the
    // message comes from the run's own comparison instead of being "boom".
    if (c.name == "configuration changed") {
      EXPECT_EQ(err->message(),
                "configuration changed while preparing local content; rerun bootstrap-user --provision");
    } else {
      EXPECT_EQ(err->message(), "boom") << c.name;
    }
    EXPECT_EQ(got.stageLabel, c.label) << c.name;
    // A failed verification still counts as verified: the flag says that the step was reached, and
    // verificationError says how it ended.
    EXPECT_EQ(got.verified, c.name == "verification fails") << c.name;
  }
}

TEST(ExecuteBootstrapProvision, VerificationIsSkippedWhenNotConfigured) {
  Script script;
  script.recover.reset();
  config::Config cfg = loadedConfig();
  // VerifyAllFiles stays true, which shows that it does not start a verification by itself.
  cfg.VerifyAfterDeploy = false;
  const BootstrapProvisionOutcome got = run(script, cfg);
  EXPECT_FALSE(got.verified);
  EXPECT_EQ(script.calls.back(), "FinalizePolicy site-user ERETAINED");
}

TEST(ValidatePreparedProvisionConfig, OnlyTheAutoDetectedErrorDocumentMayAppear) {
  struct Case {
    std::string name;
    // Set on both configurations before prepare runs, because the verdict depends on the starting
    // value: "404.html" is accepted when it replaces "" but refused when it replaces "oops.html".
    std::string loadedErrorDocument;
    std::function<void(config::Config&)> prepare;
    std::string want;  // empty: accepted
  };
  // The general message, used when something other than the error document differs. If only the
  // error document changed in a way that is not allowed, the message names the old and new values
  // instead. The last row changes both and expects the general one, so an acceptable "404.html"
  // does not hide a second change.
  const std::string changed =
      "configuration changed while preparing local content; rerun bootstrap-user --provision";
  const std::vector<Case> cases = {
      {"unchanged", "", [](config::Config&) {}, ""},
      {"404.html detected", "", [](config::Config& c) { c.ErrorDocument = "404.html"; }, ""},
      {"configured document kept", "missing.html", [](config::Config&) {}, ""},
      {"another document detected", "", [](config::Config& c) { c.ErrorDocument = "error.html"; },
       "configuration changed error_document from \"\" to \"error.html\" while preparing local content; "
       "rerun "
       "bootstrap-user --provision"},
      {"configured document cleared", "missing.html", [](config::Config& c) { c.ErrorDocument.clear(); },
       "configuration changed error_document from \"missing.html\" to \"\" while preparing local content; "
       "rerun "
       "bootstrap-user --provision"},
      {"configured document replaced by 404.html", "oops.html",
       [](config::Config& c) { c.ErrorDocument = "404.html"; },
       "configuration changed error_document from \"oops.html\" to \"404.html\" while preparing local "
       "content; "
       "rerun bootstrap-user --provision"},
      {"source directory moved", "", [](config::Config& c) { c.SourceDir = "/srv/other"; }, changed},
      {"one exclude pattern differs", "", [](config::Config& c) { c.ExcludePatterns[1] = "drafts/*"; },
       changed},
      {"an exclude pattern added", "", [](config::Config& c) { c.ExcludePatterns.push_back("x"); }, changed},
      {"a flag flipped", "", [](config::Config& c) { c.VerifyAllFiles = false; }, changed},
      {"another field changes with 404.html", "",
       [](config::Config& c) { c.ErrorDocument = "404.html", c.RetainReleases = 9; }, changed},
  };
  for (const Case& c : cases) {
    config::Config loaded = loadedConfig();
    loaded.ErrorDocument = c.loadedErrorDocument;
    // Copied after the error document is set, so the two differ only by what the row's prepare
    // does.
    config::Config prepared = loaded;
    c.prepare(prepared);
    const Status got = validatePreparedProvisionConfig(loaded, prepared);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      // Has to stop the test here, because the next line reads an error that exists only on
      // failure.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorlis::cli
