#pragma once
// A change of the site under its release mutation lease: what acquiring the lease hands out
// (site/releases/lease.hpp), and what every step that changes AWS state takes instead of a token, a
// bucket, an account and a lease of its own. It carries
//
// - the lease's token, under which every request of the change runs: derived from the caller's, and
//   cancelled when the lease is lost, so that a step cannot be given the caller's token instead;
// - the fence (`assertOwned`), called before each step or batch of steps that changes AWS state;
// - the site the lease was taken on, proved to be the site's when it was taken.
//
// A step that only reads takes the token and the site (`context()`, `site()`), or its caller's read-
// only path; there is no mutation that stands for "no lease". Tests make one from a fence double:
//
//   Mutation mutation(ctx, fenceDouble, provenSite);
//   VORLIS_TRY(infra.originAccess.ensure(mutation));

#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/lease_fence.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

class Mutation {
 public:
  // `ctx` is the lease's token; `fence` must outlive the mutation.
  Mutation(Context ctx, LeaseFence& fence, ProvenSite site)
      : ctx_(std::move(ctx)), fence_(&fence), site_(std::move(site)) {}
  Mutation(Mutation&&) = default;
  Mutation(const Mutation&) = delete;
  Mutation& operator=(const Mutation&) = delete;
  Mutation& operator=(Mutation&&) = delete;

  // The token every request of the change runs under.
  const Context& context() const { return ctx_; }
  // The site the lease holds, as proved at acquisition.
  const ProvenSite& site() const { return site_; }
  // Succeeds while the lease is still held; otherwise the loss error (which carries the lease-lost
  // sentinel). Its requests run under `context()`.
  Status assertOwned() { return fence_->assertOwned(ctx_); }
  // The same change under a token derived from this one that also ends after `limit`: a bounded part
  // of the change, fenced by the same lease.
  Mutation withTimeout(Context::Clock::duration limit) const {
    return Mutation(ctx_.withTimeout(limit), *fence_, site_);
  }

 private:
  Context ctx_;
  LeaseFence* fence_;
  ProvenSite site_;
};

}  // namespace vorlis::site
