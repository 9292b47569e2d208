#pragma once
// AWS Signature Version 4. The pure building blocks (URI encoding, canonical request, string to
// sign, signing key, signature, Authorization parsing) serve both the client, which signs what it
// sends, and the emulator, which verifies what it receives with the same code. `Signer` adds the
// date, token, payload hash and Authorization headers (or presigned query parameters) to a request
// and caches the derived signing key per day, region and service.

#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "aws/credentials/credentials.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// SHA-256 of the empty string.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Header {
  std::string name;
  std::string value;
};

struct QueryParam {
  std::string name;   // decoded
  std::string value;  // decoded
};

// Percent-encodes every byte except the unreserved A-Z a-z 0-9 - _ . ~ (and '/' when
// `keepSlash`), with upper-case hex digits.
std::string uriEncode(std::string_view bytes, bool keepSlash = false);
// Decodes %XX escapes (and '+' as a space when `plusIsSpace`); malformed escapes stay as they are.
std::string uriDecode(std::string_view text, bool plusIsSpace = false);

// Splits a wire query string (without '?') into decoded parameters, in order. A name without '='
// has an empty value.
std::vector<QueryParam> parseQuery(std::string_view query);

// How the path becomes the canonical URI.
enum class PathRule {
  // The generic rule: remove "." and ".." segments and repeated slashes, then URI-encode each
  // segment of the wire path (so an escape already on the wire is encoded a second time).
  kNormalizeAndEncode,
  // S3: the wire path exactly as sent (it is encoded once by the caller), never normalised.
  kAsIs,
};

// The canonical URI of a wire path ("" becomes "/").
std::string canonicalUri(std::string_view wirePath, PathRule rule);
// Parameters sorted by encoded name, then encoded value, each encoded with `uriEncode`, joined by '&'.
std::string canonicalQuery(std::span<const QueryParam> params);

struct CanonicalHeaders {
  std::string block;          // "name:value\n" lines, names lower-case and sorted
  std::string signedHeaders;  // "host;x-amz-date"
};
// Lower-cases the names, trims the values and collapses inner runs of spaces, joins repeated names
// with ',' in their order, sorts by name. Every header given is signed.
CanonicalHeaders canonicalHeaders(std::span<const Header> headers);

// The canonical request: method, canonical URI, canonical query, header block, signed header
// names and payload hash, separated by newlines.
std::string canonicalRequest(std::string_view method, std::string_view canonicalUri,
                             std::string_view canonicalQuery, const CanonicalHeaders& headers,
                             std::string_view payloadHash);

// "20150830T123600Z" and "20150830" (UTC).
std::string amzDate(Time time);
std::string_view dateOf(std::string_view amzDate);

// "20150830/us-east-1/iam/aws4_request".
std::string credentialScope(std::string_view date, std::string_view region, std::string_view service);
std::string stringToSign(std::string_view amzDate, std::string_view scope, std::string_view canonicalRequest);
crypto::Digest signingKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                          std::string_view service);
// Lower-case hex HMAC of the string to sign under the signing key.
std::string signature(const crypto::Digest& key, std::string_view stringToSign);

// "AWS4-HMAC-SHA256 Credential=<id>/<scope>, SignedHeaders=<names>, Signature=<hex>".
std::string authorization(std::string_view accessKeyId, std::string_view scope,
                          std::string_view signedHeaders, std::string_view signature);

// The parts of an Authorization header, for verifying an incoming request.
struct Authorization {
  std::string accessKeyId;
  std::string date;  // yyyymmdd
  std::string region;
  std::string service;
  std::vector<std::string> signedHeaders;  // lower-case, in the order given
  std::string signature;
};
Result<Authorization> parseAuthorization(std::string_view header);

// A request as it will go on the wire. `headers` must include Host.
struct RequestToSign {
  std::string_view method;
  std::string_view path;   // wire path, percent-encoded as sent
  std::string_view query;  // wire query without '?', may be empty
  std::span<const Header> headers;
  // Hex SHA-256 of the body or kUnsignedPayload.
  std::string_view payloadHash = kEmptyPayloadHash;
};

struct SigningParams {
  std::string_view region;
  std::string_view service;  // signing name: "s3", "cloudfront", "iam", "sts", "acm", "monitoring"
  Time time;
  // S3 rules: the path as sent (no normalisation, single encoding) and x-amz-content-sha256.
  bool s3 = false;
};

// True for headers that are never signed (hop-by-hop, user agent, tracing, Authorization itself).
bool unsignableHeader(std::string_view lowerName);

// Signs requests; safe to share between threads. The signing key is cached per secret, day, region
// and service.
class Signer {
 public:
  // The headers to add to the request: X-Amz-Date, X-Amz-Security-Token (with a session token),
  // x-amz-content-sha256 (S3) and Authorization. The session token and the content hash are signed.
  std::vector<Header> signHeaders(const RequestToSign& request, const Credentials& credentials,
                                  const SigningParams& params);

  // The full query string of a presigned request valid for `expires`: the request's own
  // parameters plus X-Amz-Algorithm, -Credential, -Date, -Expires, -SignedHeaders, -Security-Token
  // and -Signature. Only the request's headers are signed (usually just Host).
  std::string presignQuery(const RequestToSign& request, const Credentials& credentials,
                           const SigningParams& params, std::chrono::seconds expires);

 private:
  crypto::Digest key(std::string_view secret, std::string_view date, std::string_view region,
                     std::string_view service);

  std::mutex mutex_;
  // Keyed by (SHA-256 of the secret, date, region, service); only the current entries are kept.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, crypto::Digest> keys_;
};

}  // namespace vorlis::aws::sigv4
