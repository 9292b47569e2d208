/*
 * Hands out credentials that are either fixed at construction or cached from a fetch function, and
 * registers their secret parts before returning them. CachingCredentialsProvider::resolve checks
 * the context, takes the lock, and then returns the cached copy or fetches a new one.
 */
#include "aws/credentials/credentials.hpp"

#include "core/secrets.hpp"

namespace vorlis::aws {

void registerSecrets(const Credentials& credentials) {
  processSecrets().add(credentials.secretAccessKey);
  processSecrets().add(credentials.sessionToken);
}

StaticCredentialsProvider::StaticCredentialsProvider(Credentials credentials)
    : credentials_(std::move(credentials)) {
  registerSecrets(credentials_);
}

Result<Credentials> StaticCredentialsProvider::resolve(const Context& ctx) {
  VORLIS_TRY(ctx.check());
  if (credentials_.empty())
    return fail("static AWS credentials are incomplete: access key id or secret is empty");
  return credentials_;
}

CachingCredentialsProvider::CachingCredentialsProvider(Fetch fetch, Time::Duration refreshMargin, Now now)
    : fetch_(std::move(fetch)),
      margin_(refreshMargin),
      now_(now ? std::move(now) : [] { return SystemClock().now(); }) {}

Result<Credentials> CachingCredentialsProvider::resolve(const Context& ctx) {
  // Checked before the lock, so that a caller already cancelled does not queue behind a running
  // fetch.
  VORLIS_TRY(ctx.check());
  // Holding the lock across the fetch makes concurrent callers wait for one fetch instead of
  // starting their own.
  std::lock_guard lock(mutex_);
  // With a margin of 5 minutes, credentials that expire at 12:00 are served from the cache at
  // 11:54 and fetched again from 11:55 on.
  if (cached_ && !cached_->expiresWithin(margin_, now_())) return *cached_;
  Result<Credentials> fetched = fetch_(ctx);
  if (!fetched) {
    // Credentials that are still valid outlive a failed early refresh.
    if (cached_ && !cached_->expiresWithin(Time::Duration::zero(), now_())) return *cached_;
    return fetched;
  }
  registerSecrets(*fetched);
  if (fetched->empty()) return fail("credential source returned an empty access key id or secret");
  cached_ = *fetched;
  return fetched;
}

std::shared_ptr<CredentialsProvider> staticCredentials(Credentials credentials) {
  return std::make_shared<StaticCredentialsProvider>(std::move(credentials));
}

}  // namespace vorlis::aws
