// The content object writer against the emulator: what a skip costs, when an object counts as
// unchanged (release prefix and bucket root, including composite and missing checksums), the
// verified snapshot, the lease before writes, the order of reported failures, and the root layout's
// writes, which stop at the first failure.

#include "site/releases/content_writer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/crypto.hpp"
#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "support/site_content.hpp"

namespace vorlis::site {
namespace {

using testing::failing;

// Stands for one release's location, with no trailing slash because prefixedKey joins prefix and
// key. The tests pass an empty string instead of it to address the bucket root.
const std::string kReleasePrefix = "_vorlis/releases/0123456789abcdef0123456789abcdef";

// Points the temporary directory at a directory of the test while it lives.
class TemporaryDirectory {
 public:
  // The old value has to be read before setenv overwrites it. The directory is created here
  // because empty() needs it to exist. The variable belongs to the whole process, so code that
  // looks up TMPDIR during this object's lifetime sees the test's directory.
  explicit TemporaryDirectory(const std::filesystem::path& dir) : dir_(dir) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    std::filesystem::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~TemporaryDirectory() {
    // A variable that was unset before is removed again, not left as an empty string, which later
    // code could tell apart from unset.
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // After an upload has returned, true means that no temporary file was left in the directory.
  // std::filesystem::is_empty throws if the directory itself is gone.
  bool empty() const { return std::filesystem::is_empty(dir_); }

 private:
  std::filesystem::path dir_;
  // nullopt records that TMPDIR was not set, which is different from set but empty.
  std::optional<std::string> old_;
};

// Runs the writer through upload() and then judges it from four sides: the returned status, the
// counts, the progress lines and the requests the emulator counted.
class ContentWriter : public testing::SiteContentTest {
 protected:
  // The counts are cleared first, so after a call they describe that call alone, also when it
  // fails partway. Request counters, lease.asserts and progress lines are not touched; a test that
  // runs several uploads resets the first two itself.
  Status upload(std::string_view prefix, const std::vector<sitefiles::File>& files) {
    counts = {};
    return m().releases.objects.upload(mutation(), prefix, files, counts);
  }

  // The keys reported as uploaded, in report order.
  std::vector<std::string> uploadedKeys() {
    std::vector<std::string> keys;
    // The marker "  uploaded " is 11 characters long, so substr(11) leaves the bare key. Progress
    // lines pile up over the uploads of one test, so the result covers all of them; skipped files
    // do not appear.
    for (const std::string& line : progress().lines()) {
      if (line.starts_with("  uploaded ")) keys.push_back(line.substr(11));
    }
    return keys;
  }

  // Any failing HeadObject reads as "does not exist", an injected fault included. Clear HeadObject
  // faults before relying on a false result.
  bool exists(const std::string& key) {
    return s3()
        .HeadObject(ctx(), {.Bucket = bucket(), .Key = key, .ExpectedBucketOwner = account()})
        .has_value();
  }

  // A fault on the requests for one object.
  void faultOn(awsemu::Fault f, const std::string& key) {
    // The match is by key prefix, so the full key is passed to hit one object. The fault is taken
    // by value, which lets a caller reuse one fault for several keys.
    f.keyPrefix = key;
    fault(std::move(f));
  }

  // Each letter becomes one file of four bytes, in the order given: "ab" yields a.txt with "aaaa"
  // and b.txt with "bbbb". Alphabetical letters therefore give a list in key order.
  std::vector<sitefiles::File> lettered(std::string_view letters) {
    std::vector<sitefiles::File> files;
    for (char c : letters)
      files.push_back(localFile(std::string(1, c) + ".txt", std::string(4, c), "text/plain", "max-age=1"));
    return files;
  }

  // Filled by the latest upload().
  UploadCounts counts;
};

TEST_F(ContentWriter, UnchangedFilesCostOneHeadEachAndNoUpload) {
  const std::vector<sitefiles::File> files = {localFile("index.html", "<h1>home</h1>"),
                                              localFile("css/site.css", "body{}", "text/css", "max-age=60"),
                                              localFile("empty.txt", "", "text/plain", "max-age=60")};
  // The two rounds share no keys, so the second also starts with nothing stored and must upload
  // the same three files again.
  for (std::string prefix : {kReleasePrefix, std::string()}) {
    SCOPED_TRACE(prefix.empty() ? "bucket root" : "release prefix");
    resetCounters();
    lease.asserts = 0;
    ASSERT_TRUE(upload(prefix, files));
    EXPECT_EQ(counts.uploaded, 3);
    EXPECT_EQ(counts.unchanged, 0);
    // 13 bytes of index.html, 6 of site.css and 0 of empty.txt. The empty file still counts as an
    // upload.
    EXPECT_EQ(counts.bytes, 19);
    EXPECT_EQ(requests("PutObject"), 3u);
    // Three files fit into one batch, and the lease is asserted per batch, not per file.
    EXPECT_EQ(lease.asserts, 1);

    const sitefiles::File& css = files[1];
    // The digest is stored twice: as hex in the metadata, which a release compares, and as S3's
    // own base64 checksum over the full object, which the bucket root relies on.
    auto stored = head(prefixedKey(prefix, css.Key));
    EXPECT_EQ(stored.ContentType, "text/css");
    EXPECT_EQ(stored.CacheControl, "max-age=60");
    EXPECT_EQ(stored.ChecksumSHA256, *s3SHA256Checksum(css.SHA256));
    EXPECT_EQ(stored.ChecksumType, "FULL_OBJECT");
    EXPECT_EQ(stored.Metadata, (aws::s3::Metadata{{"vorlis-sha256", css.SHA256}}));
    EXPECT_EQ(body(prefixedKey(prefix, css.Key)), "body{}");

    // Only the request counters restart here. lease.asserts keeps its 1 from the first upload, so
    // the same value after the second shows that no assertion was added.
    resetCounters();
    ASSERT_TRUE(upload(prefix, files));
    EXPECT_EQ(counts.uploaded, 0);
    EXPECT_EQ(counts.unchanged, 3);
    EXPECT_EQ(requests("HeadObject"), 3u);
    // The total equals the number of HeadObject requests, which rules out a GetObject or a
    // PutObject beside them.
    EXPECT_EQ(s3Requests(), 3u);
    EXPECT_EQ(lease.asserts, 1);  // nothing to write, nothing to fence
  }
  // Both rounds' first uploads appear and the skipped repeats do not. The order is that of the
  // file list, not of the keys: index.html comes before css/site.css.
  EXPECT_EQ(uploadedKeys(), (std::vector<std::string>{
                                kReleasePrefix + "/index.html", kReleasePrefix + "/css/site.css",
                                kReleasePrefix + "/empty.txt", "index.html", "css/site.css", "empty.txt"}));
}

TEST_F(ContentWriter, AFileChangedAfterCollectionIsRefusedWithoutASnapshotLeftBehind) {
  TemporaryDirectory tmp(localDir() / "tmp");
  // These records keep the size and digest of "four" while the files on disk are rewritten below,
  // as if they had been edited between collection and upload.
  sitefiles::File same = localFile("same.txt", "four");
  sitefiles::File grown = localFile("grown.txt", "four");
  ASSERT_TRUE(upload(kReleasePrefix, {localFile("ok.txt", "fine")}));
  EXPECT_TRUE(tmp.empty());

  // "FOUR" has the same 4 bytes in length, so only the digest can reveal the change; "four and
  // more" differs in size as well.
  localFile("same.txt", "FOUR");
  localFile("grown.txt", "four and more");
  resetCounters();
  for (const sitefiles::File& file : {same, grown}) {
    Status st = upload(kReleasePrefix, {file});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "file changed while preparing upload: " + file.Path + "; rerun the command");
    EXPECT_TRUE(tmp.empty());
  }
  // Both refusals came before anything was sent, so no object holds bytes that disagree with its
  // recorded digest.
  EXPECT_EQ(requests("PutObject"), 0u);
}

// Apart from the first two rows, each row departs from the local file in a single field, so an
// upload can be traced to that field.
TEST_F(ContentWriter, InAReleaseAnObjectIsSkippedOnlyWhenAllFiveFieldsMatch) {
  // Supplies the digest for the table. The files uploaded below have the same content under other
  // keys, so they share this digest.
  const sitefiles::File f = localFile("x", "content", "text/plain", "max-age=5");
  struct Stored {
    std::string key;
    std::string body;
    std::string sha;
    std::string contentType;
    std::string cacheControl;
    bool skipped;
  };
  const std::vector<Stored> table = {
      {"same", "content", f.SHA256, "text/plain", "max-age=5", true},
      // Inside a release only the checksum metadata counts, not the body or S3's checksum.
      {"same-metadata-other-body", "CONTENT", f.SHA256, "text/plain", "max-age=5", true},
      {"other-digest", "content", crypto::sha256Hex("other"), "text/plain", "max-age=5", false},
      {"no-digest", "content", "", "text/plain", "max-age=5", false},
      {"other-size", "content!", f.SHA256, "text/plain", "max-age=5", false},
      {"other-type", "content", f.SHA256, "text/html", "max-age=5", false},
      {"other-cache", "content", f.SHA256, "text/plain", "no-cache", false},
  };
  std::vector<sitefiles::File> files;
  std::vector<std::string> expected;
  for (const Stored& s : table) {
    nlohmann::json object = {{"key", prefixedKey(kReleasePrefix, s.key)},
                             {"body", s.body},
                             {"content_type", s.contentType},
                             {"cache_control", s.cacheControl}};
    // An empty sha seeds an object with no metadata at all, not one with an empty digest.
    if (!s.sha.empty()) object["metadata"] = {{"vorlis-sha256", s.sha}};
    seed(object);
    files.push_back(localFile(s.key, "content", "text/plain", "max-age=5"));
    // Built in table order, which is also the order of the files, so it can be compared directly
    // with the report order.
    if (!s.skipped) expected.push_back(prefixedKey(kReleasePrefix, s.key));
  }
  ASSERT_TRUE(upload(kReleasePrefix, files));
  EXPECT_EQ(uploadedKeys(), expected);
  // The rows "same" and "same-metadata-other-body"; the other five are uploaded.
  EXPECT_EQ(counts.unchanged, 2);
  EXPECT_EQ(requests("GetObject"), 0u);
}

// At the root the digest in the metadata is not enough. It must be present, and the content must
// be confirmed either by a full-object SHA-256 from S3 or by hashing the downloaded body.
TEST_F(ContentWriter, AtTheRootTheContentIsEstablishedFromFullObjectChecksumsOrTheBody) {
  const sitefiles::File f = localFile("x", "legacy body", "text/plain", "max-age=5");
  // A well-formed checksum of unrelated bytes. With "-3" appended it has the form of a checksum
  // over three parts, which says nothing directly about the body's own digest, so the body has to
  // be read.
  const std::string base64 = *s3SHA256Checksum(crypto::sha256Hex("parts"));
  struct Stored {
    std::string key;
    std::string checksum;  // the control API's checksum mode
    std::string checksumValue;
    std::string metadataSha;
    bool downloaded;
    bool skipped;
  };
  const std::vector<Stored> table = {
      {"full-object", "sha256", "", f.SHA256, false, true},
      {"legacy-composite-3", "legacy-composite", base64 + "-3", f.SHA256, true, true},
      {"composite", "composite", "", f.SHA256, true, true},
      {"no-checksum", "none", "", f.SHA256, true, true},
      {"no-checksum-metadata", "sha256", "", "", false, false},
      {"metadata-disagrees-with-content", "none", "", crypto::sha256Hex("other"), true, false},
  };
  std::vector<sitefiles::File> files;
  std::vector<std::string> expected;
  // Four rows expect a download. "full-object" is settled by S3's checksum, and
  // "no-checksum-metadata" is uploaded without one because it has no digest to confirm.
  std::uint64_t downloads = 0;
  for (const Stored& s : table) {
    nlohmann::json object = {{"key", s.key},
                             {"body", "legacy body"},
                             {"content_type", "text/plain"},
                             {"cache_control", "max-age=5"},
                             {"checksum", s.checksum}};
    if (!s.checksumValue.empty()) object["checksum_value"] = s.checksumValue;
    if (!s.metadataSha.empty()) object["metadata"] = {{"plovik-sha256", s.metadataSha}};
    seed(object);
    files.push_back(localFile(s.key, "legacy body", "text/plain", "max-age=5"));
    if (!s.skipped) expected.push_back(s.key);
    downloads += s.downloaded ? 1 : 0;
  }
  ASSERT_TRUE(upload("", files));
  EXPECT_EQ(uploadedKeys(), expected);
  // Equal totals mean that a body is fetched at most where the checksum leaves the content open;
  // here that is 4 requests for 6 files.
  EXPECT_EQ(requests("GetObject"), downloads);

  // A part count of 0 is not a legacy composite checksum, so it is an invalid full-object one.
  seed({{"key", "zero-parts"},
        {"body", "legacy body"},
        {"checksum", "legacy-composite"},
        {"checksum_value", base64 + "-0"}});
  resetCounters();
  // The malformed checksum ends the upload with an error. It is treated neither as a changed file
  // to overwrite nor as a reason to download.
  Status invalid = upload("", {localFile("zero-parts", "legacy body")});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(
      invalid.error().message(),
      fmt::format("inspect s3://{}/zero-parts: inspect legacy S3 object \"zero-parts\": invalid full-object "
                  "SHA-256 checksum",
                  bucket()));
  EXPECT_EQ(requests("GetObject"), 0u);
  EXPECT_EQ(requests("PutObject"), 0u);

  // Without a version id or an ETag a download could read another object's bytes: refused unsent.
  resetCounters();
  // Called directly with a handmade HeadObject result that carries nothing but a length. The key
  // "k" need not exist, since the refusal comes before any request.
  auto unfenced =
      m().releases.objects.legacySHA256(ctx(), proven(), "k", aws::s3::HeadObjectOutput{.ContentLength = 3});
  ASSERT_FALSE(unfenced);
  EXPECT_EQ(
      unfenced.error().message(),
      "read legacy S3 object \"k\" to verify its body SHA-256: HeadObject returned neither a version ID "
      "nor an ETag; refusing an unfenced GetObject");
  EXPECT_EQ(s3Requests(), 0u);
}

TEST_F(ContentWriter, TheFirstFailingFileInOrderIsReportedWhateverTheTiming) {
  // Reading the stored state: "a" fails late, "c" and "e" at once; nothing before "a" is written.
  const auto root = lettered("abcdef");
  // The suffix "-0" makes this checksum invalid, so "a" fails through its content while "c" and
  // "e" fail through a refused request. The message then tells which file was reported.
  seed({{"key", "a.txt"}, {"body", "old"}, {"checksum", "legacy-composite"}, {"checksum_value", "AAAA-0"}});
  awsemu::Fault slow;
  slow.operation = "HeadObject";
  slow.kind = awsemu::FaultKind::kDelay;
  // Long enough for the immediate failures of "c" and "e" to arrive first. Reporting by arrival
  // would name one of them instead of "a".
  slow.delay = std::chrono::milliseconds(300);
  slow.count = -1;
  faultOn(slow, "a.txt");
  faultOn(failing("HeadObject", 403, "AccessDenied", -1), "c.txt");
  faultOn(failing("HeadObject", 403, "AccessDenied", -1), "e.txt");
  Status st = upload("", root);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().message(),
      fmt::format("inspect s3://{}/a.txt: inspect legacy S3 object \"a.txt\": invalid full-object SHA-256 "
                  "checksum",
                  bucket()));
  // At the root the stored state is read before the first write, so a failed inspection leaves the
  // site untouched and the lease is not even asserted.
  EXPECT_EQ(requests("PutObject"), 0u);
  EXPECT_EQ(lease.asserts, 0);
  site().runtime().faults().clear();

  // Writing: "b" and "d" are refused, "e" cannot be inspected; files after "e" are never written.
  const auto release = lettered("abcdef");
  faultOn(failing("PutObject", 403, "AccessDenied", -1), prefixedKey(kReleasePrefix, "b.txt"));
  faultOn(failing("PutObject", 403, "AccessDenied", -1), prefixedKey(kReleasePrefix, "d.txt"));
  faultOn(failing("HeadObject", 403, "AccessDenied", -1), prefixedKey(kReleasePrefix, "e.txt"));
  st = upload(kReleasePrefix, release);
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with(fmt::format("upload s3://{}/{}/b.txt: ", bucket(), kReleasePrefix)))
      << st.error().message();
  // The HeadObject fault on "e" must go before exists() runs, or its false result for "e" would
  // prove nothing.
  site().runtime().faults().clear();
  for (char c : std::string("abcdef")) {
    const std::string key = prefixedKey(kReleasePrefix, std::string(1, c) + ".txt");
    // "a" precedes the failure and is written. "c" may already be under way when "b" is refused,
    // so both outcomes are allowed: a count of 2 means "a" and "c", a count of 1 means "a" alone.
    EXPECT_EQ(exists(key), c == 'a' || (c == 'c' && counts.uploaded == 2)) << key;
  }
  EXPECT_EQ(uploadedKeys().front(), prefixedKey(kReleasePrefix, "a.txt"));
  // The failed root upload above reported no uploads, so the progress lines belong to this release
  // alone.
  EXPECT_EQ(static_cast<std::int64_t>(uploadedKeys().size()), counts.uploaded);
}

TEST_F(ContentWriter, AtTheRootTheFirstFailedUploadStopsTheRest) {
  // Objects at the root are served as soon as they are written: nothing after the failing file in
  // key order may be written.
  faultOn(failing("PutObject", 403, "AccessDenied", -1), "c.txt");
  Status st = upload("", lettered("abcdef"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with(fmt::format("upload s3://{}/c.txt: ", bucket())))
      << st.error().message();
  site().runtime().faults().clear();
  for (char c : std::string("abcdef")) {
    const std::string key = std::string(1, c) + ".txt";
    // Only "a" and "b" may exist. Unlike in a release, a later file such as "d" may not slip
    // through while "c" is failing.
    EXPECT_EQ(exists(key), c < 'c') << key;
  }
  // The writes of "a" and "b" and the refused one of "c"; a fourth request would mean that "d" was
  // started too early.
  EXPECT_EQ(requests("PutObject"), 3u);
  EXPECT_EQ(uploadedKeys(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(counts.uploaded, 2);
}

TEST_F(ContentWriter, TheLeaseIsAssertedBeforeEachBatchOfWrites) {
  std::vector<sitefiles::File> files;
  // Six files more than one batch holds, so two batches are needed. The zero padding makes key
  // order equal to number order, f009 before f010, which the sorted check below depends on.
  for (std::size_t i = 0; i < kUploadBatchFiles + 6; ++i)
    files.push_back(
        localFile(fmt::format("f{:03}.txt", i), fmt::format("file {}", i), "text/plain", "max-age=1"));
  Status uploaded = upload(kReleasePrefix, files);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(counts.uploaded, static_cast<std::int64_t>(files.size()));
  EXPECT_EQ(lease.asserts, 2);
  const std::vector<std::string> reported = uploadedKeys();
  EXPECT_EQ(reported.back(), prefixedKey(kReleasePrefix, files.back().Key));
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

  // The assertion for the second batch fails (it is made while the first is still being written):
  // nothing of the second batch is written, and the loss is the error.
  const std::string other = "_vorlis/releases/fedcba9876543210fedcba9876543210";
  // The new prefix holds no objects yet, so no file is skipped and both batches are needed again.
  resetCounters();
  lease.asserts = 0;
  lease.failure = errorf("release mutation lease ownership was lost: taken over");
  // The first assertion succeeds and the second fails, so the loss falls between the two batches.
  lease.failFrom = 2;
  Status stopped = upload(other, files);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is(stopped.error(), *lease.failure)) << stopped.error().message();
  EXPECT_EQ(lease.asserts, 2);
  // An upper bound, because the loss may be noticed before the whole first batch has been sent.
  EXPECT_LE(requests("PutObject"), kUploadBatchFiles);
  // Writes already sent are still finished and counted after the loss, so the counts agree with
  // what the bucket received.
  EXPECT_EQ(static_cast<std::int64_t>(requests("PutObject")), counts.uploaded);
  const std::vector<std::string> all = uploadedKeys();
  // The progress lines still include the first, complete upload; filtering by prefix leaves those
  // of the stopped one.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const std::string& k) { return k.starts_with(other); }),
            counts.uploaded);
  lease.failure.reset();
  lease.failFrom = 0;

  const std::vector<sitefiles::File> fresh = {localFile("new.txt", "new")};
  resetCounters();
  // With failFrom back at 0 the very first assertion fails, so not even one batch is started.
  lease.failure = errorf("release mutation lease ownership was lost: gone");
  Status lost = upload(kReleasePrefix, fresh);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(is(lost.error(), *lease.failure));
  EXPECT_EQ(requests("PutObject"), 0u);
  // Without a lease there is nothing to write with: the writer takes a mutation.
  static_assert(!std::is_invocable_v<decltype(&site::ContentObjects::upload), site::ContentObjects&,
                                     const Context&, std::string_view, std::string_view,
                                     std::span<const sitefiles::File>, std::nullptr_t, UploadCounts&>);
  // Checked at compile time: the same method does accept a Mutation.
  static_assert(std::is_invocable_v<decltype(&site::ContentObjects::upload), site::ContentObjects&, Mutation&,
                                    std::string_view, std::span<const sitefiles::File>, UploadCounts&>);
}

}  // namespace
}  // namespace vorlis::site
