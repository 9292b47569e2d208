#pragma once
// STS in the Query protocol: GetCallerIdentity for every kind of caller, in the configured
// partition. Temporary credentials of assumed roles are minted through the control API.

#include "core/service.hpp"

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

 private:
  Runtime& runtime_;
};

}  // namespace awsemu
