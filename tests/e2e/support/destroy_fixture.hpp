#pragma once
// The fixture of the destroy command's end-to-end tests: the content fixture's emulator, site and
// provisioning, plus a full site's settings (routing function, an alias, access logging), resources
// of others that look like the site's, the emulator's whole inventory to compare before and after,
// and the steps around an interrupted run.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "awsemu/core/faults.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {

// Every resource the emulator holds (S3 buckets with every object version, live distributions,
// CloudFront Functions, origin access controls, ACM certificates), keyed "<kind> <identity>", each as
// the emulator stores it.
using Inventory = std::map<std::string, nlohmann::json>;

class DestroyE2E : public SiteE2E {
 protected:
  // Closes this fixture's clients first, so that the emulator stops without waiting on their
  // kept-alive connections.
  void TearDown() override;
  // Starts the emulator with the access-log bucket in place and admin clients ready.
  void startAccount();
  // A routing function, an alias and access logging for every command from now on.
  void useFullSite();
  // Resources of others beside the site's: a bucket with a name like the site's and its tags but no
  // marker; in another account a distribution tagged and built as the site's; in this account a
  // certificate for the site's domain without its tags, a function whose name begins like the
  // site's routing function, used by a distribution of someone else, and an origin access control
  // named like the site's, with its description.
  void seedLookAlikes();

  Inventory inventory();
  // The resources in `after` that are not in `before` or differ from it.
  static Inventory added(const Inventory& before, const Inventory& after);
  // The identity of the one resource of `kind` in `resources` ("function", "oac", "certificate").
  static std::string only(const Inventory& resources, const std::string& kind);

  ProcessOutcome destroy(std::vector<std::string> options);
  // `vorlis bootstrap-user --provision`, which serves the release a retained-bucket destroy kept,
  // through the pending certificate; its report.
  std::string recoverRetained();
  // Lets the lock that a killed run left lapse, as two hours would (a new version of the lock with an
  // expiry in the past).
  void expireLeftLock();
  // True when every request counted since the last reset reads.
  bool onlyReadsCounted();

  std::string lockKey() const;
  std::string markerKey() const;
  aws::cloudfront::Client& cf() { return *cf_; }
  aws::acm::Client& acm() { return *acm_; }

  static bool hasLine(const std::string& text, const std::string& line);
  // A fault on `operation` requests for keys below `keyPrefix` (every key when empty) that hits once.
  static awsemu::Fault faultOn(std::string operation, std::string keyPrefix = "",
                               awsemu::FaultKind kind = awsemu::FaultKind::kDelay);

  std::string logBucket_ = "vorlis-e2e-access-logs";

 private:
  std::unique_ptr<aws::cloudfront::Client> cf_;
  std::unique_ptr<aws::acm::Client> acm_;
};

}  // namespace vorlis::e2e
