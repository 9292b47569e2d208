// The object writer (see object_writes.hpp and content_writer.hpp).

#include "site/releases/object_writes.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/naming.hpp"
#include "site/common/classify.hpp"

namespace vorlis::site {

namespace {

const PoolOptions kObjectPool{.workers = kObjectRequestWorkers};

// Uploads one file from its verified snapshot; the snapshot is deleted on every exit.
Status uploadFile(aws::s3::Client& s3, const Context& ctx, const SiteTarget& site, std::string_view key,
                  const sitefiles::File& file, ChecksumEvidence& evidence) {
  VORLIS_ASSIGN(UploadSnapshot snapshot, verifiedUploadSnapshot(file));
  auto checksum = s3SHA256Checksum(file.SHA256);
  if (!checksum) return fail("prepare SHA-256 checksum for {}: {}", visible(file.Path), checksum.error());
  auto put = s3.PutObject(
      ctx, {.Bucket = site.bucket().str(),
            .Key = std::string(key),
            .Body = aws::http::Body::file(snapshot.path(), 0, static_cast<std::uint64_t>(snapshot.size())),
            .CacheControl = file.CacheControl,
            .ContentType = file.ContentType,
            .ChecksumSHA256 = *checksum,
            .Metadata = {{site.ns().ChecksumMetadataKey(), file.SHA256}},
            .ExpectedBucketOwner = site.account().str()});
  if (!put) return fail("upload s3://{}/{}: {}", site.bucket(), visible(key), put.error());
  evidence.answered(put->ChecksumSHA256 == *checksum);
  return {};
}

// The lease assertions of one phase of writes: the write at position p belongs to group
// p / kUploadBatchFiles, and no write of a group starts before that group's assertion succeeded.
// The worker that has made the write halfway through a group asserts the lease for the next one,
// so that its verdict is ready when the group begins; a group whose assertion was not made that
// way is asserted by its first write, while the others of the group wait for the verdict. Once an
// assertion failed, every later write is refused with its error.
class GroupFence {
 public:
  // Without `lookAhead` (writes made one at a time), each group is asserted by its first write.
  GroupFence(Mutation& mutation, std::size_t writes, bool lookAhead = true)
      : mutation_(mutation),
        lookAhead_(lookAhead),
        groups_((writes + kUploadBatchFiles - 1) / kUploadBatchFiles) {}

  Status admit(std::size_t position) { return asserted(position / kUploadBatchFiles); }

  // Called once the write at `position` was made.
  void prepareAfter(std::size_t position) {
    const std::size_t next = position / kUploadBatchFiles + 1;
    if (!lookAhead_ || position % kUploadBatchFiles != kUploadBatchFiles / 2 || next >= groups_.size())
      return;
    // A refusal is kept for the next group's writes.
    (void)asserted(next);
  }

 private:
  struct Group {
    bool started = false;
    bool done = false;
  };
  // The verdict for a group: made here when no other worker has started it, else awaited.
  Status asserted(std::size_t group) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (refusal_) return fail(*refusal_);
      Group& g = groups_[group];
      if (g.done) return {};
      if (!g.started) {
        g.started = true;
        lock.unlock();
        Status owned = mutation_.assertOwned();
        lock.lock();
        g.done = true;
        if (!owned && !refusal_) refusal_ = owned.error();
        changed_.notify_all();
        continue;
      }
      changed_.wait(lock);
    }
  }

  Mutation& mutation_;
  bool lookAhead_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Group> groups_;
  std::optional<Error> refusal_;
};

}  // namespace

class ContentObjects::Writer {
 public:
  Writer(ContentObjects& objects, const SiteContext& context, const SiteTarget& site, std::string_view prefix,
         std::span<const sitefiles::File> files, const ObjectWriteSources& sources)
      : objects_(objects), context_(context), site_(site), prefix_(prefix), files_(files), sources_(sources) {
    keys_.reserve(files.size());
    for (const sitefiles::File& file : files)
      keys_.push_back(prefixedKey(prefix, file.Key));
  }

  Status write(Mutation& mutation, UploadCounts& counts, std::vector<sitefiles::File>* copied) {
    std::optional<Error> inspectError;
    const std::size_t end = inspect(mutation.context(), inspectError);

    std::vector<std::size_t> copies;
    std::vector<std::size_t> uploads;
    for (std::size_t i = 0; i < end; ++i) {
      if (unchanged_[i]) {
        ++counts.unchanged;
      } else if (copyable(i)) {
        copies.push_back(i);
      } else {
        uploads.push_back(i);
      }
    }
    std::size_t copyFailed = end;
    std::optional<Error> copyError;
    if (!copies.empty()) {
      VORLIS_TRY(copy(mutation, copies, uploads, copied, copyFailed, copyError));
    }
    std::erase_if(uploads, [&](std::size_t i) { return i >= copyFailed; });
    VORLIS_TRY(upload(mutation, uploads, counts));
    if (copyError) {
      return fail("copy unchanged release object {}: {}", quote(files_[copyFailed].Key), *copyError);
    }
    if (inspectError) return fail(*inspectError);
    return {};
  }

 private:
  bool blindCopies() const { return sources_.copyUse == CopyUse::kUnchangedFromBase; }

  // Whether the copy source holds this very file.
  bool copyable(std::size_t i) const {
    if (sources_.copyEntries != nullptr) {
      const releaseFile* entry = sources_.copyEntries->find(files_[i].Key);
      return entry != nullptr && sameReleaseFile(*entry, files_[i]);
    }
    if (sources_.copyFiles == nullptr) return false;
    auto found = sources_.copyFiles->find(files_[i].Key);
    return found != sources_.copyFiles->end() && sameReleaseFile(found->second, files_[i]);
  }

  // Reads the stored state of every file that is not copied blindly and that the listing (if any)
  // shows; marks the unchanged ones. Returns the index of the first file whose state could not be
  // read (its error in `failure`), or the number of files.
  std::size_t inspect(const Context& ctx, std::optional<Error>& failure) {
    unchanged_.assign(files_.size(), false);
    std::vector<std::size_t> inspected;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (blindCopies() && copyable(i)) continue;
      if (sources_.existing != nullptr && !sources_.existing->contains(keys_[i])) continue;
      inspected.push_back(i);
    }
    std::vector<Result<bool>> same = mapIndexed<bool>(
        ctx, inspected.size(),
        [&](const Context& c, std::size_t j) -> Result<bool> {
          const std::size_t i = inspected[j];
          auto stored = objects_.readStoredFile(c, site_, prefix_, keys_[i], files_[i].Key);
          if (stored) return sameReleaseFile(*stored, files_[i]);
          if (aws::httpStatus(stored.error()) == 404) return false;
          return fail("inspect s3://{}/{}: {}", site_.bucket(), visible(keys_[i]), stored.error());
        },
        kObjectPool);
    for (std::size_t j = 0; j < same.size(); ++j) {
      if (!same[j]) {
        failure = same[j].error();
        return inspected[j];
      }
      unchanged_[inspected[j]] = *same[j];
    }
    return files_.size();
  }

  // Copies inside S3, behind the fence. A refusal of the fence is returned. Blind copies report the
  // first failure in file order (`failed`, `failure`); copies in place of an upload that fail, or
  // whose checksum is not the file's, join `uploads` instead.
  Status copy(Mutation& mutation, const std::vector<std::size_t>& copies, std::vector<std::size_t>& uploads,
              std::vector<sitefiles::File>* copied, std::size_t& failed, std::optional<Error>& failure) {
    GroupFence fence(mutation, copies.size());
    std::vector<char> refused(copies.size(), 0);  // each slot written by its own task only
    std::vector<Result<bool>> results = mapIndexed<bool>(
        mutation.context(), copies.size(),
        [&](const Context& c, std::size_t j) -> Result<bool> {
          if (Status admitted = fence.admit(j); !admitted) {
            refused[j] = 1;
            return fail(admitted.error());
          }
          const sitefiles::File& file = files_[copies[j]];
          auto answer = objects_.copy(
              c, site_,
              aws::s3::copySource(site_.bucket().view(), prefixedKey(sources_.copyPrefix, file.Key)),
              keys_[copies[j]]);
          fence.prepareAfter(j);
          if (blindCopies()) {
            if (!answer) return fail(answer.error());
            return true;
          }
          auto expected = s3SHA256Checksum(file.SHA256);
          if (!answer || !expected) return false;
          objects_.evidence_.answered(answer->ChecksumSHA256 == *expected);
          return answer->ChecksumSHA256 == *expected;
        },
        PoolOptions{.workers = kObjectRequestWorkers, .stopOnError = blindCopies()});
    for (std::size_t j = 0; j < results.size(); ++j) {
      const std::size_t i = copies[j];
      if (results[j] && *results[j]) {
        if (copied != nullptr) copied->push_back(files_[i]);
        continue;
      }
      if (refused[j] != 0) return fail(results[j].error());
      if (blindCopies()) {
        failed = i;
        failure = results[j].error();
        return {};
      }
      uploads.push_back(i);
    }
    std::sort(uploads.begin(), uploads.end());
    return {};
  }

  // Uploads behind the fence; every upload that succeeded is reported in file order, also when
  // another failed, and the first failure is returned. Under a release prefix nothing is served
  // before activation, so the uploads go on the pool. At the bucket root every object is live once
  // written: they go one at a time in key order, and the first failure stops them, so that no file
  // after it is published.
  Status upload(Mutation& mutation, const std::vector<std::size_t>& uploads, UploadCounts& counts) {
    if (uploads.empty()) return {};
    const bool live = prefix_.empty();
    GroupFence fence(mutation, uploads.size(), /*lookAhead=*/!live);
    Progress& progress = context_.progress();
    std::int64_t batchBytes = 0;
    for (const std::size_t i : uploads)
      batchBytes += files_[i].Size;
    progress.beginFiles(uploads.size(), batchBytes);
    std::vector<Result<bool>> written = mapIndexed<bool>(
        mutation.context(), uploads.size(),
        [&](const Context& c, std::size_t j) -> Result<bool> {
          VORLIS_TRY(fence.admit(j));
          const std::size_t i = uploads[j];
          Status uploaded = uploadFile(context_.s3(), c, site_, keys_[i], files_[i], objects_.evidence_);
          fence.prepareAfter(j);
          VORLIS_TRY(uploaded);
          progress.fileWritten(files_[i].Key, files_[i].Size);
          return true;
        },
        live ? PoolOptions{.workers = 1} : kObjectPool);
    for (std::size_t j = 0; j < written.size(); ++j) {
      if (!written[j]) continue;
      const std::size_t i = uploads[j];
      progress.fileLine(fmt::format("  uploaded {}", visible(keys_[i])));
      ++counts.uploaded;
      counts.bytes += files_[i].Size;
    }
    progress.endFiles();
    return firstError(written);
  }

  ContentObjects& objects_;
  const SiteContext& context_;
  const SiteTarget& site_;
  std::string_view prefix_;
  std::span<const sitefiles::File> files_;
  const ObjectWriteSources& sources_;
  std::vector<std::string> keys_;
  std::vector<bool> unchanged_;
};

// --- Content objects: writes, copies and listings -----------------------------------------------

Status ContentObjects::write(Mutation& mutation, std::string_view prefix,
                             std::span<const sitefiles::File> files, const ObjectWriteSources& sources,
                             UploadCounts& counts, std::vector<sitefiles::File>* copied) {
  if (files.empty()) return {};
  Writer writer(*this, site_, mutation.site(), prefix, files, sources);
  return writer.write(mutation, counts, copied);
}

Status ContentObjects::copyVersion(Mutation& mutation, std::string_view sourceKey,
                                   std::string_view sourceVersionID, std::string_view destinationKey) {
  if (sourceVersionID.empty()) return fail("copy immutable release object: source version ID is absent");
  const SiteTarget& site = mutation.site();
  VORLIS_TRY(copy(mutation.context(), site,
                  aws::s3::copySource(site.bucket().view(), sourceKey, sourceVersionID), destinationKey));
  return {};
}

Result<aws::s3::CopyObjectOutput> ContentObjects::copy(const Context& ctx, const SiteTarget& site,
                                                       std::string copySource,
                                                       std::string_view destinationKey) {
  // No metadata directive: the copy keeps the source's HTTP metadata and checksum metadata.
  const std::string& owner = site.account().str();
  return site_.s3().CopyObject(ctx, {.Bucket = site.bucket().str(),
                                     .Key = std::string(destinationKey),
                                     .CopySource = std::move(copySource),
                                     .ChecksumAlgorithm = "SHA256",
                                     .ExpectedBucketOwner = owner,
                                     .ExpectedSourceBucketOwner = owner});
}

Result<PrefixKeys> ContentObjects::listKeys(const Context& ctx, const SiteTarget& site,
                                            std::string_view prefix) {
  PrefixKeys keys;
  aws::s3::ListObjectsV2Pages pages(site_.s3(), {.Bucket = site.bucket().str(),
                                                 .Prefix = std::string(prefix) + "/",
                                                 .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list s3://{}/{}/: {}", site.bucket(), prefix, page.error());
    for (aws::s3::Object& object : page->Contents)
      keys.insert(std::move(object.Key));
  }
  return keys;
}

}  // namespace vorlis::site
