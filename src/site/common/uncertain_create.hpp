#pragma once
// After a create call whose outcome is in doubt (an error, or an answer that lacks what it should
// hold), the resource may exist all the same. `reconcileUncertainCreate` looks for it again for a
// short while, under the release mutation lease, before the caller decides that the create did not
// happen.
//
//   auto found = reconcileUncertainCreate<Certificate>(mutation, clock, [&](const Context& c) {
//     return findRequestedCertificate(c);  // Result<std::optional<Certificate>>
//   });
//   if (!found) return fail(found.error());
//   if (!*found) return fail("ACM did not create the certificate");  // the caller's own message

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "site/common/mutation.hpp"

namespace vorlis::site {

// The bound on the whole search and the delays between lookups (doubling, capped).
inline constexpr std::chrono::seconds kUncertainCreateTimeout{10};
inline constexpr std::chrono::milliseconds kUncertainCreateFirstDelay{200};
inline constexpr std::chrono::milliseconds kUncertainCreateMaxDelay{2000};

// One lookup: true when the resource was found (the caller keeps it), false when it was not.
using UncertainCreateAttempt = std::function<Result<bool>(const Context&)>;

// The search loop behind `reconcileUncertainCreate`, under the mutation's lease, whose token bounds
// the lookups too. Before every lookup the lease is asserted. A lookup error that
// `isUncertainCreateDiscoveryRetryable` rejects ends the search at once; a retryable one is
// remembered. When the bound passes (measured on `clock`), the search returns the last remembered
// retryable error, or success without a find. When the mutation's token itself ends, its cause is
// returned.
Status searchAfterUncertainCreate(Mutation& mutation, const Clock& clock,
                                  const UncertainCreateAttempt& attempt);

// `discover` answers the resource, nullopt when it is not there, or an error. The result is the
// resource, nullopt when the search ended without finding it and without a retryable error to
// report, or the error.
template <class T>
Result<std::optional<T>> reconcileUncertainCreate(
    Mutation& mutation, const Clock& clock,
    const std::function<Result<std::optional<T>>(const Context&)>& discover) {
  std::optional<T> found;
  Status searched = searchAfterUncertainCreate(mutation, clock, [&](const Context& c) -> Result<bool> {
    auto answer = discover(c);
    if (!answer) return fail(answer.error());
    if (!*answer) return false;
    found = std::move(*answer);
    return true;
  });
  if (!searched) return fail(searched.error());
  return found;
}

}  // namespace vorlis::site
