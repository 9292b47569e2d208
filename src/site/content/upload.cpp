// Upload: publishing changed local files in the layout the distribution serves, never deleting.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/common/background_collection.hpp"
#include "site/content/content_updates.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// Every upload and sync invalidates the whole site.
const std::vector<std::string> kUploadInvalidationPaths = {"/*"};

}  // namespace

// Returns the site's target only when both the HeadBucket and the ownership proof succeed. The
// proof's own value is dropped, so callers get a plain SiteTarget and not a ProvenSite.
Result<SiteTarget> ContentUpdates::openContentBucket(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  // The ownership proof goes out beside the HeadBucket; a bucket that is unavailable is reported first.
  Result<aws::s3::HeadBucketOutput> head = fail("S3 bucket was not inspected");
  // Like `head`, this starts as a failure, so a read that never stored its answer is judged as a
  // failed one.
  Result<ProvenSite> proven = fail("S3 bucket ownership was not read");
  const std::function<void()> reads[] = {
      [&] {
        head = site_.s3().HeadBucket(
            ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
      },
      [&] { proven = infra_.bucket.prove(ctx, site); }};
  // Both lambdas write to locals by reference, and the results are read only after this call.
  runSideBySide(reads);
  if (!head) {
    return fail("site bucket {} is unavailable; run deploy first: {}", quote(site.bucket().view()),
                head.error());
  }
  if (!proven) return fail(proven.error());
  return site;
}

// The collection is set up before the first request, but its files are taken only after the bucket
// and infrastructure checks, so a failure there is reported ahead of one in the local files. An
// empty set stops here too, before a lease is acquired.
Result<UploadResult> ContentUpdates::Upload(const Context& ctx, std::string_view path) {
  BackgroundCollection collection(cfg_, path);
  VORLIS_ASSIGN(const SiteTarget site, openContentBucket(ctx));
  if (auto exists = infra_.contentTarget.assertExists(ctx, site); !exists) {
    return fail(wrap("validate private site infrastructure before uploading content", exists.error()));
  }
  VORLIS_ASSIGN(const std::vector<sitefiles::File> files, collection.take());
  if (files.empty()) return fail("no uploadable files found");

  VORLIS_ASSIGN(HeldMutation held, leases_.acquireReleaseMutationLease(ctx, site));
  // A reference into `held`, which therefore has to outlive the uploadLocked call.
  Mutation& mutation = held.mutation();
  // The checks above ran without the lease and may be out of date by now. The target read here,
  // under the lease, decides the layout and is what the activation is given.
  VORLIS_ASSIGN(const activeReleaseMutationTarget target,
                revalidateUnderLease(mutation, "uploading content"));
  return uploadLocked(mutation, files, target);
}

// Runs three independent checks at once and judges them in a fixed order: lease, infrastructure,
// then target. `purpose` only completes the error text.
Result<activeReleaseMutationTarget> ContentUpdates::revalidateUnderLease(Mutation& mutation,
                                                                         std::string_view purpose) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  Status owned;
  Status ready;
  Result<activeReleaseMutationTarget> target = fail("CloudFront mutation target was not read");
  const std::function<void()> checks[] = {[&] { owned = mutation.assertOwned(); },
                                          [&] { ready = infra_.contentTarget.assertReady(ctx, site); },
                                          [&] { target = releases_.activation.mutationTarget(ctx, site); }};
  runSideBySide(checks);
  // Judged first, so a lost lease is the error reported even when the other two checks failed as
  // well.
  VORLIS_TRY(owned);
  if (!ready) {
    return fail(
        wrap(fmt::format("revalidate private site infrastructure before {}", purpose), ready.error()));
  }
  return target;
}

Result<UploadResult> ContentUpdates::uploadLocked(Mutation& mutation, std::span<const sitefiles::File> files,
                                                  const activeReleaseMutationTarget& target) {
  const SiteTarget& site = mutation.site();

  UploadResult result;
  result.Bucket = site.bucket().str();
  result.InvalidationPaths = kUploadInvalidationPaths;
  // The layout follows the prefix the distribution serves now, not the configuration: a prefix
  // that yields no release ID means the bucket root.
  const std::string activeID = releaseIDFromPrefix(target.prefix);
  if (activeID.empty()) {
    // The root layout: objects are overwritten in place, then the cache is invalidated.
    VORLIS_TRY(mutation.assertOwned());
    UploadCounts counts;
    VORLIS_TRY(releases_.objects.upload(mutation, "", files, counts));
    result.Uploaded = counts.uploaded;
    result.Unchanged = counts.unchanged;
    result.Bytes = counts.bytes;
    result.DistributionID = target.distribution.Id;
    // Runs even when every file was unchanged, so repeating an upload whose invalidation failed
    // still requests one.
    VORLIS_ASSIGN(result.InvalidationID,
                  releases_.activation.invalidateManaged(mutation, target, kUploadInvalidationPaths));
    return result;
  }

  // The atomic layout: the active release with the changed files put in, as a new release.
  VORLIS_ASSIGN(const releaseManifest active, releases_.manifests.readVerified(mutation, activeID));
  // Starts from the active manifest, and the loop only puts files in, so a release file with no
  // local counterpart stays.
  ReleaseContent content(active);
  for (const sitefiles::File& file : files) {
    if (content.holds(file)) {
      ++result.Unchanged;
      continue;
    }
    content.put(file);
  }
  std::string prefix = target.prefix;
  result.ReleaseID = activeID;
  // With 5 files and 5 unchanged, nothing is built and the active ID and prefix stand. With 4
  // unchanged, a new release is built from the whole merged content, and its ID and prefix replace
  // them.
  if (result.Unchanged != static_cast<std::int64_t>(files.size())) {
    VORLIS_ASSIGN(const CreatedRelease created, releases_.builder.build(mutation, content.sorted(), active));
    result.Uploaded = created.FilesUploaded;
    result.Bytes = created.BytesUploaded;
    result.ReleaseID = created.ID;
    prefix = site.ns().ReleasePrefix(created.ID);
  }
  result.ReleasePrefix = prefix;
  // Also reached with the prefix already served, when no file changed; the invalidation ID comes
  // from this step in either case.
  VORLIS_ASSIGN(const ReleaseActivation activation, releases_.activation.activate(mutation, prefix, target));
  result.DistributionID = activation.DistributionID;
  result.InvalidationID = activation.InvalidationID;
  return result;
}

}  // namespace vorlis::site
