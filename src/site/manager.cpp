/*
 * Builds the manager and passes each operation on to the feature object that does the work. A
 * factory first creates a SiteContext, `over` turns it into a manager, and the constructor hands
 * the context to the SiteFeatures object that the manager owns. From then on an operation is one
 * forwarded call, with arguments and result unchanged. Operations that can stop halfway write into
 * a caller's object and return a Status, so partial results survive a failure; the others return a
 * Result holding either the value or the error.
 */
#include "site/manager.hpp"

#include <utility>

#include "site/features.hpp"

namespace vorlis::site {

// The shared end of the three factories. A context that failed to build comes back as its own
// error, and no manager is made. make_unique needs a public constructor, so the private
// ConstructionKey, which only members can name, keeps other code from calling it.
Result<std::unique_ptr<Manager>> Manager::over(Result<std::unique_ptr<SiteContext>> context) {
  if (!context) return fail(context.error());
  return std::make_unique<Manager>(ConstructionKey{}, std::move(*context));
}

Result<std::unique_ptr<Manager>> Manager::New(const Context& ctx, std::shared_ptr<Progress> progress,
                                              const config::Config& cfg, ManagerOptions options) {
  return over(SiteContext::New(ctx, std::move(progress), cfg, std::move(options)));
}

// The difference from `New` lies entirely in which SiteContext factory runs; the manager itself
// keeps no flag, so the permission to provision travels with the context.
Result<std::unique_ptr<Manager>> Manager::NewProvisioning(const Context& ctx,
                                                          std::shared_ptr<Progress> progress,
                                                          const config::Config& cfg, ManagerOptions options) {
  return over(SiteContext::NewProvisioning(ctx, std::move(progress), cfg, std::move(options)));
}

Result<std::unique_ptr<Manager>> Manager::NewWithCredentials(const Context& ctx, const config::Config& cfg,
                                                             std::shared_ptr<Progress> progress,
                                                             aws::Credentials credentials,
                                                             ManagerOptions options) {
  return over(SiteContext::NewWithCredentials(ctx, cfg, std::move(progress), std::move(credentials),
                                              std::move(options)));
}

// Ownership of the context moves into the features, which must therefore outlive every operation.
Manager::Manager(ConstructionKey, std::unique_ptr<SiteContext> context)
    : features_(std::make_unique<SiteFeatures>(std::move(context))) {}

// Defined here rather than in the header because the header only forward-declares SiteFeatures,
// and unique_ptr needs the complete type to delete it.
Manager::~Manager() = default;

Status Manager::Deploy(const Context& ctx, DeployResult& result) {
  return features_->deployer.Deploy(ctx, result);
}

Status Manager::RecoverRetained(const Context& ctx, DeployResult& result) {
  return features_->deployer.RecoverRetained(ctx, result);
}

Result<UploadResult> Manager::Upload(const Context& ctx, std::string_view path) {
  return features_->content.Upload(ctx, path);
}

Result<UploadResult> Manager::Sync(const Context& ctx, bool deleteRemote, bool dryRun) {
  return features_->content.Sync(ctx, deleteRemote, dryRun);
}

Result<std::vector<Release>> Manager::Releases(const Context& ctx) {
  return features_->content.Releases(ctx);
}

Result<RollbackResult> Manager::Rollback(const Context& ctx, std::string_view id) {
  return features_->content.Rollback(ctx, id);
}

Status Manager::PruneReleases(const Context& ctx, std::vector<std::string>& pruned) {
  return features_->content.PruneReleases(ctx, pruned);
}

Result<releaseMutationLeaseRecord> Manager::Unlock(const Context& ctx, std::string_view owner) {
  return features_->leases.unlockReleaseMutationLease(ctx, owner);
}

Status Manager::Verify(const Context& ctx, bool all, bool wait, VerifyResult& result) {
  return features_->verifier.Verify(ctx, all, wait, result);
}

Status Manager::VerifyRetained(const Context& ctx, bool all, bool wait, VerifyResult& result) {
  return features_->verifier.VerifyRetained(ctx, all, wait, result);
}

Status Manager::Inspect(const Context& ctx, bool probeHTTPS, Inspection& inspection) {
  return features_->inspector.Inspect(ctx, probeHTTPS, inspection);
}

Result<ProvisioningStage> Manager::InspectProvisioning(const Context& ctx) {
  return features_->inspector.InspectProvisioning(ctx);
}

Result<std::vector<PlanAction>> Manager::Plan(const Context& ctx) {
  return features_->inspector.Plan(ctx);
}

Result<std::vector<std::string>> Manager::CertificateDNSProblems(const Context& ctx,
                                                                 std::string_view certificateARN) {
  return features_->inspector.CertificateDNSProblems(ctx, certificateARN);
}

// The records come straight from the infrastructure's DNS part, without going through the
// inspector.
Result<std::vector<DNSRecord>> Manager::DNSRequirements(const Context& ctx) {
  return features_->infra.dns.records(ctx);
}

// Carried out by the deployer, although routing functions belong to the infrastructure.
Result<RoutingFunctionCleanup> Manager::CleanupRoutingFunctions(const Context& ctx) {
  return features_->deployer.CleanupRoutingFunctions(ctx);
}

Result<std::vector<PlanAction>> Manager::DestroyPlan(const Context& ctx, bool retainBucket) {
  return features_->destroyer.DestroyPlan(ctx, retainBucket);
}

Status Manager::Destroy(const Context& ctx, bool retainBucket, DestroyResult& result) {
  return features_->destroyer.Destroy(ctx, retainBucket, result);
}

}  // namespace vorlis::site
