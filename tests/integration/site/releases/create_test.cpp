// Release creation against the emulator: unchanged objects copied inside S3 from the active
// release (keeping their metadata, also for keys that need encoding), only changed files uploaded,
// nothing requested for the active release's own content, existing releases reused only with the
// same content, entries without a local source refused, the lease before writes, and the same
// failing copy reported whatever the timing.

#include "site/releases/create.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/features.hpp"
#include "site/releases/content_writer.hpp"
#include "support/site_content.hpp"

namespace vorlis::site {
namespace {

using testing::failing;

// The tests follow one path: publish() stores an active release and returns its manifest, over()
// derives the desired content from it, and create() has the builder turn that content into a
// release.
class ReleaseCreation : public testing::SiteContentTest {
 protected:
  // Publishes the files as a verified release, as a deploy does; its manifest.
  releaseManifest publish(std::vector<sitefiles::File> files) {
    // Callers list files in any order, while over() returns them sorted. Sorting here too lets the
    // same content lead to the same id, which the tests that expect base.ID back depend on.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
    const std::string id = releaseID(files);
    const std::string prefix = naming::releasePrefixFor(bucket(), id);
    UploadCounts counts;
    // The objects are written before the manifest that names them, and the verified read comes
    // last because it needs both.
    EXPECT_TRUE(m().releases.objects.upload(mutation(), prefix, files, counts));
    EXPECT_TRUE(m().releases.manifests.write(mutation(), id, prefix, files));
    auto verified = m().releases.manifests.readVerified(mutation(), id);
    EXPECT_TRUE(verified) << verified.error().message();
    // EXPECT_TRUE does not end the test, so a failed read still has to return something; the empty
    // manifest stands in after the failure has been recorded.
    return verified ? *verified : releaseManifest{};
  }

  // The desired content: the active release's entries (no local path), with `changed` put over them.
  static std::vector<sitefiles::File> over(const releaseManifest& base, std::vector<sitefiles::File> changed,
                                           std::vector<std::string> removed = {}) {
    // Removals come before changes, so a key given in both ends up present. A changed file
    // replaces the whole entry, which is how an entry gains a local path.
    ReleaseFileMap files = releaseFilesByKey(base);
    for (const std::string& key : removed)
      files.erase(key);
    for (sitefiles::File& f : changed)
      files.insert_or_assign(f.Key, std::move(f));
    return sortedReleaseFiles(files);
  }

  Result<CreatedRelease> create(const std::vector<sitefiles::File>& files, const releaseManifest& base) {
    return m().releases.builder.build(mutation(), files, base);
  }

  // Stores a manifest as it stands at `prefix`, behind the manager's back.
  void putManifest(const std::string& prefix, const releaseManifest& manifest) {
    // The manifest is encoded as given, without being checked against the prefix, so a test can
    // replace a stored manifest with one that is wrong for its place.
    auto put = s3().PutObject(ctx(), {.Bucket = bucket(),
                                      .Key = prefixedKey(prefix, kManifestName),
                                      .Body = aws::http::Body::bytes(*encodeReleaseManifest(manifest)),
                                      .ContentType = "application/json"});
    ASSERT_TRUE(put) << put.error().message();
  }

  // The total over all operations, not just the S3 ones a test names, so 0 means that the emulator
  // was not contacted at all.
  std::uint64_t allRequests() { return site().runtime().counters().total(); }
};

TEST_F(ReleaseCreation, CopiesUnchangedObjectsInsideS3AndUploadsOnlyChangedFiles) {
  // A key that needs percent-encoding in the copy source, including its "+" and "/".
  const std::string styled = "docs/a b+c ü.css";
  // Each file has its own part: index.html will change, the styled one stays and must be copied,
  // and old.js is dropped.
  const releaseManifest base = publish({localFile("index.html", "<h1>v1</h1>"),
                                        localFile(styled, "body{}", "text/css", "max-age=31536000"),
                                        localFile("old.js", "x", "text/javascript", "max-age=60")});
  const std::vector<sitefiles::File> next = over(
      base, {localFile("index.html", "<h1>v2</h1>"), localFile("new.txt", "new!", "text/plain", "no-cache")},
      {"old.js"});
  // The id follows from the content, so the target prefix is known before the release exists.
  const std::string id = releaseID(next);
  const std::string prefix = naming::releasePrefixFor(bucket(), id);

  // Without the lease nothing is written.
  lease.failure = errorf("release mutation lease ownership was lost: test");
  resetCounters();
  // This attempt fails before its first write, so the successful one below starts from an empty
  // prefix and its request counts are exact.
  auto lost = create(next, base);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(is(lost.error(), *lease.failure));
  EXPECT_EQ(requests("CopyObject") + requests("PutObject"), 0u);
  lease.failure.reset();

  resetCounters();
  auto created = create(next, base);
  ASSERT_TRUE(created) << created.error().message();
  // Two files uploaded with 15 bytes: 11 for "<h1>v2</h1>" and 4 for "new!". The copied file and
  // the manifest are not counted.
  EXPECT_EQ(*created, (CreatedRelease{id, 2, 15}));
  // The styled file alone. Nothing is copied for old.js, since the new content no longer has it.
  EXPECT_EQ(requests("CopyObject"), 1u);
  EXPECT_EQ(requests("PutObject"), 3u);  // the two changed files and the manifest

  // The copy carries the source's HTTP metadata, checksum metadata and a SHA-256 checksum.
  const aws::s3::HeadObjectOutput copied = head(prefixedKey(prefix, styled));
  // The type and cache rule were given only when the base was published, so finding them here
  // shows that the copy took them along.
  EXPECT_EQ(copied.ContentType, "text/css");
  EXPECT_EQ(copied.CacheControl, "max-age=31536000");
  EXPECT_EQ(checksumFromObjectMetadata(copied.Metadata), releaseFilesByKey(base).at(styled).SHA256);
  EXPECT_EQ(copied.ChecksumSHA256, *s3SHA256Checksum(releaseFilesByKey(base).at(styled).SHA256));
  EXPECT_EQ(body(prefixedKey(prefix, "index.html")), "<h1>v2</h1>");
  // The verified read checks the finished release as a whole; its three files are index.html,
  // new.txt and the styled one.
  auto manifest = m().releases.manifests.readVerifiedReadOnly(ctx(), proven(), id);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifestSiteFiles(*manifest).size(), 3u);
}

TEST_F(ReleaseCreation, TheActiveReleasesOwnContentRequestsNothing) {
  const std::vector<sitefiles::File> local = {localFile("index.html", "<h1>same</h1>"),
                                              localFile("app.js", "1", "text/javascript", "max-age=60")};
  const releaseManifest base = publish(local);
  // The first list has no local paths at all. In the second, app.js comes with its local file but
  // unchanged content, so a local source by itself must not cause an upload.
  for (const auto& files : {over(base, {}), over(base, {local[1]})}) {
    resetCounters();
    lease.asserts = 0;
    auto created = create(files, base);
    ASSERT_TRUE(created) << created.error().message();
    // The active release's own id with the remaining fields at their defaults: no files and no
    // bytes uploaded.
    EXPECT_EQ(*created, CreatedRelease{base.ID});
    EXPECT_EQ(allRequests(), 0u);
    // Since nothing is written, the lease is not asserted either.
    EXPECT_EQ(lease.asserts, 0);
  }
}

TEST_F(ReleaseCreation, AnExistingReleaseIsReusedOnlyWithTheSameContent) {
  const releaseManifest base = publish({localFile("index.html", "<h1>v1</h1>")});
  const std::vector<sitefiles::File> next = over(base, {localFile("about.html", "<p>about</p>")});
  auto first = create(next, base);
  ASSERT_TRUE(first) << first.error().message();
  // The manifest as the builder stored it. The cases below are copies of it with one aspect
  // altered, and the reused cases must end with exactly this manifest in place.
  auto stored = m().releases.manifests.read(ctx(), proven(), naming::releasePrefixFor(bucket(), first->ID));
  ASSERT_TRUE(stored) << stored.error().message();

  releaseManifest legacy = *stored;
  // Clears both fields in every entry, the shape of a manifest written without HTTP metadata. Keys
  // and digests still match, so it counts as the same content.
  for (releaseFile& f : legacy.Files)
    f.ContentType = f.CacheControl = "";
  releaseManifest other = *stored;
  // A well-formed digest of 64 hex digits, so the manifest is refused for its content and not for
  // its form.
  other.Files[0].SHA256 = std::string(64, 'a');
  releaseManifest moved = *stored;
  // The id stays the same and only the prefix belongs to another bucket, so this case is reported
  // as corrupt, not as different content.
  moved.Prefix = naming::releasePrefixFor("plovik-elsewhere", stored->ID);
  const struct {
    const char* name;
    releaseManifest manifest;
    std::string error;  // empty: reused
    std::uint64_t writes;
  } cases[] = {
      {"the same manifest", *stored, "", 0},
      {"a manifest without HTTP metadata, migrated", legacy, "", 1},
      {"a manifest of other content", other,
       "existing target release " + first->ID + " has different content", 0},
      {"a manifest of another prefix", moved,
       "existing target release " + first->ID + " is corrupt: manifest prefix \"" + moved.Prefix +
           "\" does not match \"" + stored->Prefix + "\"",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites what the previous case left, which keeps the cases independent of their order.
    putManifest(stored->Prefix, c.manifest);
    // Has to follow putManifest(), whose own PutObject would otherwise be counted against the
    // case.
    resetCounters();
    auto again = create(next, base);
    // The single write in the migrated case is the manifest with its HTTP metadata filled in
    // again; the objects are neither uploaded nor copied.
    EXPECT_EQ(requests("PutObject"), c.writes);
    EXPECT_EQ(requests("CopyObject"), 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_EQ(*again, CreatedRelease{first->ID});
      // Holds for the migrated case too: the stored manifest is again equal to the original,
      // including the types and cache rules.
      EXPECT_EQ(*m().releases.manifests.read(ctx(), proven(), stored->Prefix), *stored);
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), c.error);
    }
  }
}

TEST_F(ReleaseCreation, AChangedEntryWithoutALocalSourceIsRefused) {
  const releaseManifest base = publish({localFile("index.html", "<h1>v1</h1>")});
  // Taken from the base, so it has no local path. Its digest still matches, but copying would keep
  // the old content type, and there is no file to upload in its place.
  sitefiles::File retyped = releaseFilesByKey(base).at("index.html");
  retyped.ContentType = "text/plain";
  // A key the base does not have, so there is neither an object to copy nor a file to read.
  const sitefiles::File ghost{.Path = "",
                              .Key = "ghost.txt",
                              .ContentType = "text/plain",
                              .CacheControl = "no-cache",
                              .SHA256 = std::string(64, 'b'),
                              .Size = 3};
  for (const sitefiles::File& entry : {retyped, ghost}) {
    SCOPED_TRACE(entry.Key);
    const std::vector<sitefiles::File> files = over(base, {entry});
    auto created = create(files, base);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(),
              "release object \"" + entry.Key + "\" changed without a local source");
    // The refusal must not leave a release behind: the manifest that would have made it usable is
    // absent.
    auto manifest =
        m().releases.manifests.read(ctx(), proven(), naming::releasePrefixFor(bucket(), releaseID(files)));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(aws::httpStatus(manifest.error()), 404);
  }
}

TEST_F(ReleaseCreation, TheFirstFailingCopyInKeyOrderIsReportedWhateverTheTiming) {
  std::vector<sitefiles::File> local;
  // The padded numbers run from f00 to f39 in key order, enough files for copies to overlap.
  for (int i = 0; i < 40; ++i)
    local.push_back(
        localFile(fmt::format("f{:02}.txt", i), fmt::format("file {}", i), "text/plain", "max-age=1"));
  const releaseManifest base = publish(local);
  // "z.html" sorts after the "f" files and is the only one that needs an upload, so a PutObject
  // would show that work went on past the failed copy.
  const std::vector<sitefiles::File> next = over(base, {localFile("z.html", "<p>new</p>")});
  const std::string prefix = naming::releasePrefixFor(bucket(), releaseID(next));
  // "f07" fails late (its source is gone and its copy is held), "f19" and "f33" at once.
  ASSERT_TRUE(s3().DeleteObject(ctx(), {.Bucket = bucket(), .Key = prefixedKey(base.Prefix, "f07.txt")}));
  // The fault matches the destination key in the new release. It merely delays the request by 300
  // ms; the failure itself comes from the deleted source.
  fault([&] {
    awsemu::Fault held = failing("CopyObject", 0, "", -1);
    held.kind = awsemu::FaultKind::kDelay;
    held.delay = std::chrono::milliseconds(300);
    held.keyPrefix = prefixedKey(prefix, "f07.txt");
    return held;
  }());
  for (const char* key : {"f19.txt", "f33.txt"}) {
    awsemu::Fault refused = failing("CopyObject", 403, "AccessDenied", -1);
    refused.keyPrefix = prefixedKey(prefix, key);
    fault(refused);
  }
  // The faults stay in place for both runs, so the repeat must name the same file although its
  // timing may differ.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    resetCounters();
    auto created = create(next, base);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().message().starts_with("copy unchanged release object \"f07.txt\": "))
        << created.error().message();
    // The 404 belongs to f07. A 403 here would mean that the error of f19 or f33 had been reported
    // under its name.
    EXPECT_EQ(aws::httpStatus(created.error()), 404);
    // The changed file after the failed copy and the manifest are never written.
    EXPECT_EQ(requests("PutObject"), 0u);
  }
}

TEST_F(ReleaseCreation, AVersionPinnedCopyTakesThatVersion) {
  ASSERT_TRUE(s3().PutBucketVersioning(ctx(), {bucket(), "Enabled", account()}));
  // The space, the "+" and the "ü" need encoding in the copy source, here together with a version
  // id.
  const std::string key = "retained/a b+ü.txt";
  auto first = s3().PutObject(ctx(), {.Bucket = bucket(), .Key = key, .Body = aws::http::Body::bytes("one")});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE(first->VersionId.empty());
  // Makes "two" the current version, so a copy that ignored the version id would be noticed.
  ASSERT_TRUE(s3().PutObject(ctx(), {.Bucket = bucket(), .Key = key, .Body = aws::http::Body::bytes("two")}));

  Status copied = m().releases.objects.copyVersion(mutation(), key, first->VersionId, "restored/" + key);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(body("restored/" + key), "one");
  // An empty version id is refused instead of falling back to the current version, which could
  // have changed since the caller looked.
  Status unpinned = m().releases.objects.copyVersion(mutation(), key, "", "restored/" + key);
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().message(), "copy immutable release object: source version ID is absent");
}

}  // namespace
}  // namespace vorlis::site
