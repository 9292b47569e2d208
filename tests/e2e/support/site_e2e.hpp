#pragma once
// The fixture of the content commands' end-to-end tests: the emulator in-process, a site of eleven
// files in a temporary directory, the operator's provisioning (`vorlis bootstrap-user --deploy`,
// which stops at the certificate, the certificate's issue, the run that completes and saves the
// runtime user's credentials file), that runtime user's key, and the `vorlis` binary run under either
// identity. Around the runs: the emulator's control API and counters, the administrator's own S3
// client, and fetches of the site over HTTPS from the emulator's edge.
//
//   class MyE2E : public vorlis::e2e::SiteE2E {};
//   TEST_F(MyE2E, Something) {
//     provisionSite();                                  // administrator; distribution id recorded
//     const RuntimeUserKey key = runtimeUser();         // only the runtime policy
//     const ProcessOutcome up = vorlis({"upload"}, key);
//     EXPECT_EQ(fetch("/"), "...");
//   }

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3/client.hpp"
#include "awsemu/core/emulator.hpp"
#include "config/config.hpp"
#include "support/child_process.hpp"
#include "support/runtime_user.hpp"

namespace vorlis::e2e {

class SiteE2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the emulator (its edge on `edgePort`, 0: any free port) assembled by `assembly` (null:
  // the whole emulator), its state kept in `stateDir` when one is given (and loaded from it, when it
  // holds one); `siteSettings_` are given to every command from then on.
  void startEmulator(int edgePort = 0, const awsemu::Assembly& assembly = nullptr,
                     const std::filesystem::path& stateDir = {});

  // Runs `vorlis` with the administrator's keys, or with `key`, plus `extra` variables.
  ProcessOutcome vorlis(const std::vector<std::string>& args, const std::vector<std::string>& extra = {});
  ProcessOutcome vorlis(const std::vector<std::string>& args, const RuntimeUserKey& key,
                        const std::vector<std::string>& extra = {});
  // The environment of a command with `key` as the only credentials.
  std::vector<std::string> environmentWith(const RuntimeUserKey& key,
                                           const std::vector<std::string>& extra) const;
  RuntimeUserKey adminKey() const;

  // Provisioning up to a live site as the administrator with `vorlis bootstrap-user --deploy`, which
  // also creates the runtime user and saves its credentials file; records the distribution's id and
  // host name, the release the site serves (empty in the root layout) and the file. A site with
  // legacy access logging, which bootstrap-user refuses, is provisioned by the administrator's site
  // manager in-process instead, without a runtime user.
  void provisionSite();
  // The runtime user's key: the one bootstrap-user saved, or, for a site provisioned without one, a
  // user the bootstrap service makes in-process, its key already proven.
  RuntimeUserKey runtimeUser();
  // The site's configuration as the commands load it from their environment (content not read).
  config::Config siteConfig();
  // The administrator's command environment, plus `extra`, as the configuration reads it.
  config::Environment commandEnvironment(const std::vector<std::string>& extra = {}) const;
  // The file bootstrap-user saved the runtime credentials to; empty before, or without one.
  std::filesystem::path credentialsFile() const { return credentialsFile_; }
  // The key a runtime credentials file exports.
  static RuntimeUserKey keyInCredentialsFile(const std::filesystem::path& file);

  nlohmann::json control(std::string_view route, const nlohmann::json& body = nlohmann::json::object());
  std::uint64_t requests(std::string_view operation);
  void resetCounters();

  // Writes a site file (creating its folders) or removes one.
  void write(const std::string& relative, const std::string& body);
  void removeLocal(const std::string& relative);

  // The administrator's S3 client, and views of the bucket through it.
  aws::s3::Client& s3() { return *s3_; }
  bool exists(const std::string& key);
  std::string body(const std::string& key);
  std::size_t versionsBelow(const std::string& prefix);
  // The origin path the distribution serves now.
  std::string originPath();
  // Moves every release's creation time `by` into the past, as if it had been made that long ago.
  void backdateReleases(std::chrono::hours by);
  // Answer status and body of GET https://example.com<path> at the emulator's edge.
  std::pair<int, std::string> fetch(const std::string& path);

  // A line of the release table for `id`, split at the tabs (empty when absent).
  static std::vector<std::string> releaseRow(const std::string& table, const std::string& id);

  std::filesystem::path root_;
  std::vector<std::string> siteSettings_;
  std::unique_ptr<awsemu::Emulator> emulator_;
  std::string bucket_;
  std::string distributionID_;
  std::string distributionDomain_;
  std::string releaseID_;  // served after provisioning
  std::filesystem::path credentialsFile_;

 private:
  // The two administrator deploys around the certificate's issue, through the site manager.
  void provisionWithSiteManager();
  std::unique_ptr<aws::s3::Client> s3_;
};

}  // namespace vorlis::e2e
