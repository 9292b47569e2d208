#pragma once
// DNS as a test scripts it, given to the site manager at construction in place of the system
// resolver. Each look-up left unset asks the system resolver; a test may change a script between
// the calls of one manager.
//
//   auto dns = std::make_shared<ScriptedResolver>();
//   dns->cname = [](const Context&, std::string_view host) -> Result<std::string> { return std::string(host);
//   }; auto m = features(Caller::kAdmin, Rights::kRuntime, {.resolver = dns});

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "site/api/resolver.hpp"

namespace vorlis::site::testing {

class ScriptedResolver final : public Resolver {
 public:
  std::function<Result<std::string>(const Context&, std::string_view host)> cname;
  std::function<Result<std::vector<std::string>>(const Context&, std::string_view host)> host;
  std::function<Result<std::vector<CAARecord>>(const Context&, std::string_view name)> caa;

  Result<std::string> lookupCNAME(const Context& ctx, std::string_view name) override {
    return cname ? cname(ctx, name) : system_->lookupCNAME(ctx, name);
  }
  Result<std::vector<std::string>> lookupHost(const Context& ctx, std::string_view name) override {
    return host ? host(ctx, name) : system_->lookupHost(ctx, name);
  }
  Result<std::vector<CAARecord>> lookupCAA(const Context& ctx, std::string_view name) override {
    return caa ? caa(ctx, name) : system_->lookupCAA(ctx, name);
  }

 private:
  std::shared_ptr<Resolver> system_ = systemResolver();
};

}  // namespace vorlis::site::testing
