// The service client base over real HTTP on loopback: addressing, signatures verified the way a
// server verifies them, retries that sign and send the body again, and API errors.

#include "aws/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "aws/errors.hpp"
#include "aws/protocol/restxml.hpp"
#include "core/time_text.hpp"
#include "support/responder.hpp"

namespace vorlis::aws {
namespace {

using testing::ReceivedRequest;
using testing::Reply;
using testing::Responder;

// The client signs with this key and verifySignature derives its signing key from it, so both
// sides have to use the same constant.
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// Recomputes the signature of a received request from its own parts, as the service does.
std::string verifySignature(const ReceivedRequest& r, bool s3) {
  // The function returns an empty string when the signature matches and otherwise the reason.
  // Tests compare the result with "", so a failure prints what went wrong.
  auto auth = sigv4::parseAuthorization(r.header("Authorization"));
  if (!auth) return "unparsable Authorization: " + auth.error().message();
  std::vector<sigv4::Header> signedHeaders;
  // The headers are collected in the order the Authorization header lists them. Names are compared
  // without regard to case, and a signed header that did not arrive is reported, because the
  // signature could not be rebuilt without it.
  for (const auto& name : auth->signedHeaders) {
    bool found = false;
    for (const auto& [k, v] : r.headers) {
      if (http::equalsIgnoreCase(k, name)) {
        signedHeaders.push_back({k, v});
        found = true;
      }
    }
    if (!found) return "signed header missing: " + name;
  }
  // The target is split at its first question mark: "/?a%20b=c%2Fd" gives the path "/" and the
  // query "a%20b=c%2Fd".
  std::string path = r.target.substr(0, r.target.find('?'));
  std::string query = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
  // S3 requests carry their payload hash in a header, and that value is what was signed. For the
  // other services the hash is computed from the body received.
  std::string payloadHash = s3 ? r.header("x-amz-content-sha256") : crypto::sha256Hex(r.body);
  // A declared S3 hash has to match the body, unless it is the marker for an unsigned payload.
  // Without this comparison a wrong hash would still produce a matching signature.
  if (s3 && payloadHash != sigv4::kUnsignedPayload && payloadHash != crypto::sha256Hex(r.body))
    return "payload hash does not match the body";
  // S3 signs the path exactly as sent, while other services sign it normalised and encoded once
  // more. Using the wrong rule gives a different signature for keys with escaped characters.
  std::string creq = sigv4::canonicalRequest(
      r.method, sigv4::canonicalUri(path, s3 ? sigv4::PathRule::kAsIs : sigv4::PathRule::kNormalizeAndEncode),
      sigv4::canonicalQuery(sigv4::parseQuery(query)), sigv4::canonicalHeaders(signedHeaders), payloadHash);
  // Date, region and service come from the request's own credential scope, so this function does
  // not check that they are the right ones. The tests compare the scope separately.
  std::string scope = sigv4::credentialScope(auth->date, auth->region, auth->service);
  std::string sts = sigv4::stringToSign(r.header("X-Amz-Date"), scope, creq);
  std::string expected =
      sigv4::signature(sigv4::signingKey(kSecret, auth->date, auth->region, auth->service), sts);
  return expected == auth->signature ? "" : "signature mismatch";
}

// The fixture replaces the client's sleep and clock. Waits are recorded instead of spent, and time
// moves on by one second per reading, so retry tests run quickly and give repeatable signatures.
class ClientTest : public ::testing::Test {
 protected:
  // Builds a client for one service against the given responder, which must outlive the calls.
  // Without further arguments it uses eu-west-1 and the default retry options.
  ServiceClient client(Service service, const Responder& server, std::string region = "eu-west-1",
                       RetryOptions retry = {}) {
    ClientDependencies deps{
        staticCredentials({"AKIDEXAMPLE", std::string(kSecret), "session-token", std::nullopt}),
        transport_,
        EndpointResolver([url = server.url()](std::string_view name) -> std::optional<std::string> {
          if (name == "AWS_ENDPOINT_URL") return url;
          return std::nullopt;
        }),
        retry,
        [this](const Context&, std::chrono::milliseconds d) {
          std::lock_guard lock(mutex_);
          // The wait is noted and reported as successful at once, so the retry loop continues
          // without delay and a test can count the pauses.
          sleeps_.push_back(d);
          return Status();
        },
        [this] {
          std::lock_guard lock(mutex_);
          // The first reading is 00:00:00, the second 00:00:01, and so on. Two attempts therefore
          // get different timestamps and, with the same content, still different signatures.
          return parseRFC3339("2024-01-02T00:00:00Z").value().add(std::chrono::seconds(ticks_++));
        }};
    return ServiceClient({service, std::move(region)}, std::move(deps));
  }

  // Clients built in one test share this transport and may reuse its connections. The retry test
  // takes account of that by closing one of them.
  std::shared_ptr<http::Client> transport_ = std::make_shared<http::Client>();
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  int ticks_ = 0;
};

TEST_F(ClientTest, S3RequestsArePathStyleAndVerifiablySigned) {
  Responder server([](const ReceivedRequest&) {
    return Reply{Reply::Action::kRespond, 200, {{"ETag", "\"e\""}}, ""};
  });
  ServiceClient s3 = client(Service::kS3, server);
  OperationRequest req;
  req.operation = "PutObject";
  req.method = "PUT";
  req.bucket = "site-bucket";
  // The key is encoded before it becomes a path: the space turns into %20 and the plus into %2B,
  // while the slash stays a separator.
  req.path = "/" + restxml::encodeKey("releases/a b+c.html");
  req.headers.set("Content-Type", "text/html");
  req.headers.set("x-amz-meta-vorlis-sha256", "abc");
  req.body = http::Body::bytes("<html></html>");
  auto resp = s3.call(Context::background(), req);
  ASSERT_TRUE(resp) << resp.error().message();

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The bucket is the first path segment and not part of the host name, which is what lets a
  // loopback address serve as the endpoint.
  EXPECT_EQ(seen[0].target, "/site-bucket/releases/a%20b%2Bc.html");
  EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // A body held in memory is hashed before sending. A body read from a file is marked as unsigned
  // instead, as the retry test shows.
  EXPECT_EQ(seen[0].header("x-amz-content-sha256"), crypto::sha256Hex("<html></html>"));
  EXPECT_EQ(seen[0].header("X-Amz-Security-Token"), "session-token");
  EXPECT_NE(seen[0].header("Authorization").find("/eu-west-1/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(verifySignature(seen[0], true), "");
}

TEST_F(ClientTest, QueryAndGlobalServicesAreSignedForTheirScope) {
  Responder server([](const ReceivedRequest&) { return Reply{Reply::Action::kRespond, 200, {}, "<x/>"}; });
  // Each client is given eu-west-1, yet IAM and CloudFront have to sign for us-east-1 because they
  // are global services. CloudWatch signs under the name monitoring.
  struct Case {
    Service service;
    std::string scope;
  } cases[] = {{Service::kSts, "/eu-west-1/sts/"},
               {Service::kIam, "/us-east-1/iam/"},
               {Service::kCloudFront, "/us-east-1/cloudfront/"},
               {Service::kCloudWatch, "/eu-west-1/monitoring/"}};
  for (const auto& c : cases) {
    ServiceClient sc = client(c.service, server);
    OperationRequest req;
    req.operation = "Op";
    req.method = "POST";
    req.query = {{"a b", "c/d"}};
    req.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    req.body = http::Body::bytes("Action=GetCallerIdentity&Version=2011-06-15");
    ASSERT_TRUE(sc.call(Context::background(), req));
    // The four cases share one responder, so the latest request is the one that belongs to this
    // case.
    auto last = server.requests().back();
    // Names and values in the query are percent-encoded, including the slash, which would be left
    // alone in a path.
    EXPECT_EQ(last.target, "/?a%20b=c%2Fd");
    EXPECT_NE(last.header("Authorization").find(c.scope), std::string::npos) << c.scope;
    // The content hash header belongs to S3; the other services still sign the hash but do not
    // send it.
    EXPECT_EQ(last.header("x-amz-content-sha256"), "") << c.scope;
    EXPECT_EQ(verifySignature(last, false), "") << c.scope;
  }
}

TEST_F(ClientTest, RetriesTransientFailuresSigningAndSendingTheFileAgain) {
  // The replies are used in order: two server errors, a dropped connection and then success, so
  // one call goes through both kinds of transient failure.
  std::vector<Reply> script = {
      Reply{Reply::Action::kRespond, 503, {}, "<Error><Code>SlowDown</Code></Error>"},
      // The connection closes so that the reset below meets a fresh connection, which curl
      // itself does not retry.
      Reply{Reply::Action::kRespond,
            500,
            {{"Connection", "close"}},
            "<Error><Code>InternalError</Code></Error>"},
      Reply{Reply::Action::kReset, 0, {}, ""},
      Reply{Reply::Action::kRespond, 200, {}, ""},
  };
  // The handler may run on the responder's own thread, hence the atomic counter.
  std::atomic<std::size_t> next{0};
  Responder server([&](const ReceivedRequest&) { return script.at(next++); });
  // The process ID in the name keeps test processes that run at the same time from sharing the
  // file.
  auto path = std::filesystem::temp_directory_path() / ("vorlis-client-test-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "file content";
  RetryOptions retry;
  // Four attempts match the four scripted replies, so the last permitted attempt is the one that
  // succeeds.
  retry.maxAttempts = 4;
  ServiceClient s3 = client(Service::kS3, server, "eu-west-1", retry);
  OperationRequest req;
  req.operation = "PutObject";
  req.method = "PUT";
  req.bucket = "b";
  req.path = "/k";
  // The range starts at 0 and covers the 12 bytes of "file content".
  req.body = http::Body::file(path, 0, 12);
  auto resp = s3.call(Context::background(), req);
  // The file is removed only after the call has returned, because each attempt reads it again.
  std::filesystem::remove(path);
  ASSERT_TRUE(resp) << resp.error().message();

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  std::set<std::string> signatures;
  for (const auto& r : seen) {
    // The full content in each request shows that the file is read from its start again and not
    // from where the failed attempt stopped.
    EXPECT_EQ(r.body, "file content");
    EXPECT_EQ(r.header("x-amz-content-sha256"), sigv4::kUnsignedPayload);
    EXPECT_EQ(verifySignature(r, true), "");
    signatures.insert(r.header("Authorization"));
  }
  EXPECT_EQ(signatures.size(), 4u) << "each attempt is signed again";
  // Pauses fall between attempts, so four attempts make three.
  EXPECT_EQ(sleeps_.size(), 3u);
}

TEST_F(ClientTest, ThrottlingIsRetriedThenReportedWithItsCode) {
  // A 400 normally means that repeating the request is pointless. Here the error code Throttling
  // makes it worth a retry, so the decision has to look at the code as well as the status.
  Responder server([](const ReceivedRequest&) {
    return Reply{
        Reply::Action::kRespond,
        400,
        {{"x-amzn-RequestId", "RID"}},
        "<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code><Message>Rate exceeded</Message>"
        "</Error><RequestId>RID</RequestId></ErrorResponse>"};
  });
  ServiceClient sts = client(Service::kSts, server);
  OperationRequest req;
  req.operation = "GetCallerIdentity";
  req.method = "POST";
  req.body = http::Body::bytes("Action=GetCallerIdentity&Version=2011-06-15");
  auto resp = sts.call(Context::background(), req);
  ASSERT_FALSE(resp);
  // The default retry options allow three attempts, and the answer to the last one is what the
  // caller sees.
  EXPECT_EQ(server.requests().size(), 3u);
  const ApiError* api = as<ApiError>(resp.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->code, "Throttling");
  EXPECT_EQ(api->httpStatus, 400);
  EXPECT_EQ(api->requestId, "RID");
  EXPECT_EQ(api->service, "STS");
  EXPECT_EQ(api->operation, "GetCallerIdentity");
}

TEST_F(ClientTest, ErrorsCarryCodeAndStatusWithoutRetry) {
  // These failures would not change on a second try. The HEAD answer has no body, so its code
  // NotFound has to come from the status 404. The ACM answer is JSON, and its type loses the part
  // up to the number sign: com.amazonaws.acm#ResourceNotFoundException becomes
  // ResourceNotFoundException.
  struct Case {
    Service service;
    std::string method;
    Reply reply;
    std::string code;
    int status;
  } cases[] = {
      {Service::kS3, "HEAD", Reply{Reply::Action::kRespond, 404, {}, ""}, "NotFound", 404},
      {Service::kS3, "GET",
       Reply{Reply::Action::kRespond, 404, {}, "<Error><Code>NoSuchKey</Code><Message>m</Message></Error>"},
       "NoSuchKey", 404},
      {Service::kS3, "PUT",
       Reply{Reply::Action::kRespond, 412, {}, "<Error><Code>PreconditionFailed</Code></Error>"},
       "PreconditionFailed", 412},
      {Service::kAcm, "POST",
       Reply{Reply::Action::kRespond, 400, {}, R"({"__type":"com.amazonaws.acm#ResourceNotFoundException"})"},
       "ResourceNotFoundException", 400},
  };
  for (const auto& c : cases) {
    Responder server([&](const ReceivedRequest&) { return c.reply; });
    ServiceClient sc = client(c.service, server, "us-east-1");
    OperationRequest req;
    req.operation = "Op";
    req.method = c.method;
    // Only S3 requests are addressed to a bucket; for the others the field stays empty.
    req.bucket = c.service == Service::kS3 ? "b" : "";
    auto resp = sc.call(Context::background(), req);
    ASSERT_FALSE(resp) << c.code;
    // The error is wrapped as calling code would do, so the helpers have to find the API error
    // underneath the added context.
    Error wrapped = wrap("read release manifest", resp.error());
    EXPECT_EQ(apiErrorCode(wrapped), c.code);
    EXPECT_EQ(httpStatus(wrapped), c.status);
    EXPECT_EQ(server.requests().size(), 1u) << c.code;
  }
  // No pause in the whole test confirms what the request counts show: none of these errors led to
  // a retry.
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(ClientTest, StreamedDownloadWithinItsBound) {
  Responder server([](const ReceivedRequest&) {
    return Reply{Reply::Action::kRespond, 200, {}, std::string(64, 'x')};
  });
  ServiceClient s3 = client(Service::kS3, server);
  OperationRequest req;
  req.operation = "GetObject";
  req.bucket = "b";
  req.path = "/k";
  std::size_t got = 0;
  // The bound equals the body's 64 bytes, which must pass: the limit is inclusive.
  req.receive.maxBodyBytes = 64;
  // With a consumer set, the body arrives in pieces of unspecified size, so the bytes are summed
  // up instead of expecting one call.
  req.receive.consumer = [&](std::span<const std::uint8_t> bytes) {
    got += bytes.size();
    return Status();
  };
  ASSERT_TRUE(s3.call(Context::background(), req));
  EXPECT_EQ(got, 64u);

  // One byte less than the body is enough to fail, which fixes the limit exactly between 63 and
  // 64.
  req.receive.maxBodyBytes = 63;
  auto tooLarge = s3.call(Context::background(), req);
  ASSERT_FALSE(tooLarge);
  // The error is recognised by its identity and not by its text, so callers can tell an oversized
  // body from a failed transfer.
  EXPECT_TRUE(is(tooLarge.error(), http::ErrBodyTooLarge));
  EXPECT_EQ(server.requests().size(), 2u) << "a bound is not retried";
}

TEST_F(ClientTest, SecretsStayOutOfErrorTexts) {
  Responder server([](const ReceivedRequest&) { return Reply{Reply::Action::kReset, 0, {}, ""}; });
  RetryOptions retry;
  // With one attempt the reset connection is reported directly, so the text examined is that of
  // the transport error.
  retry.maxAttempts = 1;
  ServiceClient s3 = client(Service::kS3, server, "eu-west-1", retry);
  OperationRequest req;
  req.operation = "GetObject";
  req.bucket = "b";
  auto resp = s3.call(Context::background(), req);
  ASSERT_FALSE(resp);
  // Both the signing key and the session token went into this client's credentials, so either
  // could turn up in a message that quotes the request.
  EXPECT_EQ(resp.error().message().find(kSecret), std::string::npos);
  EXPECT_EQ(resp.error().message().find("session-token"), std::string::npos);
}

}  // namespace
}  // namespace vorlis::aws
