// CloudFront updates whose answer is in doubt, through the vorlis binary with a runtime IAM user's
// own keys: an UpdateDistribution, UpdateFunction or PublishFunction that CloudFront committed but
// whose answer was lost or replaced by a 5xx (and whose retry then met the ETag it had just moved)
// counts as done once a fresh read shows what was sent, so that upload and deploy still wait,
// invalidate and succeed; an update that did not happen still fails, and leaves the old release
// live. A persistent invalidation failure after the switch says that the release is active and
// names the command that invalidates again.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "awsemu/core/faults.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

class UncertainUpdateE2E : public SiteE2E {
 protected:
  void SetUp() override {
    SiteE2E::SetUp();
    // Directory routing gives the site a routing function for deploy to update and publish; the
    // alias gives the distribution a list whose order CloudFront does not keep.
    siteSettings_ = {"VORLIS_ROUTING=directory", "VORLIS_ALIASES=www.example.com"};
  }

  // The emulator answers configurations as CloudFront writes them back: with the defaults of every
  // member left out, derived certificate members, and lists in its own order.
  void answerAsCloudFront() { control("cloudfront/settings", {{"service_defaults", true}}); }

  void inject(const std::string& operation, awsemu::FaultKind kind, int status, const std::string& code,
              int count) {
    awsemu::Fault fault;
    fault.operation = operation;
    fault.service = "cloudfront";
    fault.kind = kind;
    fault.status = status;
    fault.code = code;
    fault.count = count;
    emulator_->runtime().faults().add(std::move(fault));
  }

  // The release the site serves now, from the origin path.
  std::string activeRelease() {
    const std::string path = originPath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(slash + 1);
  }
};

struct Command {
  std::string name;
  std::vector<std::string> args;
};
const Command kUpload{"upload", {"upload"}};
const Command kDeploy{"deploy", {"deploy"}};

TEST_F(UncertainUpdateE2E, AnUpdateThatCommittedBehindALostOrFailedAnswerCompletesTheCommand) {
  startEmulator();
  answerAsCloudFront();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();

  struct Cell {
    Command command;
    std::string operation;
    awsemu::FaultKind kind;
    // How many answers are lost or failed. Once: the client's retry meets the ETag the committed
    // request moved and fails with 412. PublishFunction keeps the ETag it was given, so its retry is
    // accepted; it is exercised with every answer lost instead.
    int count;
  };
  const awsemu::FaultKind lost = awsemu::FaultKind::kLoseAnswer;
  const awsemu::FaultKind failed = awsemu::FaultKind::kFailAfterCommit;
  const Cell cells[] = {
      {kUpload, "UpdateDistribution", lost, 1}, {kUpload, "UpdateDistribution", failed, 1},
      {kDeploy, "UpdateDistribution", lost, 1}, {kDeploy, "UpdateDistribution", failed, 1},
      {kDeploy, "UpdateFunction", lost, 1},     {kDeploy, "UpdateFunction", failed, 1},
      {kDeploy, "PublishFunction", lost, -1},   {kDeploy, "PublishFunction", failed, -1},
  };
  int round = 0;
  for (const Cell& c : cells) {
    const std::string page = fmt::format("<!doctype html><h1>round {}</h1>\n", ++round);
    SCOPED_TRACE(fmt::format("{} with {} {} ({})", c.command.name, c.operation,
                             c.kind == lost ? "answer lost" : "failing after commit", c.count));
    write("index.html", page);
    const std::string before = activeRelease();
    emulator_->runtime().faults().clear();
    inject(c.operation, c.kind, 500, "InternalError", c.count);
    resetCounters();

    const ProcessOutcome run = vorlis(c.command.args, key);
    emulator_->runtime().faults().clear();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_GE(requests(c.operation), 1u);
    // The new release is live and the cache was invalidated once.
    EXPECT_NE(activeRelease(), before);
    EXPECT_EQ(fetch("/").second, page);
    EXPECT_EQ(requests("CreateInvalidation"), 1u);
    if (c.command.name == "upload") {
      EXPECT_NE(run.out.find("CloudFront invalidation "), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("Active release:        " + activeRelease() + "\n"), std::string::npos)
          << run.out;
    }
  }
}

TEST_F(UncertainUpdateE2E, AnUpdateThatDidNotHappenStillFails) {
  startEmulator();
  answerAsCloudFront();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();

  struct Cell {
    Command command;
    std::string operation;
    std::string message;  // how the error begins after "<command> failed: "
  };
  const Cell cells[] = {
      {kUpload, "UpdateDistribution", "activate release "},
      {kDeploy, "UpdateDistribution", "update CloudFront distribution: "},
      {kDeploy, "UpdateFunction", "update CloudFront routing function: "},
  };
  int round = 0;
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.command.name + " with " + c.operation);
    write("index.html", fmt::format("<!doctype html><h1>refused {}</h1>\n", ++round));
    const std::string before = activeRelease();
    const std::string served = fetch("/").second;
    // Every attempt is answered with an error and none is carried out: a fresh read finds the old
    // configuration.
    emulator_->runtime().faults().clear();
    inject(c.operation, awsemu::FaultKind::kError, 503, "ServiceUnavailable", -1);
    resetCounters();

    const ProcessOutcome run = vorlis(c.command.args, key);
    emulator_->runtime().faults().clear();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(run.err.starts_with(c.command.name + " failed: " + c.message)) << run.err;
    EXPECT_NE(run.err.find("ServiceUnavailable"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" is active but "), std::string::npos) << run.err;
    EXPECT_EQ(activeRelease(), before);
    EXPECT_EQ(fetch("/").second, served);
    EXPECT_EQ(requests("CreateInvalidation"), 0u);
  }
}

TEST_F(UncertainUpdateE2E, AnInvalidationThatFailsAfterTheSwitchNamesTheCommandThatInvalidatesAgain) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();

  int round = 0;
  for (const Command& command : {kUpload, kDeploy}) {
    SCOPED_TRACE(command.name);
    const std::string page = fmt::format("<!doctype html><h1>uninvalidated {}</h1>\n", ++round);
    write("index.html", page);
    inject("CreateInvalidation", awsemu::FaultKind::kError, 400, "TooManyInvalidationsInProgress", -1);

    const ProcessOutcome run = vorlis(command.args, key);
    emulator_->runtime().faults().clear();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string id = activeRelease();
    EXPECT_EQ(fetch("/").second, page);
    EXPECT_TRUE(run.err.starts_with(fmt::format(
        "{} failed: release {} is active but the CloudFront cache was not invalidated; run `vorlis "
        "rollback --yes {}`: create CloudFront invalidation: ",
        command.name, id, id)))
        << run.err;
    EXPECT_NE(run.err.find("TooManyInvalidationsInProgress"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

    // The named command keeps the release and invalidates the cache.
    resetCounters();
    const ProcessOutcome again = vorlis({"rollback", "--yes", id}, key);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(requests("UpdateDistribution"), 0u);
    EXPECT_EQ(requests("CreateInvalidation"), 1u);
    EXPECT_EQ(activeRelease(), id);
  }
}

}  // namespace
}  // namespace vorlis::e2e
