// The IAM operations over real HTTPS against the emulator: users with path and tags, inline
// policies (URL-decoded on read), access keys, paging and NoSuchEntity.

#include "aws/iam.hpp"

#include <gtest/gtest.h>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

// Runs the life of an IAM user through the client: absent, created, read back, given policies and
// access keys, and stripped of them again. Each test starts from a new client and creates its own
// user through createUser, since policies and keys need an existing one. Errors are compared by
// their API code, because callers have to tell an entity that is missing from one that already
// exists.
class IamEmulator : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    iam_ = std::make_unique<iam::Client>(dependencies());
  }

  // Returns void because the ASSERT macros need it. The path and the two tags set here are what
  // the read tests expect to find.
  void createUser(const std::string& name) {
    auto out = iam_->CreateUser(
        ctx_,
        {.Path = "/vorlis/", .UserName = name, .Tags = {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}});
    ASSERT_TRUE(out) << out.error().message();
    // The creation answer may come without a user, so its presence is checked before the fields
    // are read.
    ASSERT_TRUE(out->User);
    EXPECT_EQ(out->User->UserName, name);
    EXPECT_EQ(out->User->Path, "/vorlis/");
  }

  Context ctx_ = Context::background();
  std::unique_ptr<iam::Client> iam_;
};

TEST_F(IamEmulator, CreatesAndReadsAUser) {
  // Asking before the user exists pins down the answer that means "not there yet": 404 together
  // with NoSuchEntity.
  auto missing = iam_->GetUser(ctx_, {.UserName = "vorlis-site"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(apiErrorCode(missing.error()), "NoSuchEntity");
  EXPECT_EQ(httpStatus(missing.error()), 404);

  createUser("vorlis-site");
  auto user = iam_->GetUser(ctx_, {.UserName = "vorlis-site"});
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_FALSE(user->User.UserId.empty());
  // The path is part of the ARN: "/vorlis/" and the name give "user/vorlis/vorlis-site", not
  // "user/vorlis-site".
  EXPECT_EQ(user->User.Arn,
            "arn:aws:iam::" + std::string(awsemu::defaults::kAccountId) + ":user/vorlis/vorlis-site");
  EXPECT_FALSE(user->User.PermissionsBoundary);
  EXPECT_TRUE(user->User.CreateDate);

  auto tags = iam_->ListAllUserTags(ctx_, "vorlis-site");
  ASSERT_TRUE(tags) << tags.error().message();
  // Comparing whole vectors also fixes the order and would reveal a tag that is missing or
  // repeated.
  EXPECT_EQ(*tags, (std::vector<iam::Tag>{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}));
  // A user without groups or attached policies is a success with an empty list, unlike the user
  // that does not exist.
  auto groups = iam_->ListAllGroupsForUser(ctx_, "vorlis-site");
  ASSERT_TRUE(groups) << groups.error().message();
  EXPECT_TRUE(groups->empty());
  auto attached = iam_->ListAllAttachedUserPolicies(ctx_, "vorlis-site");
  ASSERT_TRUE(attached) << attached.error().message();
  EXPECT_TRUE(attached->empty());

  // A second creation under the same name is refused and does not return the existing user.
  auto again = iam_->CreateUser(ctx_, {.Path = "/vorlis/", .UserName = "vorlis-site"});
  ASSERT_FALSE(again);
  EXPECT_EQ(apiErrorCode(again.error()), "EntityAlreadyExists");
}

TEST_F(IamEmulator, PutsReadsAndDeletesAnInlinePolicy) {
  createUser("vorlis-site");
  // Characters that URL-encoding changes: spaces, '+', '/', '*', quotes, '&', '%', non-ASCII.
  std::string document =
      R"({"Version":"2012-10-17","Statement":[{"Sid":"a b+c","Effect":"Allow","Action":["s3:GetObject"],)"
      R"("Resource":"arn:aws:s3:::site/*","Condition":{"StringEquals":{"aws:Referer":"x&y=%20 é"}}}]})";
  // The user exists and the policy does not, so here NoSuchEntity refers to the policy.
  auto none = iam_->GetUserPolicy(ctx_, {.UserName = "vorlis-site", .PolicyName = "vorlis-site-access"});
  ASSERT_FALSE(none);
  EXPECT_EQ(apiErrorCode(none.error()), "NoSuchEntity");

  ASSERT_TRUE(iam_->PutUserPolicy(
      ctx_, {.UserName = "vorlis-site", .PolicyName = "vorlis-site-access", .PolicyDocument = document}));
  auto got = iam_->GetUserPolicy(ctx_, {.UserName = "vorlis-site", .PolicyName = "vorlis-site-access"});
  ASSERT_TRUE(got) << got.error().message();
  // An exact comparison catches a '+' decoded into a space, or a "%20" inside the document decoded
  // a second time.
  EXPECT_EQ(got->PolicyDocument, document);
  EXPECT_EQ(got->PolicyName, "vorlis-site-access");
  auto names = iam_->ListAllUserPolicies(ctx_, "vorlis-site");
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"vorlis-site-access"}));

  ASSERT_TRUE(iam_->DeleteUserPolicy(ctx_, {.UserName = "vorlis-site", .PolicyName = "vorlis-site-access"}));
  // Deleting is not idempotent: the second call reports NoSuchEntity, which a caller that repeats
  // a cleanup has to expect.
  auto deleted =
      iam_->DeleteUserPolicy(ctx_, {.UserName = "vorlis-site", .PolicyName = "vorlis-site-access"});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(apiErrorCode(deleted.error()), "NoSuchEntity");
}

TEST_F(IamEmulator, CreatesListsAndDeletesAccessKeys) {
  createUser("vorlis-site");
  std::vector<std::string> ids;
  // Two keys are the fewest that make a listing with MaxItems = 1 stop early.
  for (int i = 0; i < 2; ++i) {
    auto key = iam_->CreateAccessKey(ctx_, {.UserName = "vorlis-site"});
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_FALSE(key->AccessKey.AccessKeyId.empty());
    EXPECT_FALSE(key->AccessKey.SecretAccessKey.empty());  // never printed
    EXPECT_EQ(key->AccessKey.Status, "Active");
    ids.push_back(key->AccessKey.AccessKeyId);
  }
  // One of the two keys fits on the page, so the answer must say that it is truncated and carry a
  // marker to continue from.
  auto page = iam_->ListAccessKeys(ctx_, {.UserName = "vorlis-site", .MaxItems = 1});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->AccessKeyMetadata.size(), 1u);
  EXPECT_TRUE(page->IsTruncated);
  EXPECT_FALSE(page->Marker.empty());
  // The ListAll call gathers the complete list for the caller, with no marker to handle.
  auto all = iam_->ListAllAccessKeys(ctx_, "vorlis-site");
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  // Compared as sets, because the test does not depend on the order in which keys are listed.
  std::set<std::string> listed{(*all)[0].AccessKeyId, (*all)[1].AccessKeyId};
  EXPECT_EQ(listed, std::set<std::string>(ids.begin(), ids.end()));

  ASSERT_TRUE(iam_->DeleteAccessKey(ctx_, {.UserName = "vorlis-site", .AccessKeyId = ids[0]}));
  all = iam_->ListAllAccessKeys(ctx_, "vorlis-site");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  // The remaining key must be the second one; the size alone would not show that the right key was
  // removed.
  EXPECT_EQ((*all)[0].AccessKeyId, ids[1]);
  auto gone = iam_->DeleteAccessKey(ctx_, {.UserName = "vorlis-site", .AccessKeyId = ids[0]});
  ASSERT_FALSE(gone);
  EXPECT_EQ(apiErrorCode(gone.error()), "NoSuchEntity");
}

}  // namespace
}  // namespace vorlis::aws
