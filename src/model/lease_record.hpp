#pragma once
// The release mutation lease's lock object as stored in the site bucket: a small JSON record
// ({"owner":…,"expires_at":…}) and its strict codec. Taking, fencing and releasing the lease are the
// site's (site/releases/lease.hpp).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::site {

// The most lock-object bytes read; a larger object is malformed.
inline constexpr std::size_t kMaxLeaseBytes = 4097;

// What the refusals of a lock's body wrap: a lock was read, and it is none that this process wrote.
extern const Error ErrUnusableLock;
// "release mutation lease is malformed; inspect it before manual removal", wrapping ErrUnusableLock.
Error malformedLease();

// The lock object's JSON, keys in this order.
struct releaseMutationLeaseRecord {
  std::string Owner;  // owner: 32 lower-case hex digits drawn by the holder, fixed for the lease
  Time ExpiresAt;     // expires_at: when the lease lapses unless renewed

  friend bool operator==(const releaseMutationLeaseRecord&, const releaseMutationLeaseRecord&) = default;
};

// Compact, exactly the two keys, expires_at in UTC with up to nine fractional digits.
Result<std::string> encodeReleaseMutationLease(const releaseMutationLeaseRecord& lease);
// One JSON object with no unknown key, a non-empty owner and a set expiry, followed by nothing but
// white space. Refusals name the lock as malformed or as having trailing JSON, never as something to
// take over.
Result<releaseMutationLeaseRecord> decodeReleaseMutationLease(std::string_view body);

}  // namespace vorlis::site
