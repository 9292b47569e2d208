#pragma once
// What a step that changes AWS state needs from the release mutation lease it runs under: proof,
// right before the step, that this process still holds the lease. The held lease implements it;
// tests pass a double. Steps reach it through the Mutation (site/common/mutation.hpp), which cannot
// be made without one.

#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::site {

class LeaseFence {
 public:
  virtual ~LeaseFence() = default;

  // Succeeds while the lease is still this holder's; otherwise fails with the loss error (which
  // carries the lease-lost sentinel) and the lease stays lost for good.
  virtual Status assertOwned(const Context& ctx) = 0;
};

}  // namespace vorlis::site
