// AssumeRoleWithWebIdentity over real HTTPS against the emulator's STS, sent unsigned as the
// credential chain sends it: an ID token of a provider registered in the role's account, for a role
// that trusts that provider, becomes a session of the role; every other token, role or parameter is
// refused with the code and status AWS documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "aws/credentials/sts.hpp"
#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "core/crypto.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

// Drives the STS web identity exchange from both sides: the control channel registers providers,
// creates the role and issues tokens, and the credential code then trades a token for a session.
// SetUp leaves one issuer and one role that fit together, and token() by default issues what that
// role accepts apart from the subject, so a test can spoil one element at a time. The base64url
// helpers exist to alter a signed token. Refusals are compared by both HTTP status and error code,
// since several cases share a status.
constexpr std::string_view kIssuer = "https://token.ci.example";
constexpr std::string_view kOtherIssuer = "https://other-token.ci.example";

// Undoes the URL alphabet and restores the padding that JWT segments leave out, because the
// decoder is given standard base64. Text that does not decode gives an empty string.
std::string fromBase64Url(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  // Six characters get two '=' and seven get one; a length that is already a multiple of four is
  // left alone.
  while (text.size() % 4 != 0)
    text += '=';
  auto bytes = crypto::base64Decode(text);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The reverse of fromBase64Url: four bytes encode to eight characters ending in "==", and six
// remain once the padding is gone.
std::string toBase64Url(std::string_view bytes) {
  std::string text = crypto::base64Encode(bytes);
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The token with another "sub" in its payload and the signature it had.
std::string withSubject(const std::string& jwt, std::string_view subject) {
  // The token must have the form header.payload.signature. For "aa.bb.cc" the dots are at 2 and 5,
  // so the payload is the 5 - 2 - 1 = 2 characters between them; the result keeps the first dot
  // with the header and the second with the signature.
  const auto first = jwt.find('.');
  const auto second = jwt.find('.', first + 1);
  nlohmann::json payload = nlohmann::json::parse(fromBase64Url(jwt.substr(first + 1, second - first - 1)));
  payload["sub"] = subject;
  return jwt.substr(0, first + 1) + toBase64Url(payload.dump()) + jwt.substr(second);
}

class WebIdentityEmulator : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    endpoints_ = endpoints();
    control("sts/oidc-provider", {{"url", kIssuer}, {"client_ids", {"sts.amazonaws.com"}}});
    // Registered in the other account only.
    control("sts/oidc-provider", {{"url", kOtherIssuer}, {"account_id", awsemu::defaults::kOtherAccountId}});
    // The pattern admits "repo:example/site:x" but not "repo:example/other:x"; the cases below
    // rely on that difference.
    roleArn_ = control("sts/web-identity-role", {{"role_name", "site-deploy"},
                                                 {"provider", kIssuer},
                                                 {"subject", "repo:example/site:*"}})["role_arn"];
  }

  // The defaults match what SetUp registered. A reply without a token yields an empty string,
  // which then shows up as a refusal in assume().
  std::string token(std::string_view subject, std::string_view audience = "sts.amazonaws.com",
                    std::string_view issuer = kIssuer) {
    return control("sts/web-identity-token",
                   {{"issuer", issuer}, {"audience", audience}, {"subject", subject}})
        .value("token", "");
  }

  // An endpoint that cannot be resolved comes back as the error, so callers see one Result
  // whichever step failed.
  Result<Credentials> assume(credential_sts::WebIdentityRequest request) {
    auto endpoint = endpoints_.resolve(Service::kSts, "eu-west-1");
    if (!endpoint) return fail(endpoint.error());
    return credential_sts::assumeRoleWithWebIdentity(ctx_, *transport_, *endpoint, request);
  }

  // The fixture is built anew for each test, so the 30 seconds are shared by the calls one test
  // makes with this context.
  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(30));
  EndpointResolver endpoints_;
  std::string roleArn_;
};

TEST_F(WebIdentityEmulator, ATrustedTokenBecomesASessionOfTheRole) {
  auto creds = assume({.roleArn = roleArn_,
                       .roleSessionName = "ci-run-7",
                       .webIdentityToken = token("repo:example/site:ref:refs/heads/main"),
                       .durationSeconds = 900});
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_TRUE(creds->accessKeyId.starts_with("ASIA"));
  EXPECT_FALSE(creds->sessionToken.empty());
  ASSERT_TRUE(creds->expiration);
  // The session lasts the requested 900 seconds from the emulator's now.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(emu_->runtime().clock().now().time_since_epoch());
  // Subtracting the Unix epoch turns the expiry into a duration, which can be compared with the
  // emulator clock's time since its own epoch.
  const auto lasts =
      std::chrono::duration_cast<std::chrono::seconds>(creds->expiration->sub(Time::fromUnix(0))) - now;
  // The clock is read after the answer arrived, so some of the lifetime may be gone: after 3
  // seconds, 897 are left. Up to 9 seconds are tolerated.
  EXPECT_GT(lasts.count(), 890);
  EXPECT_LE(lasts.count(), 900);

  ClientDependencies deps;
  // Using the session for a call of its own shows that the key, secret and token belong together,
  // and the ARN in the answer shows which role and session name they stand for.
  deps.credentials = staticCredentials(*creds);
  deps.transport = transport_;
  deps.endpoints = endpoints_;
  auto id = sts::Client("eu-west-1", std::move(deps)).GetCallerIdentity(ctx_);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Arn,
            fmt::format("arn:aws:sts::{}:assumed-role/site-deploy/ci-run-7", awsemu::defaults::kAccountId));
  EXPECT_EQ(emu_->runtime().counters().get("AssumeRoleWithWebIdentity"), 1u);
}

TEST_F(WebIdentityEmulator, EveryOtherTokenRoleOrParameterIsRefusedAsAwsRefusesIt) {
  // Used where the role, session name or duration is at fault, so that the token cannot be the
  // reason for the refusal.
  const std::string good = token("repo:example/site:ref:refs/heads/main");
  // Issued for a subject the role does not trust, then rewritten to one it does. Without a
  // signature check it would be accepted, so the expected answer is 400 for the token and not 403
  // for the subject.
  const std::string forged = withSubject(token("repo:example/other:x"), "repo:example/site:x");
  struct Case {
    std::string name;
    credential_sts::WebIdentityRequest request;
    int status;
    std::string code;
  };
  const std::string otherRole = fmt::format("arn:aws:iam::{}:role/nobody", awsemu::defaults::kAccountId);
  // The requests are filled by position: role ARN, session name, token, duration. Where the
  // duration is nullopt, the caller asks for no particular lifetime.
  const std::vector<Case> cases = {
      {"wrong audience",
       {roleArn_, "s1", token("repo:example/site:x", "api://other"), std::nullopt},
       400,
       "InvalidIdentityToken"},
      {"issuer registered in another account",
       {roleArn_, "s1", token("repo:example/site:x", "sts.amazonaws.com", kOtherIssuer), std::nullopt},
       400,
       "InvalidIdentityToken"},
      {"signature does not cover the payload",
       {roleArn_, "s1", forged, std::nullopt},
       400,
       "InvalidIdentityToken"},
      {"not a JWT", {roleArn_, "s1", "opaque-access-token", std::nullopt}, 400, "InvalidIdentityToken"},
      {"subject the role does not trust",
       {roleArn_, "s1", token("repo:example/other:x"), std::nullopt},
       403,
       "AccessDenied"},
      {"no such role", {otherRole, "s1", good, std::nullopt}, 403, "AccessDenied"},
      {"session name too short", {roleArn_, "s", good, std::nullopt}, 400, "ValidationError"},
      {"session name with a space", {roleArn_, "ci run", good, std::nullopt}, 400, "ValidationError"},
      {"longer than the role allows", {roleArn_, "s1", good, 7200}, 400, "ValidationError"},
      {"shorter than STS allows", {roleArn_, "s1", good, 600}, 400, "ValidationError"},
      {"role ARN of another service",
       {"arn:aws:s3:::bucket-of-someone", "s1", good, std::nullopt},
       400,
       "ValidationError"},
  };
  for (const Case& c : cases) {
    auto creds = assume(c.request);
    ASSERT_FALSE(creds) << c.name;
    EXPECT_EQ(httpStatus(creds.error()), c.status) << c.name << ": " << creds.error().message();
    EXPECT_EQ(apiErrorCode(creds.error()), c.code) << c.name << ": " << creds.error().message();
  }
  // One count per case means that each bad request did reach STS, none was rejected locally, and
  // no refusal was sent again.
  EXPECT_EQ(emu_->runtime().counters().get("AssumeRoleWithWebIdentity"), cases.size());
}

TEST_F(WebIdentityEmulator, AnExpiredTokenIsRefusedOnceItsTimeHasPassed) {
  const std::string jwt = token("repo:example/site:ref:refs/heads/main");  // valid for 300 seconds
  // Moves the emulator's clock one second past the token's lifetime, without waiting.
  control("clock/advance", {{"seconds", 301}});
  auto creds = assume({roleArn_, "s1", jwt, std::nullopt});
  ASSERT_FALSE(creds);
  EXPECT_EQ(httpStatus(creds.error()), 400);
  EXPECT_EQ(apiErrorCode(creds.error()), "ExpiredTokenException");
  // A token issued after the jump works, so the refusal above was due to the old token and not to
  // the role or the moved clock.
  EXPECT_TRUE(assume({roleArn_, "s1", token("repo:example/site:ref:refs/heads/main"), std::nullopt}));
}

}  // namespace
}  // namespace vorlis::aws
