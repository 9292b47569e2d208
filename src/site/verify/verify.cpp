// HTTPS verification by the site manager: the snapshot of the distribution proved before the public
// checks (found, owned, carrying every host name, reached by DNS), the checks themselves
// (verify_https.cpp), and the revalidation afterwards, which fails the whole call when anything
// the snapshot holds changed in between. Verification reads only and takes no lease.

#include <fmt/ranges.h>

#include "core/quote.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/release_store.hpp"
#include "site/verify/dns.hpp"
#include "site/verify/https.hpp"
#include "site/verify/verifier.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// Leads the errors that mean the target moved while the checks ran, which sets them apart from a
// failed preparation. A configuration request that itself fails during revalidation is reported
// without it.
constexpr std::string_view kSnapshotChanged = "HTTPS verification snapshot changed concurrently";
constexpr std::string_view kRetainedSnapshotChanged =
    "retained HTTPS verification snapshot changed concurrently";

}  // namespace

// The local files are the expectation here. The snapshot is taken before them and compared again
// last, so checks made against a distribution that moved in between end in an error.
Status Verifier::Verify(const Context& ctx, bool all, bool wait, VerifyResult& result) {
  // Cleared before anything can fail, so an early error does not leave the checks of an earlier
  // call in the caller's object.
  result.Checks.clear();
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  VORLIS_ASSIGN(httpsVerificationSnapshot snapshot, prepareHTTPSVerification(ctx, site, wait));
  // The empty upload file selects a scan of the whole source directory. Every publishable file is
  // hashed here, even when only a sample of them is fetched afterwards.
  VORLIS_ASSIGN(std::vector<sitefiles::File> files,
                sitefiles::Collect(cfg_.SourceDir, "", cfg_.AssetCacheControl, cfg_.HTMLCacheControl,
                                   cfg_.ExcludePatterns));
  // Stored before the revalidation, so the checks survive its error. A failed check is an entry in
  // this list, not an error of the call, so callers must look through the entries even on success.
  VORLIS_ASSIGN(result.Checks, verifyFilesOverHTTPS(ctx, files, all));
  return revalidateHTTPSVerificationTarget(ctx, site, snapshot);
}

// The expectation comes from the release manifest. Three sources must name the same release before
// anything is fetched: the prefix in the CloudFront configuration, the lifecycle record and the
// manifest read by that release's ID.
Status Verifier::VerifyRetained(const Context& ctx, bool all, bool wait, VerifyResult& result) {
  result.Checks.clear();
  VORLIS_ASSIGN(const SiteTarget target, site_.resolveTarget(ctx));
  VORLIS_ASSIGN(httpsVerificationSnapshot snapshot, prepareHTTPSVerification(ctx, target, wait));
  // The lifecycle and manifest reads below take the proven site, so bucket ownership has to be
  // established first.
  auto proven = ProveSiteOwnership(ctx, site_.s3(), target, cfg_.Domain);
  if (!proven) {
    return fail("validate retained S3 bucket ownership before HTTPS verification: {}", proven.error());
  }
  const ProvenSite& site = *proven;
  const std::string& bucket = site.bucket().str();
  VORLIS_TRY(site_.rememberBucketOwnership(bucket, site.ownershipID().view()));
  VORLIS_ASSIGN(std::optional<lifecycleGenerationState> lifecycle, infra_.lifecycle.read(ctx, site));

  VORLIS_ASSIGN(std::string prefix, activeReleasePrefixFromConfig(snapshot.config, site.bucket()));
  const std::string id = releaseIDFromPrefix(prefix);
  // An empty ID is refused before the comparison; otherwise a prefix that yields no release ID
  // could match a record whose ActiveReleaseID is empty too. The distribution ID ties the record
  // to the distribution just inspected.
  if (!lifecycle || id.empty() || lifecycle->ActiveReleaseID != id ||
      lifecycle->ActiveReleasePrefix != prefix || lifecycle->DistributionID != snapshot.distributionID) {
    return fail("managed CloudFront distribution does not match the protected retained release state");
  }
  // Moved only after the comparison above, which still reads the local. From here on the snapshot
  // holds the record that the last revalidation compares with.
  snapshot.lifecycle = std::move(lifecycle);
  auto manifest = releases_.manifests.readVerifiedReadOnly(ctx, site, id);
  if (!manifest)
    return fail("verify protected retained release before HTTPS verification: {}", manifest.error());

  std::vector<sitefiles::File> files;
  files.reserve(manifest->Files.size());
  for (const releaseFile& entry : manifest->Files) {
    // Path stays empty because no local file stands behind the entry; digest and size come from
    // the manifest.
    files.push_back({.Path = "",
                     .Key = entry.Key,
                     .ContentType = entry.ContentType,
                     .CacheControl = entry.CacheControl,
                     .SHA256 = entry.SHA256,
                     .Size = entry.Size});
  }
  VORLIS_ASSIGN(result.Checks, verifyFilesOverHTTPS(ctx, files, all));
  VORLIS_TRY(revalidateHTTPSVerificationTarget(ctx, site, snapshot));
  // The lifecycle record is read again last, so a change to it during the distribution's
  // revalidation is caught as well.
  return revalidateRetainedVerificationState(ctx, site, snapshot);
}

Result<httpsVerificationSnapshot> Verifier::prepareHTTPSVerification(const Context& ctx,
                                                                     const SiteTarget& site, bool wait) {
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> summary, infra_.distribution.find(ctx, site));
  if (!summary) return fail("CloudFront distribution does not exist; run deploy first");
  // Waiting can take long enough for the first summary to go stale, so the distribution is looked
  // up again and may be gone by then.
  if (wait) {
    VORLIS_TRY(infra_.distribution.waitUntilSettled(ctx, summary->Id));
    VORLIS_ASSIGN(summary, infra_.distribution.find(ctx, site));
    if (!summary) return fail("CloudFront distribution disappeared while waiting");
  }

  auto got = site_.cloudfront().GetDistributionConfig(ctx, {.Id = summary->Id});
  if (!got) return fail("inspect managed CloudFront distribution: {}", got.error());
  if (!got->DistributionConfig) return fail("CloudFront returned no distribution configuration");
  // The ETag is the fence for the revalidation. Two empty values would compare equal there and
  // hide a change.
  if (got->ETag.empty()) return fail("CloudFront returned no distribution configuration ETag");
  VORLIS_TRY(infra_.distribution.assertOwned(ctx, site, &*summary, &*got->DistributionConfig));

  const std::vector<std::string> hostnames = site_.allDomains();
  // Missing aliases are collected and reported together, while the DNS loop below stops at the
  // first host name that fails.
  if (auto missing = missingDistributionAliases(*summary, hostnames); !missing.empty()) {
    return fail("managed CloudFront distribution is missing configured hostname(s): {}",
                fmt::join(missing, ", "));
  }
  for (const std::string& hostname : hostnames) {
    VORLIS_TRY(verifyHostnameTargetsDistribution(ctx, hostname, summary->DomainName));
  }
  VORLIS_ASSIGN(std::string prefix, activeReleasePrefixFromConfig(got->DistributionConfig, site.bucket()));

  httpsVerificationSnapshot snapshot;
  // ID and ARN are copied before the summary is moved from; the other order would read them from a
  // moved-from object.
  snapshot.distributionID = summary->Id;
  snapshot.distributionARN = summary->ARN;
  snapshot.distribution = std::move(*summary);
  snapshot.config = std::move(*got->DistributionConfig);
  snapshot.configETag = std::move(got->ETag);
  snapshot.activePrefix = std::move(prefix);
  return snapshot;
}

Status Verifier::verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                                   std::string_view distributionDomain) {
  // The qualification is needed: the member of the same name hides the free function, and an
  // unqualified call would find only the member.
  return site::verifyHostnameTargetsDistribution(ctx, hostname, distributionDomain, site_.resolver());
}

Result<std::vector<VerifyCheck>> Verifier::verifyFilesOverHTTPS(const Context& ctx,
                                                                std::span<const sitefiles::File> files,
                                                                bool all) {
  // With a.css, index.html and z.js, and index.html as the index document, the sample is
  // index.html and a.css; two host names then give four checks.
  const std::vector<sitefiles::File> chosen = all ? std::vector<sitefiles::File>(files.begin(), files.end())
                                                  : verificationSample(files, cfg_.IndexDocument);
  // Without this, an empty list would produce no checks and pass for a successful verification.
  if (chosen.empty()) return fail("HTTPS verification has no expected files");
  const VerificationTarget target{
      .hostnames = site_.allDomains(),
      .canonicalDomain = cfg_.CanonicalDomain.empty() ? cfg_.Domain : cfg_.CanonicalDomain,
      .indexDocument = cfg_.IndexDocument,
      .routingMode = cfg_.RoutingMode,
  };
  return runVerificationChecks(ctx, site_.https(), target, chosen);
}

Status Verifier::revalidateHTTPSVerificationTarget(const Context& ctx, const SiteTarget& site,
                                                   const httpsVerificationSnapshot& snapshot) {
  // Two levels of absence: an outer error means the lookup failed, an empty optional inside a good
  // result means there is no distribution.
  auto summary = infra_.distribution.find(ctx, site);
  if (!summary) {
    return fail("{} or its exact distribution could not be rediscovered after public checks: {}",
                kSnapshotChanged, summary.error());
  }
  if (!*summary) return fail("{}: managed CloudFront distribution disappeared", kSnapshotChanged);
  if ((*summary)->Id != snapshot.distributionID || (*summary)->ARN != snapshot.distributionARN) {
    return fail("{}: managed CloudFront distribution changed from {} to {}", kSnapshotChanged,
                snapshot.distributionID, (*summary)->Id);
  }
  // Fetched by the snapshot's ID, which the comparison above has just shown to be the current one.
  auto got = site_.cloudfront().GetDistributionConfig(ctx, {.Id = snapshot.distributionID});
  if (!got) {
    return fail("revalidate HTTPS verification distribution configuration after public checks: {}",
                got.error());
  }
  if (!got->DistributionConfig)
    return fail("{}: CloudFront returned no distribution configuration", kSnapshotChanged);
  // CloudFront gives a changed configuration a new ETag, so this one comparison covers all its
  // fields.
  if (got->ETag != snapshot.configETag) {
    return fail("{}: CloudFront configuration ETag changed from {} to {}", kSnapshotChanged,
                quote(snapshot.configETag), quote(got->ETag));
  }
  // Ownership is asserted on the fresh summary and configuration, not on the snapshot's copies.
  if (auto owned = infra_.distribution.assertOwned(ctx, site, &**summary, &*got->DistributionConfig);
      !owned) {
    return fail("{} or its exact distribution ownership could not be revalidated after public checks: {}",
                kSnapshotChanged, owned.error());
  }
  auto prefix = activeReleasePrefixFromConfig(got->DistributionConfig, site.bucket());
  if (!prefix) return fail("{}: active release is no longer valid: {}", kSnapshotChanged, prefix.error());
  if (*prefix != snapshot.activePrefix) {
    return fail("{}: CloudFront active prefix changed from {} to {}", kSnapshotChanged,
                quote(snapshot.activePrefix), quote(*prefix));
  }
  return {};
}

Status Verifier::revalidateRetainedVerificationState(const Context& ctx, const ProvenSite& site,
                                                     const httpsVerificationSnapshot& snapshot) {
  auto current = infra_.lifecycle.read(ctx, site);
  if (!current) {
    return fail("{} or its protected lifecycle state could not be revalidated after public checks: {}",
                kRetainedSnapshotChanged, current.error());
  }
  const std::optional<lifecycleGenerationState>& before = snapshot.lifecycle;
  const std::optional<lifecycleGenerationState>& after = *current;
  // A record absent on either side counts as a change. ETag and version ID are compared beside the
  // release fields, so a rewritten record that went from version v1 to v2 fails even if it still
  // names the same release and prefix.
  if (!before || !after || after->observedETag != before->observedETag ||
      after->observedVersionID != before->observedVersionID ||
      after->DistributionID != before->DistributionID || after->ActiveReleaseID != before->ActiveReleaseID ||
      after->ActiveReleasePrefix != before->ActiveReleasePrefix) {
    return fail("{}: protected lifecycle release state changed during public checks",
                kRetainedSnapshotChanged);
  }
  return {};
}

}  // namespace vorlis::site
