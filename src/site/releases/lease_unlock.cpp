// The way out of a lock whose run is gone (killed, or its machine lost) and can no longer release it:
// the operator names the owner the refusal showed, and exactly that lock is removed. No lease is taken
// for it: the lock itself is what is removed, with the same conditional delete the release uses.

#include "aws/errors.hpp"
#include "core/quote.hpp"
#include "core/time_text.hpp"
#include "site/common/context.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

Result<releaseMutationLeaseRecord> Leases::unlockReleaseMutationLease(const Context& ctx,
                                                                      std::string_view owner) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  if (auto proven = ProveSiteOwnership(ctx, site_.s3(), site, cfg_.Domain); !proven) {
    return fail(wrap("validate bucket ownership before removing release mutation lease", proven.error()));
  }

  auto current = readReleaseMutationLease(ctx, site);
  if (!current) {
    if (aws::httpStatus(current.error()) == 404) {
      return fail("no release mutation lease is held on bucket {}", quote(site.bucket().view()));
    }
    return fail(current.error());
  }
  if (current->lease.Owner != owner) {
    return fail("refusing to remove the release mutation lease of owner {} (expires {}): it is not {}",
                visible(current->lease.Owner), formatRFC3339(current->lease.ExpiresAt), quote(owner));
  }
  // A DeleteObject conditional on the ETag read: on the versioned bucket it hides every version of
  // the lock behind a delete marker, and only while the lock is still the one read (a holder that
  // renewed it meanwhile is alive, and its lock stays).
  if (Status removed = deleteReleaseMutationLock(ctx, site, current->etag); !removed) {
    const int status = aws::httpStatus(removed.error());
    if (status == 404 || status == 412) {
      return fail("release mutation lease of owner {} changed after it was read; nothing was removed",
                  visible(current->lease.Owner));
    }
    return fail(wrap("remove release mutation lease", removed.error()));
  }
  return current->lease;
}

}  // namespace vorlis::site
