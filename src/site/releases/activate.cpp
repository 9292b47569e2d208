// The active release, the mutation target and the activation of a release (see activate.hpp).

#include "site/releases/activate.hpp"

#include <functional>

#include "aws/cloudfront/waiters.hpp"
#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/manifest_store.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// Works out which bucket prefix the site's CloudFront distribution serves, and moves its managed
// origin to another prefix under a mutation lease. mutationTarget captures the distribution, its
// prefix and its configuration ETag; activate and invalidateManaged later hand that capture to
// revalidate, which reads the state again and refuses if it differs. activate then runs
// pointOriginAt, waits for the deployment and ends in invalidate. A failure before the update
// leaves the old prefix served, while one after the switch is reported through
// releaseActiveWithoutInvalidation. The configuration reads go through judgeDistributionConfig, so
// the code behind them can rely on a configuration with at least one origin.
bool hasOrigins(const std::optional<cf::DistributionConfig>& config) {
  return config && !config->origins().empty();
}

// The answer of a configuration read (made beside others): the configuration with its ETag; a
// failed read is wrapped with `step`, and an answer without configuration or origins fails with
// `missing`.
Result<cf::GetDistributionConfigOutput> judgeDistributionConfig(Result<cf::GetDistributionConfigOutput> got,
                                                                std::string_view step,
                                                                std::string_view missing) {
  if (!got) return fail(wrap(step, got.error()));
  if (!hasOrigins(got->DistributionConfig)) return fail(Error(std::string(missing)));
  // Past both checks the optional configuration is set, which is why callers dereference
  // DistributionConfig without testing it again.
  return std::move(*got);
}

// The same for a read of its own.
Result<cf::GetDistributionConfigOutput> readDistributionConfig(const Context& ctx, cf::Client& client,
                                                               std::string_view id, std::string_view step,
                                                               std::string_view missing) {
  return judgeDistributionConfig(client.GetDistributionConfig(ctx, {.Id = std::string(id)}), step, missing);
}

// The last element of a prefix: the release id of a release prefix.
std::string_view lastElement(std::string_view prefix) {
  const std::size_t slash = prefix.rfind('/');
  // "a/releases/x" gives "x", and a prefix without a slash is returned whole. The result is a view
  // into `prefix` and must not outlive it.
  return slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
}

}  // namespace

Result<std::string> activeReleasePrefixFromConfig(const std::optional<cf::DistributionConfig>& config,
                                                  const BucketName& bucket) {
  // Tested here as well because the function is public and may be given a configuration that
  // judgeDistributionConfig has not seen.
  if (!hasOrigins(config)) return fail("CloudFront distribution has no origins");
  for (const cf::OriginRef& origin : config->origins()) {
    if (naming::IsExpectedOriginID(origin.id(), bucket.view())) {
      // The first matching origin decides, even when its path turns out to be invalid; later
      // origins are not tried. An origin without a path counts as the empty path, which is the
      // bucket root.
      return validateActiveReleaseOriginPath(origin.originPath().value_or(""));
    }
  }
  return fail("managed CloudFront origin was not found");
}

Result<std::string> validateActiveReleaseOriginPath(std::string_view originPath) {
  if (originPath.empty()) return std::string();
  if (originPath.front() != '/') {
    return fail("managed CloudFront origin path {} must begin with /", quote(originPath));
  }
  const std::string_view prefix = originPath.substr(1);
  // Extracting an id is not enough proof, so the prefix is built again from the id for both the
  // current and the legacy namespace and must equal the input exactly. A path with extra
  // characters around a usable id therefore fails the comparison instead of being quietly
  // normalised.
  const std::string id = releaseIDFromPrefix(prefix);
  if (!id.empty()) {
    for (const naming::Namespace* ns : {&naming::Namespace::current(), &naming::Namespace::legacy()}) {
      if (prefix == ns->ReleasePrefix(id)) return std::string(prefix);
    }
  }
  return fail("managed CloudFront origin path {} is not an exact managed release prefix", quote(originPath));
}

// --- Activation: the active release --------------------------------------------------------------

Result<std::string> Activation::activePrefix(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> summary, infra_.distribution.find(ctx, site));
  // A site without a distribution is a normal answer here, and the caller cannot tell it from one
  // that serves the bucket root. mutationTarget treats the same case as an error.
  if (!summary) return std::string();
  return activePrefixOf(ctx, site, &*summary);
}

Result<std::string> Activation::activePrefixOf(const Context& ctx, const SiteTarget& site,
                                               const cf::DistributionSummary* summary) {
  // Unlike in activePrefix, a null summary is an error: this overload promises the prefix of a
  // distribution that was already found.
  if (summary == nullptr) return fail("CloudFront distribution does not exist");
  VORLIS_ASSIGN(cf::GetDistributionConfigOutput got,
                readDistributionConfig(ctx, site_.cloudfront(), summary->Id, "get active CloudFront origin",
                                       "CloudFront distribution has no origins"));
  // Ownership is checked before the prefix is read, so the prefix of a distribution that fails the
  // check is not returned.
  VORLIS_TRY(infra_.distribution.assertOwned(ctx, site, summary, &*got.DistributionConfig));
  return activeReleasePrefixFromConfig(got.DistributionConfig, site.bucket());
}

// --- Activation: the mutation target -------------------------------------------------------------

Result<activeReleaseMutationTarget> Activation::mutationTarget(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> summary, infra_.distribution.find(ctx, site));
  if (!summary) {
    return fail(
        "managed CloudFront distribution disappeared before content mutation; run `vorlis bootstrap-user "
        "--provision` with administrator credentials");
  }
  // The configuration and the tags go out side by side and are judged in the order of their steps.
  DistributionProofReads reads = infra_.distribution.readForProof(ctx, *summary);
  VORLIS_ASSIGN(cf::GetDistributionConfigOutput got,
                judgeDistributionConfig(std::move(reads.config), "get active CloudFront origin",
                                        "CloudFront distribution has no origins"));
  // The ETag is what later ties the update to this configuration. Without one, revalidate would
  // refuse the target anyway, so the mutation stops here, before it has done any work.
  if (got.ETag.empty()) return fail("CloudFront distribution configuration has no ETag");
  // Only reads.config was moved from above; reads.tags is still intact and is judged now, after
  // the configuration.
  VORLIS_TRY(infra_.distribution.assertOwned(site, &*summary, &*got.DistributionConfig, reads.tags));
  VORLIS_ASSIGN(std::string prefix, activeReleasePrefixFromConfig(got.DistributionConfig, site.bucket()));
  // The prefix is a string of its own, not a view into the configuration, so the parts of `got`
  // can be moved out freely.
  return activeReleaseMutationTarget{std::move(*summary), std::move(prefix), std::move(got.ETag)};
}

// Repeats the lookup and the reads of mutationTarget and compares each result with the capture. A
// target stops passing once the origin has been switched, because CloudFront gives the updated
// configuration a new ETag; a further change needs a newly captured target.
Result<RevalidatedReleaseTarget> Activation::revalidate(const Context& ctx, const SiteTarget& site,
                                                        const activeReleaseMutationTarget& target) {
  // Empty fields are refused up front, since an empty captured value could otherwise equal an
  // empty one in the answer and pass as unchanged.
  if (target.distribution.Id.empty() || target.distribution.ARN.empty() || target.configETag.empty()) {
    return fail("exact CloudFront distribution mutation target is incomplete");
  }
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> summary, infra_.distribution.find(ctx, site));
  if (!summary) return fail("managed CloudFront distribution disappeared during content mutation");
  // Id and ARN must both match. A distribution that was deleted and created again for the same
  // site has a new Id and is refused here, before its configuration is read.
  if (summary->Id != target.distribution.Id || summary->ARN != target.distribution.ARN) {
    return fail("managed CloudFront distribution changed during content mutation from {} to {}",
                target.distribution.Id, summary->Id);
  }
  DistributionProofReads reads = infra_.distribution.readForProof(ctx, *summary);
  VORLIS_ASSIGN(cf::GetDistributionConfigOutput got,
                judgeDistributionConfig(std::move(reads.config),
                                        "get exact CloudFront distribution config during content mutation",
                                        "CloudFront distribution has no configuration"));
  // Compared before ownership and prefix, so a concurrent edit is reported as a changed
  // configuration and not as some consequence of it.
  if (got.ETag != target.configETag) {
    return fail("managed CloudFront distribution configuration changed during content mutation");
  }
  VORLIS_TRY(infra_.distribution.assertOwned(site, &*summary, &*got.DistributionConfig, reads.tags));
  VORLIS_ASSIGN(std::string prefix, activeReleasePrefixFromConfig(got.DistributionConfig, site.bucket()));
  // Equal ETags already suggest an equal prefix; this also catches a target whose prefix was not
  // read from the configuration its ETag names.
  if (prefix != target.prefix) {
    return fail("managed CloudFront active prefix changed during content mutation from {} to {}",
                quote(target.prefix), quote(prefix));
  }
  return RevalidatedReleaseTarget{std::move(*summary), std::move(got)};
}

// --- Activation: the switch and the invalidation ------------------------------------------------

Status Activation::proveRelease(Mutation& mutation, std::string_view prefix) {
  const std::string id = releaseIDFromPrefix(prefix);
  if (id.empty()) return {};
  // Only the success of the verified read matters, and the manifest it returns is dropped. The
  // read goes through the mutation, so it runs in the context of the lease.
  if (auto verified = manifests_.readVerified(mutation, id); !verified) {
    return fail("verify release under mutation lease before activation: {}", verified.error());
  }
  return {};
}

Status Activation::pointOriginAt(Mutation& mutation, RevalidatedReleaseTarget& current,
                                 std::string_view prefix) {
  const Context& ctx = mutation.context();
  const std::string& distributionID = current.distribution.Id;
  const std::string path = naming::originPath(prefix);
  cf::DistributionConfig& config = *current.config.DistributionConfig;
  bool matched = false;
  bool changed = false;
  // Goes through all origins and does not stop at the first match, so matching origins cannot end
  // up with different paths. The new path is set in `config` itself, which is then sent whole,
  // because an UpdateDistribution request replaces the entire configuration.
  for (cf::OriginRef origin : config.origins()) {
    if (!naming::IsExpectedOriginID(origin.id(), mutation.site().bucket().view())) continue;
    matched = true;
    if (origin.originPath().value_or("") != path) {
      origin.setOriginPath(path);
      changed = true;
    }
  }
  if (!matched) return fail("managed CloudFront origin was not found");
  // With the path already in place there is no update and no new ETag. activate still waits and
  // invalidates after this return, which is what makes repeating an activation useful.
  if (!changed) return {};

  // The lease and the ownership tag are checked as late as possible, directly before the write,
  // because the earlier reads may have taken long enough for either to change.
  VORLIS_TRY(mutation.assertOwned());
  VORLIS_TRY(infra_.cloudfrontOwnership.assertTagged(ctx, current.distribution.ARN,
                                                     "CloudFront distribution " + distributionID));
  // IfMatch carries the ETag of the revalidated configuration, so CloudFront rejects the update if
  // someone else changed the distribution after that read.
  auto updated = site_.cloudfront().UpdateDistribution(
      ctx, {.Id = distributionID, .IfMatch = current.config.ETag, .DistributionConfig = config});
  // An error does not prove that the update was not applied, for example when the answer was lost.
  // confirmUncertainUpdate gets the wanted configuration and the original error and decides; if it
  // succeeds, the switch counts as done.
  if (!updated) {
    VORLIS_TRY(infra_.distribution.confirmUncertainUpdate(
        ctx, distributionID, config,
        errorf("activate release {}: {}", lastElement(prefix), updated.error())));
  }
  return {};
}

Result<ReleaseActivation> Activation::activate(Mutation& mutation, std::string_view prefix,
                                               const activeReleaseMutationTarget& target) {
  const Context& ctx = mutation.context();
  // The proof of the release and the re-validation of the distribution are independent reads under
  // the lease: they run side by side and are judged in that order. The switch itself stays fenced
  // by its own ownership checks and the configuration's ETag.
  Status proved;
  // Starts as a failure, so a result that was never written cannot pass for a revalidated target.
  Result<RevalidatedReleaseTarget> revalidated = fail("CloudFront distribution was not revalidated");
  // Each check writes only its own local variable, so the two need no lock. Both capture by
  // reference and must have finished before the results are read below.
  const std::function<void()> checks[] = {[&] { proved = proveRelease(mutation, prefix); },
                                          [&] { revalidated = revalidate(ctx, mutation.site(), target); }};
  runSideBySide(checks);
  // When both checks fail, the error of the release proof is the one reported, whichever finished
  // first.
  VORLIS_TRY(proved);
  if (!revalidated) return fail(revalidated.error());
  RevalidatedReleaseTarget& current = *revalidated;
  VORLIS_TRY(pointOriginAt(mutation, current, prefix));
  const std::string& distributionID = current.distribution.Id;

  // From here on the release is served: a failure leaves it active with the cache not invalidated.
  auto invalidated = [&]() -> Result<std::string> {
    // The steps sit in a lambda that is called at once, so that a failure in any of them reaches
    // the same wrapping below. Invalidating before the deployment is complete could let edge
    // locations cache the old content again.
    if (auto deployed =
            aws::waiters::waitForDistributionDeployed(ctx, site_.clock(), site_.cloudfront(), distributionID);
        !deployed) {
      return fail("wait for release {} activation: {}", lastElement(prefix), deployed.error());
    }
    // The wait can last minutes, so the lease is checked again before the next write.
    VORLIS_TRY(mutation.assertOwned());
    const std::string paths[] = {"/*"};
    return invalidate(mutation, distributionID, paths);
  }();
  if (!invalidated)
    return fail(releaseActiveWithoutInvalidation(releaseIDFromPrefix(prefix), invalidated.error()));
  return ReleaseActivation{distributionID, std::move(*invalidated)};
}

Error releaseActiveWithoutInvalidation(std::string_view releaseID, const Error& cause) {
  // The hint names a release for the rollback command, and the bucket root has none to name.
  if (releaseID.empty()) return cause;
  // Activating the release that is already active changes nothing and invalidates again.
  return errorf(
      "release {} is active but the CloudFront cache was not invalidated; run `vorlis rollback --yes {}`: {}",
      releaseID, releaseID, cause);
}

// Does not check the lease itself: activate and invalidateManaged both call assertOwned directly
// before it, and a new caller must do the same.
Result<std::string> Activation::invalidate(Mutation& mutation, std::string_view distributionID,
                                           std::span<const std::string> paths) {
  const Context& ctx = mutation.context();
  if (distributionID.empty() || paths.empty()) return std::string();
  const Time now = site_.clock().now();
  // Seconds and nanoseconds form one number, so 1700000000 s and 5 ns give 1700000000000000005.
  // CloudFront uses the caller reference to recognise a repeated request, so each new invalidation
  // needs a different value.
  const std::int64_t nanos = now.unixSeconds() * 1'000'000'000 + now.nanosecond();
  auto created = site_.cloudfront().CreateInvalidation(
      ctx, {.DistributionId = std::string(distributionID),
            .InvalidationBatch = {
                .Paths = {paths.begin(), paths.end()},
                .CallerReference = fmt::format("{}-{}", naming::Namespace::current().Slug(), nanos)}});
  if (!created) return fail(wrap("create CloudFront invalidation", created.error()));
  if (!created->Invalidation) return fail("CloudFront returned no invalidation");
  return created->Invalidation->Id;
}

Result<std::string> Activation::invalidateManaged(Mutation& mutation,
                                                  const activeReleaseMutationTarget& target,
                                                  std::span<const std::string> paths) {
  // Revalidation comes first and the lease check last, so the lease is confirmed immediately
  // before the write. Empty `paths` still go through both checks and then yield an empty id.
  VORLIS_ASSIGN(RevalidatedReleaseTarget current, revalidate(mutation.context(), mutation.site(), target));
  VORLIS_TRY(mutation.assertOwned());
  return invalidate(mutation, current.distribution.Id, paths);
}

}  // namespace vorlis::site
