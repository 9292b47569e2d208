// S3 buckets: regions, ownership across accounts, expected bucket owner, configuration
// subresources and their "not configured" answers, policies, deletion.
#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

// Sends bucket-level requests to the emulated S3 service through the fixture's client and judges
// the replies by status, XML elements and headers. Each test makes its own buckets, so what one
// test configures or deletes is set up inside that test. Emulator settings and clock changes go
// through client->control, and they are posted before the request whose answer they should change.
// Credentials set on the client apply to the requests that follow, so the order of calls inside a
// test is part of what it checks.
class S3Buckets : public EmuTest {};

// The region goes in as given, without XML escaping. An absent configuration is a different case:
// the table below uses an empty body for it, not this function with an empty region.
std::string locationBody(std::string_view region) {
  return fmt::format(
      "<CreateBucketConfiguration><LocationConstraint>{}</LocationConstraint></CreateBucketConfiguration>",
      region);
}

// The rule behind the table: us-east-1 is chosen by sending no body and may not be named, while
// another region's endpoint demands a body naming exactly that region. The error code tells the
// two kinds of refusal apart.
TEST_F(S3Buckets, LocationConstraintFollowsTheEndpointRegion) {
  struct Case {
    const char* name;
    const char* region;
    std::string body;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"us-east-1 without configuration", "us-east-1", "", 200, ""},
      {"us-east-1 naming itself", "us-east-1", locationBody("us-east-1"), 400, "InvalidLocationConstraint"},
      {"eu-west-1 with its constraint", "eu-west-1", locationBody("eu-west-1"), 200, ""},
      {"eu-west-1 without constraint", "eu-west-1", "", 400, "IllegalLocationConstraintException"},
      {"eu-west-1 with another region", "eu-west-1", locationBody("eu-central-1"), 400,
       "IllegalLocationConstraintException"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.method = "PUT";
    // The counter gives the five cases the names region-bucket-0 to region-bucket-4, so a bucket
    // created by an earlier case cannot turn a later PUT into a name conflict.
    call.path = "/region-bucket-" + std::to_string(n++);
    call.region = c.region;
    call.body = c.body;
    Reply reply = client->send(call);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Successful cases expect an empty code, so this check relies on xml() answering with an empty
    // string when the reply has no such element.
    EXPECT_EQ(reply.xml("Code"), c.code);
    if (c.status == 200) {
      call.method = "GET";
      call.query = "location";
      // The Call is reused to keep its path and region; without this the GET would carry the XML
      // of the PUT.
      call.body.clear();
      // us-east-1 is reported as an empty constraint, eu-west-1 as "eu-west-1". The string_view
      // makes this a comparison of text, where == on two char pointers would compare addresses.
      std::string expected = std::string_view(c.region) == "us-east-1" ? "" : c.region;
      EXPECT_EQ(client->send(call).xml("LocationConstraint"), expected);
    }
  }
}

// HEAD replies carry no body, so the status alone must separate a missing bucket (404), an own one
// (200) and one held by another account (403).
TEST_F(S3Buckets, HeadBucketAnswersByExistenceAndAccount) {
  Reply absent = client->s3("HEAD", "/no-such-bucket");
  EXPECT_EQ(absent.status, 404);
  EXPECT_TRUE(absent.body.empty());

  makeBucket("mine-bucket", false);
  Reply mine = client->s3("HEAD", "/mine-bucket");
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.header("x-amz-bucket-region"), "us-east-1");

  // From here on the client signs as the other account, which is why the owner's checks come
  // first.
  client->setCredentials(otherAccountCredentials());
  EXPECT_EQ(client->s3("HEAD", "/mine-bucket").status, 403);
  // Bucket names are shared between accounts, so creating a taken name is a conflict even for a
  // caller who may not look at the bucket.
  Reply taken = client->s3("PUT", "/mine-bucket");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.xml("Code"), "BucketAlreadyExists");
}

TEST_F(S3Buckets, ExpectedBucketOwnerMismatchIsAccessDenied) {
  makeBucket("owned-bucket");
  // The object has to exist, or the requests for k could fail with 404 for a reason unrelated to
  // the owner header.
  ASSERT_EQ(put("owned-bucket", "k", "v").status, 200);
  const std::pair<std::string, std::string> rightOwner{"x-amz-expected-bucket-owner", "123456789012"};
  const std::pair<std::string, std::string> wrongOwner{"x-amz-expected-bucket-owner", "210987654321"};
  struct Case {
    const char* method;
    const char* path;
    const char* query;
  };
  // The tagging PUT is sent without a document, so its 403 also shows that the owner is checked
  // before the body is judged.
  const Case cases[] = {{"HEAD", "/owned-bucket", ""},           {"GET", "/owned-bucket", "versioning"},
                        {"GET", "/owned-bucket", "list-type=2"}, {"GET", "/owned-bucket/k", ""},
                        {"HEAD", "/owned-bucket/k", ""},         {"PUT", "/owned-bucket", "tagging"},
                        {"DELETE", "/owned-bucket/k", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    EXPECT_EQ(client->s3(c.method, c.path, c.query, {wrongOwner}).status, 403);
  }
  EXPECT_EQ(client->s3("HEAD", "/owned-bucket", "", {rightOwner}).status, 200);
  // Reading "v" here also proves that the DELETE refused in the loop removed nothing.
  EXPECT_EQ(client->s3("GET", "/owned-bucket/k", "", {rightOwner}).body, "v");
}

// A missing bucket is a 404 too, so a caller can recognise "exists but not configured" only by
// these codes.
TEST_F(S3Buckets, UnconfiguredSubresourcesAnswer404WithTheirCodes) {
  makeBucket("fresh-bucket", false);
  struct Case {
    const char* query;
    const char* code;
  };
  const Case cases[] = {{"tagging", "NoSuchTagSet"},
                        {"policy", "NoSuchBucketPolicy"},
                        {"publicAccessBlock", "NoSuchPublicAccessBlockConfiguration"},
                        {"ownershipControls", "OwnershipControlsNotFoundError"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply reply = client->s3("GET", "/fresh-bucket", c.query);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.xml("Code"), c.code);
  }
  // Versioning is the exception: never configured is a 200 without a Status element. The raw body
  // is searched because an empty xml("Status") could not tell a missing element from an empty one.
  Reply versioning = client->s3("GET", "/fresh-bucket", "versioning");
  EXPECT_EQ(versioning.status, 200);
  EXPECT_EQ(versioning.body.find("<Status>"), std::string::npos) << versioning.body;
}

TEST_F(S3Buckets, NewBucketDefaultsSwitchPreconfiguresAccessBlockAndOwnership) {
  // Posted before the bucket is made, since the test is about what a bucket receives at creation.
  // Without the switch the same two GETs answer 404, as the test above shows for fresh-bucket.
  client->control("POST", "s3/settings", {{"new_bucket_defaults", true}});
  makeBucket("modern-bucket", false);
  Reply pab = client->s3("GET", "/modern-bucket", "publicAccessBlock");
  EXPECT_EQ(pab.status, 200);
  EXPECT_EQ(pab.xml("RestrictPublicBuckets"), "true");
  EXPECT_EQ(client->s3("GET", "/modern-bucket", "ownershipControls").xml("ObjectOwnership"),
            "BucketOwnerEnforced");
}

// Creation succeeds at once, but for five emulated seconds requests for the bucket are answered as
// if it did not exist. Advancing the clock by the full delay is enough to end that, so the test
// needs no real waiting.
TEST_F(S3Buckets, NewBucketsCanBecomeVisibleLate) {
  client->control("POST", "s3/settings", {{"bucket_visible_seconds", 5}});
  makeBucket("late-bucket", false);
  Reply early = client->s3("HEAD", "/late-bucket");
  EXPECT_EQ(early.status, 404);
  EXPECT_TRUE(early.body.empty());
  // The HEAD above has no body to read a code from, so a GET is needed to see that the reason
  // given is a missing bucket.
  EXPECT_EQ(client->s3("GET", "/late-bucket", "versioning").xml("Code"), "NoSuchBucket");
  client->control("POST", "clock/advance", {{"seconds", 5}});
  EXPECT_EQ(client->s3("HEAD", "/late-bucket").status, 200);
}

TEST_F(S3Buckets, ConfigurationRoundTrips) {
  makeBucket("config-bucket", false);
  std::string tagging =
      "<Tagging><TagSet><Tag><Key>ManagedBy</Key><Value>vorlis</Value></Tag><Tag><Key>Domain</Key>"
      "<Value>example.org</Value></Tag></TagSet></Tagging>";
  // Storing tags answers 204, while the other three configurations in this test answer 200.
  EXPECT_EQ(client->s3("PUT", "/config-bucket", "tagging", {}, tagging).status, 204);
  Reply tags = client->s3("GET", "/config-bucket", "tagging");
  // Comparing whole vectors pins the order too: tags come back as they were written, not sorted,
  // which would put Domain first.
  EXPECT_EQ(tags.xmlAll("Key"), (std::vector<std::string>{"ManagedBy", "Domain"}));
  EXPECT_EQ(tags.xmlAll("Value"), (std::vector<std::string>{"vorlis", "example.org"}));

  std::string pab =
      "<PublicAccessBlockConfiguration><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>true</"
      "IgnorePublicAcls>"
      "<BlockPublicPolicy>true</BlockPublicPolicy><RestrictPublicBuckets>true</RestrictPublicBuckets>"
      "</PublicAccessBlockConfiguration>";
  EXPECT_EQ(client->s3("PUT", "/config-bucket", "publicAccessBlock", {}, pab).status, 200);
  Reply readPab = client->s3("GET", "/config-bucket", "publicAccessBlock");
  for (const char* flag :
       {"BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy", "RestrictPublicBuckets"}) {
    EXPECT_EQ(readPab.xml(flag), "true") << flag;
  }
  std::string ownership =
      "<OwnershipControls><Rule><ObjectOwnership>BucketOwnerEnforced</ObjectOwnership></Rule></"
      "OwnershipControls>";
  EXPECT_EQ(client->s3("PUT", "/config-bucket", "ownershipControls", {}, ownership).status, 200);
  EXPECT_EQ(client->s3("GET", "/config-bucket", "ownershipControls").xml("ObjectOwnership"),
            "BucketOwnerEnforced");

  // Suspended is accepted on a bucket that never had versioning enabled, and it then reads back as
  // a state of its own, unlike the missing Status of an unconfigured bucket.
  EXPECT_EQ(client
                ->s3("PUT", "/config-bucket", "versioning", {},
                     "<VersioningConfiguration><Status>Suspended</Status></VersioningConfiguration>")
                .status,
            200);
  EXPECT_EQ(client->s3("GET", "/config-bucket", "versioning").xml("Status"), "Suspended");
}

TEST_F(S3Buckets, PolicyIsStoredVerbatimUnlessNormalising) {
  makeBucket("policy-bucket", false);
  // The uneven spaces and the line break are deliberate input: they make stored-as-sent and
  // normalised text differ, which a compact policy might not.
  const std::string policy =
      "{ \"Version\": \"2012-10-17\",\n  \"Statement\": [{\"Effect\":\"Allow\",\"Principal\":{\"Service\":"
      "\"cloudfront.amazonaws.com\"},\"Action\":\"s3:GetObject\",\"Resource\":\"arn:aws:s3:::policy-bucket/"
      "*\"}] }";
  EXPECT_EQ(client->s3("PUT", "/policy-bucket", "policy", {}, policy).status, 204);
  EXPECT_EQ(client->s3("GET", "/policy-bucket", "policy").body, policy);

  Reply malformed = client->s3("PUT", "/policy-bucket", "policy", {}, "[not a policy]");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.xml("Code"), "MalformedPolicy");

  // The policy is put again after the switch, so what is tested is a write made under the setting,
  // not a change to text already stored.
  client->control("POST", "s3/settings", {{"normalize_policy", true}});
  EXPECT_EQ(client->s3("PUT", "/policy-bucket", "policy", {}, policy).status, 204);
  std::string stored = client->s3("GET", "/policy-bucket", "policy").body;
  EXPECT_NE(stored, policy);
  // Comparing parsed values ignores whitespace and the order of object keys, so normalising may
  // change the layout but not the content.
  EXPECT_EQ(nlohmann::json::parse(stored), nlohmann::json::parse(policy));

  EXPECT_EQ(client->s3("DELETE", "/policy-bucket", "policy").status, 204);
  EXPECT_EQ(client->s3("GET", "/policy-bucket", "policy").xml("Code"), "NoSuchBucketPolicy");
}

TEST_F(S3Buckets, DeleteBucketWaitsUntilNoVersionOrMarkerRemains) {
  makeBucket("drain-bucket");
  Reply first = put("drain-bucket", "a", "1");
  ASSERT_EQ(client->s3("DELETE", "/drain-bucket/a").status, 204);  // leaves a version and a marker
  Reply notEmpty = client->s3("DELETE", "/drain-bucket");
  EXPECT_EQ(notEmpty.status, 409);
  EXPECT_EQ(notEmpty.xml("Code"), "BucketNotEmpty");

  // Versions and delete markers both carry a VersionId, so this loop removes both. The fixed path
  // is enough because "a" is the only key ever written here.
  Reply versions = client->s3("GET", "/drain-bucket", "versions");
  for (const auto& id : versions.xmlAll("VersionId")) {
    EXPECT_EQ(client->s3("DELETE", "/drain-bucket/a", "versionId=" + encodeKey(id)).status, 204);
  }
  EXPECT_EQ(client->s3("DELETE", "/drain-bucket").status, 204);
  EXPECT_EQ(client->s3("HEAD", "/drain-bucket").status, 404);
  // A version id on the first write confirms that the bucket was versioned, which the 409 above
  // depends on.
  EXPECT_FALSE(first.header("x-amz-version-id").empty());
}

}  // namespace
}  // namespace awsemu::testing
