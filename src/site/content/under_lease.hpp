#pragma once
// The calling order of every content mutation: take the release mutation lease, run the work (whose
// requests use the lease's token), and release the lease on every exit, whatever the work returned.

#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

// `work(lease)` returns a Result or Status; a failed acquisition is returned unchanged.
template <class Work>
auto underLease(Leases& leases, const Context& ctx, std::string_view bucket, Work&& work)
    -> decltype(work(std::declval<HeldReleaseMutationLease&>())) {
  auto lease = leases.acquireReleaseMutationLease(ctx, bucket);
  if (!lease) return fail(lease.error());
  auto outcome = work(**lease);
  leases.releaseMutationLease(lease->get());
  return outcome;
}

}  // namespace vorlis::site
