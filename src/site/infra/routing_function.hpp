#pragma once
// The site's routing function as a CloudFront resource. Its code comes from the configuration
// (site/routing_function_code.hpp) and its name carries a hash of the code, so every distinct code
// is its own function: a deploy creates or refreshes the function of the current code in the
// DEVELOPMENT stage, publishes it to LIVE and points the distribution's default cache behaviour at
// it; superseded functions of the site stay until a cleanup finds them unassociated and deletes
// them. Every change is preceded by a lease assertion and a fresh ownership check.
//
// The operations that call AWS are steps of `Infrastructure`
// (routing_function.cpp): `desiredRoutingFunction`, `ensureRoutingFunction`, `listOwnedRoutingFunctions`,
// `listAssociatedFunctionARNs`, `cleanupRoutingFunctions`, `cleanupOwnedRoutingFunctions` and
// `CleanupRoutingFunctions`.

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"
#include "site/api/routing_function_cleanup.hpp"

namespace vorlis::site {

inline constexpr std::string_view kViewerRequest = "viewer-request";

// One function of the site found by the cleanup listing.
struct ownedRoutingFunction {
  std::string Name;
  std::string ARN;
  friend bool operator==(const ownedRoutingFunction&, const ownedRoutingFunction&) = default;
};

// The function the configuration needs, with its ARN in the caller's account; all empty when the
// configuration needs none.
struct DesiredRoutingFunction {
  std::string name;
  std::string arn;
  std::string code;
};

// The checks a cleanup of routing functions makes, and the changes of a destroy too: before it reads a
// resource again, and right before it changes one (`step` names the change). A cleanup under the
// lease asserts it; a destroy revalidates its own state (site/destroy/destroyer.hpp).
class ChangeGuard {
 public:
  virtual ~ChangeGuard() = default;
  virtual Status beforeRead(const Context& ctx) = 0;
  virtual Status beforeChange(const Context& ctx, std::string_view step) = 0;
};

// The function name in `arn` (the text after the last ":function/") is the site's current base name
// or begins with it followed by "-", whether or not the rest of the ARN is valid.
bool hasManagedRoutingFunctionName(std::string_view arn, std::string_view domain);

// Edits the behaviour's function associations in place: the site's viewer-request functions of any
// generation are dropped, then the desired one (when not empty) is appended after the associations
// that stay. A viewer-request function of someone else is refused when a function is desired and
// kept otherwise; one that bears the site's name but fails validation is refused. `partition` and
// `account` are the caller's, needed to tell the site's functions from others.
Status reconcileRoutingFunctionAssociations(aws::cloudfront::DefaultCacheBehaviorRef behavior,
                                            std::string_view desiredARN, const Partition& partition,
                                            const AccountID& account, std::string_view domain);

}  // namespace vorlis::site
