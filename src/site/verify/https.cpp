// The public checks of HTTPS verification (see verify_https.hpp).

#include "site/verify/https.hpp"

#include <limits>
#include <set>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "model/routing_function_code.hpp"

namespace vorlis::site {

namespace http = aws::http;

namespace {

// Bytes that stay literal in a URL path. "/" is kept so that key segments survive; "?" and "#" are
// not, as they would end the path, and neither is "%", so a key holding "%20" is requested as
// "%2520".
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~/$&+,:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // The unsigned form keeps the shift and mask below within 0 to 15 for bytes above 0x7f; a
    // space (0x20) becomes "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (keptInPath(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// Lower-cased, without one trailing dot.
std::string aliasForm(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return text::lowerAscii(name);
}

// A Content-Length header as a number; nullopt when absent or not a plain decimal.
std::optional<std::int64_t> contentLength(const http::Response& response) {
  auto value = response.headers.get("Content-Length");
  // At most 18 digits keeps the value below 10^18, so the sum below cannot overflow 64 bits.
  if (!value || value->empty() || value->size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

Result<http::Response> get(const Context& ctx, HttpsProbe& client, const std::string& url,
                           const http::BodyConsumer& consumer) {
  // The timeout is set per request, so a slow one does not use up the time of the next.
  const Context bounded = ctx.withTimeout(kVerificationRequestTimeout);
  http::Request request;
  request.url = url;
  // No size limit applies here; the consumer alone decides how much of the body is taken.
  return client.send(
      bounded, request,
      http::ReceiveOptions{.maxBodyBytes = std::numeric_limits<std::uint64_t>::max(), .consumer = consumer});
}

// The canonical redirect of a non-canonical host name; false when the check ended with an error.
bool checkCanonicalRedirect(const Context& ctx, HttpsProbe& client, const std::string& canonicalURL,
                            VerifyCheck& check) {
  check.RedirectExpected = true;
  // A body the probe does not need is not read.
  auto probe = get(ctx, client, check.URL,
                   [](std::span<const std::uint8_t>) -> Status { return fail(http::ErrStopReceiving); });
  if (!probe) {
    check.Error = probe.error().message();
    return false;
  }
  check.RedirectStatus = probe->status;
  check.RedirectLocation = std::string(probe->headers.get("Location").value_or(""));
  check.RedirectWant = canonicalURL;
  // The location is compared as an exact string, so a 302, or a 301 to the same page spelled
  // differently, is refused.
  if (check.RedirectStatus != 301 || check.RedirectLocation != check.RedirectWant) {
    check.Error = fmt::format("canonical redirect = {} {}, want 301 {}", check.RedirectStatus,
                              quote(check.RedirectLocation), quote(check.RedirectWant));
    return false;
  }
  return true;
}

void fetchContent(const Context& ctx, HttpsProbe& client, const std::string& url, std::int64_t size,
                  VerifyCheck& check) {
  VerifiedBody body(size);
  auto response = get(ctx, client, url, body.consumer());
  if (!response) {
    check.Error = response.error().message();
    return;
  }
  // Recorded before the body is judged, so that a failed check still shows the status received.
  check.Status = response->status;
  auto digest = hashVerifiedResponse(*response, size, body);
  if (digest) {
    check.Actual = std::move(*digest);
  } else {
    check.Error = digest.error().message();
  }
}

}  // namespace

// The URL path that should serve a key. With index document "index.html" in directory mode,
// "index.html" gives "/" and "docs/index.html" gives "/docs/"; "docs/myindex.html" stays whole
// because the suffix tested includes the slash.
std::string verificationPath(std::string_view key, std::string_view indexDocument,
                             std::string_view routingMode) {
  if (key == indexDocument) return "/";
  std::string path = "/" + std::string(key);
  if (routingMode == kRoutingModeDirectory && !indexDocument.empty() &&
      key.ends_with("/" + std::string(indexDocument))) {
    path.resize(path.size() - indexDocument.size());
  }
  return percentEncodePath(path);
}

// At most two files: the index document first, if present, then the first other file in the given
// order.
std::vector<sitefiles::File> verificationSample(std::span<const sitefiles::File> files,
                                                std::string_view indexDocument) {
  std::vector<sitefiles::File> sample;
  for (const sitefiles::File& file : files) {
    if (file.Key == indexDocument) {
      sample.push_back(file);
      break;
    }
  }
  for (const sitefiles::File& file : files) {
    if (file.Key != indexDocument) {
      sample.push_back(file);
      break;
    }
  }
  return sample;
}

// Names are compared without case or one trailing dot, but returned as the caller spelled them.
std::vector<std::string> missingDistributionAliases(const aws::cloudfront::DistributionSummary& summary,
                                                    std::span<const std::string> hostnames) {
  std::set<std::string> aliases;
  for (const std::string& alias : summary.Aliases)
    aliases.insert(aliasForm(alias));
  std::vector<std::string> missing;
  for (const std::string& hostname : hostnames) {
    if (!aliases.contains(aliasForm(hostname))) missing.push_back(hostname);
  }
  return missing;
}

// One byte beyond the expected size is admitted so that a longer body is noticed without reading
// it all. A size for which that sum is meaningless or would overflow gets limit 0, and
// hashVerifiedResponse refuses it.
VerifiedBody::VerifiedBody(std::int64_t expectedSize)
    : limit_(expectedSize < 0 || expectedSize == std::numeric_limits<std::int64_t>::max()
                 ? 0
                 : expectedSize + 1) {}

Status VerifiedBody::consume(std::span<const std::uint8_t> bytes) {
  // Keeps read_ from passing limit_: with 5 bytes expected the limit is 6, so after 4 bytes a
  // chunk of 10 adds only 2 and the transfer stops. A body of exactly 5 never reaches the limit.
  const auto take = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()), limit_ - read_));
  hasher_.update(bytes.first(take));
  read_ += static_cast<std::int64_t>(take);
  if (read_ >= limit_) return fail(http::ErrStopReceiving);
  return {};
}

// The consumer holds a pointer to this object, which must therefore outlive the request.
http::BodyConsumer VerifiedBody::consumer() {
  return [this](std::span<const std::uint8_t> bytes) { return consume(bytes); };
}

std::string VerifiedBody::finishHex() {
  const crypto::Digest digest = hasher_.finish();
  return crypto::hexEncode(digest);
}

// Judges a response whose body has already passed through `body`. The status comes first, so that
// an error page is reported by its status and not as a wrong length.
Result<std::string> hashVerifiedResponse(const http::Response& response, std::int64_t expectedSize,
                                         VerifiedBody& body) {
  if (response.status != 200) return fail("HTTP status {}, want {}", response.status, 200);
  // An absent or unreadable header is no failure; the bytes counted below decide.
  if (auto length = contentLength(response); length && *length != expectedSize) {
    return fail("Content-Length {}, want {}", *length, expectedSize);
  }
  if (expectedSize < 0 || expectedSize == std::numeric_limits<std::int64_t>::max()) {
    return fail("invalid expected content size {}", expectedSize);
  }
  // Catches short and long bodies alike; a long one is reported as one byte over, since reading
  // stopped there. Past this point the digest covers exactly the expected number of bytes.
  if (body.bytesRead() != expectedSize) {
    return fail("response body length {}, want {}", body.bytesRead(), expectedSize);
  }
  return body.finishHex();
}

// One check per host name and file, in that order. A failure is kept in its check and the loop
// goes on; Expected and Actual are filled in but not compared here.
std::vector<VerifyCheck> runVerificationChecks(const Context& ctx, HttpsProbe& client,
                                               const VerificationTarget& target,
                                               std::span<const sitefiles::File> files) {
  std::vector<VerifyCheck> checks;
  for (const std::string& hostname : target.hostnames) {
    for (const sitefiles::File& file : files) {
      const std::string path = verificationPath(file.Key, target.indexDocument, target.routingMode);
      VerifyCheck check;
      check.URL = "https://" + hostname + path;
      check.Key = file.Key;
      check.Expected = file.SHA256;
      std::string contentURL = check.URL;
      // Another host name must redirect to the canonical URL, and the content is then fetched from
      // there; check.URL keeps the address first asked for.
      if (!http::equalsIgnoreCase(hostname, target.canonicalDomain)) {
        contentURL = "https://" + target.canonicalDomain + path;
        // Without the right redirect the content is not fetched, so the check carries the
        // redirect's error alone.
        if (!checkCanonicalRedirect(ctx, client, contentURL, check)) {
          checks.push_back(std::move(check));
          continue;
        }
      }
      fetchContent(ctx, client, contentURL, file.Size, check);
      checks.push_back(std::move(check));
    }
  }
  return checks;
}

}  // namespace vorlis::site
