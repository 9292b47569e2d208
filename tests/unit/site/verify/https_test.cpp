// The pure parts of HTTPS verification: the path each file is fetched at, the sample, the host names
// the distribution lacks, how a streamed response is judged, and the DNS proof with given lookups.

#include "site/verify/https.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core/crypto.hpp"
#include "site/verify/dns.hpp"

namespace vorlis::site {
namespace {

namespace http = aws::http;

TEST(VerificationPath, IndexDocumentsRoutingAndEncoding) {
  // The index document at the root is fetched as "/" in the modes tried here, but a nested one is
  // shortened to its directory only in "directory" mode. The whole last segment has to match:
  // "a/bindex.html" ends in the same letters and keeps its name.
  const struct {
    std::string key;
    std::string mode;
    std::string path;
  } cases[] = {
      {"index.html", "files", "/"},
      {"index.html", "directory", "/"},
      {"a/b/index.html", "directory", "/a/b/"},
      {"a/b/index.html", "files", "/a/b/index.html"},
      {"a/b/index.html", "spa", "/a/b/index.html"},
      {"a/bindex.html", "directory", "/a/bindex.html"},
      {"docs/about.html", "directory", "/docs/about.html"},
      {"my file.txt", "files", "/my%20file.txt"},
      {"what?.html", "files", "/what%3F.html"},
      {"a-b_c.d~e/$&+,:;=@", "files", "/a-b_c.d~e/$&+,:;=@"},
      {"100%#x\"y", "files", "/100%25%23x%22y"},
      {"caf\xc3\xa9.html", "files", "/caf%C3%A9.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.mode);
    // Escaping works on bytes, so the two UTF-8 bytes of an accented e become %C3%A9. A literal
    // percent sign becomes %25, while slashes and the punctuation in the "a-b_c.d~e" row stay as
    // they are.
    EXPECT_EQ(verificationPath(c.key, "index.html", c.mode), c.path);
  }
}

sitefiles::File file(std::string key) {
  return {.Path = "", .Key = std::move(key), .ContentType = "", .CacheControl = "", .SHA256 = "", .Size = 0};
}

std::vector<std::string> keys(const std::vector<sitefiles::File>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    out.push_back(f.Key);
  return out;
}

// The index document leads wherever it stands in the list, followed by the first other file in
// list order, not in sorted order. Without an index document the sample is a single file: {"b.js",
// "a.css"} gives just "b.js". Only the exact key counts, so "docs/index.html" is an ordinary file.
TEST(VerificationSample, TheIndexDocumentThenTheFirstOtherFile) {
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> sample;
  } cases[] = {
      {{"a.css", "b.js", "index.html"}, {"index.html", "a.css"}},
      {{"index.html"}, {"index.html"}},
      {{"b.js", "a.css"}, {"b.js"}},
      {{"docs/index.html", "index.html", "z.txt"}, {"index.html", "docs/index.html"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<sitefiles::File> files;
    for (const auto& k : c.keys)
      files.push_back(file(k));
    EXPECT_EQ(keys(verificationSample(files, "index.html")), c.sample);
  }
}

TEST(MissingDistributionAliases, ComparedWithoutCaseAndOneTrailingDotAndReportedAsConfigured) {
  aws::cloudfront::DistributionSummary summary;
  summary.Aliases = {"Example.COM.", "www.example.com"};
  const std::vector<std::string> hostnames = {"example.com", "WWW.example.com.", "blog.example.com",
                                              "www.example.com..", "Shop.Example.com"};
  EXPECT_EQ(missingDistributionAliases(summary, hostnames),
            (std::vector<std::string>{"blog.example.com", "www.example.com..", "Shop.Example.com"}));
  // A distribution without aliases lacks each configured name, so the whole list comes back
  // unchanged.
  EXPECT_EQ(missingDistributionAliases({}, hostnames), hostnames);
}

// A response whose body is streamed through a VerifiedBody in chunks of `chunk` bytes, as the
// transport would, until the consumer stops it.
Result<std::string> judge(int status, std::optional<std::string> contentLength, const std::string& body,
                          std::int64_t expected, std::size_t chunk = 3) {
  // The response body stays empty because the bytes go to the VerifiedBody; the judgement has to
  // use what that object counted and hashed.
  http::Response response{.status = status, .headers = {}, .body = ""};
  // No header is added when the length is absent, since a missing Content-Length is acceptable
  // while a wrong one is not.
  if (contentLength) response.headers.add("Content-Length", *contentLength);
  VerifiedBody verified(expected);
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string_view piece = std::string_view(body).substr(at, chunk);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    // The consumer asks the transport to stop by returning ErrStopReceiving. That is not the
    // verdict: the loop just ends, and hashVerifiedResponse then reports what is wrong.
    if (auto more = verified.consume(bytes); !more) {
      EXPECT_TRUE(is(more.error(), http::ErrStopReceiving));
      break;
    }
  }
  // One byte past the expected size is enough to prove a body too long, so reading must not go
  // further. The guard leaves out the sizes refused as invalid, among them the maximum, where
  // expected + 1 would overflow.
  if (expected >= 0 && expected < std::numeric_limits<std::int64_t>::max()) {
    EXPECT_LE(verified.bytesRead(), expected + 1);
  }
  return hashVerifiedResponse(response, expected, verified);
}

// The body is 14 bytes long. With 5000 bytes added the error still reports length 15, because
// reading stops there. The 404 case has a wrong length too but is reported by its status, and a
// Content-Length of 99 is refused although the body itself is right.
TEST(HashVerifiedResponse, StatusLengthAndBodyInThatOrder) {
  const std::string body = "<h1>hello</h1>";
  const auto n = static_cast<std::int64_t>(body.size());
  const std::string digest = crypto::sha256Hex(body);
  const std::string size = std::to_string(n);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::string name;
    int status;
    std::optional<std::string> length;
    std::string body;
    std::int64_t expected;
    std::string want;  // the digest, or the error text
  } cases[] = {
      {"right body with Content-Length", 200, size, body, n, digest},
      {"right body without Content-Length", 200, std::nullopt, body, n, digest},
      {"empty body", 200, "0", "", 0, crypto::sha256Hex("")},
      {"one byte more", 200, std::nullopt, body + "x", n,
       fmt::format("response body length {}, want {}", n + 1, n)},
      {"much more is read only to one byte more", 200, std::nullopt, body + std::string(5000, 'x'), n,
       fmt::format("response body length {}, want {}", n + 1, n)},
      {"one byte less", 200, std::nullopt, body.substr(1), n,
       fmt::format("response body length {}, want {}", n - 1, n)},
      {"partial content", 206, size, body, n, "HTTP status 206, want 200"},
      {"not found before a wrong length", 404, "9", "missing", n, "HTTP status 404, want 200"},
      {"Content-Length differs", 200, "99", body, n, fmt::format("Content-Length 99, want {}", n)},
      {"negative expected size", 200, std::nullopt, body, -1, "invalid expected content size -1"},
      {"largest expected size", 200, std::nullopt, body, kMax,
       fmt::format("invalid expected content size {}", kMax)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = judge(c.status, c.length, c.body, c.expected);
    // The want field holds either a digest or an error text; matching one of the two digests used
    // in the table marks the case as a success.
    if (c.want == digest || c.want == crypto::sha256Hex("")) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// DNS as two tables give it; a name missing from a table is a test fault.
class TableResolver final : public Resolver {
 public:
  std::map<std::string, Result<std::string>> cnames;
  std::map<std::string, Result<std::vector<std::string>>> hosts;

  Result<std::string> lookupCNAME(const Context&, std::string_view host) override {
    return cnames.at(std::string(host));
  }
  Result<std::vector<std::string>> lookupHost(const Context&, std::string_view host) override {
    return hosts.at(std::string(host));
  }
  Result<std::vector<CAARecord>> lookupCAA(const Context&, std::string_view name) override {
    // CAA records play no part in this proof, so a lookup gets an error and not made-up data.
    return fail("no CAA table for {}", name);
  }
};

TEST(VerifyHostnameTargetsDistribution, CNAMEProofAndTheApexFallback) {
  const std::string dist = "d111.cloudfront.net";
  const Error refused("server failure");
  TableResolver dns;
  // The "www" answer ends in a dot and must still match the distribution. A name that answers with
  // itself has no CNAME; for an apex this leads on to the address lookups, while for
  // "shop.example.com" it is a refusal.
  dns.cnames = {
      {"www.example.com", "d111.cloudfront.net."},
      {"blog.example.com", "elsewhere.example.net."},
      {"shop.example.com", "shop.example.com"},
      {"example.com", "example.com"},
      {"example.org", "example.org"},
      {"example.net", "example.net"},
      {"example.io", fail(refused)},
  };
  // The subdomains have no entry here, so an address lookup for one of them would make at() throw.
  // This also checks that the fallback is kept to apex names.
  dns.hosts = {
      {"example.com", std::vector<std::string>{"192.0.2.1"}},
      {"example.org", std::vector<std::string>{}},
      {"example.net", fail(Error("no such host"))},
      {"example.io", std::vector<std::string>{"192.0.2.3"}},
      {dist, std::vector<std::string>{"192.0.2.9"}},
  };
  // For "example.io" the CNAME lookup fails, yet the addresses still settle the proof. For
  // "example.net" the hostname's address lookup fails, and the error lists all three lookups, with
  // <nil> for those that succeeded.
  const struct {
    std::string host;
    std::string error;  // empty: proved
  } cases[] = {
      {"www.example.com", ""},
      {"blog.example.com",
       "hostname blog.example.com does not CNAME to managed CloudFront distribution " + dist},
      {"shop.example.com",
       "hostname shop.example.com does not CNAME to managed CloudFront distribution " + dist},
      {"example.com", ""},
      {"example.org",
       "hostname example.org or managed CloudFront distribution " + dist + " returned no addresses"},
      {"example.net",
       "prove hostname example.net targets managed CloudFront distribution: CNAME lookup: <nil>; hostname "
       "addresses: no such host; distribution addresses: <nil>"},
      {"example.io", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Status proved = verifyHostnameTargetsDistribution(Context::background(), c.host, dist, dns);
    if (c.error.empty()) {
      EXPECT_TRUE(proved) << proved.error().message();
    } else {
      ASSERT_FALSE(proved);
      EXPECT_EQ(proved.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vorlis::site
