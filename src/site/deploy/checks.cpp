// The checks a deploy and the content commands make before they touch the bucket: that runtime
// credentials find the whole infrastructure in place, that the bucket and its policy are ready for
// content under the lease, that a retained release is still the one to recover, and that the
// managed distribution behind the bucket policy exists and is the site's.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/api/deploy_result.hpp"
#include "site/common/classify.hpp"
#include "site/deploy/deployer.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// Proves a found distribution the site's (Distribution::proveFound); the prefix it serves goes to
// `activePrefix` when asked for and valid, the tags the proof read to `tags` when given.
Status proveFoundDistribution(const Context& ctx, Infrastructure& infra, const SiteTarget& site,
                              const cf::DistributionSummary& summary, std::string_view step,
                              std::string* activePrefix = nullptr,
                              Result<cf::ListTagsForResourceOutput>* tags = nullptr) {
  VORLIS_ASSIGN(cf::DistributionConfig config, infra.distribution.proveFound(ctx, site, summary, step, tags));
  if (activePrefix != nullptr) {
    if (auto served = activeReleasePrefixFromConfig(std::optional<cf::DistributionConfig>(std::move(config)),
                                                    site.bucket()))
      *activePrefix = *served;
  }
  return {};
}

// The reads of the runtime check below that need nothing of each other.
struct RuntimeCheckReads {
  Result<std::optional<json::Value>> policy = fail("S3 bucket policy was not read");
  Result<aws::s3::GetObjectOutput> record = fail("lifecycle generation state was not read");

  void readPolicy(const Context& ctx, Infrastructure& infra, const SiteTarget& site) {
    policy = infra.policy.read(ctx, site);
  }
  void readRecord(const Context& ctx, const SiteContext& context, const SiteTarget& site) {
    record = context.s3().GetObject(ctx,
                                    {.Bucket = site.bucket().str(),
                                     .Key = site.ns().LifecycleKey(),
                                     .ExpectedBucketOwner = site.account().str()},
                                    {.maxBodyBytes = kMaxLifecycleStateBytes, .consumer = {}});
  }
};

// A runtime deploy changes no infrastructure beyond what the runtime policy allows, so it stops, before
// anything is written, where the provisioning flow has work left that the runtime user may not do: the
// bucket policy's managed statements have drifted (their repair is PutBucketPolicy), the lifecycle record
// of an interrupted provisioning run is incomplete (its completion is a write the policy denies), or the
// distribution's logging tag is out of step with the configured log bucket (its repair is
// Tag/UntagResource, after a distribution update that would already have happened). Judged on the reads
// above and on the distribution's tags as its ownership proof read them, in this order.
Status assertRuntimeDeployNeedsNoProvisioning(const SiteContext& context, const SiteTarget& site,
                                              const cf::DistributionSummary& distribution,
                                              const RuntimeCheckReads& reads,
                                              const Result<cf::ListTagsForResourceOutput>& tags) {
  const auto refuse = [](const Error& reason) {
    return fail(errorf("{}: {}", ErrInfrastructureProvisioningRequired, reason));
  };

  if (!reads.policy) return fail(reads.policy.error());
  if (auto managed = validateManagedBucketPolicy(*reads.policy, site, distribution.Id); !managed) {
    return refuse(managed.error());
  }
  if (reads.record) {
    auto state = decodeLifecycleGenerationState(reads.record->Body);
    if (!state) return fail(wrap("read lifecycle generation state", state.error()));
    if (state->CertificateARN.empty() || state->DistributionID.empty()) {
      return refuse(Error("the lifecycle record of an interrupted provisioning run is incomplete"));
    }
  } else if (aws::httpStatus(reads.record.error()) != 404) {
    return fail(wrap("read lifecycle generation state", reads.record.error()));
  }

  if (!tags) return fail(wrap("read CloudFront distribution tags", tags.error()));
  std::string logging;
  for (const cf::Tag& tag : tags->Tags.Items) {
    if (tag.Key == kLegacyLoggingTagKey) logging = tag.Value;  // of duplicate keys the later counts
  }
  const std::optional<cf::LoggingConfig> configured = configuredLogging(context.config());
  if (logging != (configured ? legacyLoggingFingerprint(configured) : std::string())) {
    return refuse(Error("the distribution's access logging differs from the configured log_bucket"));
  }
  return {};
}

}  // namespace

Status Deployer::assertExistingDistributionForDeploy(const Context& ctx, const SiteTarget& site,
                                                     ExistingInfrastructure& check) {
  // The distribution (found, then proved), the certificate, the origin access control and the routing
  // function are looked up side by side; their answers are judged in the order in which they were once
  // looked up one after the other, so that the first failure of that order is the one reported.
  Result<std::optional<cf::DistributionSummary>> distribution =
      fail("CloudFront distributions were not read");
  Status proved;
  Result<std::optional<aws::acm::CertificateSummary>> certificate = fail("ACM certificates were not read");
  Result<std::optional<cf::OriginAccessControl>> oac =
      fail("CloudFront origin access controls were not read");
  const Result<DesiredRoutingFunction> function = infra_.routingFunction.desired(site);
  Result<std::optional<cf::DescribeFunctionOutput>> described = std::optional<cf::DescribeFunctionOutput>();
  // A runtime manager's check of what only provisioning may repair reads the policy and the
  // lifecycle record, and judges the distribution's tags as its proof read them.
  const bool runtime = !site_.infrastructureProvisioning();
  const bool early = runtime && check.earlyBucketReads;
  RuntimeCheckReads runtimeReads;
  Result<cf::ListTagsForResourceOutput> tags = fail("CloudFront distribution tags were not read");
  const auto findDistribution = [&] {
    distribution = infra_.distribution.find(ctx, site);
    if (distribution && *distribution) {
      proved = proveFoundDistribution(ctx, infra_, site, **distribution,
                                      "inspect managed CloudFront distribution before deploy",
                                      check.activePrefix, &tags);
    }
  };
  const auto inspectFunction = [&] {
    if (function && !function->name.empty())
      described = infra_.routingFunction.inspect(ctx, site, function->name);
  };
  const auto readPolicy = [&] { runtimeReads.readPolicy(ctx, infra_, site); };
  const auto readRecord = [&] { runtimeReads.readRecord(ctx, site_, site); };
  std::vector<std::function<void()>> lookups = {
      findDistribution, [&] { certificate = infra_.certificate.find(ctx); },
      [&] { oac = infra_.originAccess.find(ctx, site); }, inspectFunction};
  if (early) {
    lookups.push_back(readPolicy);
    lookups.push_back(readRecord);
  }
  runSideBySide(lookups);

  if (!distribution) return fail(distribution.error());
  VORLIS_TRY(proved);
  const bool complete = distribution->has_value();
  check.distribution = *distribution;
  if (!certificate) return fail(certificate.error());
  if (!oac) return fail(oac.error());
  if (!function) return fail(function.error());
  if (!described) return fail(described.error());
  const bool functionPresent = function->name.empty() || described->has_value();
  if (!(complete && *certificate && *oac && functionPresent))
    return site_.assertInfrastructureProvisioningAllowed();
  if (!runtime) return {};

  // Only a complete infrastructure is asked for its policy and lifecycle record (side by side, and
  // beside the caller's step).
  std::vector<std::function<void()>> reads;
  if (!early) {
    reads.push_back(readPolicy);
    reads.push_back(readRecord);
  }
  if (check.beside) reads.push_back([&] { check.besideResult = check.beside(); });
  runSideBySide(reads);
  check.policy = runtimeReads.policy;
  return assertRuntimeDeployNeedsNoProvisioning(site_, site, **distribution, runtimeReads, tags);
}

Status Deployer::prepareDeployContentInfrastructure(Mutation& mutation, std::string* activePrefix) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  // The ownership proof, the private controls and the distribution's checks are independent
  // re-validations under the lease: they run side by side and are judged in the order in which they
  // were once made one after the other.
  const bool runtime = !site_.infrastructureProvisioning();
  Result<ProvenSite> proven = fail("S3 bucket ownership was not read");
  Status controls;
  Result<std::optional<cf::DistributionSummary>> distribution = std::optional<cf::DistributionSummary>();
  Status existing;
  // A runtime manager's infrastructure check finds and proves the distribution (and reads the prefix
  // it serves); it is not listed or proved twice. S3 has been asked already, so it reads the policy
  // and the lifecycle record beside its CloudFront lookups.
  const auto findDistribution = [&] {
    if (runtime) {
      ExistingInfrastructure check{.activePrefix = activePrefix, .earlyBucketReads = true};
      existing = assertExistingDistributionForDeploy(ctx, site, check);
      distribution = std::move(check.distribution);
    } else {
      distribution = infra_.distribution.find(ctx, site);
    }
  };
  const std::function<void()> checks[] = {[&] { proven = infra_.bucket.prove(ctx, site); },
                                          [&] { controls = infra_.bucket.assertPrivateControls(ctx, site); },
                                          findDistribution};
  runSideBySide(checks);
  if (!proven) return fail(proven.error());
  VORLIS_TRY(controls);
  VORLIS_TRY(existing);
  if (!distribution) return fail(distribution.error());
  if (!*distribution) {
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    return infra_.policy.assertSafe(ctx, site);
  }
  if (!runtime) {
    VORLIS_TRY(proveFoundDistribution(ctx, infra_, site, **distribution,
                                      "inspect managed CloudFront distribution before deploy upload",
                                      activePrefix));
  }
  const std::string& id = (*distribution)->Id;
  // The policy as the grant left it (read, or read back after its write) is the one validated.
  std::optional<json::Value> policy;
  if (auto allowed = infra_.policy.ensureReadGrant(mutation, id, policy); !allowed) {
    return fail(wrap("repair managed S3 bucket policy before deploy upload", allowed.error()));
  }
  if (auto managed = validateManagedBucketPolicy(policy, site, id); !managed) {
    return fail(wrap("validate managed S3 bucket policy before deploy upload", managed.error()));
  }
  return {};
}

Status Deployer::assertRetainedRecoveryTarget(Mutation& mutation, std::string_view prefix) {
  const Context& ctx = mutation.context();
  const ProvenSite& site = mutation.site();
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> distribution, infra_.distribution.find(ctx, site));
  if (distribution) {
    VORLIS_ASSIGN(std::string active, releases_.activation.activePrefixOf(ctx, site, &*distribution));
    if (active != prefix)
      return fail("managed distribution does not target the protected retained recovery release");
  }
  const std::string id = releaseIDFromPrefix(prefix);
  VORLIS_ASSIGN(std::optional<lifecycleGenerationState> record, infra_.lifecycle.read(ctx, site));
  if (!record || id.empty() || record->ActiveReleaseID != id || record->ActiveReleasePrefix != prefix) {
    return fail("protected retained recovery release changed before provisioning");
  }
  if (auto verified = releases_.manifests.readVerified(mutation, id); !verified) {
    return fail(wrap("verify exact retained recovery release under mutation lease", verified.error()));
  }
  return {};
}

}  // namespace vorlis::site
