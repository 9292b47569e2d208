// Replays every case of tests/conformance/expected.jsonl (the requests of the official AWS SDK for
// JavaScript) through vorlis's own client stack and compares what goes on the wire: method, path,
// query, signed headers and their values, body, credential scope and signature. Where a header
// differs for a reason written down in the service's `knownDifference`s, the signatures cannot be
// equal; both are then checked by re-deriving each one from its own request with the signer's
// building blocks, which also shows that vorlis's signer agrees with the SDK's on the SDK's request.
//
// The requests carry the table's endpoint in their Host header and signature while the transport
// connects to the shared loopback server's ephemeral port, so that test processes run side by side
// by ctest never compete for a port (a fixed one made parallel runs fail the suite's set-up, which
// GoogleTest reports as skipped).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "aws/sigv4.hpp"
#include "build_tree.hpp"
#include "core/crypto.hpp"
#include "support/harness.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

std::string expectedPath() {
  return (build_tree::testsSourceDir() / "conformance" / "expected.jsonl").string();
}

std::vector<TableLine> loadExpected() {
  return loadTable(expectedPath());
}

// The pieces of a request that the signature covers, from either side.
struct Signed {
  std::string method;
  std::string path;
  std::vector<aws::sigv4::QueryParam> query;
  std::map<std::string, std::string> headers;  // lower-case name -> value
  std::vector<std::string> signedHeaders;
  std::string body;
  std::string authorization;
};

Signed fromExpected(const json& line) {
  const json& r = line.at("request");
  Signed s;
  s.method = str(r, "method");
  s.path = str(r, "path");
  for (const auto& q : r.at("query"))
    s.query.push_back({q.at(0).get<std::string>(), q.at(1).get<std::string>()});
  for (const auto& [k, v] : r.at("headers").items())
    s.headers[k] = v.get<std::string>();
  for (const auto& h : r.at("signedHeaders"))
    s.signedHeaders.push_back(h.get<std::string>());
  auto body = crypto::base64Decode(str(r, "bodyBase64"));
  if (body) s.body.assign(body->begin(), body->end());
  s.authorization = s.headers["authorization"];
  return s;
}

Signed fromWire(const WireRequest& w) {
  Signed s;
  s.method = w.method;
  std::size_t q = w.target.find('?');
  s.path = w.target.substr(0, q);
  if (q != std::string::npos) s.query = aws::sigv4::parseQuery(std::string_view(w.target).substr(q + 1));
  for (const auto& [k, v] : w.headers)
    s.headers[k] = v;
  s.body = w.body;
  s.authorization = s.headers["authorization"];
  if (auto auth = aws::sigv4::parseAuthorization(s.authorization)) s.signedHeaders = auth->signedHeaders;
  return s;
}

std::vector<std::pair<std::string, std::string>> sortedQuery(std::vector<aws::sigv4::QueryParam> q) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& p : q)
    out.emplace_back(std::move(p.name), std::move(p.value));
  std::sort(out.begin(), out.end());
  return out;
}

// The signature `s` should carry, derived from its own pieces and credential scope.
std::string deriveSignature(const Signed& s, bool s3, std::string_view secret) {
  auto auth = aws::sigv4::parseAuthorization(s.authorization);
  if (!auth) return "<no authorization: " + auth.error().message() + ">";
  std::vector<aws::sigv4::Header> headers;
  for (const auto& name : auth->signedHeaders) {
    auto it = s.headers.find(name);
    headers.push_back({name, it == s.headers.end() ? "" : it->second});
  }
  auto canonical = aws::sigv4::canonicalHeaders(headers);
  auto hashIt = s.headers.find("x-amz-content-sha256");
  std::string payloadHash = hashIt != s.headers.end() ? hashIt->second : crypto::sha256Hex(s.body);
  std::string creq = aws::sigv4::canonicalRequest(
      s.method,
      aws::sigv4::canonicalUri(s.path,
                               s3 ? aws::sigv4::PathRule::kAsIs : aws::sigv4::PathRule::kNormalizeAndEncode),
      aws::sigv4::canonicalQuery(s.query), canonical, payloadHash);
  std::string amzDate = s.headers.count("x-amz-date") ? s.headers.at("x-amz-date") : "";
  std::string scope = aws::sigv4::credentialScope(auth->date, auth->region, auth->service);
  return aws::sigv4::signature(aws::sigv4::signingKey(secret, auth->date, auth->region, auth->service),
                               aws::sigv4::stringToSign(amzDate, scope, creq));
}

class RequestConformance : public ::testing::TestWithParam<TableLine> {};

TEST_P(RequestConformance, MatchesTheJavaScriptSdk) {
  CaptureServer* server = loopbackServer();
  ASSERT_NE(server, nullptr) << "the loopback server did not start";
  const json& line = GetParam().line;
  Case c{str(line, "id"),     str(line, "service"), str(line, "operation"),
         str(line, "region"), line.at("input"),     line.value("vorlis", json::object())};
  const Runner* run = registry().find(c.service, c.operation);
  ASSERT_NE(run, nullptr) << "no runner for " << c.service << " " << c.operation;
  auto service = serviceNamed(c.service);
  ASSERT_TRUE(service);

  server->answerWith({});
  server->take();
  CaseClients clients(line, str(line, "endpoint"), server->port());
  // The loopback server answers with an empty 200: only the request matters here.
  (void)(*run)(Context::background().withTimeout(std::chrono::seconds(20)), c, clients);
  std::vector<WireRequest> sent = server->take();
  ASSERT_EQ(sent.size(), 1u) << "requests that reached the loopback server";

  Signed want = fromExpected(line);
  Signed got = fromWire(sent[0]);
  std::set<std::string> known;       // signed on one side only
  std::set<std::string> valueKnown;  // value or presence differs
  for (const auto& d : registry().differences(c.service)) {
    known.insert(d.header);
    if (d.valueDiffers) valueKnown.insert(d.header);
  }

  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(sortedQuery(got.query), sortedQuery(want.query));
  EXPECT_EQ(got.body, want.body);

  auto without = [&](std::vector<std::string> names) {
    std::erase_if(names, [&](const std::string& n) { return known.count(n) > 0; });
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(without(got.signedHeaders), without(want.signedHeaders)) << "signed header names";
  bool identical = got.signedHeaders == want.signedHeaders;
  // Every header either side signed, and every header the SDK sent, must carry the same value.
  std::set<std::string> compared(want.signedHeaders.begin(), want.signedHeaders.end());
  compared.insert(got.signedHeaders.begin(), got.signedHeaders.end());
  for (const auto& [name, value] : want.headers)
    compared.insert(name);
  compared.erase("authorization");
  for (const auto& name : compared) {
    auto ours = got.headers.find(name);
    auto theirs = want.headers.find(name);
    std::string ourValue = ours == got.headers.end() ? "<absent>" : ours->second;
    std::string theirValue = theirs == want.headers.end() ? "<absent>" : theirs->second;
    if (ourValue != theirValue) identical = false;
    if (valueKnown.count(name)) continue;
    EXPECT_EQ(ourValue, theirValue) << "header " << name;
  }

  auto ourAuth = aws::sigv4::parseAuthorization(got.authorization);
  auto theirAuth = aws::sigv4::parseAuthorization(want.authorization);
  ASSERT_TRUE(ourAuth) << got.authorization;
  ASSERT_TRUE(theirAuth) << want.authorization;
  EXPECT_EQ(ourAuth->accessKeyId, theirAuth->accessKeyId);
  EXPECT_EQ(std::tie(ourAuth->date, ourAuth->region, ourAuth->service),
            std::tie(theirAuth->date, theirAuth->region, theirAuth->service))
      << "credential scope";

  std::string secret = str(line.at("credentials"), "secretAccessKey");
  bool s3 = *service == aws::Service::kS3;
  EXPECT_EQ(deriveSignature(want, s3, secret), theirAuth->signature)
      << "vorlis's signer on the SDK's request";
  EXPECT_EQ(deriveSignature(got, s3, secret), ourAuth->signature) << "vorlis's signature covers what it sent";
  if (identical) {
    EXPECT_EQ(ourAuth->signature, theirAuth->signature);
  } else {
    for (const auto& d : registry().differences(c.service)) {
      if (got.headers.count(d.header) != want.headers.count(d.header) ||
          got.headers[d.header] != want.headers[d.header])
        RecordProperty("known_difference_" + d.header, d.reason);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sdk, RequestConformance, ::testing::ValuesIn(loadExpected()), tableLineName);

TEST(RequestConformanceTable, CoversEveryOperationWithARunner) {
  std::vector<TableLine> lines = loadExpected();
  ASSERT_FALSE(lines.empty()) << "no cases in " << expectedPath() << "; run tests/conformance/run.sh";
  std::set<std::string> operations;
  for (const auto& l : lines)
    operations.insert(str(l.line, "service") + "/" + str(l.line, "operation"));
  for (std::string_view op : {"s3/HeadBucket",
                              "s3/CreateBucket",
                              "s3/DeleteBucket",
                              "s3/GetBucketTagging",
                              "s3/PutBucketTagging",
                              "s3/GetPublicAccessBlock",
                              "s3/PutPublicAccessBlock",
                              "s3/GetBucketOwnershipControls",
                              "s3/PutBucketOwnershipControls",
                              "s3/GetBucketVersioning",
                              "s3/PutBucketVersioning",
                              "s3/GetBucketPolicy",
                              "s3/PutBucketPolicy",
                              "s3/PutObject",
                              "s3/GetObject",
                              "s3/HeadObject",
                              "s3/CopyObject",
                              "s3/DeleteObject",
                              "s3/ListObjectsV2",
                              "s3/ListObjectVersions",
                              "sts/GetCallerIdentity"})
    EXPECT_TRUE(operations.count(std::string(op))) << op << " has no case";
}

}  // namespace
}  // namespace vorlis::conformance
