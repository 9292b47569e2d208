#pragma once
// A fixture for the tests of release content in the site bucket: a site bucket made by the manager,
// local site files written to a temporary directory and described as the collector would, objects
// seeded behind the client's back through the emulator's control API (legacy objects without
// checksums, composite checksums), and a lease double that counts its assertions.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "site/common/lease_fence.hpp"
#include "site/common/mutation.hpp"
#include "sitefiles/sitefiles.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site::testing {

// A lease that stays held (or fails every assertion with `failure` once set, from assertion number
// `failFrom` on when that is positive), counting assertions.
class CountingLease final : public LeaseFence {
 public:
  Status assertOwned(const Context& ctx) override;
  int asserts = 0;
  std::optional<Error> failure;
  int failFrom = 0;
};

class SiteContentTest : public SiteEmulatorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  SiteFeatures& m() { return *manager_; }
  // The site bucket, proved the site's, and a mutation of it under `lease`.
  const ProvenSite& proven() const { return *target_; }
  Mutation& mutation() { return *mutation_; }
  const std::string& bucket() const { return bucket_; }
  const std::string& account() const { return account_; }
  const std::filesystem::path& localDir() const { return dir_; }

  // Writes `body` to the local file at `key` and describes it with its digest and size.
  sitefiles::File localFile(const std::string& key, std::string_view body,
                            std::string contentType = "text/html; charset=utf-8",
                            std::string cacheControl = "no-cache");
  // A control-API seed of one object in the site bucket ({"key", "body", "checksum", ...});
  // answers the stored version id and ETag.
  nlohmann::json seed(nlohmann::json object);
  // The object as HeadObject sees it (with checksum mode), failing the test when it cannot.
  aws::s3::HeadObjectOutput head(const std::string& key);
  // The whole body of an object.
  std::string body(const std::string& key);

  CountingLease lease;

 private:
  std::unique_ptr<SiteFeatures> manager_;
  std::optional<ProvenSite> target_;
  std::optional<Mutation> mutation_;
  std::string account_;
  std::string bucket_;
  std::filesystem::path dir_;
};

}  // namespace vorlis::site::testing
