// Each remote credential source against a loopback responder that stands in for its endpoint:
// the requests it receives (headers, tokens, parameters, signatures) and what comes back.

#include <gtest/gtest.h>

#include <chrono>

#include "aws/credentials/chain.hpp"
#include "aws/credentials/container.hpp"
#include "aws/credentials/sso.hpp"
#include "aws/errors.hpp"
#include "aws/sigv4.hpp"
#include "support/credentials_fixture.hpp"
#include "support/credentials_replies.hpp"
#include "support/responder.hpp"

namespace vorlis::aws {
namespace {

using testing::credentialDocument;
using testing::credentialReply;
using testing::ReceivedRequest;
using testing::Reply;
using testing::Responder;
using testing::rfc3339;

// Resolves credentials through the whole chain, with the environment, home directory, clock and
// container address supplied by the fixture. A test first writes files and variables, then calls
// resolveChain, and finally compares the credentials with the requests its Responder recorded. The
// chain reports which source it chose, and that source's provider then makes the calls. SsoSource
// and StsSource add a responder each and publish its address in SetUp, before the test body runs.
// The container address rule and the cache file name are checked directly, without the fixture.
constexpr std::string_view kSecret = "remoteSecretNeverPrinted/0123456789";
// Kept apart from kSecret, which the endpoints hand out: this is the key the client itself holds
// and signs with, and the refusal test searches the error text for it.
constexpr std::string_view kSourceSecret = "sourceSecretNeverPrinted/0123456789";

// This instant is 2030-03-17T17:46:40Z, hence the date 20300317 expected in the signature of the
// assume-role test.
const Time kNow = Time::fromUnix(1'900'000'000);
// Built from kNow, so it has to stay below it: objects at namespace scope in one file are
// initialised in the order they are defined.
const std::string kExpiry = rfc3339(kNow.add(std::chrono::hours(1)));

class CredentialSources : public ::testing::Test {
 protected:
  // Builds a new chain on each call, so a test may change files or variables and call it again. A
  // chain that cannot be built and a provider that fails both come back as a failed Result. When
  // given, source is written once the chain is built, before the provider runs, so it is set even
  // if resolving then fails.
  Result<Credentials> resolveChain(std::string* source = nullptr) {
    CredentialsChainOptions options;
    options.env = home.lookup();
    options.transport = transport;
    // A fixed clock makes expiry checks and signature dates independent of when the test runs.
    options.now = [] { return kNow; };
    options.containerBase = containerBase;
    // With a single attempt, the request counts asserted below are exact and a failing endpoint is
    // not asked twice.
    options.retry.maxAttempts = 1;
    auto chain = buildCredentialsChain(options);
    if (!chain) return fail(chain.error());
    if (source != nullptr) *source = chain->source;
    return chain->provider->resolve(Context::background());
  }

  testing::CredentialsHome home;
  std::shared_ptr<http::Client> transport = std::make_shared<http::Client>();
  // Read when resolveChain runs, so a test that serves container credentials has to set it before
  // that call. The default stays on the loopback interface.
  std::string containerBase = "http://127.0.0.1:1";
};

TEST_F(CredentialSources, ContainerRelativeUriWithTokenFile) {
  // Any other path gets a 404, so success also proves that the relative URI was joined to
  // containerBase correctly.
  Responder endpoint([](const ReceivedRequest& r) {
    if (r.target != "/v2/credentials/abc") return credentialReply(404, "");
    return credentialReply(200, credentialDocument("AKIDTASK", kSecret, kExpiry));
  });
  containerBase = endpoint.url();
  home.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/abc";
  // Both token variables are set on purpose: the file has to win, and the header check below would
  // show this text if it did not.
  home.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "ignored-when-a-file-is-set";
  // The file ends in a line break, which must be stripped before the token becomes a header value.
  home.env["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = home.write("token", "file-token\n").string();
  std::string source;
  auto creds = resolveChain(&source);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(source, "container credentials");
  EXPECT_EQ(creds->accessKeyId, "AKIDTASK");
  EXPECT_EQ(creds->sessionToken, "session-token");
  // Fatal, because the checks after it index the first request.
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0].method, "GET");
  EXPECT_EQ(endpoint.requests()[0].header("Authorization"), "file-token");
}

TEST_F(CredentialSources, ContainerFullUriWithTokenVariable) {
  Responder endpoint([](const ReceivedRequest&) {
    return credentialReply(200, credentialDocument("AKIDPOD", kSecret, kExpiry));
  });
  home.env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = endpoint.url() + "/get-credentials";
  // The variable's text is the whole header value, scheme word included, and has to arrive
  // unchanged.
  home.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "Basic abc";
  auto creds = resolveChain();
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->accessKeyId, "AKIDPOD");
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0].target, "/get-credentials");
  EXPECT_EQ(endpoint.requests()[0].header("Authorization"), "Basic abc");
}

TEST(ContainerFullUri, PlainHttpOnlyToLoopbackOrTheContainerAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/creds", true},
      {"http://127.1.2.3/creds", true},
      {"http://[::1]:80/creds", true},
      {"http://localhost/creds", true},
      {"http://169.254.170.2/v1", true},
      {"http://169.254.170.23/v1/credentials", true},
      {"http://[fd00:ec2::23]/v1", true},
      {"https://creds.example.com/x", true},
      {"http://creds.example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://user@127.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"127.0.0.1/x", false},
      {"http://169.254.169.254/latest", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(containerUriAllowed(url), allowed) << url;

  // The same rule has to hold where the variable is read, so that a refused address yields no
  // settings and no request can be built from it.
  std::map<std::string, std::string> env{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://10.0.0.1/x"}};
  EnvLookup lookup = [&](std::string_view n) -> std::optional<std::string> {
    auto it = env.find(std::string(n));
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_FALSE(containerSettingsFromEnvironment(lookup));
}

TEST_F(CredentialSources, InstanceMetadataUsesTheSessionToken) {
  Responder imds([](const ReceivedRequest& r) {
    // Comes before the token check, since the request that fetches the token cannot carry one yet.
    if (r.method == "PUT" && r.target == "/latest/api/token")
      return credentialReply(200, "imds-token", "text/plain");
    // Everything else needs the token, so a client that skips the PUT, or drops its answer, gets
    // 401 and the test fails.
    if (r.header("X-aws-ec2-metadata-token") != "imds-token") return credentialReply(401, "");
    // The role name comes with a trailing line break. Unless it is trimmed, the next path does not
    // match "web-role" and is answered with 404.
    if (r.target == "/latest/meta-data/iam/security-credentials/")
      return credentialReply(200, "web-role\n", "text/plain");
    if (r.target == "/latest/meta-data/iam/security-credentials/web-role")
      return credentialReply(200, credentialDocument("AKIDEC2", kSecret, kExpiry));
    return credentialReply(404, "");
  });
  // In the AWS SDKs this variable switches the metadata source off, so it must not be present for
  // the source to be tried.
  home.env.erase("AWS_EC2_METADATA_DISABLED");
  // The extra slash must not double up: "//latest/api/token" would miss the PUT branch above, and
  // no token would be issued.
  home.env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds.url() + "/";
  std::string source;
  auto creds = resolveChain(&source);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(source, "instance metadata");
  EXPECT_EQ(creds->accessKeyId, "AKIDEC2");
  auto requests = imds.requests();
  // One request each for the token, the role name and the credentials document, in that order,
  // because each answer is needed by the next.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  // The lifetime asked for is six hours: 6 * 3600 = 21600 seconds.
  EXPECT_EQ(requests[0].header("X-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(requests[1].header("X-aws-ec2-metadata-token"), "imds-token");
  EXPECT_EQ(requests[2].header("X-aws-ec2-metadata-token"), "imds-token");
}

TEST_F(CredentialSources, InstanceMetadataFailsFastWithOneAttempt) {
  Responder imds([](const ReceivedRequest&) { return credentialReply(500, "oops"); });
  home.env.erase("AWS_EC2_METADATA_DISABLED");
  home.env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds.url();
  auto creds = resolveChain();
  ASSERT_FALSE(creds);
  EXPECT_NE(creds.error().message().find("instance metadata"), std::string::npos) << creds.error().message();
  // The 500 has to stop the sequence at its first call: no retry, and no attempt at the later
  // steps without a token.
  EXPECT_EQ(imds.requests().size(), 1u);
}

TEST(SsoCache, FileNameIsTheSha1OfTheKey) {
  // The expected digest is the well-known SHA-1 of "abc" in lower-case hex, followed by ".json".
  EXPECT_EQ(ssoCacheFileName("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.json");
}

// Covers both ways to configure single sign-on: the dev profile points to a separate sso-session
// section, while legacy carries the start URL itself. The portal member is constructed before
// SetUp runs, so its address is already known when it goes into the environment.
class SsoSource : public CredentialSources {
 protected:
  void SetUp() override {
    home.config(
        "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Deployer\n"
        "[sso-session corp]\nsso_region = eu-west-1\nsso_start_url = https://corp.example/start\n"
        "[profile legacy]\nsso_start_url = https://legacy.example/start\nsso_region = us-east-2\n"
        "sso_account_id = 444455556666\nsso_role_name = Reader\n");
    home.env["AWS_ENDPOINT_URL_SSO"] = portal.url();
  }
  // The key is the session name for a session profile and the start URL for a legacy one, and its
  // hash names the file. The doubled braces are how fmt writes a literal brace.
  void cacheToken(std::string_view key, std::string_view expiresAt) {
    home.write(
        ".aws/sso/cache/" + ssoCacheFileName(key),
        fmt::format(R"({{"accessToken":"bearer-xyz","expiresAt":"{}","region":"eu-west-1"}})", expiresAt));
  }
  // The portal gives the expiry as a number in milliseconds, here 1900003600 * 1000, unlike the
  // RFC 3339 text in the cache file. Reading it as seconds would fail the expiry check below.
  Responder portal{[](const ReceivedRequest&) {
    return credentialReply(
        200, fmt::format(R"({{"roleCredentials":{{"accessKeyId":"AKIDSSO","secretAccessKey":"{}",)"
                         R"("sessionToken":"t","expiration":{}}}}})",
                         kSecret, kNow.add(std::chrono::hours(1)).unixSeconds() * 1000));
  }};
};

TEST_F(SsoSource, SessionProfileExchangesTheCachedToken) {
  // The cached token lives eight hours and the role credentials one, so the expiry checked below
  // can only have come from the portal's answer.
  cacheToken("corp", rfc3339(kNow.add(std::chrono::hours(8))));
  home.env["AWS_PROFILE"] = "dev";
  std::string source;
  auto creds = resolveChain(&source);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(source, "profile \"dev\" (single sign-on)");
  EXPECT_EQ(creds->accessKeyId, "AKIDSSO");
  ASSERT_TRUE(creds->expiration);
  EXPECT_EQ(*creds->expiration, kNow.add(std::chrono::hours(1)));
  ASSERT_EQ(portal.requests().size(), 1u);
  const auto r = portal.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/federation/credentials?account_id=111122223333&role_name=Deployer");
  EXPECT_EQ(r.header("x-amz-sso_bearer_token"), "bearer-xyz");
}

TEST_F(SsoSource, LegacyProfileKeysTheCacheByStartUrl) {
  // The token is stored only under the start URL's hash, so a lookup by any other key finds
  // nothing.
  cacheToken("https://legacy.example/start", rfc3339(kNow.add(std::chrono::hours(8))));
  home.env["AWS_PROFILE"] = "legacy";
  auto creds = resolveChain();
  ASSERT_TRUE(creds) << creds.error().message();
  ASSERT_EQ(portal.requests().size(), 1u);
  EXPECT_EQ(portal.requests()[0].target, "/federation/credentials?account_id=444455556666&role_name=Reader");
}

TEST_F(SsoSource, ExpiredOrMissingTokenAsksToLogInAgain) {
  home.env["AWS_PROFILE"] = "dev";
  // No cache file exists yet, so this call covers the missing token; the next one covers a token
  // that ended a minute before kNow.
  auto creds = resolveChain();
  ASSERT_FALSE(creds);
  EXPECT_NE(creds.error().message().find("log in again"), std::string::npos) << creds.error().message();

  cacheToken("corp", rfc3339(kNow.add(-std::chrono::minutes(1))));
  creds = resolveChain();
  ASSERT_FALSE(creds);
  EXPECT_NE(creds.error().message().find("has expired; log in again"), std::string::npos)
      << creds.error().message();
  EXPECT_EQ(creds.error().message().find("bearer-xyz"), std::string::npos);
  // Covers both calls: a missing or expired token is noticed locally, before anything is sent to
  // the portal.
  EXPECT_TRUE(portal.requests().empty());
}

class StsSource : public CredentialSources {
 protected:
  void SetUp() override { home.env["AWS_ENDPOINT_URL_STS"] = sts.url(); }
  // Echoes the requested action into the XML, so one responder serves both kinds of role call. A
  // web identity call that carries a signature is refused, which enforces the unsigned rule from
  // the server side as well.
  Responder sts{[](const ReceivedRequest& r) {
    std::string action = testing::formValue(r.body, "Action");
    if (action == "AssumeRoleWithWebIdentity" && !r.header("Authorization").empty())
      return credentialReply(400, "signed web identity call", "text/xml");
    return credentialReply(200, testing::stsCredentialsXml(action, "ASIAROLE", kSecret, kExpiry), "text/xml");
  }};
};

TEST_F(StsSource, AssumeRoleIsSignedWithTheSourceProfileKeys) {
  home.credentials(
      "[base]\naws_access_key_id = AKIDSOURCE\naws_secret_access_key = " + std::string(kSourceSecret) + "\n");
  // The role is in the config file and the keys of its source profile in the credentials file, so
  // this works only on the merged view of both.
  home.config(
      "[profile deploy]\nrole_arn = arn:aws:iam::123456789012:role/Deploy\nsource_profile = base\n"
      "role_session_name = release\nexternal_id = ext-1\nduration_seconds = 1800\nregion = eu-west-2\n");
  home.env["AWS_PROFILE"] = "deploy";
  std::string source;
  auto creds = resolveChain(&source);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->accessKeyId, "ASIAROLE");
  EXPECT_EQ(source,
            "profile \"deploy\" (assume role arn:aws:iam::123456789012:role/Deploy with profile \"base\")");
  ASSERT_EQ(sts.requests().size(), 1u);
  const auto r = sts.requests()[0];
  EXPECT_EQ(testing::formValue(r.body, "Action"), "AssumeRole");
  EXPECT_EQ(testing::formValue(r.body, "Version"), "2011-06-15");
  EXPECT_EQ(testing::formValue(r.body, "RoleArn"), "arn:aws:iam::123456789012:role/Deploy");
  EXPECT_EQ(testing::formValue(r.body, "RoleSessionName"), "release");
  EXPECT_EQ(testing::formValue(r.body, "ExternalId"), "ext-1");
  EXPECT_EQ(testing::formValue(r.body, "DurationSeconds"), "1800");
  auto auth = sigv4::parseAuthorization(r.header("Authorization"));
  ASSERT_TRUE(auth) << r.header("Authorization");
  // The signature has to name the source profile's key, not the ASIAROLE key that the call
  // returns, and take its region from the deploy profile, since base has none.
  EXPECT_EQ(auth->accessKeyId, "AKIDSOURCE");
  EXPECT_EQ(auth->region, "eu-west-2");
  EXPECT_EQ(auth->service, "sts");
  EXPECT_EQ(auth->date, "20300317");
}

TEST_F(StsSource, ChainedRolesAssumeEachInTurn) {
  home.credentials("[base]\naws_access_key_id = AKIDSOURCE\naws_secret_access_key = s\n");
  // The selected profile, second, leads to first and that one to base. Resolving therefore starts
  // at the far end: base signs for First, and the answer signs for Second.
  home.config(
      "[profile first]\nrole_arn = arn:aws:iam::1:role/First\nsource_profile = base\n"
      "[profile second]\nrole_arn = arn:aws:iam::2:role/Second\nsource_profile = first\n");
  home.env["AWS_PROFILE"] = "second";
  auto creds = resolveChain();
  ASSERT_TRUE(creds) << creds.error().message();
  auto requests = sts.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(testing::formValue(requests[0].body, "RoleArn"), "arn:aws:iam::1:role/First");
  EXPECT_EQ(sigv4::parseAuthorization(requests[0].header("Authorization"))->accessKeyId, "AKIDSOURCE");
  EXPECT_EQ(testing::formValue(requests[1].body, "RoleArn"), "arn:aws:iam::2:role/Second");
  EXPECT_EQ(sigv4::parseAuthorization(requests[1].header("Authorization"))->accessKeyId, "ASIAROLE");
  // The keys from the first answer are temporary, so the session token issued with them has to go
  // along with the second request.
  EXPECT_EQ(requests[1].header("X-Amz-Security-Token"), "tok");
}

TEST_F(StsSource, WebIdentityFromTheEnvironmentIsUnsigned) {
  // The line break at the end of the file must not reach the form value checked below.
  home.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = home.write("oidc/token", "jwt-token-value\n").string();
  home.env["AWS_ROLE_ARN"] = "arn:aws:iam::123456789012:role/Web";
  home.env["AWS_ROLE_SESSION_NAME"] = "ci-run";
  home.env["AWS_REGION"] = "ap-southeast-2";
  std::string source;
  auto creds = resolveChain(&source);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->accessKeyId, "ASIAROLE");
  EXPECT_EQ(creds->expiration, kNow.add(std::chrono::hours(1)));
  ASSERT_EQ(sts.requests().size(), 1u);
  const auto r = sts.requests()[0];
  EXPECT_EQ(r.method, "POST");
  // There are no keys to sign with at this point; the token in the body is the proof of identity.
  EXPECT_TRUE(r.header("Authorization").empty());
  EXPECT_EQ(testing::formValue(r.body, "Action"), "AssumeRoleWithWebIdentity");
  EXPECT_EQ(testing::formValue(r.body, "RoleArn"), "arn:aws:iam::123456789012:role/Web");
  EXPECT_EQ(testing::formValue(r.body, "RoleSessionName"), "ci-run");
  EXPECT_EQ(testing::formValue(r.body, "WebIdentityToken"), "jwt-token-value");
}

TEST_F(StsSource, WebIdentityFromAProfileNamesASessionWhenNoneIsGiven) {
  home.config("[profile web]\nrole_arn = arn:aws:iam::1:role/W\nweb_identity_token_file = ~/tok\n");
  home.write("tok", "jwt");
  home.env["AWS_PROFILE"] = "web";
  auto creds = resolveChain();
  ASSERT_TRUE(creds) << creds.error().message();
  ASSERT_EQ(sts.requests().size(), 1u);
  EXPECT_EQ(testing::formValue(sts.requests()[0].body, "WebIdentityToken"), "jwt");
  // The profile gives no session name and the client makes one up, so only its fixed prefix can be
  // checked.
  EXPECT_TRUE(testing::formValue(sts.requests()[0].body, "RoleSessionName").starts_with("vorlis-"));
}

TEST_F(StsSource, RefusalKeepsTheApiErrorAndNoSecret) {
  Responder denied([](const ReceivedRequest&) {
    return credentialReply(
        403,
        R"(<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed</Message></Error>)"
        R"(<RequestId>r</RequestId></ErrorResponse>)",
        "text/xml");
  });
  // Replaces the address stored by SetUp, so the fixture's own sts responder is not used here.
  home.env["AWS_ENDPOINT_URL_STS"] = denied.url();
  home.credentials(
      "[base]\naws_access_key_id = AKIDSOURCE\naws_secret_access_key = " + std::string(kSourceSecret) + "\n");
  home.config("[profile deploy]\nrole_arn = arn:aws:iam::1:role/D\nsource_profile = base\n");
  home.env["AWS_PROFILE"] = "deploy";
  auto creds = resolveChain();
  ASSERT_FALSE(creds);
  // The service's code and status have to survive the wrapping that adds the profile name to the
  // text, because callers decide on them.
  EXPECT_EQ(apiErrorCode(creds.error()), "AccessDenied");
  EXPECT_EQ(httpStatus(creds.error()), 403);
  const std::string& text = creds.error().message();
  EXPECT_NE(text.find("profile \"deploy\""), std::string::npos) << text;
  EXPECT_EQ(text.find(kSourceSecret), std::string::npos);
}

}  // namespace
}  // namespace vorlis::aws
