// Release manifests in the bucket and the verified read of releases, against the emulator: exact and
// checksum modes, tampered releases, legacy ids and manifests, the order of reported failures, and a
// read on a thread that the system refuses new threads.

#include "site/releases/manifest_store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "awsemu/core/faults.hpp"
#include "core/crypto.hpp"
#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "support/refused_threads.hpp"
#include "support/site_content.hpp"

namespace vorlis::site {
namespace {

using testing::failing;

// Selects which of the two reads `verified` makes. The exact read runs under a mutation and may
// write a migrated manifest, while the checksum read gets only a context and a proven site and
// writes nothing.
enum class Mode { kExact, kChecksum };

// Publishes releases through the code under test, then alters them through the plain S3 client,
// which knows nothing of the lease or the manifest rules. That is how a test brings about a state
// that the store itself would refuse to write. The objects keep the keys and headers of a real
// release, so each test departs from a valid release only where it means to.
class ReleaseStore : public testing::SiteContentTest {
 public:  // the tampering table reaches these through a reference
  using testing::SiteContentTest::body;

  // The files are in key order, and tests rely on it: index 1 is b.css, whose body is 19 bytes
  // long. The marker goes into the body of a.html only, which is enough to give the set another
  // release id and so another prefix in the bucket.
  std::vector<sitefiles::File> siteFiles(std::string_view marker = "") {
    return {localFile("a.html", fmt::format("<h1>home{}</h1>", marker)),
            localFile("b.css", "body { color: red }", "text/css; charset=utf-8", "max-age=60"),
            localFile("img/c.svg", "<svg/>", "image/svg+xml", "max-age=60")};
  }

  // Uploads the files into their release and writes its manifest, as deploy does.
  std::string publish(const std::vector<sitefiles::File>& files) {
    // The id is computed from the files, so publishing the same set twice addresses the same
    // prefix. Table tests therefore pass a different marker for each case.
    const std::string id = releaseID(files);
    const std::string prefix = naming::releasePrefixFor(bucket(), id);
    UploadCounts counts;
    // The objects go up before the manifest that lists them. These are EXPECT checks because the
    // method returns a value, and a fatal ASSERT compiles only in functions returning void.
    Status uploaded = m().releases.objects.upload(mutation(), prefix, files, counts);
    EXPECT_TRUE(uploaded) << uploaded.error().message();
    Status written = m().releases.manifests.write(mutation(), id, prefix, files);
    EXPECT_TRUE(written) << written.error().message();
    return id;
  }

  // Hides the difference in arguments between the two reads, so a test can loop over both modes
  // and hold them to the same outcome.
  Result<releaseManifest> verified(const std::string& id, Mode mode) {
    return mode == Mode::kExact ? m().releases.manifests.readVerified(mutation(), id)
                                : m().releases.manifests.readVerifiedReadOnly(ctx(), proven(), id);
  }

  // Takes a name relative to the release, such as "b.css" or ".release.json", and gives the full
  // object key.
  std::string key(const std::string& id, std::string_view name) {
    return prefixedKey(naming::releasePrefixFor(bucket(), id), name);
  }

  // Overwrites or adds one object directly. With `withChecksum` the request carries the SHA-256 of
  // this very body, so S3 accepts altered bytes and stores a checksum that is true of them.
  // Without it no SHA-256 is sent, and a checksum mode read has to download the object to judge
  // it.
  void put(const std::string& objectKey, std::string body, aws::s3::Metadata metadata,
           std::string contentType, std::string cacheControl, bool withChecksum = false) {
    // Must come before the request is built, since the body is moved into it there. The hex digest
    // is converted to the form that the S3 checksum field takes.
    std::string checksum = withChecksum ? *s3SHA256Checksum(crypto::sha256Hex(body)) : "";
    auto out = s3().PutObject(ctx(), {.Bucket = bucket(),
                                      .Key = objectKey,
                                      .Body = aws::http::Body::bytes(std::move(body)),
                                      .CacheControl = std::move(cacheControl),
                                      .ContentType = std::move(contentType),
                                      .ChecksumSHA256 = checksum,
                                      .Metadata = std::move(metadata),
                                      .ExpectedBucketOwner = account()});
    // A failure here ends only this helper. The calling test goes on, marked as failed.
    ASSERT_TRUE(out) << out.error().message();
  }

  // A new version of the object with its metadata and its bytes, the first one changed when `damage`.
  void rewrite(const std::string& objectKey, bool damage) {
    // The old metadata is carried over, including the recorded digest of the old bytes, so a
    // damaged body contradicts its own metadata as well as the manifest.
    const aws::s3::HeadObjectOutput was = head(objectKey);
    std::string bytes = body(objectKey);
    // Flipping the lowest bit keeps the length: a leading "<" (0x3C) becomes "=" (0x3D). Only the
    // digest can then show the change, not the size. The body must not be empty.
    if (damage) bytes[0] = static_cast<char>(bytes[0] ^ 1);
    put(objectKey, std::move(bytes), was.Metadata, was.ContentType, was.CacheControl);
  }

  // Tests call this before publishing, so that every object of the release gets a version id of
  // its own. The version listing that spares a second read compares by these.
  void enableVersioning() {
    ASSERT_TRUE(s3().PutBucketVersioning(
        ctx(), {.Bucket = bucket(), .Status = "Enabled", .ExpectedBucketOwner = account()}));
  }

  // Names no version, so in a versioned bucket this adds a delete marker and the older versions
  // stay. Reads and plain listings find the object gone either way.
  void remove(const std::string& objectKey) {
    ASSERT_TRUE(
        s3().DeleteObject(ctx(), {.Bucket = bucket(), .Key = objectKey, .ExpectedBucketOwner = account()}));
  }
};

TEST_F(ReleaseStore, APublishedReleaseIsStoredExactlyAndVerifiesInBothModes) {
  const auto files = siteFiles();
  const std::string id = publish(files);
  const std::string prefix = naming::releasePrefixFor(bucket(), id);

  auto manifestHead = head(key(id, ".release.json"));
  EXPECT_EQ(manifestHead.ContentType, "application/json");
  EXPECT_EQ(manifestHead.CacheControl, "no-store");
  EXPECT_EQ(manifestHead.Metadata, (aws::s3::Metadata{{"vorlis-release", id}}));
  // The clock has not been advanced since `publish`, so a manifest built here has the same
  // creation time and can be compared byte for byte with the stored one.
  const releaseManifest expected = newReleaseManifest(id, prefix, files, clock()->now());
  EXPECT_EQ(body(key(id, ".release.json")), *encodeReleaseManifest(expected));

  resetCounters();
  auto exact = verified(id, Mode::kExact);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(*exact, expected);
  EXPECT_EQ(requests("GetObject"), 4u);  // the manifest and every object
  EXPECT_EQ(requests("HeadObject"), 0u);
  // The single listing is what finds objects that the manifest does not name. Reading the
  // manifest's own entries could not show them.
  EXPECT_EQ(requests("ListObjectsV2"), 1u);
  EXPECT_EQ(requests("PutObject"), 0u);

  resetCounters();
  auto checksum = verified(id, Mode::kChecksum);
  ASSERT_TRUE(checksum) << checksum.error().message();
  EXPECT_EQ(*checksum, expected);
  EXPECT_EQ(requests("GetObject"), 1u);  // the manifest only: objects are judged by S3's checksums
  // One HeadObject for each of the three files. This works without downloads because `upload`
  // stored the objects with whole-body checksums.
  EXPECT_EQ(requests("HeadObject"), 3u);
  EXPECT_EQ(requests("PutObject"), 0u);
}

TEST_F(ReleaseStore, RewritingAManifestKeepsItOrRefusesOtherContent) {
  auto files = siteFiles();
  const std::string id = publish(files);
  const std::string prefix = naming::releasePrefixFor(bucket(), id);
  const std::string stored = body(key(id, ".release.json"));

  // A manifest built now would have a creation time three hours later. The write must still
  // recognise the stored one as the same release and leave its bytes, creation time included, as
  // they are.
  clock()->advance(std::chrono::hours(3));
  resetCounters();
  ASSERT_TRUE(m().releases.manifests.write(mutation(), id, prefix, files));
  EXPECT_EQ(requests("PutObject"), 0u);
  EXPECT_EQ(body(key(id, ".release.json")), stored);

  // Changes only the entry in memory and keeps the old id, which gives one id with two different
  // contents. The bucket itself is untouched.
  files[1].SHA256 = crypto::sha256Hex("other");
  Status other = m().releases.manifests.write(mutation(), id, prefix, files);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            fmt::format("release {} already exists with different manifest content", id));
  // The counter was last reset before the first rewrite, so this covers both calls: neither the
  // accepted nor the refused one sent a write.
  EXPECT_EQ(requests("PutObject"), 0u);

  // Writing needs the lease: the manifest is written through a mutation only.
  static_assert(!std::is_invocable_v<decltype(&site::Manifests::write), site::Manifests&, const Context&,
                                     std::string_view, std::string_view, std::string_view,
                                     std::span<const sitefiles::File>, std::nullptr_t>);
}

TEST_F(ReleaseStore, TamperedReleasesAreCorruptInBothModes) {
  const std::string mismatch = "release object \"b.css\" does not match its manifest checksum or size";
  // The digest of the unaltered b.css. Cases that pass it keep the object's metadata in agreement
  // with the manifest, so that only the property they change can be the reason for the failure.
  const aws::s3::Metadata bMeta = {{"vorlis-sha256", crypto::sha256Hex("body { color: red }")}};
  struct Case {
    std::string name;
    // The fixture is passed in as a reference, so a case that needs nothing from the test body can
    // do without captures.
    std::function<void(ReleaseStore&, const std::string& id)> tamper;
    std::string message;  // after "corrupt release: "; "{}" stands for the release id
  };
  const std::vector<Case> cases = {
      {"stray object",
       [](ReleaseStore& t, auto& id) { t.put(t.key(id, "x.tmp"), "x", {}, "text/plain", ""); },
       "release contains unmanifested object \"x.tmp\""},
      {"changed byte, with its own checksum",
       [&](ReleaseStore& t, auto& id) {
         // "rad" for "red" keeps the length at 19, and the checksum sent is that of the new bytes.
         // Size and S3 checksum are therefore consistent in themselves, and the read fails only if
         // it compares them with the manifest's digest.
         t.put(t.key(id, "b.css"), "body { color: rad }", bMeta, "text/css; charset=utf-8", "max-age=60",
               true);
       },
       mismatch},
      {"checksum metadata gone",
       [](ReleaseStore& t, auto& id) {
         // Bytes and S3 checksum are both right here. The missing digest in the object's metadata
         // alone counts as a mismatch, in both modes.
         t.put(t.key(id, "b.css"), "body { color: red }", {}, "text/css; charset=utf-8", "max-age=60", true);
       },
       mismatch},
      {"other Cache-Control",
       [&](ReleaseStore& t, auto& id) {
         // Content, digest and checksum all match, so the only thing left to report is the header,
         // under its own message.
         t.put(t.key(id, "b.css"), "body { color: red }", bMeta, "text/css; charset=utf-8", "no-cache", true);
       },
       "release object \"b.css\" does not match its manifest HTTP metadata"},
      {"object deleted", [](ReleaseStore& t, auto& id) { t.remove(t.key(id, "b.css")); },
       "release object \"b.css\" is missing"},
      {"manifest deleted", [](ReleaseStore& t, auto& id) { t.remove(t.key(id, ".release.json")); },
       "read release \"{}\": "},
      {"manifest not JSON",
       [](ReleaseStore& t, auto& id) { t.put(t.key(id, ".release.json"), "{", {}, "application/json", ""); },
       "read release \"{}\": invalid release manifest: decode JSON: "},
      {"manifest miscounted",
       [](ReleaseStore& t, auto& id) {
         // Decodes the real manifest and changes the count alone: it says 4 while three entries
         // remain. It is still valid JSON, so it fails at validation and not at decoding.
         auto manifest = *decodeReleaseManifest(t.body(t.key(id, ".release.json")));
         manifest.FileCount = 4;
         t.put(t.key(id, ".release.json"), *encodeReleaseManifest(manifest), {}, "application/json", "");
       },
       "validate release \"{}\": manifest file count is 4, but it contains 3 entries"},
      {"manifest and object agree on another content type",
       [&](ReleaseStore& t, auto& id) {
         // Entry 1 is b.css. Manifest and object are changed in step, so comparing one with the
         // other finds nothing. What gives the change away is that the entries no longer hash to
         // the release id.
         auto manifest = *decodeReleaseManifest(t.body(t.key(id, ".release.json")));
         manifest.Files[1].ContentType = "text/plain";
         t.put(t.key(id, ".release.json"), *encodeReleaseManifest(manifest), {}, "application/json", "");
         t.put(t.key(id, "b.css"), "body { color: red }", bMeta, "text/plain", "max-age=60", true);
       },
       "release manifest hashes to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as the marker, so every case gets a release of its own and no stray or
    // altered object of an earlier case is in its prefix.
    const std::string id = publish(siteFiles(c.name));
    c.tamper(*this, id);
    // The format string comes from the table and is not a compile-time constant, hence
    // `fmt::runtime`. A message without "{}" ignores the id argument and comes out unchanged.
    const std::string want = "corrupt release: " + fmt::format(fmt::runtime(c.message), id);
    // Both modes read the same damaged release one after the other. This works because a failed
    // read repairs nothing, which the PutObject count below checks.
    for (Mode mode : {Mode::kExact, Mode::kChecksum}) {
      SCOPED_TRACE(mode == Mode::kExact ? "exact" : "checksum");
      resetCounters();
      auto read = verified(id, mode);
      ASSERT_FALSE(read);
      EXPECT_TRUE(is(read.error(), ErrCorruptRelease));
      // Only the start is compared, as several of the messages go on with a cause or a computed
      // hash that the table leaves out.
      EXPECT_TRUE(read.error().message().starts_with(want)) << read.error().message();
      EXPECT_EQ(requests("PutObject"), 0u);
    }
  }
}

TEST_F(ReleaseStore, ADownloadOfAnotherLengthIsAReadFailureNotDamage) {
  // The objects have no S3 checksum, so both modes download them. A length other than the manifest's,
  // announced or counted, fails the read without calling the release corrupt.
  const aws::s3::Metadata bMeta = {{"vorlis-sha256", crypto::sha256Hex("body { color: red }")}};
  // An unchunked answer announces its length, so the shortfall shows in the header. A chunked one
  // announces none, and the length is known only once the received bytes are counted, which is why
  // the two cases expect "content length" and "body length". The count of -1 keeps the fault in
  // force for the reads of both modes.
  auto shortAnswer = [](bool chunked) {
    awsemu::Fault f;
    f.operation = "GetObject";
    f.kind = awsemu::FaultKind::kShortBody;
    f.chunked = chunked;
    f.count = -1;
    return f;
  };
  struct Case {
    std::string name;
    std::string stored;                  // the body of b.css
    std::optional<awsemu::Fault> fault;  // on its downloads
    std::string message;                 // after "read release object \"b.css\": "
  };
  // The manifest says 19 bytes throughout. The added newline makes 20, dropping the last two
  // characters makes 17, and the cut answers arrive with 18 although the stored object is whole.
  const std::vector<Case> cases = {
      {"longer object", "body { color: red }\n", std::nullopt,
       "release object content length is 20, want 19"},
      {"shorter object", "body { color: red", std::nullopt, "release object content length is 17, want 19"},
      {"answer cut short", "body { color: red }", shortAnswer(false),
       "release object content length is 18, want 19"},
      {"chunked answer cut short", "body { color: red }", shortAnswer(true),
       "release object body length is 18, want 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = publish(siteFiles(c.name));
    // Written without a checksum on purpose: with one, the checksum mode would judge the object by
    // its HeadObject and never come to the download being tested.
    put(key(id, "b.css"), c.stored, bMeta, "text/css; charset=utf-8", "max-age=60");
    if (c.fault) {
      // The table is const and its faults cannot name a key, since the release id is known only
      // here. The copy is limited to b.css, so the manifest and the other objects are served
      // whole.
      awsemu::Fault f = *c.fault;
      f.keyPrefix = key(id, "b.css");
      fault(f);
    }
    for (Mode mode : {Mode::kExact, Mode::kChecksum}) {
      SCOPED_TRACE(mode == Mode::kExact ? "exact" : "checksum");
      resetCounters();
      auto read = verified(id, mode);
      ASSERT_FALSE(read);
      EXPECT_FALSE(is(read.error(), ErrCorruptRelease)) << read.error().message();
      EXPECT_EQ(read.error().message(), "read release object \"b.css\": " + c.message);
      EXPECT_EQ(requests("PutObject"), 0u);
    }
    site().runtime().faults().clear();
  }
}

TEST_F(ReleaseStore, LegacyIdsAndManifestsAreAcceptedAndMigratedOnlyInExactMode) {
  // An earlier version's release: a 16-character id, objects with the legacy checksum metadata and
  // no S3 checksum or only a composite one of a multipart upload, a manifest without HTTP metadata.
  const std::vector<std::string> bodies = {"<h1>legacy</h1>", "body { color: red }", "<svg/>"};
  // Starts from the usual files and replaces a.html with one whose body is at hand in `bodies`.
  // The three bodies have to match these entries, because the digests taken from them are checked
  // against the seeded objects.
  auto files = siteFiles();
  files[0] = localFile("a.html", bodies[0]);
  // The short id is the first half of the 32-character one. It is taken while the entries still
  // have their HTTP metadata, so it fits the manifest once that has been filled in again.
  const std::string id = releaseID(files).substr(0, 16);
  const std::string prefix = naming::releasePrefixFor(bucket(), id);
  // The fixed creation time also goes into `filled`, so a migration that put the current time in
  // its place would fail the comparison of bytes further down.
  releaseManifest legacy = newReleaseManifest(id, prefix, files, Time::fromUnix(1'600'000'000, 5));
  for (std::size_t i = 0; i < files.size(); ++i) {
    seed({{"key", prefixedKey(prefix, files[i].Key)},
          {"body", bodies[i]},
          {"content_type", files[i].ContentType},
          {"cache_control", files[i].CacheControl},
          {"metadata", {{"plovik-sha256", files[i].SHA256}}},
          {"checksum", std::array{"none", "composite", "legacy-composite"}[i]}});
    // Cleared only after the object was seeded with these values: from here on the headers exist
    // on the object alone, and the read has to take them from there.
    legacy.Files[i].ContentType.clear();
    legacy.Files[i].CacheControl.clear();
  }
  put(key(id, ".release.json"), *encodeReleaseManifest(legacy), {}, "application/json", "no-store");
  const releaseManifest filled = newReleaseManifest(id, prefix, files, legacy.CreatedAt);

  resetCounters();
  auto checksum = verified(id, Mode::kChecksum);
  ASSERT_TRUE(checksum) << checksum.error().message();
  // The caller gets the completed manifest in this mode too. It is filled in memory only, and the
  // stored one stays incomplete.
  EXPECT_EQ(*checksum, filled);
  EXPECT_EQ(requests("GetObject"), 4u);  // no whole-body checksums: every object is downloaded
  EXPECT_EQ(requests("PutObject"), 0u);

  // The exact read migrates what it filled in, and so runs under a mutation only; without one there
  // is the read-only path above, which writes nothing.
  static_assert(!std::is_invocable_v<decltype(&site::Manifests::readVerified), site::Manifests&,
                                     const Context&, std::string_view, std::string_view, std::nullptr_t>);

  resetCounters();
  lease.asserts = 0;
  auto exact = verified(id, Mode::kExact);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(*exact, filled);
  EXPECT_EQ(requests("PutObject"), 1u);
  // The one write of this read is the migrated manifest, and the lease is asserted once for it.
  EXPECT_EQ(lease.asserts, 1);
  EXPECT_EQ(body(key(id, ".release.json")), *encodeReleaseManifest(filled));  // created_at kept
  EXPECT_EQ(head(key(id, ".release.json")).Metadata, (aws::s3::Metadata{{"vorlis-release", id}}));

  resetCounters();
  // The manifest stored by the first exact read is complete, so there is nothing left to fill in
  // and no second write.
  ASSERT_TRUE(verified(id, Mode::kExact));
  EXPECT_EQ(requests("PutObject"), 0u);

  // An object that lacks the header its legacy entry would be filled from.
  seed({{"key", key(id, "b.css")},
        {"body", "body { color: red }"},
        {"content_type", "text/css; charset=utf-8"},
        {"metadata", {{"plovik-sha256", files[1].SHA256}}}});
  // Puts the incomplete manifest back over the migrated one. Otherwise the entry would already
  // have its Cache-Control, and the header missing from the object would not be needed to fill it.
  put(key(id, ".release.json"), *encodeReleaseManifest(legacy), {}, "application/json", "no-store");
  auto incomplete = verified(id, Mode::kExact);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message(),
            fmt::format("corrupt release: validate release \"{}\": manifest contains incomplete metadata for "
                        "\"b.css\"",
                        id));
}

TEST_F(ReleaseStore, TheFirstFailingObjectInKeyOrderIsReportedWhateverTheTiming) {
  std::vector<sitefiles::File> files;
  for (std::string_view name : {"a", "b", "c", "d", "e", "f"})
    files.push_back(
        localFile(std::string(name) + ".txt", std::string(name) + " text", "text/plain", "max-age=1"));
  // Three of the six objects are about to fail, each in a different way: "a" by its bytes, "c" by
  // access and "e" by absence. "b", "d" and "f" stay good in between.
  const std::string id = publish(files);
  const aws::s3::Metadata aMeta = {{"vorlis-sha256", files[0].SHA256}};

  // "a" is damaged but answers slowly; "c" is refused and "e" is missing, both at once.
  put(key(id, "a.txt"), "A text", aMeta, "text/plain", "max-age=1");
  // Both operations get the faults, because the exact mode uses GetObject on the objects and the
  // checksum mode starts with HeadObject. They have no limit on their count, since several reads
  // follow.
  for (std::string operation : {"HeadObject", "GetObject"}) {
    awsemu::Fault slow;
    slow.operation = operation;
    slow.kind = awsemu::FaultKind::kDelay;
    slow.delay = std::chrono::milliseconds(300);
    slow.count = -1;
    slow.keyPrefix = key(id, "a.txt");
    fault(slow);
    awsemu::Fault denied = failing(operation, 403, "AccessDenied", -1);
    denied.keyPrefix = key(id, "c.txt");
    fault(denied);
  }
  remove(key(id, "e.txt"));

  // The failures of "c" and "e" can be known some 300 ms before that of "a". A read that returned
  // the first failure to arrive would name one of them. The right answer waits for every object
  // earlier in key order.
  for (Mode mode : {Mode::kExact, Mode::kChecksum}) {
    auto read = verified(id, mode);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              "corrupt release: release object \"a.txt\" does not match its manifest checksum or size");
  }

  // An access failure is not damage: the release is not called corrupt.
  put(key(id, "a.txt"), "a text", aMeta, "text/plain", "max-age=1", true);
  // With "a" whole again, though still slow, "c" is the first failure in key order and hides the
  // missing "e". The same release thus gives an access error now, where it was called corrupt
  // before.
  for (Mode mode : {Mode::kExact, Mode::kChecksum}) {
    auto read = verified(id, mode);
    ASSERT_FALSE(read);
    EXPECT_FALSE(is(read.error(), ErrCorruptRelease));
    EXPECT_TRUE(read.error().message().starts_with("read release object \"c.txt\": "))
        << read.error().message();
  }

  // Lifts the refusal of "c" along with the delays, which leaves the deleted "e" as the only
  // failure.
  site().runtime().faults().clear();
  auto missing = verified(id, Mode::kChecksum);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "corrupt release: release object \"e.txt\" is missing");
}

TEST_F(ReleaseStore, AVerifiedReadCompletesWhenTheSystemRefusesThreads) {
  const std::string id = publish(siteFiles());
  // Filled on the other thread and examined after the join, which orders the accesses, so no lock
  // is needed. `refusal` is shared in the same way.
  std::vector<Result<releaseManifest>> reads;
  std::string refusal;
  std::thread([&] {
    // Runs on a thread of its own, started while threads can still be had, so that the refusal is
    // not set up on the thread that runs the tests.
    if (Status refused = testing::refuseNewThreadsHere(); !refused) {
      refusal = refused.error().message();
      return;
    }
    try {
      // A probe that the refusal really takes effect. If this thread started, the reads below
      // could use threads as usual and the test would pass without having shown anything.
      std::thread([] {}).join();
      refusal = "a thread was started all the same";
      return;
    } catch (const std::system_error&) {
      // refused, as intended
    }
    for (Mode mode : {Mode::kExact, Mode::kChecksum})
      reads.push_back(verified(id, mode));
  }).join();
  // Skipping returns from the enclosing function, so it has to be done here and not inside the
  // lambda, which only records the reason.
  if (!refusal.empty()) GTEST_SKIP() << "threads cannot be refused here: " << refusal;
  ASSERT_EQ(reads.size(), 2u);
  for (const Result<releaseManifest>& read : reads) {
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ID, id);
    EXPECT_EQ(read->FileCount, 3);
  }
}

TEST_F(ReleaseStore, ManifestReadsAreBoundedAndClassified) {
  resetCounters();
  // The length of 16 is allowed, but the letters are upper case. The id is judged before it
  // becomes part of a key, hence no request at all.
  auto badID = verified("ABCDEF0123456789", Mode::kChecksum);
  ASSERT_FALSE(badID);
  EXPECT_EQ(
      badID.error().message(),
      "corrupt release: invalid release ID \"ABCDEF0123456789\": must be 16 or 32 lowercase hexadecimal "
      "characters");
  EXPECT_EQ(s3Requests(), 0u);

  const std::string id = publish(siteFiles());
  // Refuses the manifest read once. Being denied access says nothing about the release, so the
  // error must not be the corrupt one.
  awsemu::Fault denied = failing("GetObject", 403, "AccessDenied");
  denied.keyPrefix = key(id, ".release.json");
  fault(denied);
  auto refused = verified(id, Mode::kChecksum);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(is(refused.error(), ErrCorruptRelease));
  EXPECT_TRUE(refused.error().message().starts_with(fmt::format("read release \"{}\": ", id)));

  // One byte beyond the bound is not downloaded and makes the manifest invalid.
  put(key(id, ".release.json"), std::string(kMaxManifestBytes + 1, ' '), {}, "application/json", "");
  auto oversized = verified(id, Mode::kChecksum);
  ASSERT_FALSE(oversized);
  // The error matches the invalid manifest sentinel while its text begins with "corrupt release",
  // so callers can tell a bad manifest from damaged objects.
  EXPECT_TRUE(is(oversized.error(), ErrInvalidManifest));
  EXPECT_EQ(
      oversized.error().message(),
      fmt::format("corrupt release: read release \"{}\": invalid release manifest: release manifest exceeds "
                  "16 MiB",
                  id));
}

}  // namespace
}  // namespace vorlis::site

namespace vorlis::site {
namespace {

// A verified read under the lease is not made twice in one hold: the second is a listing of the
// release's versions, and whatever that listing does not prove unchanged is read again and judged.
TEST_F(ReleaseStore, ASecondReadUnderTheSameHoldIsAListingOfVersions) {
  // Has to precede `publish`, or the objects would have no version ids of their own to compare.
  enableVersioning();
  const auto files = siteFiles();
  const std::string id = publish(files);
  auto first = m().releases.manifests.readVerified(mutation(), id);
  ASSERT_TRUE(first) << first.error().message();

  resetCounters();
  auto second = m().releases.manifests.readVerified(mutation(), id);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(requests("GetObject"), 0u);
  EXPECT_EQ(requests("HeadObject"), 0u);
  // One listing takes the place of the four downloads of the first read: the manifest and three
  // objects.
  EXPECT_EQ(requests("ListObjectVersions"), 1u);

  // Another hold of the lease proves nothing by the first one's reads.
  Mutation later(ctx(), lease, proven());
  // The lease is the same but the `Mutation` is new. What a read has proven belongs to the
  // `Mutation` it was made under, so this one begins with a full read and does not even ask for
  // the versions.
  resetCounters();
  auto again = m().releases.manifests.readVerified(later, id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(requests("GetObject"), 4u);
  EXPECT_EQ(requests("ListObjectVersions"), 0u);
}

TEST_F(ReleaseStore, AChangeAfterTheVerifiedReadIsReadAgainAndJudged) {
  const struct {
    std::string name;
    std::function<void(ReleaseStore&, const std::string& id)> change;
    std::string error;  // empty: the release still verifies
  } cases[] = {
      {"a new version with the same bytes",
       [](ReleaseStore& t, const std::string& id) { t.rewrite(t.key(id, "a.html"), false); }, ""},
      {"a new version with other bytes",
       [](ReleaseStore& t, const std::string& id) { t.rewrite(t.key(id, "a.html"), true); },
       "release object \"a.html\" does not match its manifest checksum or size"},
      {"an object deleted", [](ReleaseStore& t, const std::string& id) { t.remove(t.key(id, "b.css")); },
       "release object \"b.css\" is missing"},
      {"an object added",
       [](ReleaseStore& t, const std::string& id) {
         t.put(t.key(id, "extra.html"), "x", {}, "text/html; charset=utf-8", "no-cache");
       },
       "release contains unmanifested object \"extra.html\""},
  };
  enableVersioning();
  // Each case verifies a release of its own, changes it, and reads it again under the same hold,
  // so the second read starts with something to compare the listing with.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = publish(siteFiles(c.name));
    // Lives for one case only, so both of its reads share one hold and nothing proven in an
    // earlier case is carried into this one.
    Mutation held(ctx(), lease, proven());
    auto first = m().releases.manifests.readVerified(held, id);
    ASSERT_TRUE(first) << first.error().message();
    c.change(*this, id);

    resetCounters();
    auto second = m().releases.manifests.readVerified(held, id);
    // The listing is tried first in every case. It differs from what the first read saw, and only
    // then does the full read follow.
    EXPECT_EQ(requests("ListObjectVersions"), 1u);
    if (c.error.empty()) {
      // Even identical bytes come under a new version id, which the listing cannot prove
      // unchanged. The full read of the manifest and three objects then finds the release valid.
      EXPECT_EQ(requests("GetObject"), 4u);  // read again in exact mode
      ASSERT_TRUE(second) << second.error().message();
      EXPECT_EQ(*second, *first);
    } else {
      // Read again in exact mode: the manifest, then the objects until the first failure stops the pool.
      EXPECT_GE(requests("GetObject"), 2u);
      ASSERT_FALSE(second);
      EXPECT_TRUE(is(second.error(), ErrCorruptRelease)) << second.error().message();
      // Searched for anywhere in the message, as the table gives the causes without the "corrupt
      // release: " in front.
      EXPECT_NE(second.error().message().find(c.error), std::string::npos) << second.error().message();
    }
  }
}

// With verify_mode checksum, the reads under the lease trust S3's stored checksums, until a write of
// the command is answered without the checksum it sent.
TEST_F(ReleaseStore, ChecksumModeUnderTheLeaseTrustsStoredChecksumsUntilAWriteContradictsIt) {
  enableVersioning();
  const std::string id = publish(siteFiles());
  // Set before the features are built, so that the new set is made with this mode. The release
  // itself was published by the fixture's own set.
  config().VerifyMode = "checksum";
  auto checksums = features(testing::Caller::kAdmin, testing::Rights::kRuntime);

  resetCounters();
  // Each of the two reads gets its own `Mutation`. Under a shared one the second could be answered
  // by a version listing, and the change of mode would not show in the counts.
  Mutation first(ctx(), lease, proven());
  auto trusted = checksums->releases.manifests.readVerified(first, id);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(requests("GetObject"), 1u);  // the manifest only
  EXPECT_EQ(requests("HeadObject"), 3u);

  // Reports a write answered without its checksum directly, with no actual upload. From then on
  // this feature set no longer relies on stored checksums, so the same release costs four
  // downloads and no HeadObject.
  checksums->releases.evidence.answered(false);
  resetCounters();
  Mutation second(ctx(), lease, proven());
  auto exact = checksums->releases.manifests.readVerified(second, id);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(requests("GetObject"), 4u);
  EXPECT_EQ(requests("HeadObject"), 0u);
}

}  // namespace
}  // namespace vorlis::site
