// The S3 operations over real HTTPS against the emulator: buckets and their configuration, conditional
// writes and their 412s, versions and delete markers, checksums and metadata, copies, paging, streaming
// in both directions with their bounds, retries on injected throttling, 5xx and dropped connections,
// and cancellation of a request in flight.

#include "aws/s3/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "core/crypto.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

// Exercises the S3 client from bucket setup to cancelled transfers, with the emulator playing the
// service and, on request, its failures. The fixture supplies a client with three attempts and no
// waiting, short helpers for common reads and writes, and two hooks into the emulator: fault()
// queues failing answers and count() tells how many requests arrived. Faults have to be queued
// before the request they are meant for, and counts are compared as absolute numbers, so an extra
// call of the same operation changes what a test proves. Parameterised tests reuse the fixture for
// regions and for the retry table.
const std::string kAccount(awsemu::defaults::kAccountId);
// Passed as the expected owner where a request has to be refused because the bucket belongs to
// kAccount.
const std::string kOtherAccount(awsemu::defaults::kOtherAccountId);

class S3Emulator : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    // Three attempts in total; the retry tests count on this number.
    s3_ = client("us-east-1", 3);
  }

  // A client in `region` that retries up to `attempts` times without waiting between attempts.
  std::unique_ptr<s3::Client> client(std::string region, int attempts) {
    ClientDependencies deps = dependencies(attempts);
    // The replacement skips the delay but still checks the context, so a cancelled or expired
    // request stops between attempts.
    deps.sleeper = [](const Context& ctx, std::chrono::milliseconds) { return ctx.check(); };
    return std::make_unique<s3::Client>(std::move(region), std::move(deps));
  }

  // A versioned bucket of the default account.
  std::string versionedBucket(std::string name = "site-bucket-1") {
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal macros.
    // The name is returned even if a step failed.
    EXPECT_TRUE(s3_->CreateBucket(ctx_, {name}));
    EXPECT_TRUE(s3_->PutBucketVersioning(ctx_, {name, "Enabled", kAccount}));
    return name;
  }

  // Empty conditions leave the write unconditional. An ETag in ifMatch asks that the object is
  // still in that state, and "*" in ifNoneMatch asks that there is no current object under the
  // key.
  Result<s3::PutObjectOutput> put(const std::string& bucket, const std::string& key, std::string body,
                                  std::string ifMatch = {}, std::string ifNoneMatch = {}) {
    return s3_->PutObject(ctx_, {.Bucket = bucket,
                                 .Key = key,
                                 .Body = http::Body::bytes(std::move(body)),
                                 .ContentType = "application/json",
                                 .IfMatch = std::move(ifMatch),
                                 .IfNoneMatch = std::move(ifNoneMatch),
                                 .ExpectedBucketOwner = kAccount});
  }

  // An empty versionId reads the current version.
  Result<s3::GetObjectOutput> get(const std::string& bucket, const std::string& key,
                                  std::string versionId = {}) {
    return s3_->GetObject(
        ctx_,
        {.Bucket = bucket, .Key = key, .VersionId = std::move(versionId), .ExpectedBucketOwner = kAccount});
  }

  // Makes the next `count` requests of the operation misbehave; by default that is a single 500.
  // The delay matters to FaultKind::kDelay, and its callers have to spell out the arguments before
  // it.
  void fault(std::string operation, awsemu::FaultKind kind, int count = 1, int status = 500,
             std::string code = "InternalError", std::chrono::milliseconds delay = {}) {
    awsemu::Fault f;
    f.operation = std::move(operation);
    f.kind = kind;
    f.count = count;
    f.status = status;
    f.code = std::move(code);
    f.delay = delay;
    emu_->runtime().faults().add(std::move(f));
  }
  // Counts requests as the emulator received them, faulted ones included, which makes retries
  // visible.
  std::uint64_t count(std::string_view operation) { return emu_->runtime().counters().get(operation); }

  // One deadline for the calls of a test, so a request that hangs ends as a failure after at most
  // a minute.
  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(60));
  std::unique_ptr<s3::Client> s3_;
};

std::string message(const Error& e) {
  return e.message();
}

// --- Buckets ---------------------------------------------------------------------------------

class S3BucketRegions : public S3Emulator, public ::testing::WithParamInterface<std::string> {};

TEST_P(S3BucketRegions, CreatesHeadsAndDeletesABucketInItsRegion) {
  // A single attempt, so that a first answer that fails is not covered up by a retry.
  auto s3 = client(GetParam(), 1);
  // The request names no region; the bucket has to end up in the one the client was built for.
  ASSERT_TRUE(s3->CreateBucket(ctx_, {"regional-bucket"}));
  auto head = s3->HeadBucket(ctx_, {"regional-bucket", kAccount});
  ASSERT_TRUE(head) << message(head.error());
  EXPECT_EQ(head->BucketRegion, GetParam());

  ASSERT_TRUE(s3->DeleteBucket(ctx_, {"regional-bucket", kAccount}));
  auto gone = s3->HeadBucket(ctx_, {"regional-bucket", kAccount});
  ASSERT_FALSE(gone);
  EXPECT_EQ(httpStatus(gone.error()), 404);
}

// us-east-1 is S3's special case, as its buckets are created without a location constraint; the
// other two regions need one.
INSTANTIATE_TEST_SUITE_P(Regions, S3BucketRegions,
                         ::testing::Values("us-east-1", "eu-west-1", "ap-southeast-2"));

TEST_F(S3Emulator, HeadBucketWithAnotherExpectedOwnerIsForbidden) {
  ASSERT_TRUE(s3_->CreateBucket(ctx_, {"owned-bucket"}));
  auto head = s3_->HeadBucket(ctx_, {"owned-bucket", kOtherAccount});
  ASSERT_FALSE(head);
  // The answer to a HEAD request has no body to carry an error code, so the status is all there is
  // to check.
  EXPECT_EQ(httpStatus(head.error()), 403);
}

TEST_F(S3Emulator, DeletingABucketThatHoldsObjectsFailsWithBucketNotEmpty) {
  std::string bucket = versionedBucket();
  // One current object is enough to block the deletion. The bucket is versioned, so a plain delete
  // of the object would not empty it either.
  ASSERT_TRUE(put(bucket, "a.json", "{}"));
  auto del = s3_->DeleteBucket(ctx_, {bucket, kAccount});
  ASSERT_FALSE(del);
  EXPECT_EQ(apiErrorCode(del.error()), "BucketNotEmpty");
  EXPECT_EQ(httpStatus(del.error()), 409);
}

// Each unset configuration has its own error code, by which a caller can tell "never configured"
// from a request that really failed.
TEST_F(S3Emulator, UnconfiguredBucketSettingsAnswerTheirOwnCodes) {
  ASSERT_TRUE(s3_->CreateBucket(ctx_, {"plain-bucket"}));
  auto tags = s3_->GetBucketTagging(ctx_, {"plain-bucket", kAccount});
  ASSERT_FALSE(tags);
  EXPECT_EQ(apiErrorCode(tags.error()), "NoSuchTagSet");
  auto pab = s3_->GetPublicAccessBlock(ctx_, {"plain-bucket", kAccount});
  ASSERT_FALSE(pab);
  EXPECT_EQ(apiErrorCode(pab.error()), "NoSuchPublicAccessBlockConfiguration");
  auto own = s3_->GetBucketOwnershipControls(ctx_, {"plain-bucket", kAccount});
  ASSERT_FALSE(own);
  EXPECT_EQ(apiErrorCode(own.error()), "OwnershipControlsNotFoundError");
  auto policy = s3_->GetBucketPolicy(ctx_, {"plain-bucket", kAccount});
  ASSERT_FALSE(policy);
  EXPECT_EQ(apiErrorCode(policy.error()), "NoSuchBucketPolicy");
  EXPECT_EQ(httpStatus(policy.error()), 404);
  auto versioning = s3_->GetBucketVersioning(ctx_, {"plain-bucket", kAccount});
  ASSERT_TRUE(versioning) << message(versioning.error());
  // Versioning is the exception: a bucket where it was never set answers successfully with an
  // empty status.
  EXPECT_EQ(versioning->Status, "");
}

TEST_F(S3Emulator, BucketSettingsReadBackAsWritten) {
  ASSERT_TRUE(s3_->CreateBucket(ctx_, {"configured-bucket"}));
  const std::string b = "configured-bucket";
  // The last value contains '&', '<' and '>', which must be escaped in the XML request and come
  // back unchanged.
  std::vector<s3::Tag> tags{{"ManagedBy", "vorlis"},
                            {"Domain", "example.com"},
                            {"AccountId", kAccount},
                            {"OwnershipId", "a&b <c>"}};
  ASSERT_TRUE(s3_->PutBucketTagging(ctx_, {b, tags, kAccount}));
  auto gotTags = s3_->GetBucketTagging(ctx_, {b, kAccount});
  ASSERT_TRUE(gotTags) << message(gotTags.error());
  ASSERT_EQ(gotTags->TagSet.size(), tags.size());
  // Compares position by position, so the order of the tags has to survive as well.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(gotTags->TagSet[i].Key, tags[i].Key);
    EXPECT_EQ(gotTags->TagSet[i].Value, tags[i].Value);
  }

  // The four flags are given by position, and each is checked by name below.
  ASSERT_TRUE(s3_->PutPublicAccessBlock(ctx_, {b, {true, true, true, true}, kAccount}));
  auto pab = s3_->GetPublicAccessBlock(ctx_, {b, kAccount});
  ASSERT_TRUE(pab) << message(pab.error());
  // Comparing with an optional that holds true also fails when the setting is absent from the
  // answer.
  EXPECT_EQ(pab->PublicAccessBlockConfiguration.BlockPublicAcls, std::optional<bool>(true));
  EXPECT_EQ(pab->PublicAccessBlockConfiguration.IgnorePublicAcls, std::optional<bool>(true));
  EXPECT_EQ(pab->PublicAccessBlockConfiguration.BlockPublicPolicy, std::optional<bool>(true));
  EXPECT_EQ(pab->PublicAccessBlockConfiguration.RestrictPublicBuckets, std::optional<bool>(true));

  // The nested braces are the controls, their list of rules and the one rule in it.
  ASSERT_TRUE(s3_->PutBucketOwnershipControls(ctx_, {b, {{{"BucketOwnerEnforced"}}}, kAccount}));
  auto own = s3_->GetBucketOwnershipControls(ctx_, {b, kAccount});
  ASSERT_TRUE(own) << message(own.error());
  ASSERT_EQ(own->OwnershipControls.Rules.size(), 1u);
  EXPECT_EQ(own->OwnershipControls.Rules[0].ObjectOwnership, "BucketOwnerEnforced");

  ASSERT_TRUE(s3_->PutBucketVersioning(ctx_, {b, "Enabled", kAccount}));
  auto versioning = s3_->GetBucketVersioning(ctx_, {b, kAccount});
  ASSERT_TRUE(versioning);
  EXPECT_EQ(versioning->Status, "Enabled");

  std::string policy =
      R"({"Version":"2012-10-17","Statement":[{"Sid":"AllowCloudFront","Effect":"Allow","Principal":{"Service":"cloudfront.amazonaws.com"},"Action":"s3:GetObject","Resource":"arn:aws:s3:::configured-bucket/*"}]})";
  ASSERT_TRUE(s3_->PutBucketPolicy(ctx_, {b, policy, kAccount}));
  auto gotPolicy = s3_->GetBucketPolicy(ctx_, {b, kAccount});
  ASSERT_TRUE(gotPolicy) << message(gotPolicy.error());
  // The policy must come back as the same text, not merely as equivalent JSON.
  EXPECT_EQ(gotPolicy->Policy, policy);
}

// --- Conditional writes, versions and delete markers ----------------------------------------

TEST_F(S3Emulator, CreateOnlyWriteSucceedsOnceThenFailsWithPreconditionFailed) {
  std::string b = versionedBucket();
  // The empty argument is If-Match and the "*" is If-None-Match, so the write succeeds only while
  // the key has no current object.
  auto first = put(b, "_vorlis/locks/release-mutation.json", R"({"owner":"a"})", {}, "*");
  ASSERT_TRUE(first) << message(first.error());
  EXPECT_FALSE(first->ETag.empty());
  EXPECT_FALSE(first->VersionId.empty());

  // The second body differs from the first, so the read afterwards shows which writer holds the
  // lock.
  auto second = put(b, "_vorlis/locks/release-mutation.json", R"({"owner":"b"})", {}, "*");
  ASSERT_FALSE(second);
  EXPECT_EQ(httpStatus(second.error()), 412);
  EXPECT_EQ(apiErrorCode(second.error()), "PreconditionFailed");
  auto current = get(b, "_vorlis/locks/release-mutation.json");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Body, R"({"owner":"a"})");
}

TEST_F(S3Emulator, IfMatchGuardsWritesReadsAndDeletes) {
  std::string b = versionedBucket();
  auto v1 = put(b, "state.json", "one");
  ASSERT_TRUE(v1);
  // Shaped like a real ETag, quotes included, but matching none of the versions written here.
  const std::string stale = "\"0123456789abcdef0123456789abcdef\"";

  // The write replaces the current object and with it the ETag, so v1->ETag is valid for this call
  // and outdated for the next.
  auto renewed = put(b, "state.json", "two", v1->ETag);
  ASSERT_TRUE(renewed) << message(renewed.error());
  EXPECT_NE(renewed->VersionId, v1->VersionId);

  // Two writers that started from the same state: the one that comes second gets 412 and does not
  // overwrite "two".
  auto lost = put(b, "state.json", "three", v1->ETag);
  ASSERT_FALSE(lost);
  EXPECT_EQ(httpStatus(lost.error()), 412);

  auto read = s3_->GetObject(
      ctx_, {.Bucket = b, .Key = "state.json", .IfMatch = stale, .ExpectedBucketOwner = kAccount});
  ASSERT_FALSE(read);
  EXPECT_EQ(httpStatus(read.error()), 412);

  auto del = s3_->DeleteObject(
      ctx_, {.Bucket = b, .Key = "state.json", .IfMatch = stale, .ExpectedBucketOwner = kAccount});
  ASSERT_FALSE(del);
  EXPECT_EQ(httpStatus(del.error()), 412);

  // With the current ETag the same deletion goes through. The bucket is versioned and no version
  // is named, so S3 adds a delete marker and keeps the data.
  auto delOk = s3_->DeleteObject(
      ctx_, {.Bucket = b, .Key = "state.json", .IfMatch = renewed->ETag, .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(delOk) << message(delOk.error());
  EXPECT_TRUE(delOk->DeleteMarker);
}

TEST_F(S3Emulator, InjectedConditionalConflictKeepsItsStatusAndCode) {
  std::string b = versionedBucket();
  // The fault covers one request. If the client tried again, the second write would succeed and
  // hide the conflict from the caller.
  fault("PutObject", awsemu::FaultKind::kError, 1, 409, "ConditionalRequestConflict");
  auto out = put(b, "_vorlis/lifecycle.json", "{}", {}, "*");
  ASSERT_FALSE(out);
  EXPECT_EQ(httpStatus(out.error()), 409);
  EXPECT_EQ(apiErrorCode(out.error()), "ConditionalRequestConflict");
  EXPECT_EQ(count("PutObject"), 1u) << "a 409 is not retried";
}

TEST_F(S3Emulator, DeleteMarkersHideAnObjectUntilTheyAreRemoved) {
  std::string b = versionedBucket();
  auto v1 = put(b, "index.html", "first");
  auto v2 = put(b, "index.html", "second");
  ASSERT_TRUE(v1 && v2);

  // Without a version the delete hides the object behind a marker; the marker has a version ID of
  // its own, which is needed later to remove it.
  auto marker = s3_->DeleteObject(ctx_, {.Bucket = b, .Key = "index.html", .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(marker) << message(marker.error());
  EXPECT_TRUE(marker->DeleteMarker);
  ASSERT_FALSE(marker->VersionId.empty());

  auto hidden = get(b, "index.html");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(httpStatus(hidden.error()), 404);
  EXPECT_EQ(apiErrorCode(hidden.error()), "NoSuchKey");
  auto headHidden =
      s3_->HeadObject(ctx_, {.Bucket = b, .Key = "index.html", .ExpectedBucketOwner = kAccount});
  ASSERT_FALSE(headHidden);
  EXPECT_EQ(httpStatus(headHidden.error()), 404);

  // The marker affects reads of the current object; a version requested by its ID is still served.
  auto old = get(b, "index.html", v1->VersionId);
  ASSERT_TRUE(old) << message(old.error());
  EXPECT_EQ(old->Body, "first");
  EXPECT_EQ(old->VersionId, v1->VersionId);

  auto versions =
      s3_->ListObjectVersions(ctx_, {.Bucket = b, .Prefix = "index", .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(versions) << message(versions.error());
  // Versions and markers arrive in separate lists: the two writes in one, the marker in the other,
  // where it counts as the latest entry of the key.
  EXPECT_EQ(versions->Versions.size(), 2u);
  ASSERT_EQ(versions->DeleteMarkers.size(), 1u);
  EXPECT_EQ(versions->DeleteMarkers[0].VersionId, marker->VersionId);
  EXPECT_TRUE(versions->DeleteMarkers[0].IsLatest);

  // Removing the marker version brings the newest version back; deleting that version for good
  // leaves the first one current.
  ASSERT_TRUE(s3_->DeleteObject(
      ctx_,
      {.Bucket = b, .Key = "index.html", .VersionId = marker->VersionId, .ExpectedBucketOwner = kAccount}));
  auto back = get(b, "index.html");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Body, "second");
  // Naming a version removes it for good and adds no marker, so DeleteMarker is false and the ID
  // returned is that of the removed version.
  auto permanent = s3_->DeleteObject(
      ctx_, {.Bucket = b, .Key = "index.html", .VersionId = v2->VersionId, .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(permanent);
  EXPECT_FALSE(permanent->DeleteMarker);
  EXPECT_EQ(permanent->VersionId, v2->VersionId);
  auto first = get(b, "index.html");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Body, "first");
}

// --- Objects: metadata, checksums, copies ----------------------------------------------------

std::string base64Sha256(std::string_view data) {
  // S3 expects the checksum as base64 of the raw 32-byte digest, which is 44 characters, and not
  // as the 64 hex digits used in the metadata.
  return crypto::base64Encode(crypto::sha256(data));
}

TEST_F(S3Emulator, ObjectHeadersMetadataAndChecksumRoundTrip) {
  std::string b = versionedBucket();
  // In UTF-8 the 'ü' and 'ß' take two bytes each, so the 27 characters are 29 bytes, and the
  // length checked below is the number of bytes.
  const std::string body = "<!doctype html><p>Grüße</p>";
  auto out = s3_->PutObject(ctx_, {.Bucket = b,
                                   .Key = "_vorlis/releases/r1/docs/a b+c.html",
                                   .Body = http::Body::bytes(body),
                                   .CacheControl = "public, max-age=60",
                                   .ContentType = "text/html; charset=utf-8",
                                   .ChecksumSHA256 = base64Sha256(body),
                                   .Metadata = {{"vorlis-sha256", crypto::sha256Hex(body)}},
                                   .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(out) << message(out.error());
  EXPECT_EQ(out->ChecksumSHA256, base64Sha256(body));

  // ChecksumMode has to be set for the answer to include the checksum; the plain request at the
  // end shows the difference.
  auto head = s3_->HeadObject(ctx_, {.Bucket = b,
                                     .Key = "_vorlis/releases/r1/docs/a b+c.html",
                                     .ChecksumMode = "ENABLED",
                                     .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(head) << message(head.error());
  EXPECT_EQ(head->ContentLength, std::optional<std::int64_t>(static_cast<std::int64_t>(body.size())));
  EXPECT_EQ(head->ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(head->CacheControl, "public, max-age=60");
  EXPECT_EQ(head->ChecksumSHA256, base64Sha256(body));
  EXPECT_EQ(head->ChecksumType, "FULL_OBJECT");
  EXPECT_EQ(head->ETag, out->ETag);
  EXPECT_EQ(head->VersionId, out->VersionId);
  EXPECT_TRUE(head->LastModified.has_value());
  EXPECT_EQ(head->Metadata.at("vorlis-sha256"), crypto::sha256Hex(body));

  auto plain = s3_->HeadObject(
      ctx_, {.Bucket = b, .Key = "_vorlis/releases/r1/docs/a b+c.html", .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ChecksumSHA256, "") << "the checksum is only reported in checksum mode";
}

TEST_F(S3Emulator, AChecksumThatDoesNotMatchTheBodyIsRefused) {
  std::string b = versionedBucket();
  // The body is "actual" while the checksum belongs to "expected", as if the content had changed
  // on its way.
  auto out = s3_->PutObject(ctx_, {.Bucket = b,
                                   .Key = "a.txt",
                                   .Body = http::Body::bytes("actual"),
                                   .ChecksumSHA256 = base64Sha256("expected"),
                                   .ExpectedBucketOwner = kAccount});
  ASSERT_FALSE(out);
  EXPECT_EQ(httpStatus(out.error()), 400);
  EXPECT_EQ(apiErrorCode(out.error()), "BadDigest");
}

TEST_F(S3Emulator, KeysWithReservedCharactersRoundTrip) {
  std::string b = versionedBucket();
  // Left unencoded, '?' would start a query and '#' a fragment, while "%20" must not turn into a
  // space. The line break has to survive too.
  for (const std::string key :
       {"what?.html", "a?b=c&d", "hash#tag", "pct%20.txt", "plus+sign", "multi\nline"}) {
    SCOPED_TRACE(key);
    // The body repeats the key, so two keys that were mapped to the same object could not go
    // unnoticed.
    ASSERT_TRUE(put(b, key, "body of " + key));
    auto got = get(b, key);
    ASSERT_TRUE(got) << message(got.error());
    EXPECT_EQ(got->Body, "body of " + key);
  }
}

TEST_F(S3Emulator, CopiesAnObjectOrOneOfItsVersionsWithItsHeaders) {
  std::string b = versionedBucket();
  // The key appears in the copy source, where its space, parentheses and non-ASCII letter have to
  // be encoded.
  const std::string key = "releases/r1/ü page (1).html";
  auto v1 = s3_->PutObject(ctx_, {.Bucket = b,
                                  .Key = key,
                                  .Body = http::Body::bytes("one"),
                                  .CacheControl = "no-cache",
                                  .ContentType = "text/html",
                                  .Metadata = {{"vorlis-sha256", crypto::sha256Hex("one")}},
                                  .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(v1);
  // Makes "two" the current content, so a copy that ignored the requested version would be
  // recognised.
  ASSERT_TRUE(put(b, key, "two"));

  // The source was stored without a SHA-256 supplied by the caller; naming the algorithm asks for
  // one over the copied bytes.
  auto copy = s3_->CopyObject(ctx_, {.Bucket = b,
                                     .Key = "releases/r2/index.html",
                                     .CopySource = s3::copySource(b, key, v1->VersionId),
                                     .ChecksumAlgorithm = "SHA256",
                                     .ExpectedBucketOwner = kAccount,
                                     .ExpectedSourceBucketOwner = kAccount});
  ASSERT_TRUE(copy) << message(copy.error());
  EXPECT_EQ(copy->CopySourceVersionId, v1->VersionId);
  EXPECT_EQ(copy->ChecksumSHA256, base64Sha256("one"));
  auto copied = get(b, "releases/r2/index.html");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->Body, "one");
  // The request gives no headers of its own, so these values must have come from the source
  // version.
  EXPECT_EQ(copied->ContentType, "text/html");
  EXPECT_EQ(copied->CacheControl, "no-cache");
  EXPECT_EQ(copied->Metadata.at("vorlis-sha256"), crypto::sha256Hex("one"));

  // Without a version the source is the current object, "two".
  auto latest = s3_->CopyObject(ctx_, {.Bucket = b,
                                       .Key = "releases/r3/index.html",
                                       .CopySource = s3::copySource(b, key),
                                       .ExpectedBucketOwner = kAccount,
                                       .ExpectedSourceBucketOwner = kAccount});
  ASSERT_TRUE(latest) << message(latest.error());
  EXPECT_EQ(get(b, "releases/r3/index.html")->Body, "two");

  // The destination owner is right and the source owner is not, so the refusal is due to the
  // source check.
  auto foreign = s3_->CopyObject(ctx_, {.Bucket = b,
                                        .Key = "releases/r4/index.html",
                                        .CopySource = s3::copySource(b, key),
                                        .ExpectedBucketOwner = kAccount,
                                        .ExpectedSourceBucketOwner = kOtherAccount});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(httpStatus(foreign.error()), 403);
}

// Needs no emulator, as copySource only builds a string. A space becomes %20 and not '+', 'ü'
// becomes its two UTF-8 bytes, and '~', '_', '-' and '.' stay. The '?' before the version is left
// bare because it separates the two parts.
TEST(S3CopySource, EncodesBucketAndKeyAsOneSegmentAndQueryEncodesTheVersion) {
  EXPECT_EQ(s3::copySource("b", "a/b c.txt"), "b%2Fa%2Fb%20c.txt");
  EXPECT_EQ(s3::copySource("b", "ü~_-.x"), "b%2F%C3%BC~_-.x");
  EXPECT_EQ(s3::copySource("b", "k", "v+/=1"), "b%2Fk?versionId=v%2B%2F%3D1");
}

// --- Listings ---------------------------------------------------------------------------------

TEST_F(S3Emulator, ListObjectsV2PagesFollowTheContinuationToken) {
  std::string b = versionedBucket();
  // File number i holds i bytes, so f0 is empty and the size can be worked out from the name.
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(put(b, fmt::format("rel/r1/f{}.txt", i), std::string(i, 'x')));
  // One neighbour with a similar prefix and one outside "rel/", neither of which may show up in
  // the paged listing.
  ASSERT_TRUE(put(b, "rel/r2/index.html", "x"));
  ASSERT_TRUE(put(b, "other.txt", "x"));

  s3::ListObjectsV2Pages pages(
      *s3_, {.Bucket = b, .Prefix = "rel/r1/", .MaxKeys = 3, .ExpectedBucketOwner = kAccount});
  std::vector<std::size_t> sizes;
  std::vector<std::string> keys;
  // The pager carries the continuation token itself; the loop needs just done() and next(). Seven
  // keys at three per page give pages of 3, 3 and 1.
  while (!pages.done()) {
    auto page = pages.next(ctx_);
    ASSERT_TRUE(page) << message(page.error());
    sizes.push_back(page->Contents.size());
    for (const auto& o : page->Contents) {
      keys.push_back(o.Key);
      // Index 8 of "rel/r1/f4.txt" is the digit '4', and '4' - '0' = 4 is the size that file was
      // given.
      EXPECT_EQ(o.Size, static_cast<std::int64_t>(o.Key[8] - '0'));
      EXPECT_TRUE(o.LastModified.has_value());
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys.front(), "rel/r1/f0.txt");
  EXPECT_EQ(keys.back(), "rel/r1/f6.txt");

  // With the delimiter, keys are grouped up to the next '/' after the prefix. Both groups are
  // folders, and no key lies directly under "rel/", so Contents is empty.
  auto releases = s3_->ListObjectsV2(
      ctx_, {.Bucket = b, .Prefix = "rel/", .Delimiter = "/", .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(releases);
  ASSERT_EQ(releases->CommonPrefixes.size(), 2u);
  EXPECT_EQ(releases->CommonPrefixes[0].Prefix, "rel/r1/");
  EXPECT_EQ(releases->CommonPrefixes[1].Prefix, "rel/r2/");
  EXPECT_TRUE(releases->Contents.empty());
}

TEST_F(S3Emulator, ListObjectVersionsPagesFollowKeyAndVersionMarkers) {
  std::string b = versionedBucket();
  // Three versions of two keys plus the marker below make seven entries; at two per page that is 2
  // + 2 + 2 + 1, four pages.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(put(b, "p/a", fmt::format("a{}", i)));
    ASSERT_TRUE(put(b, "p/b", fmt::format("b{}", i)));
  }
  ASSERT_TRUE(s3_->DeleteObject(ctx_, {.Bucket = b, .Key = "p/a", .ExpectedBucketOwner = kAccount}));

  s3::ListObjectVersionsPages pages(
      *s3_, {.Bucket = b, .Prefix = "p/", .MaxKeys = 2, .ExpectedBucketOwner = kAccount});
  std::set<std::string> seen;
  int markers = 0, pagesRead = 0;
  while (!pages.done()) {
    auto page = pages.next(ctx_);
    ASSERT_TRUE(page) << message(page.error());
    ++pagesRead;
    // The page limit applies to versions and markers together, not to each list separately.
    EXPECT_LE(page->Versions.size() + page->DeleteMarkers.size(), 2u);
    // Inserting reports whether the entry is new, so a version repeated across a page boundary
    // fails here; the final size of six shows that none was skipped.
    for (const auto& v : page->Versions)
      EXPECT_TRUE(seen.insert(v.Key + "#" + v.VersionId).second);
    markers += static_cast<int>(page->DeleteMarkers.size());
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(pagesRead, 4);
}

// --- Streaming ----------------------------------------------------------------------------------

class TempFile {
 public:
  // The file is written in binary mode to keep offsets exact, and the temporary stream closes at
  // the end of the statement, so the content is on disk before an upload opens it. The random name
  // keeps tests running side by side apart.
  explicit TempFile(const std::string& content) {
    path_ = std::filesystem::temp_directory_path() / ("vorlis-s3-test-" + *crypto::randomHex(8));
    std::ofstream(path_, std::ios::binary) << content;
  }
  // The file disappears with the object, so it has to outlive the upload that reads from its path.
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Deterministic text starting "ahovc". Since 7 and 26 share no factor, the 26 letters all occur
// before the sequence repeats, and most lost or shifted pieces change the hash.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST_F(S3Emulator, UploadsAFileRegionAndStreamsItBackThroughAConsumer) {
  std::string b = versionedBucket();
  // The odd 17 bytes make the length 3145745, so the last chunk is unlikely to be a full one.
  const std::string content = pattern(3 * 1024 * 1024 + 17);
  // The text around the content must not be uploaded. The region begins at 6, the length of
  // "HEADER", and stops before "TRAILER".
  TempFile file("HEADER" + content + "TRAILER");
  auto out = s3_->PutObject(ctx_, {.Bucket = b,
                                   .Key = "big.bin",
                                   .Body = http::Body::file(file.path(), 6, content.size()),
                                   .ContentType = "application/octet-stream",
                                   .ChecksumSHA256 = base64Sha256(content),
                                   .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(out) << message(out.error());

  crypto::Sha256 hasher;
  std::uint64_t received = 0;
  http::ReceiveOptions receive{.maxBodyBytes = content.size() + 1,
                               .consumer = [&](std::span<const std::uint8_t> chunk) -> Status {
                                 // Chunks are hashed as they arrive, so the download is verified
                                 // without holding it in memory.
                                 hasher.update(chunk);
                                 received += chunk.size();
                                 return {};
                               }};
  auto got = s3_->GetObject(ctx_, {.Bucket = b, .Key = "big.bin", .ExpectedBucketOwner = kAccount}, receive);
  ASSERT_TRUE(got) << message(got.error());
  // Bytes handed to the consumer are not collected in Body as well.
  EXPECT_TRUE(got->Body.empty());
  EXPECT_EQ(received, content.size());
  EXPECT_EQ(crypto::hexEncode(hasher.finish()), crypto::sha256Hex(content));
  EXPECT_EQ(got->ContentLength, std::optional<std::int64_t>(static_cast<std::int64_t>(content.size())));
}

TEST_F(S3Emulator, ADownloadLargerThanTheCallersBoundFails) {
  std::string b = versionedBucket();
  ASSERT_TRUE(put(b, "lease.json", std::string(4098, 'x')));
  http::ReceiveOptions receive;
  // The object is 4098 bytes, one more than allowed here; with the bound raised to 4098 below, the
  // same read succeeds, so the limit is inclusive.
  receive.maxBodyBytes = 4097;
  auto bounded =
      s3_->GetObject(ctx_, {.Bucket = b, .Key = "lease.json", .ExpectedBucketOwner = kAccount}, receive);
  ASSERT_FALSE(bounded);
  EXPECT_TRUE(is(bounded.error(), http::ErrBodyTooLarge)) << message(bounded.error());
  EXPECT_EQ(count("GetObject"), 1u) << "an oversized body is not fetched again";

  receive.maxBodyBytes = 4098;
  auto exact =
      s3_->GetObject(ctx_, {.Bucket = b, .Key = "lease.json", .ExpectedBucketOwner = kAccount}, receive);
  ASSERT_TRUE(exact) << message(exact.error());
  EXPECT_EQ(exact->Body.size(), 4098u);
}

// --- Retries ----------------------------------------------------------------------------------

struct RetryCase {
  // Becomes part of the test's name, so it may contain letters, digits and underscores but no
  // spaces.
  std::string name;
  awsemu::FaultKind kind;
  // Zero for a dropped connection, which ends without any HTTP answer.
  int status;
  std::string code;
  int faults;    // consecutive failing answers
  int attempts;  // requests the client sends
  // Whether an attempt is left over once the faults are used up.
  bool succeeds;
  // Read when the case fails; the successful cases leave it at zero.
  int statusOnFailure;
  // The name, not the object's bytes, goes into the test list ctest discovers.
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class S3Retries : public S3Emulator, public ::testing::WithParamInterface<RetryCase> {};

// For errors worth retrying, the requests sent are the faults plus one, with a ceiling of three.
// An error that is final stops after the first.
TEST_P(S3Retries, PutObjectIsRetriedUpToThreeAttempts) {
  const RetryCase& rc = GetParam();
  std::string b = versionedBucket();
  fault("PutObject", rc.kind, rc.faults, rc.status, rc.code);
  auto out = put(b, "retried.json", R"({"n":1})");
  // Checked before the outcome, so a wrong number of attempts is reported for both kinds of case.
  EXPECT_EQ(count("PutObject"), static_cast<std::uint64_t>(rc.attempts));
  if (rc.succeeds) {
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(get(b, "retried.json")->Body, R"({"n":1})");
  } else {
    ASSERT_FALSE(out);
    EXPECT_EQ(httpStatus(out.error()), rc.statusOnFailure) << message(out.error());
  }
}

// ThrottledTwice and ThrottledThrice sit on either side of the limit: after two faults the third
// attempt succeeds, after three the last 503 reaches the caller. AccessDeniedIsFinal shows that a
// 403 is not tried again.
INSTANTIATE_TEST_SUITE_P(
    Faults, S3Retries,
    ::testing::Values(
        RetryCase{"ThrottledTwice", awsemu::FaultKind::kThrottle, 503, "SlowDown", 2, 3, true, 0},
        RetryCase{"ThrottledThrice", awsemu::FaultKind::kThrottle, 503, "SlowDown", 3, 3, false, 503},
        RetryCase{"InternalErrorOnce", awsemu::FaultKind::kError, 500, "InternalError", 1, 2, true, 0},
        RetryCase{"ServiceUnavailableTwice", awsemu::FaultKind::kError, 503, "ServiceUnavailable", 2, 3, true,
                  0},
        RetryCase{"ConnectionDroppedTwice", awsemu::FaultKind::kDrop, 0, "", 2, 3, true, 0},
        RetryCase{"AccessDeniedIsFinal", awsemu::FaultKind::kError, 403, "AccessDenied", 1, 1, false, 403}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(S3Emulator, ARetriedFileUploadSendsTheWholeFileAgain) {
  std::string b = versionedBucket();
  const std::string content = pattern(256 * 1024);
  TempFile file(content);
  // One dropped connection, so the second attempt has to start reading the file from its beginning
  // again; a body continued from where the first stopped would not match the checksum.
  fault("PutObject", awsemu::FaultKind::kDrop);
  auto out = s3_->PutObject(ctx_, {.Bucket = b,
                                   .Key = "file.bin",
                                   .Body = http::Body::file(file.path(), 0, content.size()),
                                   .ChecksumSHA256 = base64Sha256(content),
                                   .ExpectedBucketOwner = kAccount});
  ASSERT_TRUE(out) << message(out.error());
  // One dropped request and one that went through.
  EXPECT_EQ(count("PutObject"), 2u);
  auto back = get(b, "file.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Body, content);
}

// --- Cancellation -------------------------------------------------------------------------------

TEST_F(S3Emulator, CancellingAStreamedDownloadStopsItWithTheCause) {
  std::string b = versionedBucket();
  ASSERT_TRUE(put(b, "big.bin", pattern(8 * 1024 * 1024)));
  const Error cause("operator interrupted");
  // Derived from ctx_, so cancelling it leaves ctx_ usable while the deadline of the test still
  // applies.
  Context ctx = ctx_.withCancel();
  std::uint64_t received = 0;
  auto got = s3_->GetObject(
      ctx, {.Bucket = b, .Key = "big.bin", .ExpectedBucketOwner = kAccount},
      {.maxBodyBytes = 16 * 1024 * 1024, .consumer = [&](std::span<const std::uint8_t> c) -> Status {
         // The consumer cancels on its first chunk yet reports success, so the download is stopped
         // by the context and not by an error from the consumer.
         received += c.size();
         ctx.cancel(cause);
         return {};
       }});
  ASSERT_FALSE(got);
  // The caller must find the very cause given to cancel(), not just a general cancellation error.
  EXPECT_TRUE(is(got.error(), cause)) << message(got.error());
  // Fewer than the full 8 MiB arrived, so the transfer really ended midway and was not merely
  // marked as cancelled afterwards.
  EXPECT_LT(received, 8u * 1024 * 1024);
  EXPECT_EQ(count("GetObject"), 1u) << "a cancelled request is not retried";
}

TEST_F(S3Emulator, CancellingARequestWaitingForItsAnswerAbortsIt) {
  std::string b = versionedBucket();
  // The answer is held back for five seconds, which leaves time to cancel. The status and code are
  // passed just to reach the delay argument.
  fault("HeadObject", awsemu::FaultKind::kDelay, 1, 500, "InternalError", std::chrono::seconds(5));
  ASSERT_TRUE(put(b, "slow.json", "{}"));
  const Error cause("lease lost");
  Context ctx = ctx_.withCancel();
  std::atomic<bool> started{false};
  std::thread canceller([&] {
    // The counter turns non-zero once the emulator has received the request, so the cancellation
    // hits one that is in flight and not one still to be sent.
    while (emu_->runtime().counters().get("HeadObject") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    started = true;
    ctx.cancel(cause);
  });
  auto head = s3_->HeadObject(ctx, {.Bucket = b, .Key = "slow.json", .ExpectedBucketOwner = kAccount});
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  canceller.join();
  ASSERT_TRUE(started);
  ASSERT_FALSE(head);
  EXPECT_TRUE(is(head.error(), cause)) << message(head.error());
}

}  // namespace
}  // namespace vorlis::aws
