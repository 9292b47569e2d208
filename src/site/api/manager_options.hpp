#pragma once
// What a site manager works with besides its configuration, progress writer and credentials: how
// the AWS configuration is loaded, the clock that bounded waits measure, and the resolver and HTTPS
// probe through which verification and inspection reach the live site. Each one left unset means
// the one of normal use.

#include <memory>

#include "aws/setup.hpp"
#include "core/time.hpp"
#include "site/api/https_probe.hpp"
#include "site/api/resolver.hpp"

namespace vorlis::site {

struct ManagerOptions {
  // Loads the AWS configuration; null: the process environment (loadEnvironmentAwsSetup).
  AwsSetupLoader loadAws{};
  // What bounded waits measure and sleep on; null: the system clock.
  std::shared_ptr<const Clock> clock{};
  // The DNS look-ups of verification and inspection; null: the system resolver.
  std::shared_ptr<Resolver> resolver{};
  // The HTTPS requests of verification and inspection; null: systemHttpsProbe().
  std::shared_ptr<HttpsProbe> https{};
};

}  // namespace vorlis::site
