#pragma once
// AWS credentials and the interface every credential source implements. A secret never prints:
// the formatter shows the access key id and redacts the secret and the session token.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;        // empty for long-term keys
  std::optional<Time> expiration;  // nullopt: does not expire

  bool empty() const { return accessKeyId.empty() || secretAccessKey.empty(); }
  // True when the credentials expire before `now + margin`.
  bool expiresWithin(Time::Duration margin, Time now) const {
    return expiration && *expiration <= now.add(margin);
  }
};

// Registers the secret access key and the session token with the process's secret registry
// (core/secrets.hpp), so that no output shows them. Every provider here does it for what it holds
// or fetches.
void registerSecrets(const Credentials& credentials);

// A source of credentials. Implementations are thread-safe and cache what they fetch: `resolve` is
// called before every signed request, from several threads at once.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual Result<Credentials> resolve(const Context& ctx) = 0;
};

// Fixed credentials given by the caller (explicit keys); fails when the key id or secret is empty.
class StaticCredentialsProvider final : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials credentials);
  Result<Credentials> resolve(const Context& ctx) override;

 private:
  Credentials credentials_;
};

// Caches what `fetch` returns and fetches again only when the cached credentials expire within
// `refreshMargin` (never for credentials without expiry). One fetch runs at a time; concurrent
// callers wait for it. The clock is injectable for tests.
class CachingCredentialsProvider final : public CredentialsProvider {
 public:
  using Fetch = std::function<Result<Credentials>(const Context&)>;
  using Now = std::function<Time()>;

  explicit CachingCredentialsProvider(Fetch fetch, Time::Duration refreshMargin = std::chrono::minutes(5),
                                      Now now = nullptr);
  Result<Credentials> resolve(const Context& ctx) override;

 private:
  Fetch fetch_;
  Time::Duration margin_;
  Now now_;
  std::mutex mutex_;
  std::optional<Credentials> cached_;
};

std::shared_ptr<CredentialsProvider> staticCredentials(Credentials credentials);

}  // namespace vorlis::aws

// "AKIDEXAMPLE (secret redacted, session token redacted)": never the secret or the token.
template <>
struct fmt::formatter<vorlis::aws::Credentials> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vorlis::aws::Credentials& c, FormatContext& ctx) const {
    std::string text = fmt::format("{} (secret {}, session token {})", c.accessKeyId,
                                   c.secretAccessKey.empty() ? "absent" : "redacted",
                                   c.sessionToken.empty() ? "absent" : "redacted");
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
