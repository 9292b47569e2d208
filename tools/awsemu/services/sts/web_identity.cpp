/*
 * Issues RS256 ID tokens and exchanges them for role sessions, with all state in one WebIdentity
 * object. The free functions parse and check text and wrap OpenSSL without touching that state,
 * while the members guard the keys, providers and roles with mutex_. Calls build on each other:
 * addProvider makes the issuer's key, without which addRole refuses a role and issueToken has
 * nothing to sign with. assume then undoes what issueToken did, splitting the token into Claims,
 * checking its signature with the same stored key and matching the claims against provider and
 * role before it mints a session.
 */
#include "awsemu/services/sts/web_identity.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "core/crypto.hpp"

namespace awsemu {

namespace {

using Failure = vorlis::unexpected<ApiFailure>;

constexpr std::string_view kInvalidToken =
    "The web identity token that was passed could not be validated by AWS. Get a new identity token from "
    "the identity provider and then retry the request.";

ApiFailure validationError(std::string message) {
  return {400, "ValidationError", std::move(message), {}};
}

// The default text serves a token that does not parse or whose key id or signature does not match;
// assume passes its own text for a missing provider or a wrong audience.
ApiFailure invalidToken(std::string message = std::string(kInvalidToken)) {
  return {400, "InvalidIdentityToken", std::move(message), {}};
}

// These deleters let unique_ptr release the OpenSSL objects on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Answers an empty string when key generation or PEM encoding fails. The PEM is unencrypted, so
// readKey needs no passphrase.
std::string newPrivateKeyPem() {
  Pkey key(EVP_RSA_gen(2048));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return {};
  char* data = nullptr;
  // The pointer refers to memory the BIO owns, so the bytes are copied into the string before the
  // BIO is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The memory BIO reads from pem without copying it, so pem has to stay alive until the key is
// parsed. Null comes back for text that holds no private key.
Pkey readKey(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// RSASSA-PKCS1-v1_5 with SHA-256, which is what RS256 means; the padding is OpenSSL's default for
// RSA keys, so none is set. An empty string means failure.
std::string sign(std::string_view pem, std::string_view input) {
  Pkey key = readKey(pem);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  // With a null output buffer EVP_DigestSign only reports the largest signature size, 256 bytes
  // for a 2048-bit key. The second call does the signing.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1)
    return {};
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return {};
  // The second call stores the number of bytes really written in length, which may be below the
  // size first reported.
  signature.resize(length);
  return signature;
}

// The private key's PEM also carries the public half, so the one stored key serves for signing and
// verifying.
bool verify(std::string_view pem, std::string_view input, std::string_view signature) {
  Pkey key = readKey(pem);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return false;
  // Only 1 means a match: OpenSSL answers 0 for a wrong signature and may answer a negative number
  // for other errors, which would count as true if converted to bool.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                          input.size()) == 1;
}

// JWTs use the URL alphabet without padding, so the standard encoding loses its trailing = and has
// + and / replaced.
std::string base64Url(std::string_view bytes) {
  std::string text = vorlis::crypto::base64Encode(bytes);
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::optional<std::string> fromBase64Url(std::string_view text) {
  std::string standard(text);
  // Characters of the standard alphabet and padding are refused before the translation below,
  // which would otherwise make "+" and "-" two spellings of the same value.
  if (standard.find_first_of("+/=") != std::string::npos) return std::nullopt;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  // Restores the padding that base64Url strips: a text of 6 characters gets two =, one of 7 gets
  // one, one of 8 none.
  while (standard.size() % 4 != 0)
    standard += '=';
  auto bytes = vorlis::crypto::base64Decode(standard);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// IAM's StringLike: * matches any run of characters, ? any one.
bool like(std::string_view pattern, std::string_view text) {
  // The recursion ends here: a used-up pattern matches only if the text is used up as well, so the
  // whole text has to match and not just a prefix.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // Tries each length the star could cover, from nothing to the whole rest. For
    // "repo:org/site:*" against "repo:org/site:ref:refs/heads/main" the literal part is consumed
    // first, then the star succeeds once it has skipped all of the remaining text.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (like(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() != '?' && pattern.front() != text.front()) return false;
  return like(pattern.substr(1), text.substr(1));
}

// "arn:<partition>:iam::<12 digits>:role/<path><name>" → account id and role name.
std::optional<std::pair<std::string, std::string>> parseRoleArn(std::string_view arn) {
  const std::size_t first = arn.find(':');
  // If there is no first colon, second becomes npos too, and the next line refuses the text before
  // second + 1 is used as an offset.
  const std::size_t second = first == std::string_view::npos ? first : arn.find(':', first + 1);
  if (arn.substr(0, first) != "arn" || second == std::string_view::npos) return std::nullopt;
  // The partition between the first two colons is skipped unchecked, so "aws" and any other
  // partition are read alike.
  std::string_view rest = arn.substr(second + 1);
  if (!rest.starts_with("iam::")) return std::nullopt;
  rest.remove_prefix(5);
  const std::string_view account = rest.substr(0, 12);
  // substr shortens its result when fewer than 12 characters are left, so the size check also
  // catches a truncated ARN and makes remove_prefix(12) valid.
  if (account.size() != 12 ||
      !std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  rest.remove_prefix(12);
  if (!rest.starts_with(":role/")) return std::nullopt;
  const std::string_view path = rest.substr(6);
  // Only what follows the last slash is the name: "role/ci/deployer" gives "deployer", and
  // "role/deployer" gives the same. A trailing slash leaves it empty, which is refused.
  const std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name.empty()) return std::nullopt;
  return std::pair{std::string(account), std::string(name)};
}

bool sessionNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_+=,.@-").find(c) != std::string_view::npos;
}

// Nullopt means the parameters pass. All three presence checks come before any check of content,
// and the flags tell an absent parameter from an empty one: an empty session name fails the length
// check instead.
std::optional<ApiFailure> validateParameters(const WebIdentityRequest& r) {
  if (!r.hasRoleArn)
    return validationError(
        "1 validation error detected: Value null at 'roleArn' failed to satisfy constraint: "
        "Member must not be null");
  if (!r.hasRoleSessionName)
    return validationError(
        "1 validation error detected: Value null at 'roleSessionName' failed to satisfy constraint: Member "
        "must "
        "not be null");
  if (!r.hasWebIdentityToken)
    return validationError(
        "1 validation error detected: Value null at 'webIdentityToken' failed to satisfy constraint: Member "
        "must not be null");
  // assume dereferences the result of parseRoleArn without testing it, which is valid only because
  // this check has already parsed the same text.
  if (r.roleArn.size() < 20 || r.roleArn.size() > 2048 || !parseRoleArn(r.roleArn))
    return validationError(fmt::format("{} is invalid", r.roleArn));
  if (r.roleSessionName.size() < 2 || r.roleSessionName.size() > 64)
    return validationError(
        fmt::format("1 validation error detected: Value '{}' at 'roleSessionName' failed to satisfy "
                    "constraint: Member must "
                    "have length between 2 and 64",
                    r.roleSessionName));
  if (!std::all_of(r.roleSessionName.begin(), r.roleSessionName.end(), sessionNameCharacter))
    return validationError(
        fmt::format("1 validation error detected: Value '{}' at 'roleSessionName' failed to satisfy "
                    "constraint: Member must "
                    "satisfy regular expression pattern: [\\w+=,.@-]*",
                    r.roleSessionName));
  if (r.webIdentityToken.size() < 4 || r.webIdentityToken.size() > 20000)
    return validationError(
        "1 validation error detected: Value at 'webIdentityToken' failed to satisfy constraint: Member must "
        "have "
        "length between 4 and 20000");
  return std::nullopt;
}

// What a token says about itself. Nothing in it is proven until assume has verified the signature
// over signedPart.
struct Claims {
  std::string kid;
  std::string issuer;
  std::vector<std::string> audiences;
  std::string subject;
  std::int64_t expires = 0;
  std::string signedPart;  // header.payload, as sent
  std::string signature;
};

// Checks form only and answers nullopt for any defect; whether issuer, signature, audience and
// expiry hold is left to assume.
std::optional<Claims> parseToken(std::string_view token) {
  const std::size_t dot1 = token.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots are required, so that the token has three parts; a missing or a third dot is
  // refused.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return std::nullopt;
  auto header = fromBase64Url(token.substr(0, dot1));
  auto payload = fromBase64Url(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = fromBase64Url(token.substr(dot2 + 1));
  if (!header || !payload || !signature) return std::nullopt;
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so fails the check below.
  const nlohmann::json h = nlohmann::json::parse(*header, nullptr, false);
  const nlohmann::json p = nlohmann::json::parse(*payload, nullptr, false);
  // The algorithm is fixed to the one that sign and verify implement; the token cannot choose
  // another.
  if (!h.is_object() || !p.is_object() || h.value("alg", "") != "RS256") return std::nullopt;
  Claims c;
  c.kid = h.value("kid", "");
  if (!p.contains("iss") || !p["iss"].is_string() || !p.contains("sub") || !p["sub"].is_string() ||
      !p.contains("exp") || !p["exp"].is_number_integer() || !p.contains("aud"))
    return std::nullopt;
  c.issuer = p["iss"].get<std::string>();
  c.subject = p["sub"].get<std::string>();
  c.expires = p["exp"].get<std::int64_t>();
  // JWT allows "aud" to be one string or an array of them; both become a list. An empty array
  // passes here and fails later in assume as an incorrect audience.
  if (p["aud"].is_string()) {
    c.audiences.push_back(p["aud"].get<std::string>());
  } else if (p["aud"].is_array()) {
    for (const auto& a : p["aud"]) {
      if (!a.is_string()) return std::nullopt;
      c.audiences.push_back(a.get<std::string>());
    }
  } else {
    return std::nullopt;
  }
  // The signature covers the encoded text, so the original characters are kept. Serializing the
  // JSON again could change key order or spacing and break verification.
  c.signedPart = std::string(token.substr(0, dot2));
  c.signature = std::move(*signature);
  return c;
}

// Used for the provider ARN only; lookups compare the complete issuer, scheme included.
std::string withoutScheme(std::string_view issuer) {
  if (issuer.starts_with("https://")) issuer.remove_prefix(8);
  return std::string(issuer);
}

// Derived from the issuer and not from the key, so issueToken and assume compute the same id
// without storing it. 16 hex digits are the first 8 bytes of the hash.
std::string keyId(std::string_view issuer) {
  return vorlis::crypto::sha256Hex(issuer).substr(0, 16);
}

// Keeps the 19 characters of YYYY-MM-DDTHH:MM:SS and ends them with Z, dropping whatever follows
// the seconds.
std::string utcSeconds(std::int64_t seconds) {
  const std::string text = iso8601(Clock::TimePoint(std::chrono::seconds(seconds)));
  return text.substr(0, 19) + "Z";
}

}  // namespace

// The caller must hold mutex_; locking here again would deadlock, as std::mutex is not recursive.
// An existing key is never replaced, so tokens already issued still verify when another account
// registers the issuer.
std::string WebIdentity::keyFor(std::string_view issuer) {
  auto it = signingKeys_.find(issuer);
  if (it == signingKeys_.end()) it = signingKeys_.emplace(std::string(issuer), newPrivateKeyPem()).first;
  return it->second;
}

std::string WebIdentity::addProvider(std::string_view accountId, std::string_view issuer,
                                     std::vector<std::string> clientIds, std::string_view partition) {
  std::lock_guard lock(mutex_);
  keyFor(issuer);
  // Removing the old entry first keeps one provider per account and issuer. Roles name their
  // provider by these two strings, so they go on working with the new client ids.
  std::erase_if(providers_,
                [&](const Provider& p) { return p.accountId == accountId && p.issuer == issuer; });
  providers_.push_back({std::string(accountId), std::string(issuer), std::move(clientIds)});
  return fmt::format("arn:{}:iam::{}:oidc-provider/{}", partition, accountId, withoutScheme(issuer));
}

bool WebIdentity::addRole(WebIdentityRole role) {
  std::lock_guard lock(mutex_);
  const bool provider = std::any_of(providers_.begin(), providers_.end(), [&](const Provider& p) {
    return p.accountId == role.accountId && p.issuer == role.issuer;
  });
  if (!provider) return false;
  // Account and role name identify a role, so a new one replaces the old even if it trusts a
  // different issuer. This has to come before role is moved from.
  std::erase_if(roles_, [&](const WebIdentityRole& r) {
    return r.accountId == role.accountId && r.roleName == role.roleName;
  });
  roles_.push_back(std::move(role));
  return true;
}

std::optional<std::string> WebIdentity::issueToken(std::string_view issuer, std::string_view audience,
                                                   std::string_view subject, Clock::TimePoint issuedAt,
                                                   Clock::TimePoint expires) {
  std::lock_guard lock(mutex_);
  // Looks the key up with find instead of keyFor, so that asking for a token does not register an
  // unknown issuer. The audience is not compared with any client ids, which allows tokens that
  // assume will refuse.
  auto key = signingKeys_.find(issuer);
  if (key == signingKeys_.end()) return std::nullopt;
  auto seconds = [](Clock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  const nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", keyId(issuer)}};
  const nlohmann::json payload = {{"iss", issuer},
                                  {"aud", audience},
                                  {"sub", subject},
                                  {"iat", seconds(issuedAt)},
                                  {"nbf", seconds(issuedAt)},
                                  {"exp", seconds(expires)}};
  const std::string signedPart = base64Url(header.dump()) + "." + base64Url(payload.dump());
  return signedPart + "." + base64Url(sign(key->second, signedPart));
}

vorlis::expected<WebIdentitySession, ApiFailure> WebIdentity::assume(const WebIdentityRequest& request,
                                                                     Clock::TimePoint now,
                                                                     Accounts& accounts) const {
  if (auto bad = validateParameters(request)) return Failure(*bad);
  int duration = 3600;
  if (!request.durationSeconds.empty()) {
    const char* begin = request.durationSeconds.data();
    const char* end = begin + request.durationSeconds.size();
    auto [stop, ec] = std::from_chars(begin, end, duration);
    // The whole text must be a number: "3600s" stops before the end, and a value too large for int
    // sets ec. "-5" parses and is refused by the range check.
    if (ec != std::errc() || stop != end)
      return Failure(validationError(
          fmt::format("Value '{}' for DurationSeconds is not a valid integer", request.durationSeconds)));
    // Both limits are allowed. 899 is answered with "greater than or equal to 900", 50000 with
    // "less than or equal to 43200".
    if (duration < 900 || duration > 43200)
      return Failure(validationError(
          fmt::format("1 validation error detected: Value '{}' at 'durationSeconds' failed to satisfy "
                      "constraint: Member must "
                      "have value {} {}",
                      duration, duration < 900 ? "greater than or equal to" : "less than or equal to",
                      duration < 900 ? 900 : 43200)));
  }
  // Not a structured binding: the lambdas below capture both, which clang 14 cannot do with bindings.
  const std::pair<std::string, std::string> parsedArn = *parseRoleArn(request.roleArn);
  const std::string& accountId = parsedArn.first;
  const std::string& roleName = parsedArn.second;

  const std::optional<Claims> claims = parseToken(request.webIdentityToken);
  if (!claims) return Failure(invalidToken());

  // Held to the end, because provider, key and role below are iterators into the guarded
  // containers. Parsing needs no shared state and is done before.
  std::lock_guard lock(mutex_);
  // The issuer is still an unproven claim here; it only selects the provider and the key that must
  // then confirm it. The account comes from the role ARN, so a provider registered in another
  // account does not count.
  const auto provider = std::find_if(providers_.begin(), providers_.end(), [&](const Provider& p) {
    return p.accountId == accountId && p.issuer == claims->issuer;
  });
  if (provider == providers_.end())
    return Failure(
        invalidToken(fmt::format("No OpenIDConnect provider found in your account for {}", claims->issuer)));
  const auto key = signingKeys_.find(claims->issuer);
  if (key == signingKeys_.end() || claims->kid != keyId(claims->issuer) ||
      !verify(key->second, claims->signedPart, claims->signature))
    return Failure(invalidToken());
  // Finds the first of the token's audiences that the provider lists, and that one is reported in
  // the session: with ["a", "b"] in the token and ["b"] as client ids it is "b".
  const auto audience = std::find_first_of(claims->audiences.begin(), claims->audiences.end(),
                                           provider->clientIds.begin(), provider->clientIds.end());
  if (audience == claims->audiences.end()) return Failure(invalidToken("Incorrect token audience"));
  const std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A token is expired from the very second in "exp": with now at 1000, 1000 is refused and 1001
  // accepted.
  if (claims->expires <= nowSeconds)
    return Failure(ApiFailure{400,
                              "ExpiredTokenException",
                              fmt::format("Token expired: current date/time {} must be before the expiration "
                                          "date/time {}",
                                          utcSeconds(nowSeconds), utcSeconds(claims->expires)),
                              {}});

  const auto role = std::find_if(roles_.begin(), roles_.end(), [&](const WebIdentityRole& r) {
    return r.accountId == accountId && r.roleName == roleName;
  });
  // A role that does not exist gets the same answer as one that does not trust the token. The test
  // against end() must stay first, since the later conditions, and the code after the refusal,
  // dereference role.
  const bool trusted = role != roles_.end() && role->issuer == claims->issuer &&
                       std::find(claims->audiences.begin(), claims->audiences.end(), role->audience) !=
                           claims->audiences.end() &&
                       like(role->subjectPattern, claims->subject);
  if (!trusted)
    return Failure(
        ApiFailure{403, "AccessDenied", "Not authorized to perform sts:AssumeRoleWithWebIdentity", {}});
  // The default counts as well: a role limited to 1800 seconds refuses a request without
  // DurationSeconds, because duration is then 3600.
  if (duration > role->maxSessionSeconds)
    return Failure(
        validationError("The requested DurationSeconds exceeds the MaxSessionDuration set for this role."));

  WebIdentitySession session;
  session.credential = accounts.mintSession(accountId, roleName, request.roleSessionName, now,
                                            std::chrono::seconds(duration), role->privileged);
  session.subject = claims->subject;
  session.audience = *audience;
  session.provider = claims->issuer;
  return session;
}

// The private keys are part of the state, so that tokens issued before a save still verify after
// load.
nlohmann::json WebIdentity::save() const {
  std::lock_guard lock(mutex_);
  nlohmann::json keys = nlohmann::json::object();
  for (const auto& [issuer, pem] : signingKeys_)
    keys[issuer] = pem;
  nlohmann::json providers = nlohmann::json::array();
  for (const Provider& p : providers_)
    providers.push_back({{"account_id", p.accountId}, {"issuer", p.issuer}, {"client_ids", p.clientIds}});
  nlohmann::json roles = nlohmann::json::array();
  for (const WebIdentityRole& r : roles_)
    roles.push_back({{"account_id", r.accountId},
                     {"role_name", r.roleName},
                     {"issuer", r.issuer},
                     {"audience", r.audience},
                     {"subject", r.subjectPattern},
                     {"max_session_duration", r.maxSessionSeconds},
                     {"privileged", r.privileged}});
  return {{"signing_keys", keys}, {"providers", providers}, {"roles", roles}};
}

void WebIdentity::load(const nlohmann::json& state) {
  std::lock_guard lock(mutex_);
  // Loading replaces the state instead of merging into it, so a state that is not an object leaves
  // everything empty.
  signingKeys_.clear();
  providers_.clear();
  roles_.clear();
  if (!state.is_object()) return;
  // Named: items() refers into the object, which must outlive the loop.
  const nlohmann::json keys = state.value("signing_keys", nlohmann::json::object());
  for (const auto& [issuer, pem] : keys.items())
    signingKeys_[issuer] = pem.get<std::string>();
  for (const auto& p : state.value("providers", nlohmann::json::array()))
    providers_.push_back({p.value("account_id", ""), p.value("issuer", ""),
                          p.value("client_ids", std::vector<std::string>{})});
  // The values are in the order of WebIdentityRole's fields, which the braces rely on. The
  // fallbacks for subject, duration and privileged repeat that struct's defaults and should change
  // together with them.
  for (const auto& r : state.value("roles", nlohmann::json::array()))
    roles_.push_back({r.value("account_id", ""), r.value("role_name", ""), r.value("issuer", ""),
                      r.value("audience", ""), r.value("subject", "*"), r.value("max_session_duration", 3600),
                      r.value("privileged", true)});
}

}  // namespace awsemu
