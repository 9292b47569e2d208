#pragma once
// The fixture of the whole-deploy tests: a site source directory of two files in a temporary
// directory (the domain with one alias), deploys and recoveries run as the operator runs them, the
// two-run provisioning (stopped for DNS validation, then published once the certificate is issued),
// and views of what the deploy left: the served configuration and origin path, objects, creations.
//
//   class MyTest : public site::testing::DeployTest {};
//   TEST_F(MyTest, Something) {
//     const DeployResult site = provision();                  // published, counters reset
//     write("about.html", "<h1>about</h1>");
//     Outcome next = deploy(Rights::kRuntime);
//     EXPECT_EQ(originPath(next.result), "/" + next.result.ReleasePrefix);
//   }

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "aws/cloudfront/client.hpp"
#include "site/api/deploy_result.hpp"
#include "site/api/manager_options.hpp"
#include "site/api/verify_result.hpp"
#include "support/scripted_resolver.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site::testing {

// What a deploy or a recovery answered.
struct Outcome {
  Status status;
  DeployResult result;
};

class DeployTest : public SiteEmulatorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a local site file (creating its folders).
  void write(const std::string& key, const std::string& body);

  Outcome deploy(Rights rights);
  Outcome recover();
  // The first deploy stops for the certificate; once it is issued the second one publishes. The
  // counters are reset afterwards.
  DeployResult provision();

  aws::cloudfront::DistributionConfig served(const std::string& id);
  // The managed origin's path as the distribution serves it now.
  std::string originPath(const DeployResult& r);
  bool exists(const std::string& bucket, const std::string& key);
  // The whole body of an object ("" when it cannot be read, failing the test).
  std::string body(const std::string& bucket, const std::string& key);
  // Creations of any infrastructure resource since the last reset.
  std::uint64_t creations();
  // Points the lifecycle record's active release at `prefix`, as a destroy that kept the bucket does.
  void recordActiveRelease(const std::string& bucket, const std::string& prefix);

  // Runs `hook` on the serving thread when the `skip`+1-th request of `operation` (for an object
  // below `keyPrefix`, when given) reaches the emulator, before it is served.
  void onRequest(std::string operation, std::function<void()> hook, std::string keyPrefix = std::string(),
                 int skip = 0);

  // DNS as a correctly configured zone answers it for `distributionDomain`: the alias a CNAME to it,
  // the apex without one but resolving (to loopback, where the edge is).
  std::shared_ptr<ScriptedResolver> edgeDNS(const std::string& distributionDomain);
  // That DNS, and the emulator's edge on loopback for every host name, trusted through its CA.
  ManagerOptions edgeVerification(const std::string& distributionDomain);

  std::filesystem::path dir_;
};

}  // namespace vorlis::site::testing
