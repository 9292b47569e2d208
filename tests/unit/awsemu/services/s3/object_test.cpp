// S3 objects: versions and delete markers, conditional requests, ETags, checksums, metadata, copies.
#include <gtest/gtest.h>

#include <set>

#include "aws/sigv4.hpp"
#include "core/crypto.hpp"
#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Checks what single objects answer after writes, deletes and copies in one versioned bucket.
// Tests keep the Reply of a write and feed its ETag or version id into later requests, so the
// order of calls matters: each write or plain delete changes which version is current. The helpers
// here only build the path and pass query and headers on, while writing goes through the fixture's
// put. Expected checksums are computed in the test from the plain bytes, independently of the
// server's answer.
class S3Objects : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    makeBucket("site-bucket");
  }
  // The key is encoded here but the query is sent as given, so callers must encode version ids
  // themselves.
  Reply get(const std::string& key, std::string query = {}, Headers headers = {}) {
    return client->s3("GET", "/site-bucket/" + encodeKey(key), std::move(query), std::move(headers));
  }
  // There is no query parameter, so this asks about the current version only.
  Reply head(const std::string& key, Headers headers = {}) {
    return client->s3("HEAD", "/site-bucket/" + encodeKey(key), {}, std::move(headers));
  }
  // Without a versionId this adds a delete marker and keeps the data; with one it removes that
  // version or marker permanently.
  Reply remove(const std::string& key, std::string query = {}, Headers headers = {}) {
    return client->s3("DELETE", "/site-bucket/" + encodeKey(key), std::move(query), std::move(headers));
  }
  // Encodes the raw 32 digest bytes, not their hex text, because that is the form the
  // x-amz-checksum-sha256 header uses.
  std::string sha256Base64(std::string_view body) {
    auto d = vorlis::crypto::sha256(body);
    return vorlis::crypto::base64Encode(d);
  }
};

TEST_F(S3Objects, EveryWriteIsANewVersionWithAnMd5ETag) {
  Reply first = put("site-bucket", "lock.json", "one");
  Reply second = put("site-bucket", "lock.json", "two");
  Reply again = put("site-bucket", "lock.json", "two");
  ASSERT_EQ(first.status, 200);
  // The double quotes belong to the ETag value, which lets later tests send a received ETag back
  // unchanged in If-Match.
  EXPECT_EQ(first.header("ETag"), "\"f97c5d29941bfb1b2fdab0874906ab82\"");  // MD5 of "one"
  EXPECT_EQ(second.header("ETag"), again.header("ETag"));                   // same bytes, same ETag
  // A set drops duplicates, so a size of three means that all three ids differ.
  std::set<std::string> ids = {first.header("x-amz-version-id"), second.header("x-amz-version-id"),
                               again.header("x-amz-version-id")};
  EXPECT_EQ(ids.size(), 3u);  // but every write is a new version

  Reply current = get("lock.json");
  EXPECT_EQ(current.body, "two");
  // The second and third writes have the same body and ETag; only the version id shows that the
  // latest one is current.
  EXPECT_EQ(current.header("x-amz-version-id"), again.header("x-amz-version-id"));
  EXPECT_EQ(current.header("ETag"), again.header("ETag"));
  Reply old = get("lock.json", "versionId=" + encodeKey(first.header("x-amz-version-id")));
  EXPECT_EQ(old.body, "one");
  Reply headReply = head("lock.json");
  EXPECT_EQ(headReply.header("Content-Length"), "3");
  EXPECT_EQ(headReply.header("x-amz-version-id"), again.header("x-amz-version-id"));
}

TEST_F(S3Objects, DeleteMarkersHideTheKeyAndVersionDeletesAreForever) {
  Reply written = put("site-bucket", "page.html", "<p>");
  Reply marker = remove("page.html");
  EXPECT_EQ(marker.status, 204);
  EXPECT_EQ(marker.header("x-amz-delete-marker"), "true");
  std::string markerId = marker.header("x-amz-version-id");
  ASSERT_FALSE(markerId.empty());

  Reply gone = get("page.html");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.xml("Code"), "NoSuchKey");
  // This header separates a key hidden by a marker from one that was never written, though both
  // answer 404 with NoSuchKey.
  EXPECT_EQ(gone.header("x-amz-delete-marker"), "true");
  EXPECT_EQ(head("page.html").status, 404);
  Reply markerRead = get("page.html", "versionId=" + encodeKey(markerId));
  // A marker exists but has no content to read, so naming it by id is a refused method and not a
  // missing object.
  EXPECT_EQ(markerRead.status, 405);

  // Removing the marker for good brings the object back.
  Reply unmark = remove("page.html", "versionId=" + encodeKey(markerId));
  EXPECT_EQ(unmark.status, 204);
  // When a version is deleted by id, this header says that the thing removed was itself a marker.
  EXPECT_EQ(unmark.header("x-amz-delete-marker"), "true");
  EXPECT_EQ(get("page.html").body, "<p>");
  // Removing the version for good leaves nothing.
  EXPECT_EQ(remove("page.html", "versionId=" + encodeKey(written.header("x-amz-version-id"))).status, 204);
  // A request that names a version gets a different code from the NoSuchKey of a plain read.
  EXPECT_EQ(get("page.html", "versionId=" + encodeKey(written.header("x-amz-version-id"))).xml("Code"),
            "NoSuchVersion");
  // The versions listing also shows markers, so an empty one proves that neither data nor marker
  // is left for the key.
  EXPECT_TRUE(client->s3("GET", "/site-bucket", "versions").xmlAll("Key").empty());
}

TEST_F(S3Objects, ConditionalPutFollowsTheCurrentVersion) {
  // "*" matches any existing object, so the write passes only while the key has no current
  // version. This is how a lease can be taken by a single writer.
  const Headers createOnly = {{"If-None-Match", "*"}};
  Reply created = put("site-bucket", "lease", "v1", createOnly);
  ASSERT_EQ(created.status, 200);
  Reply again = put("site-bucket", "lease", "v2", createOnly);
  EXPECT_EQ(again.status, 412);
  EXPECT_EQ(again.xml("Code"), "PreconditionFailed");

  // A well-formed ETag that is not the one of "v1", so the refusal comes from the comparison and
  // not from bad syntax.
  Reply stale = put("site-bucket", "lease", "v2", {{"If-Match", "\"0123456789abcdef0123456789abcdef\""}});
  EXPECT_EQ(stale.status, 412);
  // The same write now names the ETag it replaces, which is the renewal step of a lease.
  Reply renewed = put("site-bucket", "lease", "v2", {{"If-Match", created.header("ETag")}});
  EXPECT_EQ(renewed.status, 200);
  EXPECT_EQ(get("lease").body, "v2");

  // A delete marker counts as absent: create-only succeeds, If-Match finds no key.
  ASSERT_EQ(remove("lease").status, 204);
  // The ETag is that of the newest stored data, yet the marker is the current version. The answer
  // is therefore 404 and not the 412 of a changed object.
  Reply afterMarker = put("site-bucket", "lease", "v3", {{"If-Match", renewed.header("ETag")}});
  EXPECT_EQ(afterMarker.status, 404);
  EXPECT_EQ(afterMarker.xml("Code"), "NoSuchKey");
  EXPECT_EQ(put("site-bucket", "lease", "v3", createOnly).status, 200);
  // If-Match never creates an object: without a key to compare with, the write is refused as not
  // found.
  EXPECT_EQ(put("site-bucket", "never-written", "x", {{"If-Match", "\"abc\""}}).status, 404);
}

TEST_F(S3Objects, ConditionalDeleteAndGet) {
  Reply written = put("site-bucket", "lease", "held");
  // The refused delete must leave no marker behind; the successful read with the right ETag below
  // depends on that.
  Reply wrong = remove("lease", {}, {{"If-Match", "\"ffffffffffffffffffffffffffffffff\""}});
  EXPECT_EQ(wrong.status, 412);
  EXPECT_EQ(get("lease", {}, {{"If-Match", "\"ffffffffffffffffffffffffffffffff\""}}).status, 412);
  EXPECT_EQ(get("lease", {}, {{"If-Match", written.header("ETag")}}).status, 200);
  // If-None-Match on a read asks for the object only if it changed, so the current ETag yields
  // 304.
  EXPECT_EQ(get("lease", {}, {{"If-None-Match", written.header("ETag")}}).status, 304);

  Reply deleted = remove("lease", {}, {{"If-Match", written.header("ETag")}});
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.header("x-amz-delete-marker"), "true");  // versioned: a marker, not a removal
  // Repeating the same conditional delete finds the marker from the first one, so a retry sees 404
  // and not a second success.
  EXPECT_EQ(remove("lease", {}, {{"If-Match", written.header("ETag")}}).status, 404);
  EXPECT_EQ(remove("absent", {}, {{"If-Match", "\"abc\""}}).status, 404);
}

TEST_F(S3Objects, Sha256ChecksumIsVerifiedAndReturnedOnlyInChecksumMode) {
  const std::string body = "release file";
  // The header describes other bytes than the body, so the upload has to be refused instead of
  // stored with a wrong checksum.
  Reply bad = put("site-bucket", "f.txt", body, {{"x-amz-checksum-sha256", sha256Base64("other")}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.xml("Code"), "BadDigest");

  Reply ok = put("site-bucket", "f.txt", body, {{"x-amz-checksum-sha256", sha256Base64(body)}});
  ASSERT_EQ(ok.status, 200);
  // A stored checksum is left out unless the reader asks for it, so a caller that forgets the mode
  // header sees the same as for an object without one.
  Reply plain = head("f.txt");
  EXPECT_EQ(plain.header("x-amz-checksum-sha256"), "");
  EXPECT_EQ(plain.header("x-amz-checksum-type"), "");
  Reply withMode = head("f.txt", {{"x-amz-checksum-mode", "ENABLED"}});
  EXPECT_EQ(withMode.header("x-amz-checksum-sha256"), sha256Base64(body));
  EXPECT_EQ(withMode.header("x-amz-checksum-type"), "FULL_OBJECT");
  EXPECT_EQ(get("f.txt", {}, {{"x-amz-checksum-mode", "ENABLED"}}).header("x-amz-checksum-sha256"),
            sha256Base64(body));
}

// These objects are created through the control interface, which lets the test choose the kind of
// checksum stored with them. The reads then go through the normal S3 path.
TEST_F(S3Objects, SeededObjectsCarryNoOrCompositeChecksums) {
  struct Case {
    const char* mode;
    bool hasChecksum;
    const char* type;
    bool legacySuffix;
  };
  // With three parts, "composite" is marked by its type and has no suffix, while
  // "legacy-composite" reports no type and can be recognised only by the "-3" at the end of its
  // checksum.
  const Case cases[] = {{"none", false, "", false},
                        {"sha256", true, "FULL_OBJECT", false},
                        {"composite", true, "COMPOSITE", false},
                        {"legacy-composite", true, "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string key = std::string("seeded-") + c.mode;
    nlohmann::json seeded = client->control("POST", "s3/objects",
                                            {{"bucket", "site-bucket"},
                                             {"key", key},
                                             {"body", "legacy bytes"},
                                             {"content_type", "text/plain"},
                                             {"checksum", c.mode},
                                             {"parts", 3}});
    // Fatal on purpose: the id is read from this answer below, and the dump shows what the
    // emulator said instead.
    ASSERT_TRUE(seeded.contains("version_id")) << seeded.dump();
    Reply reply = head(key, {{"x-amz-checksum-mode", "ENABLED"}});
    EXPECT_EQ(reply.status, 200);
    std::string checksum = reply.header("x-amz-checksum-sha256");
    // Presence is compared with the flag instead of a fixed value, so the one line covers both the
    // absent and the present case.
    EXPECT_EQ(!checksum.empty(), c.hasChecksum);
    EXPECT_EQ(reply.header("x-amz-checksum-type"), c.type);
    EXPECT_EQ(checksum.ends_with("-3"), c.legacySuffix);
    EXPECT_EQ(reply.header("x-amz-version-id"), seeded["version_id"]);
  }
}

TEST_F(S3Objects, MetadataAndContentHeadersRoundTrip) {
  Reply written = put("site-bucket", "index.html", "<html>",
                      {{"Content-Type", "text/html; charset=utf-8"},
                       {"Cache-Control", "no-store"},
                       {"x-amz-meta-Vorlis-SHA256", "abc123"}});
  ASSERT_EQ(written.status, 200);
  // GET and HEAD must agree on every header. The replies in the braces live until the loop ends,
  // so the reference stays valid.
  for (const Reply& r : {get("index.html"), head("index.html")}) {
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // The name was sent in mixed case and is looked up in lower case; the value must come through
    // unchanged.
    EXPECT_EQ(r.header("x-amz-meta-vorlis-sha256"), "abc123");
    EXPECT_EQ(r.header("ETag"), written.header("ETag"));
    EXPECT_FALSE(r.header("Last-Modified").empty());
  }
  // Bodies come back as stored, never compressed on the way.
  Reply gzipAccepted = get("index.html", {}, {{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(gzipAccepted.body, "<html>");
  EXPECT_EQ(gzipAccepted.header("Content-Encoding"), "");
}

TEST_F(S3Objects, CopyCarriesMetadataFromTheSourceVersion) {
  Reply v1 = put("site-bucket", "releases/a/app.js", "first",
                 {{"Content-Type", "text/javascript"},
                  {"Cache-Control", "max-age=60"},
                  {"x-amz-meta-vorlis-sha256", "h1"}});
  // A newer version with another body and type, so a copy that took the current version instead of
  // the named one would fail the checks below.
  put("site-bucket", "releases/a/app.js", "second", {{"Content-Type", "text/plain"}});
  // Only bucket and key are encoded. The "?versionId=" is appended afterwards, because its
  // separators must stay literal to split the version from the key.
  std::string source =
      vorlis::aws::sigv4::uriEncode("site-bucket/releases/a/app.js");  // one segment: "/" encoded too
  ASSERT_NE(source.find("%2F"), std::string::npos);
  // The body is empty since the bytes come from the source. That source was uploaded without a
  // checksum, so the algorithm header is what asks for the SHA-256 checked next.
  Reply copied =
      put("site-bucket", "releases/b/app.js", "",
          {{"x-amz-copy-source", source + "?versionId=" + encodeKey(v1.header("x-amz-version-id"))},
           {"x-amz-checksum-algorithm", "SHA256"},
           {"x-amz-expected-bucket-owner", "123456789012"},
           {"x-amz-source-expected-bucket-owner", "123456789012"}});
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_EQ(copied.xml("ChecksumSHA256"), sha256Base64("first"));
  EXPECT_EQ(copied.header("x-amz-copy-source-version-id"), v1.header("x-amz-version-id"));
  Reply read = client->s3("GET", "/site-bucket/releases/b/app.js", {}, {{"x-amz-checksum-mode", "ENABLED"}});
  EXPECT_EQ(read.body, "first");
  EXPECT_EQ(read.header("Content-Type"), "text/javascript");
  EXPECT_EQ(read.header("Cache-Control"), "max-age=60");
  EXPECT_EQ(read.header("x-amz-meta-vorlis-sha256"), "h1");
  EXPECT_EQ(read.header("x-amz-checksum-sha256"), sha256Base64("first"));
  // Equal bytes give an equal ETag, so the copy cannot be told from its source by ETag.
  EXPECT_EQ(read.header("ETag"), v1.header("ETag"));

  // The destination owner is not questioned here; a wrong source owner alone refuses the copy.
  Reply foreign =
      put("site-bucket", "releases/c/app.js", "",
          {{"x-amz-copy-source", source}, {"x-amz-source-expected-bucket-owner", "210987654321"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.xml("Code"), "AccessDenied");
  Reply missing =
      put("site-bucket", "releases/c/app.js", "", {{"x-amz-copy-source", encodeKey("site-bucket/nope")}});
  // NoSuchKey refers to the source, since a destination that does not exist yet is the normal
  // case.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.xml("Code"), "NoSuchKey");
}

TEST_F(S3Objects, LastModifiedFollowsTheEmulatorClock) {
  put("site-bucket", "early", "x");
  // Three hours are 10800 seconds, moved on the emulator's clock between the two writes without
  // waiting.
  client->control("POST", "clock/advance", {{"seconds", 3 * 3600}});
  put("site-bucket", "late", "x");
  Reply list = client->s3("GET", "/site-bucket", "list-type=2");
  auto stamps = list.xmlAll("LastModified");
  // The listing is checked only for one stamp per object; the times themselves are compared
  // through HEAD below.
  ASSERT_EQ(stamps.size(), 2u);
  Clock::TimePoint early, late;
  ASSERT_TRUE(parseHttpDate(head("early").header("Last-Modified"), early));
  ASSERT_TRUE(parseHttpDate(head("late").header("Last-Modified"), late));
  // At least, not exactly: some time may pass between the writes as well. Last-Modified holds
  // whole seconds, but cutting fractions off both times cannot bring the difference below the
  // three hours.
  EXPECT_GE(late - early, std::chrono::hours(3));
}

TEST_F(S3Objects, AwsChunkedUploadIsDecodedAndItsTrailerVerified) {
  const std::string payload = "streamed content";
  // The chunk size is hexadecimal: 16 bytes of payload are announced as "10". The zero-length
  // chunk ends the data, and the checksum follows as a trailer before the closing blank line.
  std::string framed = fmt::format("{:x}\r\n{}\r\n0\r\nx-amz-checksum-sha256:{}\r\n\r\n", payload.size(),
                                   payload, sha256Base64(payload));
  Call call;
  call.method = "PUT";
  call.path = "/site-bucket/streamed";
  call.body = framed;
  // Stands in the place of the body hash and announces that the payload is unsigned and followed
  // by a trailer.
  call.payloadHash = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
  // The decoded length is that of the payload, 16, and not of the longer framed body; the
  // trailer's name is declared ahead so that the server knows what to expect after the last chunk.
  call.headers = {{"Content-Encoding", "aws-chunked"},
                  {"x-amz-decoded-content-length", std::to_string(payload.size())},
                  {"x-amz-trailer", "x-amz-checksum-sha256"}};
  Reply reply = client->send(call);
  ASSERT_EQ(reply.status, 200) << reply.body;
  Reply read = get("streamed", {}, {{"x-amz-checksum-mode", "ENABLED"}});
  EXPECT_EQ(read.body, payload);
  EXPECT_EQ(read.header("x-amz-checksum-sha256"), sha256Base64(payload));
  // aws-chunked describes only the upload's framing, so it must not be stored and returned as the
  // object's own encoding.
  EXPECT_EQ(read.header("Content-Encoding"), "");
}

}  // namespace
}  // namespace awsemu::testing
