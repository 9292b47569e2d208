// The vorlis binary against the emulator, as an operator runs it: a provisioning deploy that stops
// at the pending certificate, the deploy that completes it, the runtime `vorlis deploy` without
// provisioned infrastructure and with it under a runtime IAM user's own keys, two deploys at once, an
// interrupted deploy, and the verification after deploy over the emulator's edge.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "aws/http.hpp"
#include "aws/s3/client.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "awsemu/core/faults.hpp"
#include "build_tree.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "support/child_process.hpp"
#include "support/network_namespace.hpp"
#include "support/runtime_user.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";
constexpr const char* kReleasePrefix = "_vorlis/releases/";

// The value after a summary label of the deploy report ("CloudFront hostname:   d1.cloudfront.net").
std::string reportValue(const std::string& report, const std::string& label) {
  const auto at = report.find(label + ":");
  if (at == std::string::npos || at + 23 > report.size()) return {};
  return report.substr(at + 23, report.find('\n', at) - at - 23);
}

class DeployE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    stdfs::create_directories(root_ / "site" / "css");
    stdfs::create_directories(root_ / "home");
    std::ofstream(root_ / "site" / "index.html") << "<!doctype html><h1>vorlis e2e</h1>\n";
    std::ofstream(root_ / "site" / "404.html") << "<!doctype html><h1>not here</h1>\n";
    std::ofstream(root_ / "site" / "css" / "site.css") << "h1 { color: teal; }\n";
    for (int i = 0; i < 8; ++i)
      std::ofstream(root_ / "site" / fmt::format("page{}.html", i)) << "page " << i;
  }
  void TearDown() override {
    emulator_.reset();
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  void startEmulator(int edgePort = 0) {
    awsemu::Options options;
    options.edgePort = edgePort;
    options.caFile = root_ / "ca.pem";
    auto started = awsemu::startEmulator(options);
    ASSERT_TRUE(started) << started.error().message();
    emulator_ = std::move(*started);
  }

  // The environment of a command: the emulator's administrator through the standard variables,
  // no shared AWS files, the site in the temporary directory.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    return environmentWith({std::string(awsemu::defaults::kAdminAccessKeyId),
                            std::string(awsemu::defaults::kAdminSecretAccessKey)},
                           extra);
  }
  // The same with `key` as the only credentials.
  std::vector<std::string> environmentWith(const RuntimeUserKey& key,
                                           const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + (root_ / "home").string(),
        "AWS_CONFIG_FILE=" + (root_ / "home" / "no-config").string(),
        "AWS_SHARED_CREDENTIALS_FILE=" + (root_ / "home" / "no-credentials").string(),
        "AWS_EC2_METADATA_DISABLED=true",
        "AWS_ACCESS_KEY_ID=" + key.accessKeyId,
        "AWS_SECRET_ACCESS_KEY=" + key.secretAccessKey,
        "AWS_REGION=us-east-1",
        "AWS_ENDPOINT_URL=" + emulator_->httpsEndpoint(),
        "AWS_CA_BUNDLE=" + emulator_->caFile().string(),
        "VORLIS_DOMAIN=example.com",
        "VORLIS_SOURCE_DIR=" + (root_ / "site").string(),
    };
    env.insert(env.end(), siteSettings_.begin(), siteSettings_.end());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ProcessOutcome deploy(const std::vector<std::string>& extra = {}) {
    return runProcess(kVorlis, {"deploy"}, environment(extra), root_);
  }
  // The operator's provisioning run: an administrator deploy, then the runtime user.
  ProcessOutcome provision() {
    return runProcess(kVorlis, {"bootstrap-user", "--deploy"}, environment(), root_);
  }

  nlohmann::json control(std::string_view route, const nlohmann::json& body) {
    aws::http::Client transport(aws::http::ClientOptions{});
    aws::http::Request request;
    request.method = "POST";
    request.url = emulator_->httpEndpoint() + "/_awsemu/" + std::string(route);
    request.headers.add("Content-Type", "application/json");
    request.body = aws::http::Body::bytes(body.dump());
    auto answer = transport.send(Context::background(), request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << route << ": " << answer->body;
    return nlohmann::json::parse(answer->body, nullptr, false);
  }

  // Provisioning up to a live site: the deploy that stops at the certificate, its issue, the deploy
  // that completes. Returns the completing deploy's report.
  std::string provisionSite() {
    const ProcessOutcome pending = provision();
    EXPECT_EQ(pending.status, 2) << pending.out << pending.err;
    control("acm/issue", {{"domain", "example.com"}});
    const ProcessOutcome done = provision();
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    return done.out;
  }

  // A fault that only runs `hook` when the first upload of release content reaches the emulator.
  void onFirstUpload(std::function<void()> hook) {
    awsemu::Fault fault;
    fault.operation = "PutObject";
    fault.keyPrefix = kReleasePrefix;
    fault.kind = awsemu::FaultKind::kDelay;
    // Held back so that an interrupt sent by the hook lands while the request is still in flight.
    fault.delay = std::chrono::seconds(2);
    fault.hook = std::move(hook);
    emulator_->runtime().faults().add(std::move(fault));
  }

  stdfs::path root_;
  // Settings of the site that every command of a test gets.
  std::vector<std::string> siteSettings_;
  std::unique_ptr<awsemu::Emulator> emulator_;
};

TEST_F(DeployE2E, ProvisioningThenRuntimeDeploy) {
  // Directory routing gives the site a routing function, which the runtime user may only read,
  // update and publish.
  siteSettings_ = {"VORLIS_ROUTING=directory"};
  startEmulator();
  const site::AwsSetup admin = emulatorAdminSetup(*emulator_);
  aws::cloudfront::Client cf(admin.clientDependencies());
  aws::s3::Client s3("us-east-1", admin.clientDependencies());
  const Context ctx = Context::background();

  // The runtime deploy cannot create what does not exist yet, and leaves nothing behind.
  const ProcessOutcome gated = deploy();
  EXPECT_EQ(gated.status, 1);
  EXPECT_NE(gated.err.find("deploy failed: "), std::string::npos) << gated.err;
  EXPECT_NE(gated.err.find("rerun `vorlis bootstrap-user --provision` with administrator credentials"),
            std::string::npos)
      << gated.err;
  const std::string bucket = naming::bucketName("", awsemu::defaults::kAccountId, "example.com");
  auto noBucket = s3.HeadBucket(ctx, {.Bucket = bucket});
  ASSERT_FALSE(noBucket);
  EXPECT_EQ(aws::httpStatus(noBucket.error()), 404) << noBucket.error().message();
  auto noDistributions = cf.ListDistributions(ctx, {});
  ASSERT_TRUE(noDistributions) << noDistributions.error().message();
  EXPECT_TRUE(noDistributions->Items.empty());

  const ProcessOutcome pending = provision();
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  EXPECT_NE(pending.out.find("\nAWS resources prepared; the TLS certificate is PENDING_VALIDATION.\n"
                             "In Namecheap, open Advanced DNS for example.com and add this "
                             "certificate-validation record:\n\n"
                             "  Domain\tType\tHost\tValue / Target\tTTL\n  example.com\tCNAME\t_"),
            std::string::npos)
      << pending.out;
  EXPECT_NE(pending.out.find("run `vorlis bootstrap-user --deploy` again.\n"), std::string::npos);

  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome done = provision();
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("\nDeployment configured successfully.\nS3 bucket:             "),
            std::string::npos)
      << done.out;
  const std::string hostname = reportValue(done.out, "CloudFront hostname");
  EXPECT_TRUE(hostname.ends_with(".cloudfront.net")) << done.out;
  EXPECT_NE(done.out.find("  example.com\tALIAS\t@\t" + hostname + "\t"), std::string::npos) << done.out;
  const std::string distributionID = reportValue(done.out, "CloudFront ID");
  ASSERT_FALSE(distributionID.empty()) << done.out;

  // A runtime user whose only permission is the site's runtime policy; its new key signs only once
  // IAM has propagated it, which the emulator's clock is moved past.
  control("iam/settings", {{"key_propagation_seconds", 10}});
  auto user = createRuntimeUser(*emulator_, "example.com", distributionID, "vorlis-runtime-e2e");
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_NE(user->policy.find("cloudfront:PublishFunction"), std::string::npos)
      << "the site routes directories";
  control("clock/advance", {{"seconds", 10}});
  auto before = cf.ListInvalidations(ctx, {.DistributionId = distributionID});
  ASSERT_TRUE(before) << before.error().message();

  // The runtime deploy of changed content, with only the runtime user's keys, publishes a new
  // release on the same infrastructure and invalidates the cache.
  std::ofstream(root_ / "site" / "index.html") << "<!doctype html><h1>changed</h1>\n";
  const ProcessOutcome runtime = runProcess(kVorlis, {"deploy"}, environmentWith(user->key), root_);
  ASSERT_EQ(runtime.status, 0) << runtime.out << runtime.err;
  // The manager's progress is on standard output, ahead of the report.
  EXPECT_TRUE(runtime.out.starts_with("Ensuring private S3 bucket ")) << runtime.out;
  EXPECT_EQ(reportValue(runtime.out, "CloudFront ID"), distributionID);
  EXPECT_FALSE(reportValue(runtime.out, "Active release").empty()) << runtime.out;
  EXPECT_NE(reportValue(runtime.out, "Active release"), reportValue(done.out, "Active release"));
  EXPECT_NE(runtime.out.find("Run `vorlis verify --wait` to confirm"), std::string::npos);
  auto after = cf.ListInvalidations(ctx, {.DistributionId = distributionID});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->Items.size(), before->Items.size() + 1);
}

TEST_F(DeployE2E, ASecondDeployDuringTheFirstFailsOnTheLease) {
  startEmulator();
  provisionSite();
  std::ofstream(root_ / "site" / "index.html") << "<!doctype html><h1>first</h1>\n";
  std::promise<void> uploading;
  std::promise<void> proceed;
  std::shared_future<void> proceeding = proceed.get_future().share();
  onFirstUpload([&uploading, proceeding] {
    uploading.set_value();
    proceeding.wait_for(std::chrono::seconds(60));
  });
  ChildProcess first(kVorlis, {"deploy"}, environment(), root_);
  ASSERT_EQ(uploading.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  const ProcessOutcome second = deploy();
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another release mutation is in progress (lease owner "), std::string::npos)
      << second.err;

  proceed.set_value();
  const ProcessOutcome firstOutcome = first.wait();
  EXPECT_EQ(firstOutcome.status, 0) << firstOutcome.out << firstOutcome.err;
}

TEST_F(DeployE2E, AnInterruptedDeployExitsOneAndTheNextCompletes) {
  startEmulator();
  provisionSite();
  std::ofstream(root_ / "site" / "index.html") << "<!doctype html><h1>interrupted</h1>\n";
  std::promise<pid_t> child;
  std::shared_future<pid_t> childPid = child.get_future().share();
  onFirstUpload([childPid] { ::kill(childPid.get(), SIGINT); });
  ChildProcess interrupted(kVorlis, {"deploy"}, environment(), root_);
  child.set_value(interrupted.pid());
  const ProcessOutcome stopped = interrupted.wait();
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("deploy failed: "), std::string::npos) << stopped.err;

  const ProcessOutcome next = deploy();
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_FALSE(reportValue(next.out, "Active release").empty()) << next.out;
}

TEST_F(DeployE2E, VerifyAfterDeployOverTheEdge) {
  if (!insideTestNamespace()) {
    if (auto available = userNamespacesAvailable(); !available) {
      GTEST_SKIP() << "unprivileged user namespaces are unavailable: " << available.error().message();
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const ProcessOutcome inner = rerunInNamespace(std::string(test->test_suite_name()) + "." + test->name());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out << inner.err;
    return;
  }
  // Inside: the site's host names and the distribution's own name resolve to the edge on 443.
  const stdfs::path hosts = root_ / "hosts";
  std::ofstream(hosts) << "127.0.0.1 localhost example.com\n";
  ASSERT_TRUE(prepareNamespace(hosts, root_));
  auto resolver = NoSuchNameResolver::start();
  ASSERT_TRUE(resolver) << resolver.error().message();
  startEmulator(443);
  const std::string report = provisionSite();
  const std::string hostname = reportValue(report, "CloudFront hostname");
  ASSERT_FALSE(hostname.empty()) << report;
  std::ofstream(hosts, std::ios::trunc) << "127.0.0.1 localhost example.com " << hostname << "\n";

  const ProcessOutcome verified =
      deploy({"VORLIS_VERIFY_AFTER_DEPLOY=true", "SSL_CERT_FILE=" + emulator_->caFile().string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("OK\t200\tindex.html\thttps://example.com/"), std::string::npos)
      << verified.out;
  EXPECT_TRUE(verified.out.ends_with("HTTPS verification succeeded.\n")) << verified.out;
}

}  // namespace
}  // namespace vorlis::e2e
