// Static and cached credential providers: validation, refresh before expiry with an injected clock,
// and keeping still-valid credentials when an early refresh fails.

#include "aws/credentials/credentials.hpp"

#include <gtest/gtest.h>

namespace vorlis::aws {
namespace {

// An empty key id or secret is reported by resolve, not at construction. The accepted case shows
// that a session token and an expiry are optional.
TEST(StaticCredentials, RefusesIncompleteKeys) {
  EXPECT_TRUE(staticCredentials({"AKID", "secret", "", std::nullopt})->resolve(Context::background()));
  EXPECT_FALSE(staticCredentials({"", "secret", "", std::nullopt})->resolve(Context::background()));
  EXPECT_FALSE(staticCredentials({"AKID", "", "", std::nullopt})->resolve(Context::background()));
}

// Credentials fetched at minute 0 expire at 60 with a margin of 5. At 50 the cache answers; at 56
// a refresh is tried and fails but four minutes remain; at 66 nothing valid is left.
TEST(CachingCredentials, RefreshesOnlyNearExpiry) {
  Time now = Time::fromUnix(0).add(std::chrono::hours(1000));
  int fetches = 0;
  std::optional<Error> failNext;
  CachingCredentialsProvider provider(
      [&](const Context&) -> Result<Credentials> {
        // Counted before the failure check, so failed attempts use up numbers: fetch 1 succeeds, 2
        // and 3 fail, and the next success is AKID4.
        ++fetches;
        if (failNext) return fail(*failNext);
        return Credentials{"AKID" + std::to_string(fetches), "secret", "token",
                           now.add(std::chrono::minutes(60))};
      },
      std::chrono::minutes(5), [&] { return now; });

  EXPECT_EQ(provider.resolve(Context::background())->accessKeyId, "AKID1");
  now = now.add(std::chrono::minutes(50));
  EXPECT_EQ(provider.resolve(Context::background())->accessKeyId, "AKID1");
  EXPECT_EQ(fetches, 1);

  // Inside the refresh margin: a failed refresh keeps the credentials that are still valid.
  now = now.add(std::chrono::minutes(6));
  failNext = Error("metadata endpoint unreachable");
  EXPECT_EQ(provider.resolve(Context::background())->accessKeyId, "AKID1");
  EXPECT_EQ(fetches, 2);

  // Once they have expired, the failure is reported.
  now = now.add(std::chrono::minutes(10));
  auto expired = provider.resolve(Context::background());
  ASSERT_FALSE(expired);
  // Matches the fetch's own error, so callers can still recognize the cause.
  EXPECT_TRUE(is(expired.error(), *failNext));

  failNext.reset();
  EXPECT_EQ(provider.resolve(Context::background())->accessKeyId, "AKID4");
}

// Without an expiry there is no moment to refresh at, so the first result serves all three calls.
TEST(CachingCredentials, CredentialsWithoutExpiryAreFetchedOnce) {
  int fetches = 0;
  CachingCredentialsProvider provider([&](const Context&) -> Result<Credentials> {
    ++fetches;
    return Credentials{"AKID", "secret", "", std::nullopt};
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(provider.resolve(Context::background()));
  EXPECT_EQ(fetches, 1);
}

// The fetch would succeed and ignores its context, so the error can only come from the provider
// checking for cancellation itself.
TEST(CachingCredentials, AnEndedContextFailsWithItsCause) {
  CachingCredentialsProvider provider([](const Context&) -> Result<Credentials> {
    return Credentials{"AKID", "secret", "", std::nullopt};
  });
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  auto r = provider.resolve(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCanceled));
}

}  // namespace
}  // namespace vorlis::aws
