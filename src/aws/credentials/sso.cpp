/*
 * Exchanges a cached login token for role credentials. fetchSsoCredentials first reads the token
 * from the file named by the hash of the cache key, and checks its expiry before anything is sent.
 * It then makes one GET to the portal URL held in the settings and decodes the roleCredentials
 * object of the answer. Failures that a new login can cure say so and give the command, while the
 * others name only the call and what was wrong.
 */
#include "aws/credentials/sso.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <sstream>

#include "aws/credentials/remote.hpp"
#include "aws/sigv4.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws {
namespace {

// The buffer has room for any digest OpenSSL produces, so only the first `size` bytes are encoded:
// 20 for SHA-1, giving 40 hex digits.
std::string sha1Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return crypto::hexEncode(std::span<const std::uint8_t>(digest.data(), size));
}

// readCachedToken returns this only with a non-empty accessToken and expiresAt set; a file without
// a usable expiry is an error there.
struct CachedToken {
  std::string accessToken;
  std::optional<Time> expiresAt;
};

// Reads and checks the cache file but does not compare the expiry with the clock;
// fetchSsoCredentials does that with the `now` it is given.
Result<CachedToken> readCachedToken(const SsoSettings& s) {
  std::filesystem::path path = s.cacheDirectory / ssoCacheFileName(s.cacheKey);
  // Built up front because each failure below starts with this text, some adding a detail in
  // parentheses. None of them quotes the file's content, which holds the token.
  std::string relogin = fmt::format(
      "SSO credentials of profile {}: no valid SSO login token in the cache; "
      "log in again (aws sso login --profile {})",
      quote(s.profile), s.profile);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("{}", relogin);
  std::ostringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str(), json::ParseOptions{1024 * 1024, 64});
  if (!doc || !doc->isObject()) return fail("{} (the cached token file is malformed)", relogin);
  CachedToken token;
  if (const json::Value* v = doc->find("accessToken"); v != nullptr && v->isString())
    token.accessToken = v->asString();
  // Covers an accessToken that is missing, not a string or empty.
  if (token.accessToken.empty()) return fail("{}", relogin);
  const json::Value* expires = doc->find("expiresAt");
  if (expires == nullptr || !expires->isString()) return fail("{} (the cached token has no expiry)", relogin);
  auto when = parseIso8601(expires->asString());
  if (!when) return fail("{} (the cached token's expiry is malformed)", relogin);
  token.expiresAt = *when;
  return token;
}

}  // namespace

std::string ssoCacheFileName(std::string_view key) {
  return sha1Hex(key) + ".json";
}

// An override variable that is set but empty is passed over, and the service-specific variable
// wins over the general one. With an override the region is not used.
std::string ssoPortalUrl(const EnvLookup& env, std::string_view region) {
  for (std::string_view name : {"AWS_ENDPOINT_URL_SSO", "AWS_ENDPOINT_URL"}) {
    if (auto url = env(name); url && !url->empty()) {
      std::string out = *url;
      // The request path is appended with its own leading slash, so a trailing one kept here would
      // double it.
      while (!out.empty() && out.back() == '/')
        out.pop_back();
      return out;
    }
  }
  return fmt::format("https://portal.sso.{}.amazonaws.com", region);
}

Result<Credentials> fetchSsoCredentials(const Context& ctx, http::Client& transport, const SsoSettings& s,
                                        const std::function<Time()>& now) {
  VORLIS_ASSIGN(CachedToken token, readCachedToken(s));
  // A token that expires exactly now already counts as expired.
  if (token.expiresAt && *token.expiresAt <= now())
    return fail(
        "SSO credentials of profile {}: the SSO login token has expired; log in again (aws sso login "
        "--profile {})",
        quote(s.profile), s.profile);
  // The token is sent as a header value, where a CR or LF would end the header line early.
  if (token.accessToken.find_first_of("\r\n") != std::string::npos)
    return fail("SSO credentials of profile {}: the cached token is malformed", quote(s.profile));
  http::Request request;
  // The account and role are percent-encoded because they are placed in the query string, where a
  // character such as & would start another parameter.
  request.url = fmt::format("{}/federation/credentials?account_id={}&role_name={}", s.portalUrl,
                            sigv4::uriEncode(s.accountId), sigv4::uriEncode(s.roleName));
  request.headers.add("x-amz-sso_bearer_token", token.accessToken);
  std::string what = fmt::format("SSO credentials of profile {}: GetRoleCredentials", quote(s.profile));
  auto response = transport.send(ctx, request, credentialReceiveOptions());
  if (!response) return fail(wrap(what, response.error()));
  // Handled before requireSuccess, which would report the same statuses without the advice to log
  // in again.
  if (response->status == 401 || response->status == 403)
    return fail("{}: HTTP {}; the SSO session may have ended, log in again (aws sso login --profile {})",
                what, response->status, s.profile);
  VORLIS_TRY(requireSuccess(*response, what));

  auto doc = json::parse(response->body, json::ParseOptions{kMaxCredentialDocument, 64});
  // `role` points into `doc`, so `doc` has to stay alive until the last field is read.
  const json::Value* role = doc && doc->isObject() ? doc->find("roleCredentials") : nullptr;
  if (role == nullptr || !role->isObject()) return fail("{}: the response lacks roleCredentials", what);
  auto text = [&](std::string_view key) {
    const json::Value* v = role->find(key);
    return v != nullptr && v->isString() ? v->asString() : std::string();
  };
  Credentials creds{.accessKeyId = text("accessKeyId"),
                    .secretAccessKey = text("secretAccessKey"),
                    .sessionToken = text("sessionToken"),
                    .expiration = std::nullopt};
  if (creds.empty()) return fail("{}: the response lacks the keys", what);
  if (const json::Value* exp = role->find("expiration"); exp != nullptr && exp->isNumber()) {
    // The portal gives the expiration as a number of milliseconds since the epoch, unlike the text
    // time in the cache file. For example, 1700000000123 becomes 1700000000 seconds and 123000000
    // nanoseconds.
    auto millis = exp->toInt64();
    if (!millis) return fail("{}: the expiration is malformed", what);
    creds.expiration = Time::fromUnix(*millis / 1000, *millis % 1000 * 1'000'000);
  }
  return creds;
}

}  // namespace vorlis::aws
