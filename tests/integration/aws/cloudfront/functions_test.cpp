// CloudFront Functions and origin access controls over real HTTPS against the emulator: the
// DEVELOPMENT/LIVE stages, UpdateFunction's ETtag header feeding PublishFunction's If-Match, the
// code bytes as stored, paging, and If-Match on deletes.

#include <gtest/gtest.h>

#include "aws/cloudfront/client.hpp"
#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

// Checks how CloudFront Functions and origin access controls are created, read, listed and deleted
// through the client. A function is created in DEVELOPMENT, changed there and copied to LIVE by
// publishing, and each step passes on the ETag produced by the step before it. Several tests try
// an outdated or made-up ETag first and then the right one on the same object, which shows that
// the refusal left the object as it was. Listing tests create three objects and ask for smaller
// pages, so that paging really happens.
class CloudFrontFunctionsEmulator : public EmulatorTest {
 protected:
  void SetUp() override {
    // Leaves SetUp early if the base fixture failed, because the client needs the dependencies it
    // provides.
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    cf_ = std::make_unique<cloudfront::Client>(dependencies());
  }

  Context ctx_ = Context::background();
  std::unique_ptr<cloudfront::Client> cf_;
};

// The two sources differ so that a later read can tell which version was published. Their line
// breaks matter as well, since the code is compared as a whole string.
constexpr std::string_view kCode = "function handler(event) {\n  return event.request;\n}\n";
constexpr std::string_view kCode2 = "function handler(event) {\n  var r = event.request;\n  return r;\n}\n";

TEST_F(CloudFrontFunctionsEmulator, CreatesUpdatesAndPublishesAFunction) {
  cloudfront::FunctionConfig config{"vorlis routing for example.com", "cloudfront-js-2.0"};
  auto created = cf_->CreateFunction(ctx_, {.Name = "vorlis-route-example-com",
                                            .FunctionConfig = config,
                                            .FunctionCode = std::string(kCode),
                                            .Tags = {{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}}});
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(created->FunctionSummary);
  EXPECT_FALSE(created->ETag.empty());
  EXPECT_EQ(created->FunctionSummary->FunctionConfig.Runtime, "cloudfront-js-2.0");
  // Kept for two later checks: publishing must not change the ARN, and the tags are looked up by
  // it.
  std::string arn = created->FunctionSummary->FunctionMetadata.FunctionARN;
  EXPECT_NE(arn.find(":function/vorlis-route-example-com"), std::string::npos);

  // Not published yet: LIVE does not exist.
  auto live = cf_->GetFunction(ctx_, {.Name = "vorlis-route-example-com", .Stage = "LIVE"});
  ASSERT_FALSE(live);
  EXPECT_EQ(apiErrorCode(live.error()), "NoSuchFunctionExists");
  EXPECT_EQ(httpStatus(live.error()), 404);

  auto described = cf_->DescribeFunction(ctx_, {.Name = "vorlis-route-example-com", .Stage = "DEVELOPMENT"});
  ASSERT_TRUE(described) << described.error().message();
  ASSERT_TRUE(described->FunctionSummary);
  EXPECT_EQ(described->FunctionSummary->FunctionConfig.Comment, config.Comment);
  // Describing does not alter the ETag, so the value from creation and the one read here are
  // interchangeable as IfMatch.
  EXPECT_EQ(described->ETag, created->ETag);
  // The stage may be left out; this checks only that the call succeeds without one.
  auto noStage = cf_->DescribeFunction(ctx_, {.Name = "vorlis-route-example-com"});
  ASSERT_TRUE(noStage) << noStage.error().message();

  // Replaces the code in DEVELOPMENT only. The configuration is sent again along with it, because
  // the request carries both.
  auto updated = cf_->UpdateFunction(ctx_, {.Name = "vorlis-route-example-com",
                                            .IfMatch = described->ETag,
                                            .FunctionConfig = config,
                                            .FunctionCode = std::string(kCode2)});
  ASSERT_TRUE(updated) << updated.error().message();
  // The new ETag arrives in the ETtag header.
  EXPECT_FALSE(updated->ETag.empty());
  EXPECT_NE(updated->ETag, described->ETag);

  // Uses the ETag from before the update, which must be refused; otherwise a caller could publish
  // code other than the version it last saw.
  auto stalePublish =
      cf_->PublishFunction(ctx_, {.Name = "vorlis-route-example-com", .IfMatch = described->ETag});
  ASSERT_FALSE(stalePublish);
  EXPECT_EQ(apiErrorCode(stalePublish.error()), "PreconditionFailed");

  auto published = cf_->PublishFunction(ctx_, {.Name = "vorlis-route-example-com", .IfMatch = updated->ETag});
  ASSERT_TRUE(published) << published.error().message();
  ASSERT_TRUE(published->FunctionSummary);
  EXPECT_EQ(published->FunctionSummary->FunctionMetadata.FunctionARN, arn);

  // LIVE did not exist earlier in this test, and now it must return the second source, so
  // publishing took the updated code and not the code from creation.
  auto code = cf_->GetFunction(ctx_, {.Name = "vorlis-route-example-com", .Stage = "LIVE"});
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->FunctionCode, kCode2);
  EXPECT_FALSE(code->ETag.empty());

  // The tags were given only at creation and must still be there after the update and the publish.
  auto tags = cf_->ListTagsForResource(ctx_, {.Resource = arn});
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_EQ(tags->Tags, (cloudfront::Tags{{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}}));
}

TEST_F(CloudFrontFunctionsEmulator, ListsFunctionsByStageAndDeletesWithTheDescribeETag) {
  for (int i = 0; i < 3; ++i) {
    // These functions are never published, which is what makes the LIVE listing further down
    // empty.
    auto created = cf_->CreateFunction(ctx_, {.Name = "fn-" + std::to_string(i),
                                              .FunctionConfig = {"c", "cloudfront-js-2.0"},
                                              .FunctionCode = std::string(kCode)});
    ASSERT_TRUE(created) << created.error().message();
  }
  // With three functions and a page of two, a marker for the remaining one has to be returned.
  auto page = cf_->ListFunctions(ctx_, {.MaxItems = 2, .Stage = "DEVELOPMENT"});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Items.size(), 2u);
  EXPECT_FALSE(page->NextMarker.empty());
  auto all = cf_->ListAllFunctions(ctx_, "DEVELOPMENT");
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  for (const auto& f : *all)
    EXPECT_FALSE(f.FunctionMetadata.FunctionARN.empty());
  // The stage filter must leave out functions that exist only in DEVELOPMENT, and an empty result
  // counts as success, not as an error.
  auto liveOnly = cf_->ListAllFunctions(ctx_, "LIVE");
  ASSERT_TRUE(liveOnly) << liveOnly.error().message();
  EXPECT_TRUE(liveOnly->empty());

  auto described = cf_->DescribeFunction(ctx_, {.Name = "fn-1", .Stage = "DEVELOPMENT"});
  ASSERT_TRUE(described);
  // The refused delete must leave fn-1 in place, since the next call deletes it with the ETag that
  // DescribeFunction returned.
  auto stale = cf_->DeleteFunction(ctx_, {.Name = "fn-1", .IfMatch = "ESTALE"});
  ASSERT_FALSE(stale);
  EXPECT_EQ(apiErrorCode(stale.error()), "PreconditionFailed");
  ASSERT_TRUE(cf_->DeleteFunction(ctx_, {.Name = "fn-1", .IfMatch = described->ETag}));
  auto gone = cf_->DescribeFunction(ctx_, {.Name = "fn-1", .Stage = "DEVELOPMENT"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(apiErrorCode(gone.error()), "NoSuchFunctionExists");
}

TEST_F(CloudFrontFunctionsEmulator, CreatesListsAndDeletesOriginAccessControls) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The fields are filled by position and are all strings, so reordering them in the struct
    // would still compile but send the values under the wrong names. The comparison further down
    // relies on the same order.
    cloudfront::OriginAccessControlConfig config{"vorlis-oac-" + std::to_string(i), "site access", "sigv4",
                                                 "always", "s3"};
    auto created = cf_->CreateOriginAccessControl(ctx_, {.OriginAccessControlConfig = config});
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(created->OriginAccessControl);
    EXPECT_FALSE(created->OriginAccessControl->Id.empty());
    EXPECT_FALSE(created->ETag.empty());
    ids.push_back(created->OriginAccessControl->Id);
  }
  auto got = cf_->GetOriginAccessControl(ctx_, {.Id = ids[1]});
  ASSERT_TRUE(got) << got.error().message();
  // Both optional levels are checked before the next line dereferences them, as an absent value
  // there would be undefined behaviour.
  ASSERT_TRUE(got->OriginAccessControl && got->OriginAccessControl->OriginAccessControlConfig);
  EXPECT_EQ(*got->OriginAccessControl->OriginAccessControlConfig,
            (cloudfront::OriginAccessControlConfig{"vorlis-oac-1", "site access", "sigv4", "always", "s3"}));

  // One item out of three must be marked as truncated, while the call after it has to gather all
  // three.
  auto page = cf_->ListOriginAccessControls(ctx_, {.MaxItems = 1});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Items.size(), 1u);
  EXPECT_TRUE(page->IsTruncated);
  auto all = cf_->ListAllOriginAccessControls(ctx_);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  // The first entry is expected to be the first one created, so this check depends on the listing
  // order as well as on the content.
  EXPECT_EQ((*all)[0].Name, "vorlis-oac-0");

  auto stale = cf_->DeleteOriginAccessControl(ctx_, {.Id = ids[1], .IfMatch = "ESTALE"});
  ASSERT_FALSE(stale);
  EXPECT_EQ(apiErrorCode(stale.error()), "PreconditionFailed");
  // The ETag comes from the earlier read of this same control and still holds, because the refused
  // delete did not change it.
  ASSERT_TRUE(cf_->DeleteOriginAccessControl(ctx_, {.Id = ids[1], .IfMatch = got->ETag}));
  auto gone = cf_->GetOriginAccessControl(ctx_, {.Id = ids[1]});
  ASSERT_FALSE(gone);
  EXPECT_EQ(apiErrorCode(gone.error()), "NoSuchOriginAccessControl");
  EXPECT_EQ(httpStatus(gone.error()), 404);
}

}  // namespace
}  // namespace vorlis::aws
