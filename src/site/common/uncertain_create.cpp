#include "site/common/uncertain_create.hpp"

#include <algorithm>

#include "site/common/classify.hpp"

namespace vorlis::site {

Status searchAfterUncertainCreate(Mutation& mutation, const Clock& clock,
                                  const UncertainCreateAttempt& attempt) {
  const Context& ctx = mutation.context();
  // The lookups themselves are bounded in real time too, so that one hanging request cannot hold
  // the search past its bound; the loop measures its bound on the injectable clock.
  Mutation bounded = mutation.withTimeout(kUncertainCreateTimeout);
  const Context& search = bounded.context();
  const Time deadline = clock.now().add(kUncertainCreateTimeout);
  Time::Duration delay = kUncertainCreateFirstDelay;
  std::optional<Error> lastRetryable;

  while (true) {
    VORLIS_TRY(bounded.assertOwned());

    // The error to report when the bound passes is that of the last lookup: a lookup that finds
    // nothing without failing clears it.
    Result<bool> found = attempt(search);
    if (found && *found) return {};
    if (found) {
      lastRetryable.reset();
    } else {
      if (!isUncertainCreateDiscoveryRetryable(found.error())) return fail(found.error());
      lastRetryable = found.error();
    }

    const Time::Duration left = deadline.sub(clock.now());
    Status slept = left > Time::Duration::zero() ? clock.sleep(search, std::min(delay, left)) : Status{};
    if (!slept || !clock.now().before(deadline)) {
      if (std::optional<Error> cause = ctx.err()) return fail(*cause);
      if (lastRetryable) return fail(*lastRetryable);
      return {};
    }
    delay = std::min<Time::Duration>(delay * 2, kUncertainCreateMaxDelay);
  }
}

}  // namespace vorlis::site
