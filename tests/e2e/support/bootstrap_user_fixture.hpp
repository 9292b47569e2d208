#pragma once
// The fixture of bootstrap-user's end-to-end tests: the content fixture's emulator and site, plus
// views of what the command leaves in IAM (the runtime user's keys and inline policies) and on disk
// (the credentials file), commands run with nothing but that file sourced, and a run interrupted
// with SIGINT when it reaches a chosen request.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aws/iam.hpp"
#include "awsemu/core/faults.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {

class BootstrapUserE2E : public SiteE2E {
 protected:
  // Starts the emulator.
  void SetUp() override;
  void TearDown() override;

  // `vorlis bootstrap-user` with the administrator's keys and `options`.
  ProcessOutcome bootstrapUser(const std::vector<std::string>& options,
                               const std::vector<std::string>& extra = {});
  // `vorlis <args>` in a shell that sourced `file` and has no AWS key of its own: only the emulator's
  // endpoint and CA, a home and a path.
  ProcessOutcome sourced(const std::filesystem::path& file, const std::vector<std::string>& args);
  // `vorlis bootstrap-user <options>` stopped with SIGINT once the emulator has carried out the first
  // request for `operation` (for an S3 key below `keyPrefix`, when given); the answer to that request
  // is then lost.
  ProcessOutcome interruptedAt(const std::string& operation, const std::vector<std::string>& options,
                               const std::string& keyPrefix = "");

  // The runtime user's name, as its credentials file exports it.
  std::string userName() const;
  // The user's access key ids.
  std::set<std::string> accessKeys(const std::string& user);
  // The user's inline policies by name, and the number of managed policies and groups it has.
  std::map<std::string, std::string> inlinePolicies(const std::string& user);
  std::size_t otherPermissions(const std::string& user);
  // What bootstrap-user asks of the operator when a user holds two keys: removes those of the user's
  // keys that the credentials file does not hold.
  void removeKeysNotInCredentialsFile(const std::string& user);
  // The bytes of a file, empty when it does not exist.
  static std::string fileText(const std::filesystem::path& file);

  aws::iam::Client& iam() { return *iam_; }

 private:
  std::unique_ptr<aws::iam::Client> iam_;
};

// The IAM operations that change something, for counting.
inline constexpr const char* kIAMMutations[] = {"CreateUser",       "TagUser",         "PutUserPolicy",
                                                "DeleteUserPolicy", "CreateAccessKey", "DeleteAccessKey"};

}  // namespace vorlis::e2e
