#pragma once
// The accounts and access keys the emulator knows. Every signed request resolves its access key
// here. Several accounts exist so that a resource owned by another account can be tested. The IAM
// service adds and removes user keys; the control API mints temporary credentials.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/core/clock.hpp"
#include "awsemu/core/identity.hpp"

namespace awsemu {

// The fixed accounts and keys of a fresh emulator, printed by `awsemu` for scripts.
namespace defaults {
inline constexpr std::string_view kAccountId = "123456789012";
inline constexpr std::string_view kOtherAccountId = "210987654321";
inline constexpr std::string_view kAdminAccessKeyId = "AKIAEMUADMIN00000001";
inline constexpr std::string_view kAdminSecretAccessKey = "emu-admin-secret-0000000000000000000000";
inline constexpr std::string_view kAdminUserName = "awsemu-admin";
inline constexpr std::string_view kRootAccessKeyId = "AKIAEMUROOT000000001";
inline constexpr std::string_view kRootSecretAccessKey = "emu-root-secret-00000000000000000000000";
inline constexpr std::string_view kOtherRootAccessKeyId = "AKIAEMUROOT000000002";
inline constexpr std::string_view kOtherRootSecretAccessKey = "emu-other-root-secret-00000000000000000";
inline constexpr std::string_view kOtherAdminAccessKeyId = "AKIAEMUADMIN00000002";
inline constexpr std::string_view kOtherAdminSecretAccessKey = "emu-other-admin-secret-0000000000000000";
}  // namespace defaults

struct Credential {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // required on every request when non-empty
  Caller caller;             // the principal this key signs as; caller.accessKeyId is the key id
  // The key is refused before this time (IAM's propagation delay) and from `expires` on.
  std::optional<Clock::TimePoint> validFrom;
  std::optional<Clock::TimePoint> expires;
  bool active = true;  // IAM's Active/Inactive status
  Clock::TimePoint created{};
};

class Accounts {
 public:
  // A registry with the default accounts and keys above.
  Accounts();

  void addAccount(std::string_view accountId);
  bool hasAccount(std::string_view accountId) const;
  std::vector<std::string> accountIds() const;

  // Adds or replaces the credential for its access key id.
  void put(Credential credential);
  bool remove(std::string_view accessKeyId);
  std::optional<Credential> find(std::string_view accessKeyId) const;
  // Every credential of an IAM user (kUser) in an account, in creation order.
  std::vector<Credential> keysOfUser(std::string_view accountId, std::string_view userName) const;
  bool setActive(std::string_view accessKeyId, bool active);

  // Temporary credentials of an assumed role: "ASIA…" key, secret and session token.
  Credential mintSession(std::string_view accountId, std::string_view roleName, std::string_view sessionName,
                         Clock::TimePoint now, Clock::Duration lifetime, bool privileged);

  nlohmann::json save() const;
  void load(const nlohmann::json& state);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> accounts_;
  std::vector<Credential> credentials_;
};

// A fresh identifier of AWS's shape: `prefix` followed by upper-case letters and digits up to
// `length` characters ("AKIA" + 16, "AIDA" + 17).
std::string newAwsId(std::string_view prefix, std::size_t length);

}  // namespace awsemu
