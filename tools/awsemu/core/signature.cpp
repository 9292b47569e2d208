/*
 * Recomputes the Signature Version 4 signature of a request from the stored secret and compares it
 * with the one sent, and unpacks aws-chunked bodies. `verifySignature` has `readParts` bring the
 * header form and the presigned query form into one `SignatureParts`, then checks date, key, age,
 * signature, session token and key validity in that order; the first check that fails decides the
 * refusal. The mutex-guarded cache of derived keys is the only state kept between calls.
 * `decodeAwsChunked` stands apart and works on the body alone.
 */
#include "awsemu/core/signature.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "aws/sigv4.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"

namespace awsemu {

namespace sigv4 = vorlis::aws::sigv4;

namespace {

// Reads the undecoded target: "/b/k?x=1" gives "x=1", and a target without '?' gives an empty
// view. The view points into `r.target`, so it must not outlive the request.
std::string_view rawQueryOf(const Request& r) {
  std::size_t q = r.target.find('?');
  return q == std::string::npos ? std::string_view{} : std::string_view(r.target).substr(q + 1);
}

bool parseAmzDate(std::string_view text, Clock::TimePoint& out) {
  auto t = vorlis::parseIso8601Basic(text);
  if (!t) return false;
  out = t->toSystem();
  return true;
}

// The derived key of a secret for one day, region and service is the same for every request of a
// client: derive it once (four HMACs) instead of per request.
vorlis::crypto::Digest cachedSigningKey(std::string_view secret, std::string_view date,
                                        std::string_view region, std::string_view service) {
  // Shared by the request threads; the lock is also held while a key is derived, so two threads
  // never derive the same one at once.
  static std::mutex mutex;
  static std::map<std::string, vorlis::crypto::Digest, std::less<>> keys;
  // The newlines keep neighbouring fields apart. The secret is part of the id, so a changed secret
  // can't hit a key derived from the old one.
  std::string id = fmt::format("{}\n{}\n{}\n{}", secret, date, region, service);
  std::lock_guard lock(mutex);
  if (auto it = keys.find(id); it != keys.end()) return it->second;
  // Every new day adds new ids, so the map would grow without end. Dropping all of it at 1024
  // entries costs only some repeated derivations.
  if (keys.size() >= 1024) keys.clear();
  auto key = sigv4::signingKey(secret, date, region, service);
  keys.emplace(std::move(id), key);
  return key;
}

// "AKID/20250102/us-east-1/s3/aws4_request" gives five parts. Empty text gives one empty part, so
// a missing credential fails the caller's count of five.
std::vector<std::string> splitScope(std::string_view credential) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = credential.find('/', start);
    parts.emplace_back(credential.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Everything one signature needs, from either form.
struct SignatureParts {
  sigv4::Authorization auth;
  // Kept as text because the string to sign contains it exactly as the client wrote it.
  std::string amzDate;
  std::string securityToken;
  // The whole query in the header form; in the presigned form, the query without X-Amz-Signature.
  std::vector<sigv4::QueryParam> canonicalQueryParams;
  bool presigned = false;
  long expiresSeconds = 0;
};

// An Authorization header takes precedence over query parameters. The refusal names a service only
// when the credential scope was parsed before the failure.
vorlis::expected<SignatureParts, SignatureRefusal> readParts(const Request& r) {
  SignatureParts p;
  std::vector<sigv4::QueryParam> query = sigv4::parseQuery(rawQueryOf(r));
  auto authHeader = r.header("Authorization");
  if (!authHeader.empty()) {
    auto parsed = sigv4::parseAuthorization(authHeader);
    if (!parsed)
      return vorlis::unexpected(SignatureRefusal{AuthProblem::kMalformed, parsed.error().message(), {}});
    p.auth = *parsed;
    p.amzDate = std::string(r.header("x-amz-date"));
    p.securityToken = std::string(r.header("x-amz-security-token"));
    p.canonicalQueryParams = std::move(query);
    if (p.amzDate.empty()) {
      return vorlis::unexpected(
          SignatureRefusal{AuthProblem::kMalformed, "missing X-Amz-Date", p.auth.service});
    }
    return p;
  }
  // Returns the first parameter of that name; nullopt tells an absent parameter from an empty one.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& q : query) {
      if (q.name == name) return q.value;
    }
    return std::nullopt;
  };
  if (!value("X-Amz-Algorithm")) return vorlis::unexpected(SignatureRefusal{AuthProblem::kMissing, {}, {}});
  p.presigned = true;
  auto scope = splitScope(value("X-Amz-Credential").value_or(""));
  if (scope.size() != 5 || scope[4] != "aws4_request") {
    return vorlis::unexpected(SignatureRefusal{AuthProblem::kMalformed, "bad X-Amz-Credential", {}});
  }
  p.auth.accessKeyId = scope[0];
  p.auth.date = scope[1];
  p.auth.region = scope[2];
  p.auth.service = scope[3];
  p.auth.signature = value("X-Amz-Signature").value_or("");
  std::string names = value("X-Amz-SignedHeaders").value_or("");
  // Empty names are dropped: "host;;x-amz-date" gives two. With empty `names` the loop runs once,
  // pushes nothing and ends with `start` at 1.
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t semi = names.find(';', start);
    if (semi == std::string::npos) semi = names.size();
    if (semi > start) p.auth.signedHeaders.push_back(names.substr(start, semi - start));
    start = semi + 1;
  }
  p.amzDate = value("X-Amz-Date").value_or("");
  p.securityToken = value("X-Amz-Security-Token").value_or("");
  // A missing or non-numeric lifetime becomes 0, so such a URL is valid only up to its signing
  // time.
  p.expiresSeconds = std::atol(value("X-Amz-Expires").value_or("0").c_str());
  // A signature can't cover itself, so it is left out of what was signed. This must come after the
  // last use of `value`, because the parameters are moved out of `query`.
  for (auto& q : query) {
    if (q.name != "X-Amz-Signature") p.canonicalQueryParams.push_back(std::move(q));
  }
  return p;
}

// The encodings clients give x-amz-copy-source: the "bucket/key" part with its "/" kept or encoded,
// and the version id query-encoded.
std::vector<std::string> copySourceWireForms(std::string_view decoded) {
  std::string_view path = decoded;
  std::string version;
  // Searching from the end splits at the last marker, so an earlier "?versionId=" stays part of
  // the key. The 11 below is the marker's length.
  if (std::size_t q = decoded.rfind("?versionId="); q != std::string_view::npos) {
    path = decoded.substr(0, q);
    version = "?versionId=" + sigv4::uriEncode(decoded.substr(q + 11));
  }
  // A leading '/' stays literal in both forms; only the text after it is encoded.
  std::string lead = !path.empty() && path.front() == '/' ? "/" : "";
  std::string_view rest = path.substr(lead.size());
  return {lead + sigv4::uriEncode(rest, true) + version, lead + sigv4::uriEncode(rest, false) + version};
}

// A header listed as signed but absent enters the canonical request with an empty value, and the
// signature comparison then decides.
std::string signedHeaderValue(const Request& r, std::string_view name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

}  // namespace

// Looks only for the presence of a signature. A malformed one also gives true, and
// `verifySignature` then reports what is wrong with it.
bool isSigned(const Request& request) {
  if (request.hasHeader("Authorization")) return true;
  return rawQueryOf(request).find("X-Amz-Algorithm=") != std::string_view::npos;
}

vorlis::expected<VerifiedSignature, SignatureRefusal> verifySignature(const Request& r,
                                                                      const Accounts& accounts,
                                                                      Clock::TimePoint wallNow,
                                                                      Clock::TimePoint emulatorNow) {
  auto parts = readParts(r);
  if (!parts) return vorlis::unexpected(parts.error());
  const SignatureParts& p = *parts;
  const std::string& service = p.auth.service;
  auto refuse = [&](AuthProblem problem, std::string detail = {}) {
    return vorlis::unexpected(SignatureRefusal{problem, std::move(detail), service});
  };

  Clock::TimePoint signedAt;
  if (!parseAmzDate(p.amzDate, signedAt)) return refuse(AuthProblem::kMalformed, "bad X-Amz-Date");
  // The signing key is derived from the credential's day, so both dates must agree:
  // 20250102T000500Z with a scope of 20250101 is refused.
  if (p.amzDate.substr(0, 8) != p.auth.date) {
    return refuse(AuthProblem::kMalformed, "the credential date does not match X-Amz-Date");
  }

  auto credential = accounts.find(p.auth.accessKeyId);
  if (!credential) return refuse(AuthProblem::kUnknownKey);

  // A presigned URL is judged by its own lifetime instead of the 15-minute window. Signed at
  // 12:00:00 with 300 seconds, it still passes at 12:05:00 and is refused after that.
  if (p.presigned) {
    if (wallNow > signedAt + std::chrono::seconds(p.expiresSeconds)) {
      auto refusal = SignatureRefusal{AuthProblem::kStaleDate, "Request has expired", service};
      // Both kinds of age refusal use `kStaleDate`; this flag lets the caller tell an expired URL
      // from clock skew.
      refusal.presignedExpired = true;
      return vorlis::unexpected(refusal);
    }
  } else if (signedAt > wallNow + kMaxSkew || signedAt < wallNow - kMaxSkew) {
    return refuse(AuthProblem::kStaleDate,
                  fmt::format("{} is now earlier than {} ({} - 15 min.)", p.amzDate,
                              sigv4::amzDate(vorlis::Time::fromSystem(wallNow - kMaxSkew)),
                              sigv4::amzDate(vorlis::Time::fromSystem(wallNow))));
  }

  // The signature itself, canonicalised as the signer does.
  const bool s3 = service == "s3";
  std::string payloadHash;
  // Presigned S3 URLs are made before the body is known, so a fixed marker stands in for its hash.
  // Otherwise the header's value is used as sent, since that is the text the client signed, and
  // the body is hashed only when there is no such header.
  if (p.presigned && s3) {
    payloadHash = std::string(sigv4::kUnsignedPayload);
  } else if (r.hasHeader("x-amz-content-sha256")) {
    payloadHash = std::string(r.header("x-amz-content-sha256"));
  } else {
    payloadHash = vorlis::crypto::sha256Hex(r.body);
  }
  // S3 signs the path as it was sent, so a key such as "a//b" keeps both slashes; other services
  // sign a normalised path that is encoded again.
  const std::string canonicalUri =
      sigv4::canonicalUri(r.rawPath, s3 ? sigv4::PathRule::kAsIs : sigv4::PathRule::kNormalizeAndEncode);
  const std::string canonicalQuery = sigv4::canonicalQuery(p.canonicalQueryParams);
  const std::string scope = sigv4::credentialScope(p.auth.date, p.auth.region, service);
  const auto key = cachedSigningKey(credential->secretAccessKey, p.auth.date, p.auth.region, service);
  // Everything except the headers is fixed here, so the comparison can be repeated with another
  // header value.
  auto matches = [&](const std::vector<sigv4::Header>& headers) {
    std::string canonical = sigv4::canonicalRequest(r.method, canonicalUri, canonicalQuery,
                                                    sigv4::canonicalHeaders(headers), payloadHash);
    return sigv4::signature(key, sigv4::stringToSign(p.amzDate, scope, canonical)) == p.auth.signature;
  };
  std::vector<sigv4::Header> headers;
  for (const auto& name : p.auth.signedHeaders)
    headers.push_back({name, signedHeaderValue(r, name)});
  bool verified = matches(headers);
  if (!verified) {
    // The server library hands over header values percent-decoded. x-amz-copy-source is always sent
    // encoded, so its wire form is recovered by trying the encodings clients use.
    for (auto& h : headers) {
      if (h.name != "x-amz-copy-source") continue;
      const std::string decoded = h.value;
      for (std::string candidate : copySourceWireForms(decoded)) {
        h.value = std::move(candidate);
        if ((verified = matches(headers))) break;
      }
    }
  }
  if (!verified) return refuse(AuthProblem::kBadSignature);

  // Passes when both tokens are empty or both are equal. A temporary key sent without its token is
  // refused, and so is a permanent key sent with one. Coming after the signature check, a wrong
  // signature is reported first.
  if (!credential->sessionToken.empty() || !p.securityToken.empty()) {
    if (credential->sessionToken != p.securityToken) return refuse(AuthProblem::kInvalidToken);
  }
  // Uses the emulator's clock, so moving that clock can expire a token. The expiry instant itself
  // counts as expired, while a key is already usable at its `validFrom` instant.
  if (credential->expires && emulatorNow >= *credential->expires) return refuse(AuthProblem::kExpiredToken);
  if (!credential->active || (credential->validFrom && emulatorNow < *credential->validFrom)) {
    return refuse(AuthProblem::kInactiveKey);
  }
  return VerifiedSignature{std::move(*credential), service, p.auth.region};
}

// "5\r\nhello\r\n0\r\n\r\n" gives the payload "hello" and no trailers. Any framing error fails the
// whole call, so no partial payload is returned.
vorlis::Result<ChunkedBody> decodeAwsChunked(std::string_view body) {
  ChunkedBody out;
  std::size_t pos = 0;
  while (true) {
    std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return vorlis::fail("aws-chunked body: missing chunk header");
    std::string_view header = body.substr(pos, eol - pos);
    // Cuts off extensions such as chunk-signature, which are not examined here; without a ';' the
    // whole line is the size.
    std::string_view sizeText = header.substr(0, header.find(';'));
    std::size_t size = 0;
    for (char c : sizeText) {
      const int digit = vorlis::text::hexValue(c);
      if (digit < 0) return vorlis::fail("aws-chunked body: bad chunk size {}", vorlis::quote(sizeText));
      // Sizes are hexadecimal: "1f" gives 1 * 16 + 15 = 31.
      size = size * 16 + static_cast<std::size_t>(digit);
    }
    pos = eol + 2;
    // The zero-size chunk ends the data. Only its own header line has been consumed, so trailers
    // start at `pos`.
    if (size == 0) break;
    if (pos + size > body.size()) return vorlis::fail("aws-chunked body: chunk runs past the end");
    out.payload.append(body.substr(pos, size));
    pos += size;
    // At the end of the body `substr` gives an empty view, so a missing terminator fails here too.
    if (body.substr(pos, 2) != "\r\n") return vorlis::fail("aws-chunked body: chunk not terminated");
    pos += 2;
  }
  // Trailers: "name:value\r\n" lines up to an empty line or the end.
  while (pos < body.size()) {
    std::size_t eol = body.find("\r\n", pos);
    std::string_view line =
        body.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? body.size() : eol + 2;
    // Empty lines, and below them lines without a colon, are passed over; reading goes on to the
    // end of the body.
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    while (!value.empty() && value.front() == ' ')
      value.erase(value.begin());
    // This line signs the trailers and is not itself a header of the object, so it is not
    // returned.
    if (name == "x-amz-trailer-signature") continue;
    out.trailers.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace awsemu
