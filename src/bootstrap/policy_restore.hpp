#pragma once
// The decision whether the user's prior site policy may be put back after a failed bootstrap, made on
// the canonical forms of the policies (key order and white space do not count).

#include <optional>
#include <string_view>

#include "bootstrap/service.hpp"
#include "core/error.hpp"

namespace vorlis::bootstrap {

// Both absent, or both present with canonically equal documents; a missing snapshot is an error.
Result<bool> inlinePolicySnapshotsEqual(const std::optional<InlinePolicySnapshot>& a,
                                        const std::optional<InlinePolicySnapshot>& b);

// False when the current policy is the prior one already; true when it is exactly the one the run
// installed; an error when someone else changed it since.
Result<bool> policyRestoreRequired(const InlinePolicySnapshot& current,
                                   const std::optional<InlinePolicySnapshot>& prior,
                                   std::string_view attemptedDocument);

}  // namespace vorlis::bootstrap
