/*
 * Signs AWS requests with Signature Version 4, as headers or as a presigned query string, and
 * parses Authorization headers. Both signing methods of Signer take the same path: drop the
 * headers that must not be signed, build the canonical request, hash it into the string to sign
 * together with the scope, and compute its HMAC with a derived key. The timestamp, the scope and
 * the key must all come from the same time, so each method formats it once. The shared state is
 * the cache of derived keys, guarded by a mutex.
 */
#include "aws/sigv4.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::sigv4 {
namespace {

// The bytes SigV4 leaves unencoded. The ranges are spelled out so that the result does not depend
// on the locale, as isalnum would.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Trims the value and collapses inner runs of spaces and tabs into one space.
std::string trimAll(std::string_view v) {
  std::string out;
  bool pendingSpace = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // The space is only noted here and written when another character follows, so trailing
      // blanks never reach the output; leading ones are dropped because out is still empty. "  a
      // \t b " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

// Strips spaces and tabs at the ends only and returns a view into the argument, which must outlive
// it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Resolves "." and ".." and drops empty segments: "/a/./b/../c//d/" becomes "/a/c/d/". A ".." at
// the root is ignored. The segments are views into path, joined only at the end.
std::string normalizePath(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view seg = path.substr(pos, next - pos);
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    pos = next + 1;
  }
  std::string result = "/";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result.append(out[i]);
  }
  // A trailing slash survives only if a segment is left; otherwise "/" would turn into "//".
  bool trailing = path.ends_with("/") && !out.empty();
  if (trailing) result.push_back('/');
  return result;
}

}  // namespace

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". The signature depends on the exact text:
// hex digits must be upper-case and a space must be "%20", not "+".
std::string uriEncode(std::string_view bytes, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and c >> 4
    // would index before the start of the table.
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (keepSlash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Never fails: an incomplete or invalid escape such as "%4" or "%zz" is kept as it stands.
std::string uriDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text; in "%41" the "%" is at 0 and 0 + 2 < 3 holds.
    if (c == '%' && i + 2 < text.size()) {
      int hi = text::hexValue(text[i + 1]);
      int lo = text::hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of its name or value. Empty
// pairs are skipped and only the first "=" separates: "a=b=c&&d" gives a with "b=c" and d with an
// empty value.
std::vector<QueryParam> parseQuery(std::string_view query) {
  std::vector<QueryParam> params;
  std::size_t pos = 0;
  while (pos < query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        params.push_back({uriDecode(pair), ""});
      } else {
        params.push_back({uriDecode(pair.substr(0, eq)), uriDecode(pair.substr(eq + 1))});
      }
    }
    pos = amp + 1;
  }
  return params;
}

std::string canonicalUri(std::string_view wirePath, PathRule rule) {
  if (wirePath.empty()) return "/";
  if (rule == PathRule::kAsIs) return std::string(wirePath);
  // The path on the wire is already encoded, and this rule encodes it a second time: "/a%20b" is
  // signed as "/a%2520b". S3 signs the path as sent, since "//" or ".." can be part of an object
  // key.
  return uriEncode(normalizePath(wirePath), true);
}

// Names repeated in the query are ordered by value, and "=" is written even for an empty value:
// "b=2&a=2&a=1&c" becomes "a=1&a=2&b=2&c=".
std::string canonicalQuery(std::span<const QueryParam> params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const auto& p : params)
    encoded.emplace_back(uriEncode(p.name), uriEncode(p.value));
  // Sorting has to follow the encoding, because it can change the order: "[" comes after "A", but
  // its encoded form "%5B" comes before it.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

// Headers "X-A: 1", "Host: h" and "x-a: 2" give the block "host:h\nx-a:1,2\n" and the signed names
// "host;x-a". Repeated names are found by comparing neighbours, which works only on the sorted
// list.
CanonicalHeaders canonicalHeaders(std::span<const Header> headers) {
  // Stable sort keeps repeated names in their order.
  std::vector<std::pair<std::string, std::string>> items;
  items.reserve(headers.size());
  for (const auto& h : headers)
    items.emplace_back(text::lowerAscii(trim(h.name)), trimAll(h.value));
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  CanonicalHeaders out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && items[i].first == items[i - 1].first) {
      out.block.pop_back();  // the newline of the previous value
      out.block.push_back(',');
      out.block += items[i].second;
      out.block.push_back('\n');
      continue;
    }
    if (!out.signedHeaders.empty()) out.signedHeaders.push_back(';');
    out.signedHeaders += items[i].first;
    out.block += items[i].first;
    out.block.push_back(':');
    out.block += items[i].second;
    out.block.push_back('\n');
  }
  return out;
}

std::string canonicalRequest(std::string_view method, std::string_view canonicalUri,
                             std::string_view canonicalQuery, const CanonicalHeaders& headers,
                             std::string_view payloadHash) {
  std::string out;
  out.reserve(256 + headers.block.size());
  out.append(method).append("\n");
  out.append(canonicalUri).append("\n");
  out.append(canonicalQuery).append("\n");
  // The block already ends in a newline, so this one makes the blank line that the format requires
  // before the signed header names.
  out.append(headers.block).append("\n");
  out.append(headers.signedHeaders).append("\n");
  out.append(payloadHash);
  return out;
}

std::string amzDate(Time time) {
  return formatIso8601Basic(time);
}

// Returns a view of the first eight characters, the YYYYMMDD part, so the timestamp string has to
// outlive the result.
std::string_view dateOf(std::string_view amzDate) {
  return amzDate.substr(0, 8);
}

std::string credentialScope(std::string_view date, std::string_view region, std::string_view service) {
  return fmt::format("{}/{}/{}/aws4_request", date, region, service);
}

// The canonical request enters only as its hash, so any difference in it, down to a space, gives
// another signature.
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest) {
  return fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amzDate, scope, crypto::sha256Hex(canonicalRequest));
}

// The result of each HMAC is the key of the next, which ties the final key to one day, region and
// service. That is why it can be cached and reused for requests that share all three.
crypto::Digest signingKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                          std::string_view service) {
  std::string seed = "AWS4";
  seed += secretAccessKey;
  crypto::Digest k = crypto::hmacSha256(seed, date);
  k = crypto::hmacSha256(k, region);
  k = crypto::hmacSha256(k, service);
  k = crypto::hmacSha256(k, "aws4_request");
  std::fill(seed.begin(), seed.end(), '\0');
  return k;
}

std::string signature(const crypto::Digest& key, std::string_view stringToSign) {
  return crypto::hexEncode(crypto::hmacSha256(key, stringToSign));
}

std::string authorization(std::string_view accessKeyId, std::string_view scope,
                          std::string_view signedHeaders, std::string_view signature) {
  return fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm, accessKeyId, scope,
                     signedHeaders, signature);
}

Result<Authorization> parseAuthorization(std::string_view header) {
  header = trim(header);
  // The size test comes first so that the character after the algorithm name can be read;
  // requiring a space there refuses a longer name that merely starts the same way.
  if (!header.starts_with(kAlgorithm) || header.size() == kAlgorithm.size() ||
      header[kAlgorithm.size()] != ' ')
    return fail("authorization header does not use {}", kAlgorithm);
  std::string_view rest = header.substr(kAlgorithm.size() + 1);
  Authorization out;
  bool haveCredential = false;
  bool haveHeaders = false;
  bool haveSignature = false;
  std::size_t pos = 0;
  // The loop also runs once at the very end of the text, so a trailing comma gives an empty
  // component, which fails for lack of an "=".
  while (pos <= rest.size()) {
    std::size_t comma = rest.find(',', pos);
    if (comma == std::string_view::npos) comma = rest.size();
    std::string_view part = trim(rest.substr(pos, comma - pos));
    pos = comma + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return fail("malformed authorization header component");
    // The components may come in any order, and unknown names are ignored.
    std::string_view key = part.substr(0, eq);
    std::string_view value = part.substr(eq + 1);
    if (key == "Credential") {
      // <id>/<date>/<region>/<service>/aws4_request; the id itself has no '/'.
      std::vector<std::string_view> fields;
      std::size_t p = 0;
      while (p <= value.size()) {
        std::size_t slash = value.find('/', p);
        if (slash == std::string_view::npos) slash = value.size();
        fields.push_back(value.substr(p, slash - p));
        p = slash + 1;
      }
      // An id containing a "/" would give more than five fields and is refused. The date must have
      // the eight characters that dateOf produces.
      if (fields.size() != 5 || fields[4] != "aws4_request" || fields[0].empty() || fields[1].size() != 8)
        return fail("malformed authorization credential scope");
      out.accessKeyId = fields[0];
      out.date = fields[1];
      out.region = fields[2];
      out.service = fields[3];
      haveCredential = true;
    } else if (key == "SignedHeaders") {
      std::size_t p = 0;
      while (p <= value.size()) {
        std::size_t semi = value.find(';', p);
        if (semi == std::string_view::npos) semi = value.size();
        // Lower-cased to match the names canonicalHeaders writes; empty names between semicolons
        // are skipped.
        if (semi > p) out.signedHeaders.push_back(text::lowerAscii(value.substr(p, semi - p)));
        p = semi + 1;
      }
      haveHeaders = !out.signedHeaders.empty();
    } else if (key == "Signature") {
      out.signature = value;
      haveSignature = !value.empty();
    }
  }
  if (!haveCredential || !haveHeaders || !haveSignature)
    return fail("authorization header lacks Credential, SignedHeaders or Signature");
  return out;
}

// Expects a lower-case name, as the comparison is exact. Connection-level headers like these may
// be changed by the transport or a proxy on the way, and a signature covering them would then no
// longer match.
bool unsignableHeader(std::string_view lowerName) {
  static constexpr std::string_view kNames[] = {"authorization",
                                                "connection",
                                                "expect",
                                                "keep-alive",
                                                "proxy-authorization",
                                                "te",
                                                "trailer",
                                                "upgrade",
                                                "user-agent",
                                                "x-amzn-trace-id",
                                                "transfer-encoding",
                                                "accept-encoding"};
  return std::find(std::begin(kNames), std::end(kNames), lowerName) != std::end(kNames);
}

crypto::Digest Signer::key(std::string_view secret, std::string_view date, std::string_view region,
                           std::string_view service) {
  // The cache is indexed by the hash of the secret, so the map's keys do not hold the secret
  // itself. The hash is computed before the lock is taken.
  auto id = std::make_tuple(crypto::sha256Hex(secret), std::string(date), std::string(region),
                            std::string(service));
  std::lock_guard lock(mutex_);
  if (auto it = keys_.find(id); it != keys_.end()) return it->second;
  // Keys of earlier days are of no further use.
  for (auto it = keys_.begin(); it != keys_.end();)
    it = std::get<1>(it->first) != date ? keys_.erase(it) : std::next(it);
  // Derived while the lock is held, so threads asking for the same key at once derive it a single
  // time. The cache holds keys of one date only: a request for another date drops all the others.
  // The key is returned by value, so a later eviction does not affect the caller.
  crypto::Digest k = signingKey(secret, date, region, service);
  keys_.emplace(std::move(id), k);
  return k;
}

namespace {

// Headers whose values the signer supplies itself. Copies already in the request, for example from
// an earlier attempt, would otherwise be joined with the new values into one signed line.
bool replacedBySigner(std::string_view lowerName) {
  return lowerName == "x-amz-date" || lowerName == "x-amz-security-token" ||
         lowerName == "x-amz-content-sha256";
}

}  // namespace

// Returns the headers to add and leaves the request unchanged; the caller has to send them with
// exactly these values. Host is not added here, so it is signed only if request.headers contains
// it.
std::vector<Header> Signer::signHeaders(const RequestToSign& request, const Credentials& credentials,
                                        const SigningParams& params) {
  std::string date = amzDate(params.time);
  std::vector<Header> added;
  added.push_back({"X-Amz-Date", date});
  if (!credentials.sessionToken.empty()) added.push_back({"X-Amz-Security-Token", credentials.sessionToken});
  // This must be the same hash that ends the canonical request below, because S3 reads it from
  // this header to verify the signature.
  if (params.s3) added.push_back({"x-amz-content-sha256", std::string(request.payloadHash)});

  std::vector<Header> toSign;
  toSign.reserve(request.headers.size() + added.size());
  for (const auto& h : request.headers) {
    std::string name = text::lowerAscii(h.name);
    if (unsignableHeader(name) || replacedBySigner(name)) continue;
    toSign.push_back(h);
  }
  // Appended before canonicalisation so that the date, token and payload hash are covered by the
  // signature.
  toSign.insert(toSign.end(), added.begin(), added.end());

  CanonicalHeaders canonical = canonicalHeaders(toSign);
  std::string creq = canonicalRequest(
      request.method, canonicalUri(request.path, params.s3 ? PathRule::kAsIs : PathRule::kNormalizeAndEncode),
      canonicalQuery(parseQuery(request.query)), canonical, request.payloadHash);
  std::string scope = credentialScope(dateOf(date), params.region, params.service);
  std::string sig = signature(key(credentials.secretAccessKey, dateOf(date), params.region, params.service),
                              stringToSign(date, scope, creq));
  // Added last: it carries the signature and so cannot be part of what is signed.
  added.push_back(
      {"Authorization", authorization(credentials.accessKeyId, scope, canonical.signedHeaders, sig)});
  return added;
}

// Returns the complete query string, the request's own parameters included, so it replaces the
// original query and is not appended to it. Whoever uses the URL must send the headers named in
// X-Amz-SignedHeaders with the same values.
std::string Signer::presignQuery(const RequestToSign& request, const Credentials& credentials,
                                 const SigningParams& params, std::chrono::seconds expires) {
  std::string date = amzDate(params.time);
  std::string scope = credentialScope(dateOf(date), params.region, params.service);

  std::vector<Header> toSign;
  for (const auto& h : request.headers) {
    std::string name = text::lowerAscii(h.name);
    if (!unsignableHeader(name) && !replacedBySigner(name)) toSign.push_back(h);
  }
  // Computed before the query, because the list of signed names is itself one of the signed
  // parameters.
  CanonicalHeaders canonical = canonicalHeaders(toSign);

  std::vector<QueryParam> query = parseQuery(request.query);
  query.push_back({"X-Amz-Algorithm", std::string(kAlgorithm)});
  // The slashes of the scope are encoded as "%2F" by canonicalQuery.
  query.push_back({"X-Amz-Credential", credentials.accessKeyId + "/" + scope});
  query.push_back({"X-Amz-Date", date});
  query.push_back({"X-Amz-Expires", std::to_string(expires.count())});
  query.push_back({"X-Amz-SignedHeaders", canonical.signedHeaders});
  if (!credentials.sessionToken.empty()) query.push_back({"X-Amz-Security-Token", credentials.sessionToken});
  // All parameters must be in place by now; one added later would not be signed. The order above
  // does not matter, since they are sorted here.
  std::string cquery = canonicalQuery(query);

  std::string creq = canonicalRequest(
      request.method, canonicalUri(request.path, params.s3 ? PathRule::kAsIs : PathRule::kNormalizeAndEncode),
      cquery, canonical, request.payloadHash);
  std::string sig = signature(key(credentials.secretAccessKey, dateOf(date), params.region, params.service),
                              stringToSign(date, scope, creq));
  // The text that was signed is also the text returned, so the two cannot differ in encoding or
  // order. The signature comes after it because it is not part of the signed query.
  return cquery + "&X-Amz-Signature=" + sig;
}

}  // namespace vorlis::aws::sigv4
