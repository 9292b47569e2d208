// The held lease: renewal by the heartbeat, the fence before each step, loss, and deletion.

#include <fmt/format.h>

#include <system_error>

#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

namespace {

// The cause with which a stop request ends the heartbeat's token.
const Error ErrHeartbeatStopped("release mutation heartbeat stopped");

// The purpose named when the fence revalidates the bucket's ownership.
constexpr std::string_view kOwnershipPurpose = "release mutation";

bool carriesFencingToken(const aws::s3::HeadObjectOutput& head) {
  return !head.VersionId.empty() && !head.ETag.empty();
}

}  // namespace

HeldReleaseMutationLease::HeldReleaseMutationLease(Leases& leases, const Context& parent, ProvenSite site,
                                                   std::string owner, Token token)
    : leases_(leases),
      site_(std::move(site)),
      owner_(std::move(owner)),
      ctx_(parent.withCancel()),
      heartbeat_(ctx_.withCancel()),
      token_(std::move(token)) {}

HeldReleaseMutationLease::~HeldReleaseMutationLease() {
  requestHeartbeatStop();
  if (heartbeatThread_.joinable()) heartbeatThread_.join();
}

std::string HeldReleaseMutationLease::versionID() const {
  std::lock_guard lock(mu_);
  return token_.versionID;
}

std::string HeldReleaseMutationLease::etag() const {
  std::lock_guard lock(mu_);
  return token_.etag;
}

Time HeldReleaseMutationLease::expiresAt() const {
  std::lock_guard lock(mu_);
  return token_.expiresAt;
}

std::optional<Error> HeldReleaseMutationLease::lost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

Result<HeldReleaseMutationLease::Token> HeldReleaseMutationLease::current() const {
  std::lock_guard lock(mu_);
  if (lost_) return fail(*lost_);
  return token_;
}

// --- Heartbeat ---------------------------------------------------------------------------------

Status HeldReleaseMutationLease::startHeartbeat() {
  std::lock_guard lock(doneMu_);
  if (heartbeatStarted_) return {};
  try {
    heartbeatThread_ = std::thread([this] { runHeartbeat(); });
  } catch (const std::system_error& refused) {
    // Nothing runs that a stop would have to wait for.
    heartbeatDone_ = true;
    return fail("start release mutation heartbeat: {}", refused.what());
  }
  heartbeatStarted_ = true;
  return {};
}

void HeldReleaseMutationLease::runHeartbeat() {
  const Clock& clock = leases_.site_.clock();
  Time tick = clock.now().add(kLeaseHeartbeatPeriod);
  // Ends on a stop request, on the end of the lease's token, or with the first failed renewal (which
  // has marked the lease lost).
  while (clock.sleepUntil(heartbeat_, tick) && !heartbeat_.done()) {
    if (!renew(heartbeat_.withTimeout(kLeaseRenewTimeout))) break;
    // Ticks that passed during a slow renewal are dropped, as a ticker drops them.
    const Time now = clock.now();
    while (!now.before(tick))
      tick = tick.add(kLeaseHeartbeatPeriod);
  }
  raiseHeartbeatDone();
}

void HeldReleaseMutationLease::raiseHeartbeatDone() {
  {
    std::lock_guard lock(doneMu_);
    heartbeatDone_ = true;
  }
  doneChanged_.notify_all();
}

void HeldReleaseMutationLease::requestHeartbeatStop() {
  std::call_once(stopOnce_, [this] { heartbeat_.cancel(ErrHeartbeatStopped); });
}

Status HeldReleaseMutationLease::waitForHeartbeat(const Context& ctx) {
  // The cancellation callback takes `doneMu_`, so the context is only consulted with it released.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto wake = ctx.onCancel([this, ended] {
    ended->store(true);
    { std::lock_guard guard(doneMu_); }
    doneChanged_.notify_all();
  });
  std::unique_lock lock(doneMu_);
  const auto finished = [this] { return !heartbeatStarted_ || heartbeatDone_; };
  while (!finished() && !ended->load()) {
    if (auto deadline = ctx.deadline()) {
      if (doneChanged_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        lock.unlock();
        const bool expired = ctx.done();
        lock.lock();
        if (expired) break;
      }
    } else {
      doneChanged_.wait(lock);
    }
  }
  if (finished()) return {};
  lock.unlock();
  return fail(wrap("wait for release mutation heartbeat shutdown", ctx.err().value_or(ErrCanceled)));
}

// --- Renewal, fencing, loss ----------------------------------------------------------------------

Error HeldReleaseMutationLease::markLost(const std::optional<Error>& cause) {
  // Only the sentinel is wrapped: the cause is reported, not recognised.
  Error loss =
      cause ? Error::wrapping(fmt::format("{}: {}", ErrLeaseLost, *cause), {ErrLeaseLost}) : ErrLeaseLost;
  {
    std::lock_guard lock(mu_);
    if (lost_) return *lost_;
    lost_ = loss;
  }
  ctx_.cancel(loss);
  return loss;
}

Status HeldReleaseMutationLease::renew(const Context& ctx) {
  std::lock_guard fence(fenceMu_);
  VORLIS_ASSIGN(const Token held, current());
  if (held.versionID.empty() || held.etag.empty()) {
    return fail(markLost(Error("lease fencing token is incomplete")));
  }
  const releaseMutationLeaseRecord renewed{owner_, leases_.site_.clock().now().add(kLeaseLifetime)};
  auto body = encodeReleaseMutationLease(renewed);
  if (!body) return fail(markLost(wrap("encode renewed lease", body.error())));

  // Only over this holder's own version: a lock replaced by anyone else is not overwritten.
  aws::s3::PutObjectInput write = leases_.releaseMutationLeaseWrite(site_, std::move(*body));
  write.IfMatch = held.etag;
  auto put = leases_.site_.s3().PutObject(ctx, write);
  if (!put) return fail(markLost(wrap("renew release mutation lease", put.error())));
  if (put->VersionId.empty() || put->ETag.empty()) {
    return fail(markLost(Error("renewed lease is missing its version ID or ETag")));
  }

  std::lock_guard lock(mu_);
  if (lost_) return fail(*lost_);
  token_ = {std::move(put->VersionId), std::move(put->ETag), renewed.ExpiresAt};
  return {};
}

Status HeldReleaseMutationLease::assertOwned(const Context& ctx) {
  std::lock_guard fence(fenceMu_);
  VORLIS_ASSIGN(const Token held, current());
  if (std::optional<Error> cause = ctx_.err()) return fail(markLost(*cause));
  if (held.versionID.empty() || held.etag.empty() || !leases_.site_.clock().now().before(held.expiresAt)) {
    return fail(markLost(Error("lease fencing token is missing or expired")));
  }

  // The lock's HeadObject and the two ownership reads need nothing from each other's answers: they
  // are sent side by side, and judged in the order in which they were once sent one after the other
  // (the lock, the tags, the marker), so that the error reported is the same.
  aws::s3::Client& s3 = leases_.site_.s3();
  Result<aws::s3::HeadObjectOutput> head = fail("release mutation lock was not read");
  OwnershipReads ownership;
  OwnershipReads::Tasks reads = ownership.tasks(ctx, s3, site_.bucket(), site_.account());
  const auto headLock = [&] {
    return s3.HeadObject(ctx, {.Bucket = site_.bucket().str(),
                               .Key = site_.ns().MutationLockKey(),
                               .ExpectedBucketOwner = site_.account().str()});
  };
  reads.push_back([&] { head = headLock(); });
  runSideBySide(reads);

  // S3 answers a HeadObject of an object in a versioned bucket with its version id and ETag: an
  // answer without them was broken on the way, it says nothing of a changed lock, and it is asked
  // again as a transient failure would be. One that stays broken fails the fence as a failed read
  // does, never as another version of the lock.
  auto delay = kLeaseHeadRetryDelay;
  for (int attempt = 1; head && !carriesFencingToken(*head) && attempt < kLeaseHeadAttempts; ++attempt) {
    if (Status waited = leases_.site_.clock().sleep(ctx, delay); !waited) {
      head = fail(waited.error());
      break;
    }
    delay *= 2;
    head = headLock();
  }
  if (!head) return fail(markLost(wrap("verify release mutation lease", head.error())));
  if (!carriesFencingToken(*head)) {
    return fail(markLost(Error(
        "verify release mutation lease: S3 answered HeadObject without the lock's version ID or ETag")));
  }
  if (head->VersionId != held.versionID || head->ETag != held.etag) {
    return fail(
        markLost(errorf("current lock has version {} and ETag {}, expected version {} and ETag {}",
                        quote(head->VersionId), quote(head->ETag), quote(held.versionID), quote(held.etag))));
  }
  if (auto owned = CheckBucketOwnershipID(ownership, site_, leases_.cfg_.Domain, site_.ownershipID(),
                                          kOwnershipPurpose);
      !owned) {
    return fail(markLost(owned.error()));
  }
  return {};
}

// --- Deletion ----------------------------------------------------------------------------------

Status HeldReleaseMutationLease::deleteCurrent(const Context& ctx) {
  std::lock_guard fence(fenceMu_);
  const std::string held = etag();
  if (held.empty()) return fail("delete release mutation lease: lease ETag is missing");

  Status removed = leases_.deleteReleaseMutationLock(ctx, site_, held);
  if (removed || aws::httpStatus(removed.error()) == 404) return {};
  if (aws::httpStatus(removed.error()) != 412)
    return fail(wrap("delete release mutation lease", removed.error()));

  // The lock is not the version this holder last knew of: a renewal whose answer was lost may have
  // written it, or another run has taken over.
  auto current = leases_.readReleaseMutationLease(ctx, site_);
  if (!current) {
    if (aws::httpStatus(current.error()) == 404) return {};
    return fail(wrap("inspect release mutation lease after cleanup conflict", current.error()));
  }
  if (current->lease.Owner != owner_) return {};
  Status again = leases_.deleteReleaseMutationLock(ctx, site_, current->etag);
  if (!again) {
    const int status = aws::httpStatus(again.error());
    if (status != 404 && status != 412)
      return fail(wrap("delete recovered release mutation lease", again.error()));
  }
  return {};
}

}  // namespace vorlis::site
