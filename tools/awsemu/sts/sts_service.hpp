#pragma once
// STS in the Query protocol: GetCallerIdentity for every kind of caller, in the configured
// partition. Temporary credentials of assumed roles are minted through the control API.
//
// Control action (POST /_awsemu/sts/<action>, JSON body):
//   blank-account  {"access_key_id": "AKIA…", "blank": true}: GetCallerIdentity answers this key
//                  with an empty Account, so that a client's refusal of such an answer can be
//                  tested; "blank": false undoes it.

#include <mutex>
#include <set>
#include <string>

#include "awsemu/core/service.hpp"

namespace awsemu {

class StsService final : public Service {
 public:
  explicit StsService(Runtime& runtime) : runtime_(runtime) {}

  std::string_view signingName() const override { return "sts"; }
  ErrorStyle errorStyle() const override {
    return {Protocol::kQuery, "https://sts.amazonaws.com/doc/2011-06-15/"};
  }
  std::string operationName(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;

 private:
  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> blankAccountKeys_;
};

}  // namespace awsemu
