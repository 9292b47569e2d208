// The STS operations over real HTTPS against the emulator: the caller's identity for an IAM user and
// for temporary role credentials, and the failure of an unknown key.

#include "aws/sts.hpp"

#include <gtest/gtest.h>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

class StsEmulator : public EmulatorTest {
 protected:
  sts::Client client(Credentials credentials) {
    return sts::Client("eu-west-1", dependencies(std::move(credentials)));
  }

  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(30));
};

TEST_F(StsEmulator, GetCallerIdentityNamesTheUserOfTheKey) {
  // The third field is the session token, left empty because a user's long-lived key has none.
  auto id = client({std::string(awsemu::defaults::kAdminAccessKeyId),
                    std::string(awsemu::defaults::kAdminSecretAccessKey), "", std::nullopt})
                .GetCallerIdentity(ctx_);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Account, awsemu::defaults::kAccountId);
  EXPECT_EQ(id->Arn, fmt::format("arn:aws:iam::{}:user/{}", awsemu::defaults::kAccountId,
                                 awsemu::defaults::kAdminUserName));
  EXPECT_FALSE(id->UserId.empty());
}

TEST_F(StsEmulator, GetCallerIdentityOfTemporaryCredentialsNamesTheAssumedRole) {
  // The session is put straight into the emulator's accounts, with no request to assume the role.
  // It belongs to the other account, so an answer that merely repeated the default account would
  // fail below.
  awsemu::Credential session =
      emu_->runtime().accounts().mintSession(awsemu::defaults::kOtherAccountId, "deployer", "vorlis-session",
                                             emu_->runtime().clock().now(), std::chrono::hours(1), true);
  auto id = client({session.accessKeyId, session.secretAccessKey, session.sessionToken, std::nullopt})
                .GetCallerIdentity(ctx_);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Account, awsemu::defaults::kOtherAccountId);
  EXPECT_EQ(id->Arn, fmt::format("arn:aws:sts::{}:assumed-role/deployer/vorlis-session",
                                 awsemu::defaults::kOtherAccountId));
}

TEST_F(StsEmulator, TemporaryCredentialsWithoutTheirTokenAreRefused) {
  awsemu::Credential session =
      emu_->runtime().accounts().mintSession(awsemu::defaults::kAccountId, "deployer", "s",
                                             emu_->runtime().clock().now(), std::chrono::hours(1), true);
  // Key id and secret are the valid ones of the session, so the missing token is the one thing
  // that can cause the 403.
  auto id = client({session.accessKeyId, session.secretAccessKey, "", std::nullopt}).GetCallerIdentity(ctx_);
  ASSERT_FALSE(id);
  EXPECT_EQ(httpStatus(id.error()), 403);
}

TEST_F(StsEmulator, AnUnknownKeyIsRefusedWithItsCode) {
  auto id = client({"AKIAUNKNOWN000000000", "not-a-secret", "", std::nullopt}).GetCallerIdentity(ctx_);
  ASSERT_FALSE(id);
  EXPECT_EQ(httpStatus(id.error()), 403);
  EXPECT_EQ(apiErrorCode(id.error()), "InvalidClientTokenId");
  EXPECT_EQ(id.error().message().find("not-a-secret"), std::string::npos)
      << "the secret never reaches an error";
}

}  // namespace
}  // namespace vorlis::aws
