#pragma once
// The release mutation lease: an exclusive, expiring lock object in the site bucket that every
// operation changing the site's content or infrastructure holds, so that two runs never mutate one
// site at once.
//
// The lock is a small JSON object ({"owner":…,"expires_at":…}) created with a create-only write,
// renewed by a background heartbeat while the mutation runs, fenced before each step that changes
// AWS state, and deleted at the end. The S3 version id and ETag of the version this holder last
// wrote are the fencing token: a fence check proves the object is still exactly that version. A lock
// left by a crashed run lapses two hours after its last write and is then taken over.
//
//   VORLIS_ASSIGN(HeldMutation held, leases.acquireReleaseMutationLease(ctx, site));
//   Mutation& mutation = held.mutation();    // the lease's token, its fence, the proved site
//   ... VORLIS_TRY(mutation.assertOwned()); write(mutation, ...); ...
//                                            // released when `held` goes, on every exit
//
// The held lease refers to the `Leases` that made it, which must outlive it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "aws/s3/objects.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "model/lease_record.hpp"
#include "site/common/lease_fence.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

class Leases;
class SiteContext;

// "release mutation lease ownership was lost": every loss error carries it first in its message.
extern const Error ErrLeaseLost;

inline constexpr std::chrono::hours kLeaseLifetime{2};
inline constexpr std::chrono::minutes kLeaseHeartbeatPeriod{40};
inline constexpr std::chrono::seconds kLeaseRenewTimeout{30};
inline constexpr std::chrono::seconds kLeaseHeartbeatStopTimeout{5};
inline constexpr std::chrono::seconds kLeaseDeleteTimeout{30};
inline constexpr int kLeaseAcquireAttempts = 3;
// The time limit of one create-only lock write. The write runs to its end under a token of its own,
// whatever happens to the caller's meanwhile, so that the acquisition knows whether its lock was
// stored: a write abandoned on an interrupt could land after the acquisition gave up, and that lock
// would block every run until it lapsed.
inline constexpr std::chrono::seconds kLeaseWriteTimeout{30};
// The time limit of the clean-up after a lock write that is not held (failed, its answer lost, or
// its caller cancelled), run under a fresh token as the release is.
inline constexpr std::chrono::seconds kLeaseAbandonTimeout{30};
// How often the fence asks again for a lock HeadObject answer that lacks the version id or ETag, and
// the first delay between the asks (doubling).
inline constexpr int kLeaseHeadAttempts = 3;
inline constexpr std::chrono::milliseconds kLeaseHeadRetryDelay{200};

// The lock object as read, with the version that was read.
struct ObservedReleaseMutationLease {
  releaseMutationLeaseRecord lease;
  std::string etag;
  std::string versionID;
};

// The lease as held by this process. Thread-safe: the heartbeat renews it in the background while
// the mutation fences its steps with `assertOwned`.
class HeldReleaseMutationLease final : public LeaseFence {
 public:
  HeldReleaseMutationLease(const HeldReleaseMutationLease&) = delete;
  HeldReleaseMutationLease& operator=(const HeldReleaseMutationLease&) = delete;
  // Stops the heartbeat and waits for it; the lock object is left alone (see releaseMutationLeaseRecord).
  ~HeldReleaseMutationLease() override;

  // The token the mutation's requests run under: derived from the acquiring caller's, and cancelled
  // with the loss error as its cause when the lease is lost.
  const Context& context() const { return ctx_; }

  // Starts the background renewal every kLeaseHeartbeatPeriod of the site context's clock; a renewal that
  // fails ends the heartbeat with the lease lost. Does nothing when already started. Fails when the
  // system refuses the heartbeat its thread: a lease that is not renewed must not be held.
  Status startHeartbeat();
  // Rewrites the lock with a new expiry, only over this holder's own version (If-Match).
  Status renew(const Context& ctx);
  // Marks the lease lost for good (the first cause wins) and cancels `context()`; returns the loss
  // error, "release mutation lease ownership was lost: <cause>".
  Error markLost(const std::optional<Error>& cause);
  // The fence before a step that changes AWS state: the lock is still exactly the version this holder
  // wrote, unexpired, and the bucket still carries the ownership id seen at acquisition.
  Status assertOwned(const Context& ctx) override;
  // Asks the heartbeat to stop (once).
  void requestHeartbeatStop();
  // Waits until the heartbeat has ended, or `ctx` ends.
  Status waitForHeartbeat(const Context& ctx);
  // Deletes the lock if it is still this holder's; another holder's lock is left alone.
  Status deleteCurrent(const Context& ctx);

  // The site the lease was taken on, with the bucket's ownership id at acquisition.
  const ProvenSite& site() const { return site_; }
  const std::string& owner() const { return owner_; }
  // The fencing token and expiry as last written by this holder.
  std::string versionID() const;
  std::string etag() const;
  Time expiresAt() const;
  // The loss error once lost.
  std::optional<Error> lost() const;

 private:
  friend class Leases;

  struct Token {
    std::string versionID;
    std::string etag;
    Time expiresAt;
  };

  HeldReleaseMutationLease(Leases& leases, const Context& parent, ProvenSite site, std::string owner,
                           Token token);

  void runHeartbeat();
  void raiseHeartbeatDone();
  // The current fencing token, or the loss error once lost.
  Result<Token> current() const;

  Leases& leases_;
  const ProvenSite site_;
  const std::string owner_;
  const Context ctx_;
  const Context heartbeat_;

  // Serialises renewal, fencing checks and deletion, S3 requests included; taken before `mu_`.
  std::mutex fenceMu_;
  // Guards the token and `lost_`; held only to copy them.
  mutable std::mutex mu_;
  Token token_;
  std::optional<Error> lost_;

  std::once_flag stopOnce_;
  std::mutex doneMu_;
  std::condition_variable doneChanged_;
  bool heartbeatStarted_ = false;
  bool heartbeatDone_ = false;
  std::thread heartbeatThread_;
};

// The lease as a mutation holds it: the held lease and the `Mutation` over it, which every write
// step of the mutation takes. The lease is released when this goes (or at `release`), however the
// mutation ends; releasing never fails, it prints warnings.
class HeldMutation {
 public:
  HeldMutation(HeldMutation&& other) noexcept;
  HeldMutation(const HeldMutation&) = delete;
  HeldMutation& operator=(const HeldMutation&) = delete;
  HeldMutation& operator=(HeldMutation&&) = delete;
  ~HeldMutation();

  // The mutation every step under the lease takes.
  Mutation& mutation() { return mutation_; }
  // The held lease itself, for the steps that end it (a bucket deletion stops its heartbeat).
  HeldReleaseMutationLease& lease() { return *lease_; }
  // Releases the lease now rather than at the end of the scope.
  void release();
  // Gives the lease up without releasing it: its lock is gone with the bucket.
  void consume() { held_ = false; }

 private:
  friend class Leases;
  HeldMutation(Leases& leases, std::unique_ptr<HeldReleaseMutationLease> lease);

  Leases* leases_;
  std::unique_ptr<HeldReleaseMutationLease> lease_;
  Mutation mutation_;
  bool held_ = true;
};

// Takes, reads and releases the lease on the site bucket.
class Leases {
 public:
  explicit Leases(SiteContext& site);
  Leases(const Leases&) = delete;
  Leases& operator=(const Leases&) = delete;

  // Takes the site's exclusive mutation lease on the bucket: proves the bucket's ownership, requires
  // versioning, then creates the lock object only if absent, taking over a lock whose expiry has
  // passed. A lock that is still valid is refused at once, naming its holder. The held lease runs its
  // heartbeat and is released when the HeldMutation goes. When the acquisition fails after a lock
  // write of its own, it removes that lock if it was stored.
  Result<HeldMutation> acquireReleaseMutationLease(const Context& ctx, const SiteTarget& site);
  // The held lease for a lock this process has just written, with its heartbeat started.
  Result<std::unique_ptr<HeldReleaseMutationLease>> holdReleaseMutationLease(
      const Context& ctx, const ProvenSite& site, std::string_view owner, Time expiresAt,
      std::string_view versionID, std::string_view etag);
  // The lock object as it stands, read within kMaxLeaseBytes and decoded strictly. A missing lock
  // fails with status 404 recognisable through the wrapping.
  Result<ObservedReleaseMutationLease> readReleaseMutationLease(const Context& ctx, const SiteTarget& site);
  // Stops the heartbeat and deletes the lock if it is still this holder's, under fresh tokens (so it
  // also works after the caller's was cancelled). Never fails: problems become warning lines.
  void releaseMutationLease(HeldReleaseMutationLease& lease);
  // The lock write with its fixed properties (no condition set yet), and the delete of the lock
  // only while it is still the version with `etag`.
  aws::s3::PutObjectInput releaseMutationLeaseWrite(const SiteTarget& site, std::string body) const;
  Status deleteReleaseMutationLock(const Context& ctx, const SiteTarget& site, std::string_view etag);

  // Removes the lock of a run that is gone and can no longer release it (`vorlis unlock`): proves the
  // site bucket's ownership, reads the lock and deletes it only when it names `owner`, and only while
  // it is still the version read. A missing or malformed lock, or one of another owner, is refused.
  // Takes no lease itself. Returns the lock removed.
  Result<releaseMutationLeaseRecord> unlockReleaseMutationLease(const Context& ctx, std::string_view owner);

 private:
  friend class HeldReleaseMutationLease;

  // After a lock write of this acquisition that will not be held: removes the lock, under a fresh
  // token, if it is exactly `written`, and returns `cause`, joined with the clean-up's own failure.
  Error abandonLockWrite(const SiteTarget& site, const releaseMutationLeaseRecord& written, Error cause);

  SiteContext& site_;
  const config::Config& cfg_;
};

}  // namespace vorlis::site
