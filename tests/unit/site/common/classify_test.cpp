// How AWS failures are recognised: by the code and HTTP status the AWS layer keeps as a payload,
// through any wrapping, and never by the text.

#include "site/common/classify.hpp"

#include <gtest/gtest.h>

#include "aws/errors.hpp"

namespace vorlis::site {
namespace {

Error api(std::string code, int status) {
  return aws::apiError({"S3", "GetObject", std::move(code), "", "", status});
}

// As the steps return them: wrapped once or twice with their own context.
Error wrapped(const Error& err) {
  return wrap("outer step", errorf("inner step {}: {}", "\"b\"", err));
}

TEST(Classify, APIErrorCodeMatchesExactlyThroughWrapping) {
  EXPECT_TRUE(isAPIErrorCode(wrapped(api("NoSuchTagSet", 404)), "NoSuchTagSet"));
  EXPECT_FALSE(isAPIErrorCode(wrapped(api("NoSuchTagSet", 404)), "nosuchtagset"));
  EXPECT_FALSE(isAPIErrorCode(wrapped(api("NoSuchTagSetX", 404)), "NoSuchTagSet"));
  // A message that merely reads like the code is not the code.
  EXPECT_FALSE(isAPIErrorCode(Error("S3 GetBucketTagging: NoSuchTagSet (HTTP 404)"), "NoSuchTagSet"));
}

TEST(Classify, AccessDenied) {
  struct Case {
    Error err;
    bool denied;
  } cases[] = {
      {api("AccessDenied", 403), true},
      {api("AccessDeniedException", 400), true},
      {api("UnauthorizedOperation", 400), true},
      {api("Forbidden", 403), true},  // a HEAD without a body: only the status
      {api("SomethingElse", 403), true},
      {api("accessdenied", 400), false},
      {api("NoSuchKey", 404), false},
      {api("Throttling", 400), false},
      {Error("AccessDenied"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAccessDeniedError(c.err), c.denied) << c.err.message();
    EXPECT_EQ(isAccessDeniedError(wrapped(c.err)), c.denied) << "wrapped: " << c.err.message();
  }
}

TEST(Classify, UncertainCreateDiscoveryRetryable) {
  struct Case {
    std::string code;
    int status;
    bool retryable;
  } cases[] = {
      {"NotFound", 404, true},
      {"TooManyRequests", 429, true},
      {"InternalServerError", 500, true},
      {"BadGateway", 502, true},
      {"SlowDown", 503, true},
      {"GatewayTimeout", 504, true},
      {"ResourceNotFoundException", 400, true},
      {"NoSuchOriginAccessControl", 400, true},
      {"RequestTimeout", 400, true},
      {"RequestTimeoutException", 400, true},
      {"Throttling", 400, true},
      {"ThrottlingException", 400, true},
      {"TooManyRequestsException", 400, true},
      {"InternalError", 400, true},
      {"InternalFailure", 400, true},
      {"ServiceUnavailable", 400, true},
      {"AccessDenied", 403, false},
      {"AccessDeniedException", 400, false},
      {"ValidationException", 400, false},
      {"Conflict", 409, false},
      {"PreconditionFailed", 412, false},
      {"NotImplemented", 501, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUncertainCreateDiscoveryRetryable(wrapped(api(c.code, c.status))), c.retryable)
        << c.code << " " << c.status;
  }
  EXPECT_FALSE(isUncertainCreateDiscoveryRetryable(std::nullopt));
  // Failures below HTTP (a cancelled request, a refused connection) carry no status or code.
  EXPECT_FALSE(isUncertainCreateDiscoveryRetryable(Error("connection refused")));
}

TEST(Classify, HTTPStatusThroughWrapping) {
  EXPECT_EQ(aws::httpStatus(wrapped(api("NotFound", 404))), 404);
  EXPECT_EQ(aws::httpStatus(Error("no response")), 0);
}

}  // namespace
}  // namespace vorlis::site
