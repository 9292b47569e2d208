// The AWS Signature Version 4 test suite, read at run time from tests/data/sigv4, plus the rules the
// suite does not cover: S3 paths, presigning, Authorization parsing and the signing-key cache.

#include "aws/sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_tree.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::sigv4 {
namespace {

namespace fs = std::filesystem;

const fs::path kSuiteDir = build_tree::testsSourceDir() / "data" / "sigv4";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kShortToken = "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267";
constexpr std::string_view kLongToken =
    "AQoDYXdzEPT//////////"
    "wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8Y"
    "UuwthAx7mSEI/qkPpKPi/"
    "kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6f"
    "E8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+"
    "scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj"
    "2ICCR/oLxBA==";

Time suiteTime() {
  return parseRFC3339("2015-08-30T12:36:00Z").value();
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string chompNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

struct ParsedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<Header> headers;
  std::string body;
};

// Reads a .req file: the request line (whose target may hold a raw space), headers with folded
// continuation lines, a blank line and the body.
ParsedRequest parseReq(const std::string& text) {
  ParsedRequest req;
  std::size_t lineEnd = text.find('\n');
  std::string requestLine = text.substr(0, lineEnd);
  std::size_t firstSpace = requestLine.find(' ');
  std::size_t versionAt = requestLine.rfind(" HTTP/");
  req.method = requestLine.substr(0, firstSpace);
  std::string target = requestLine.substr(firstSpace + 1, versionAt - firstSpace - 1);
  std::size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);

  std::size_t pos = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) {
      if (pos < text.size()) req.body = text.substr(pos);
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !req.headers.empty()) {
      req.headers.back().value += " " + line;
      continue;
    }
    std::size_t colon = line.find(':');
    req.headers.push_back({line.substr(0, colon), line.substr(colon + 1)});
  }
  return req;
}

std::vector<std::string> suiteCases() {
  std::vector<std::string> cases;
  if (!fs::exists(kSuiteDir)) return cases;
  for (const auto& entry : fs::recursive_directory_iterator(kSuiteDir)) {
    if (entry.path().extension() == ".req")
      cases.push_back(fs::relative(entry.path().parent_path(), kSuiteDir));
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

class SuiteVector : public testing::TestWithParam<std::string> {
 protected:
  fs::path file(std::string_view ext) const {
    fs::path dir = kSuiteDir / GetParam();
    return dir / (dir.filename().string() + std::string(ext));
  }
  Credentials credentials() const {
    Credentials c{"AKIDEXAMPLE", std::string(kSecret), "", std::nullopt};
    std::string name = fs::path(GetParam()).filename();
    if (name == "get-vanilla-with-session-token") c.sessionToken = kShortToken;
    // "after": the token is added once the request is signed, so it is not part of the signature.
    if (name == "post-sts-header-before") c.sessionToken = kLongToken;
    return c;
  }
};

TEST(SigV4Suite, AllGroupsPresent) {
  EXPECT_EQ(suiteCases().size(), 34u) << "suite directory " << kSuiteDir;
}

TEST_P(SuiteVector, CanonicalRequestAndStringToSign) {
  ParsedRequest req = parseReq(readFile(file(".req")));
  std::vector<Header> headers = req.headers;
  Credentials creds = credentials();
  bool tokenListed = false;
  for (const auto& h : headers)
    tokenListed |= h.name == "X-Amz-Security-Token";
  if (!creds.sessionToken.empty() && !tokenListed)
    headers.push_back({"X-Amz-Security-Token", creds.sessionToken});

  std::string creq = canonicalRequest(req.method, canonicalUri(req.path, PathRule::kNormalizeAndEncode),
                                      canonicalQuery(parseQuery(req.query)), canonicalHeaders(headers),
                                      crypto::sha256Hex(req.body));
  EXPECT_EQ(creq, chompNewlines(readFile(file(".creq"))));

  std::string scope = credentialScope("20150830", "us-east-1", "service");
  EXPECT_EQ(stringToSign("20150830T123600Z", scope, creq), chompNewlines(readFile(file(".sts"))));
}

TEST_P(SuiteVector, SignerProducesAuthorization) {
  ParsedRequest req = parseReq(readFile(file(".req")));
  std::string payloadHash = crypto::sha256Hex(req.body);
  Signer signer;
  std::vector<Header> added = signer.signHeaders({req.method, req.path, req.query, req.headers, payloadHash},
                                                 credentials(), {"us-east-1", "service", suiteTime(), false});
  std::string authz;
  for (const auto& h : added)
    if (h.name == "Authorization") authz = h.value;
  EXPECT_EQ(authz, chompNewlines(readFile(file(".authz"))));
}

INSTANTIATE_TEST_SUITE_P(Vectors, SuiteVector, testing::ValuesIn(suiteCases()),
                         [](const testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(SigV4Encoding, UriEncode) {
  struct Case {
    std::string_view in;
    bool keepSlash;
    std::string_view out;
  } cases[] = {
      {"AZaz09-_.~", false, "AZaz09-_.~"},           {"a b+c=d&e", false, "a%20b%2Bc%3Dd%26e"},
      {"dir/file name", false, "dir%2Ffile%20name"}, {"dir/file name", true, "dir/file%20name"},
      {"\xE1\x88\xB4", false, "%E1%88%B4"},          {"100%", false, "100%25"},
      {"*'()!", false, "%2A%27%28%29%21"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uriEncode(c.in, c.keepSlash), c.out) << c.in;
}

TEST(SigV4Encoding, UriDecodeAndQuery) {
  EXPECT_EQ(uriDecode("a%20b%2fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(uriDecode("a+b", true), "a b");
  EXPECT_EQ(uriDecode("a+b", false), "a+b");
  std::vector<QueryParam> q = parseQuery("versioning&prefix=a%2Fb&&x=");
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].name, "versioning");
  EXPECT_EQ(q[0].value, "");
  EXPECT_EQ(q[1].value, "a/b");
  EXPECT_EQ(q[2].name, "x");
  // A value-less subresource canonicalises with '='.
  EXPECT_EQ(canonicalQuery(q), "prefix=a%2Fb&versioning=&x=");
}

TEST(SigV4Path, GenericRuleEncodesTheWirePathAgain) {
  EXPECT_EQ(canonicalUri("/a%20b/./c//d/", PathRule::kNormalizeAndEncode), "/a%2520b/c/d/");
  EXPECT_EQ(canonicalUri("", PathRule::kNormalizeAndEncode), "/");
}

TEST(SigV4Path, S3RuleKeepsTheWirePath) {
  // Keys with dot segments and repeated slashes are real S3 keys and must not be rewritten.
  EXPECT_EQ(canonicalUri("/bucket/a%20b/./c//d/../e", PathRule::kAsIs), "/bucket/a%20b/./c//d/../e");
  EXPECT_EQ(canonicalUri("", PathRule::kAsIs), "/");
}

TEST(SigV4Signer, S3SignsContentHashAndSessionToken) {
  Signer signer;
  std::vector<Header> headers{{"Host", "bucket.s3.eu-west-1.amazonaws.com"}, {"User-Agent", "vorlis"}};
  Credentials creds{"AKIDEXAMPLE", std::string(kSecret), "token", std::nullopt};
  std::vector<Header> added = signer.signHeaders({"PUT", "/a//b/../c", "", headers, kUnsignedPayload}, creds,
                                                 {"eu-west-1", "s3", suiteTime(), true});
  std::string authz;
  std::string contentHash;
  std::string token;
  for (const auto& h : added) {
    if (h.name == "Authorization") authz = h.value;
    if (h.name == "x-amz-content-sha256") contentHash = h.value;
    if (h.name == "X-Amz-Security-Token") token = h.value;
  }
  EXPECT_EQ(contentHash, kUnsignedPayload);
  EXPECT_EQ(token, "token");
  Result<Authorization> parsed = parseAuthorization(authz);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->region, "eu-west-1");
  EXPECT_EQ(parsed->service, "s3");
  EXPECT_EQ(parsed->signedHeaders,
            (std::vector<std::string>{"host", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"}));

  // Verify as a server would: rebuild the canonical request from what was sent.
  std::vector<Header> sent = {headers[0]};
  for (const auto& h : added)
    if (h.name != "Authorization") sent.push_back(h);
  std::string creq = canonicalRequest("PUT", canonicalUri("/a//b/../c", PathRule::kAsIs), "",
                                      canonicalHeaders(sent), kUnsignedPayload);
  std::string scope = credentialScope(parsed->date, parsed->region, parsed->service);
  EXPECT_EQ(signature(signingKey(kSecret, parsed->date, "eu-west-1", "s3"),
                      stringToSign("20150830T123600Z", scope, creq)),
            parsed->signature);
}

TEST(SigV4Signer, PresignedQueryVerifies) {
  Signer signer;
  std::vector<Header> headers{{"Host", "examplebucket.s3.amazonaws.com"}};
  Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", std::nullopt};
  const Time time = parseRFC3339("2013-05-24T00:00:00Z").value();
  // AWS's documented presigned GetObject example for /test.txt, valid 86400 seconds.
  std::string query = signer.presignQuery({"GET", "/test.txt", "", headers, kUnsignedPayload}, creds,
                                          {"us-east-1", "s3", time, true}, std::chrono::seconds(86400));
  EXPECT_EQ(
      query,
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%"
      "2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-"
      "Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4Authorization, RejectsMalformedHeaders) {
  const char* bad[] = {
      "",
      "AWS4-HMAC-SHA1 Credential=A/20150830/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=ab",
      "AWS4-HMAC-SHA256 Credential=A/2015/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=ab",
      "AWS4-HMAC-SHA256 Credential=A/20150830/us-east-1/s3/aws4_request, Signature=ab",
      "AWS4-HMAC-SHA256 Credential=A/20150830/us-east-1/s3/aws4_request, SignedHeaders=host",
      "AWS4-HMAC-SHA256 Credential=A/20150830/us-east-1/s3/other, SignedHeaders=host, Signature=ab",
  };
  for (const char* h : bad)
    EXPECT_FALSE(parseAuthorization(h)) << h;
}

TEST(SigV4Signer, KeyDependsOnEveryScopePart) {
  crypto::Digest base = signingKey(kSecret, "20150830", "us-east-1", "iam");
  EXPECT_NE(base, signingKey(kSecret, "20150831", "us-east-1", "iam"));
  EXPECT_NE(base, signingKey(kSecret, "20150830", "eu-west-1", "iam"));
  EXPECT_NE(base, signingKey(kSecret, "20150830", "us-east-1", "sts"));
  // AWS's documented example of a derived signing key.
  EXPECT_EQ(crypto::hexEncode(signingKey(kSecret, "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(Credentials, FormatterRedactsSecrets) {
  Credentials c{"AKIDEXAMPLE", std::string(kSecret), "sessiontoken", std::nullopt};
  std::string text = fmt::format("{}", c);
  EXPECT_NE(text.find("AKIDEXAMPLE"), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  EXPECT_EQ(text.find("sessiontoken"), std::string::npos);
}

}  // namespace
}  // namespace vorlis::aws::sigv4
