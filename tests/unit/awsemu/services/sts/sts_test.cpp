// STS GetCallerIdentity for each kind of caller and partition.
#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

// Checks the ARN, account and user id that GetCallerIdentity reports for whichever credentials the
// client currently holds. Each test changes the caller with setCredentials or the emulator's
// settings through the control API, then calls whoAmI again, so the order of the steps decides
// what each expectation sees. A test that sets no credentials runs as the administrator.
class Sts : public EmuTest {
 protected:
  Reply whoAmI() { return client->queryApi("sts", "Action=GetCallerIdentity&Version=2011-06-15"); }
};

TEST_F(Sts, GetCallerIdentityNamesRootUserAndAssumedRole) {
  client->setCredentials(rootCredentials());
  Reply root = whoAmI();
  ASSERT_EQ(root.status, 200) << root.body;
  EXPECT_EQ(root.xml("Arn"), "arn:aws:iam::123456789012:root");
  EXPECT_EQ(root.xml("Account"), "123456789012");
  EXPECT_EQ(root.xml("UserId"), "123456789012");

  client->setCredentials(adminCredentials());
  Reply admin = whoAmI();
  EXPECT_EQ(admin.xml("Arn"), "arn:aws:iam::123456789012:user/awsemu-admin");
  EXPECT_EQ(admin.xml("UserId").substr(0, 4), "AIDA");

  Credential user;
  user.accessKeyId = "AKIAEMUSITEUSER00001";
  user.secretAccessKey = "site-secret";
  // The ARN joins "user", the path and the name, so the path's own slashes are the separators:
  // "/vorlis/" and "vorlis-shop" give user/vorlis/vorlis-shop.
  user.caller = {PrincipalKind::kUser,
                 std::string(defaults::kAccountId),
                 "",
                 "/vorlis/",
                 "vorlis-shop",
                 "",
                 "",
                 "",
                 "AIDAEMUSITEUSER000001",
                 false};
  emu->runtime().accounts().put(user);
  client->setCredentials({user.accessKeyId, user.secretAccessKey, {}, std::nullopt});
  Reply site = whoAmI();
  EXPECT_EQ(site.xml("Arn"), "arn:aws:iam::123456789012:user/vorlis/vorlis-shop");
  EXPECT_EQ(site.xml("UserId"), "AIDAEMUSITEUSER000001");

  nlohmann::json session = client->control(
      "POST", "sessions", {{"account_id", "210987654321"}, {"role_name", "Admin"}, {"session_name", "ops"}});
  // Session keys go with their token, unlike the long-lived keys above, which leave it empty.
  client->setCredentials(
      {session["access_key_id"], session["secret_access_key"], session["session_token"], std::nullopt});
  Reply role = whoAmI();
  EXPECT_EQ(role.xml("Arn"), "arn:aws:sts::210987654321:assumed-role/Admin/ops");
  EXPECT_EQ(role.xml("Account"), "210987654321");
  // Only the session-name suffix is fixed; the part before the colon is left unchecked.
  EXPECT_TRUE(role.xml("UserId").ends_with(":ops")) << role.xml("UserId");
}

TEST_F(Sts, PartitionIsConfigurable) {
  client->control("POST", "settings", {{"partition", "aws-cn"}});
  // The setting reaches the running emulator, so the same client and key now get aws-cn as the
  // ARN's second field.
  EXPECT_EQ(whoAmI().xml("Arn"), "arn:aws-cn:iam::123456789012:user/awsemu-admin");
  client->control("POST", "settings", {{"partition", "aws-us-gov"}});
  client->setCredentials(rootCredentials());
  EXPECT_EQ(whoAmI().xml("Arn"), "arn:aws-us-gov:iam::123456789012:root");
}

TEST_F(Sts, UnknownActionIsInvalidAction) {
  Reply reply = client->queryApi("sts", "Action=AssumeRoleWithMagic&Version=2011-06-15");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.xml("Code"), "InvalidAction");
}

}  // namespace
}  // namespace awsemu::testing
