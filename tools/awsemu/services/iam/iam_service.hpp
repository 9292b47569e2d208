#pragma once
// The emulator's IAM (Query protocol, global, signed for us-east-1): users with paths and tags,
// inline policies (URL-encoded on read, at most 2,048 non-white-space characters), access keys (two
// per user; a new key signs only after the configured propagation delay), and the policy evaluator
// that every service asks about requests signed with an IAM user's key.
//
// Control actions (POST /_awsemu/iam/<action>, JSON body):
//   settings    {"key_propagation_seconds": 0}
//   user-shape  {"user_name": "…", "account_id": "…", "groups": ["g"], "attached_policies": ["arn"],
//                "permissions_boundary": "arn" or "", "inline_policies": {"name": "document"}}
//   omit-secret {"count": 1}   the next CreateAccessKey answers carry no SecretAccessKey

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"

namespace awsemu::iam {

inline constexpr std::string_view kXmlNamespace = "https://iam.amazonaws.com/doc/2010-05-08/";

struct User {
  std::string name;
  std::string accountId;
  std::string path = "/";
  std::string userId;
  Clock::TimePoint created{};
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::pair<std::string, std::string>> inlinePolicies;  // name → document as sent
  std::vector<std::string> groups;
  std::vector<std::string> attachedPolicies;
  std::string permissionsBoundary;
};

// The service's users and settings, guarded by the service's lock.
struct Directory {
  std::vector<User> users;
  double keyPropagationSeconds = 0;
  int omitSecret = 0;  // the next this many CreateAccessKey answers carry no secret

  User* findUser(std::string_view accountId, std::string_view name);
};

class Iam : public Service, public std::enable_shared_from_this<Iam> {
 public:
  explicit Iam(Runtime& runtime);

  std::string_view signingName() const override { return "iam"; }
  ErrorStyle errorStyle() const override { return {Protocol::kQuery, kXmlNamespace}; }
  std::string operationName(const Request& request) const override;
  std::string faultKey(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

  // The inline policy documents of a user, for the evaluator.
  std::vector<std::string> inlinePolicies(std::string_view accountId, std::string_view userName) const;
  // The evaluator that reads this service's users.
  std::shared_ptr<const PolicyEvaluator> evaluator();

  // One request as the operation handlers see it (services/iam/call.hpp).
  struct Call;

 private:
  // Finds the operation's handler in the table of operations (iam_operations.cpp) and the user or
  // key it works on, and runs it; the caller holds mutex_.
  Response route(Call& call);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  Directory directory_;
};

}  // namespace awsemu::iam
