#pragma once
// The site's routing function as a CloudFront resource. Its code comes from the configuration
// (site/routing_function_code.hpp) and its name carries a hash of the code, so every distinct code
// is its own function: a deploy creates or refreshes the function of the current code in the
// DEVELOPMENT stage, publishes it to LIVE and points the distribution's default cache behaviour at
// it; superseded functions of the site stay until a cleanup finds them unassociated and deletes
// them. Every change is preceded by a lease assertion and a fresh ownership check.
//
// `RoutingFunction` holds the operations that call AWS; `observe` and `diff` are what `plan` and a
// deploy share.

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"
#include "site/api/plan_action.hpp"
#include "site/api/routing_function_cleanup.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"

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

// The name is the site's current base name or begins with it followed by "-".
bool isManagedRoutingFunctionName(std::string_view name, std::string_view domain);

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

// The same (event type, function ARN) pairs in any order, duplicates counted; an absent list is empty.
bool routingFunctionAssociationsEqual(std::span<const aws::cloudfront::FunctionAssociation> a,
                                      std::span<const aws::cloudfront::FunctionAssociation> b);

class CloudFrontOwnership;
class SiteContext;

// The routing function as it is live. `exists`: the desired function's DEVELOPMENT stage, proved the
// site's; `liveCurrent`: its LIVE stage carries exactly the desired code; `associationsCurrent`: the
// distribution it was observed for associates exactly what a deploy would leave (true without one).
struct RoutingFunctionObservation {
  DesiredRoutingFunction desired;
  bool exists = false;
  bool liveCurrent = false;
  bool associationsCurrent = true;
};

// What a deploy does about the routing function. `needed`: the configuration needs one; `create`: it
// does not exist yet (otherwise it is updated and published, as every provisioning deploy does);
// `repair`: a deploy changes what is live.
struct RoutingFunctionChange {
  std::string name;
  bool needed = false;
  bool create = false;
  bool repair = false;

  // The plan's "reconcile" line for a repair.
  PlanAction planLine() const;
};

class RoutingFunction {
 public:
  RoutingFunction(SiteContext& site, CloudFrontOwnership& ownership);
  RoutingFunction(const RoutingFunction&) = delete;
  RoutingFunction& operator=(const RoutingFunction&) = delete;

  // The function the configuration needs, with its ARN in the site's account; all empty when it
  // needs none.
  Result<DesiredRoutingFunction> desired(const SiteTarget& site) const;
  // Read-only: the desired function and, with the configuration of the site's distribution, whether
  // its default cache behaviour associates what a deploy would leave.
  Result<RoutingFunctionObservation> observe(const Context& ctx, const SiteTarget& site,
                                             const aws::cloudfront::DistributionConfig* served = nullptr);
  static RoutingFunctionChange diff(const RoutingFunctionObservation& observation);
  // Creates (with provisioning rights) or updates the desired function, then publishes it; every
  // change under the lease and after a fresh ownership check. Returns the published ARN, empty when
  // no function is needed.
  Result<std::string> ensure(Mutation& mutation);
  // reconcileRoutingFunctionAssociations with the site's identity.
  Status reconcileAssociations(const SiteTarget& site, aws::cloudfront::DefaultCacheBehaviorRef behavior,
                               std::string_view desiredARN) const;

  // The DEVELOPMENT description (and its ETag) of the site's routing function of that exact name,
  // proved to be the site's; nullopt when it does not exist.
  Result<std::optional<aws::cloudfront::DescribeFunctionOutput>> inspect(const Context& ctx,
                                                                         const SiteTarget& site,
                                                                         std::string_view name);
  // A routing function's comment and metadata as DescribeFunction answered them, then its tags.
  Status assertOwned(const Context& ctx, const std::optional<aws::cloudfront::FunctionSummary>& description,
                     std::string_view name);

 private:
  // After the create: adds the ownership tags the function does not carry yet (CloudFront may have
  // dropped them from the create), under the lease.
  Status completeTags(Mutation& mutation, std::string_view arn, const aws::cloudfront::Tags& tags);

  SiteContext& site_;
  const config::Config& cfg_;
  CloudFrontOwnership& ownership_;
};

}  // namespace vorlis::site
