// Signature Version 4 verification: who may call, and how each protocol refuses the rest.
#include <gtest/gtest.h>

#include "aws/sigv4.hpp"
#include "core/crypto.hpp"
#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

using namespace std::chrono_literals;

// Sends requests to a running emulator that are signed wrongly, late, with unusable keys or not at
// all, and checks the status and error code of the answer. Tests either change the client's
// credentials or fill in a Call by hand to control the signing time, the claimed body hash or the
// query string. Two clocks matter: signing times start from the system clock, while sessions and
// new keys age when the emulator's own clock is advanced.
class Signature : public EmuTest {};

struct Refusal {
  const char* name;
  const char* service;
  vorlis::aws::Credentials credentials;
  // Added to the current time to get the signing time, so a negative value signs in the past.
  std::chrono::minutes skew;
  int status;
  const char* code;
};

TEST_F(Signature, RefusesUnknownKeysBadSignaturesAndStaleDatesInEachProtocol) {
  const auto admin = adminCredentials();
  // Keeps the valid access key id and changes only the secret, so the key lookup succeeds and the
  // signature comparison has to fail.
  auto wrongSecret = admin;
  wrongSecret.secretAccessKey = "not-the-secret";
  const vorlis::aws::Credentials unknown{"AKIAUNKNOWN000000000", "whatever", {}, std::nullopt};
  const Refusal cases[] = {
      {"s3 unknown key", "s3", unknown, 0min, 403, "InvalidAccessKeyId"},
      {"s3 bad signature", "s3", wrongSecret, 0min, 403, "SignatureDoesNotMatch"},
      {"s3 stale date", "s3", admin, -20min, 403, "RequestTimeTooSkewed"},
      {"s3 future date", "s3", admin, 20min, 403, "RequestTimeTooSkewed"},
      {"sts unknown key", "sts", unknown, 0min, 403, "InvalidClientTokenId"},
      {"sts bad signature", "sts", wrongSecret, 0min, 403, "SignatureDoesNotMatch"},
      {"sts stale date", "sts", admin, -20min, 403, "SignatureDoesNotMatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client->setCredentials(c.credentials);
    Call call;
    call.service = c.service;
    // The cases lie 20 minutes off in either direction, outside the tolerated 15.
    call.signedAt = std::chrono::system_clock::now() + c.skew;
    // The member is a plain character pointer, so it is wrapped to compare the text and not the
    // addresses.
    if (std::string_view(c.service) == "sts") {
      call.method = "POST";
      call.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      call.body = "Action=GetCallerIdentity&Version=2011-06-15";
    }
    Reply reply = client->send(call);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.xml("Code"), c.code) << reply.body;
  }
}

TEST_F(Signature, AcceptsSkewWithinFifteenMinutes) {
  Call call;
  // 14 minutes leaves one minute of slack below the limit, so a slow run does not tip the request
  // over it.
  call.signedAt = std::chrono::system_clock::now() - 14min;
  EXPECT_EQ(client->send(call).status, 200);
}

TEST_F(Signature, UnsignedS3RequestIsAccessDenied) {
  Call call;
  call.sign = false;
  Reply reply = client->send(call);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.xml("Code"), "AccessDenied");
}

TEST_F(Signature, BodyThatDiffersFromTheSignedHashIsRefused) {
  Call call;
  call.method = "PUT";
  call.path = "/tamper-bucket";
  ASSERT_EQ(client->send(call).status, 200);
  call.path = "/tamper-bucket/key";
  call.body = "signed body";
  // The hash claimed in the request belongs to another text. The refusal must come from hashing
  // the received body, hence a code of its own and not SignatureDoesNotMatch.
  call.payloadHash = vorlis::crypto::sha256Hex("another body");
  Reply reply = client->send(call);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.xml("Code"), "XAmzContentSHA256Mismatch");
}

TEST_F(Signature, SessionCredentialsNeedTheirTokenAndExpire) {
  nlohmann::json session =
      client->control("POST", "sessions", {{"role_name", "deployer"}, {"duration_seconds", 900}});
  ASSERT_TRUE(session.contains("session_token")) << session.dump();
  vorlis::aws::Credentials temporary{session["access_key_id"], session["secret_access_key"],
                                     session["session_token"], std::nullopt};
  client->setCredentials(temporary);
  EXPECT_EQ(client->s3("GET", "/").status, 200);

  auto withoutToken = temporary;
  // The key id and secret remain valid; only the token is gone, which must be enough for a
  // refusal.
  withoutToken.sessionToken.clear();
  client->setCredentials(withoutToken);
  Reply missing = client->s3("GET", "/");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.xml("Code"), "InvalidToken");

  client->setCredentials(temporary);
  // The session was requested for 900 seconds, so 901 puts the emulator's clock one second past
  // its end.
  client->control("POST", "clock/advance", {{"seconds", 901}});
  Reply expired = client->s3("GET", "/");
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.xml("Code"), "ExpiredToken");
  // The same expired session gives the same code in both services, but S3 answers 400 and STS 403.
  Reply stsExpired = client->queryApi("sts", "Action=GetCallerIdentity&Version=2011-06-15");
  EXPECT_EQ(stsExpired.status, 403);
  EXPECT_EQ(stsExpired.xml("Code"), "ExpiredToken");
}

TEST_F(Signature, KeyNotYetPropagatedOrInactiveIsRefused) {
  Credential key;
  key.accessKeyId = "AKIAEMUTESTUSER00001";
  key.secretAccessKey = "user-secret";
  key.caller.kind = PrincipalKind::kUser;
  key.caller.accountId = std::string(defaults::kAccountId);
  key.caller.name = "site-user";
  // The key becomes valid 10 seconds ahead on the emulator's clock. Until then it must look like a
  // key that does not exist; advancing by 11 seconds passes that moment.
  key.validFrom = emu->runtime().clock().now() + 10s;
  emu->runtime().accounts().put(key);
  client->setCredentials({key.accessKeyId, key.secretAccessKey, {}, std::nullopt});
  EXPECT_EQ(client->s3("GET", "/").xml("Code"), "InvalidAccessKeyId");
  emu->runtime().clock().advance(11s);
  // Once propagated the key authenticates; the user has no identity policy, so the request itself
  // is refused by policy evaluation, not by the signature check.
  Reply propagated = client->s3("GET", "/");
  EXPECT_EQ(propagated.status, 403);
  EXPECT_EQ(propagated.xml("Code"), "AccessDenied");
  emu->runtime().accounts().setActive(key.accessKeyId, false);
  EXPECT_EQ(client->s3("GET", "/").status, 403);
}

TEST_F(Signature, PresignedGetIsVerifiedAndExpires) {
  ASSERT_EQ(client->s3("PUT", "/presign-bucket").status, 200);
  ASSERT_EQ(put("presign-bucket", "a.txt", "hello").status, 200);
  namespace sigv4 = vorlis::aws::sigv4;
  sigv4::Signer signer;
  // The host is part of what a presigned URL signs, so it must equal the address and port the
  // request is really sent to.
  std::string host = "127.0.0.1:" + std::to_string(emu->httpsPort());
  std::vector<sigv4::Header> headers = {{"Host", host}};
  // The lifetime is fixed at 60 seconds, so the signing time passed in alone decides whether the
  // link still works.
  auto presign = [&](std::chrono::system_clock::time_point at) {
    sigv4::RequestToSign request{"GET", "/presign-bucket/a.txt", "", headers, sigv4::kUnsignedPayload};
    return signer.presignQuery(request, adminCredentials(),
                               {"us-east-1", "s3", vorlis::Time::fromSystem(at), true}, 60s);
  };
  Call call;
  call.path = "/presign-bucket/a.txt";
  // Turns off the client's own signing; the query string is then the only proof of identity.
  call.sign = false;
  call.query = presign(std::chrono::system_clock::now());
  Reply ok = client->send(call);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  // Signed two minutes ago with a lifetime of 60 seconds, the link ran out about a minute before
  // it is used.
  call.query = presign(std::chrono::system_clock::now() - 2min);
  Reply expired = client->send(call);
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.xml("Message"), "Request has expired");
}

}  // namespace
}  // namespace awsemu::testing
