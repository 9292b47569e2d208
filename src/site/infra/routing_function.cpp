/*
 * Keeps a site's CloudFront viewer-request function, and its association on the default cache
 * behavior, in line with the configuration. `observe` only reads, and `diff` turns what it saw
 * into needed, create and repair. `ensure` does the writing: it creates or updates the DEVELOPMENT
 * stage, carries that stage's ETag into the publish and returns the function's ARN. Ownership is
 * asserted before each write, because a function found under the expected name need not belong to
 * the site. Association edits change only the configuration object passed in; no distribution is
 * updated here.
 */
#include "site/infra/routing_function.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "model/routing_function_code.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/common/context.hpp"
#include "site/infra/cloudfront_ownership.hpp"

namespace vorlis::site {

namespace {

// CloudFront writes creates and updates to DEVELOPMENT; viewers are served from LIVE, which
// changes only through a publish.
constexpr std::string_view kDevelopmentStage = "DEVELOPMENT";
constexpr std::string_view kLiveStage = "LIVE";
constexpr std::string_view kFunctionMarker = ":function/";

// The namespace is taken from `Namespace::current()` at each call, so the same domain can give
// another base name when the current namespace differs.
std::string currentBaseName(std::string_view domain) {
  return naming::routingFunctionBaseNameFor(naming::Namespace::current().Slug(), domain);
}

// Matches the base itself or the base followed by a dash. With base "site-a", both "site-a" and
// "site-a-1f" match while "site-ab" does not. The size comparison must stay ahead of the index,
// which would otherwise read past the end when the name equals the base.
bool isManagedName(std::string_view name, std::string_view base) {
  return name == base || (name.size() > base.size() && name.starts_with(base) && name[base.size()] == '-');
}

// CloudFront's answer to a request document it cannot read.
constexpr std::string_view kMalformedInput = "MalformedInput";

// The tags of `want` that `have` does not carry with the same value.
aws::cloudfront::Tags missingTags(const aws::cloudfront::Tags& have, const aws::cloudfront::Tags& want) {
  aws::cloudfront::Tags missing;
  for (const aws::cloudfront::Tag& tag : want.Items) {
    // Tags are compared whole, so a key with another value counts as missing. Having A=1 and B=2
    // and wanting A=1, B=3 and C=4 gives B=3 and C=4; extra tags in `have` are ignored.
    if (std::find(have.Items.begin(), have.Items.end(), tag) == have.Items.end())
      missing.Items.push_back(tag);
  }
  return missing;
}

// Either signal is enough: the HTTP status alone or the error code alone marks the function as
// absent.
bool isFunctionNotFound(const Error& err) {
  return aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchFunctionExists");
}

// One stage of a function as a fresh read finds it: its description and its code, of one version
// (both answers carry the same ETag).
struct FunctionStageRead {
  aws::cloudfront::FunctionSummary summary;
  std::string etag;
  std::string code;
};

// nullopt when the stage does not exist, or when it changed between the two reads.
Result<std::optional<FunctionStageRead>> readFunctionStage(const Context& ctx, aws::cloudfront::Client& cf,
                                                           std::string_view name, std::string_view stage) {
  auto described = cf.DescribeFunction(ctx, {.Name = std::string(name), .Stage = std::string(stage)});
  if (!described && isFunctionNotFound(described.error())) return std::optional<FunctionStageRead>();
  if (!described) return fail(described.error());
  auto got = cf.GetFunction(ctx, {.Name = std::string(name), .Stage = std::string(stage)});
  if (!got && isFunctionNotFound(got.error())) return std::optional<FunctionStageRead>();
  if (!got) return fail(got.error());
  // Description and code come from two requests and belong together only when their ETags agree.
  // An empty ETag identifies no version, so two empty ones are not taken as a match.
  if (!described->FunctionSummary || described->ETag.empty() || described->ETag != got->ETag) {
    return std::optional<FunctionStageRead>();
  }
  return std::optional<FunctionStageRead>(FunctionStageRead{
      std::move(*described->FunctionSummary), std::move(got->ETag), std::move(got->FunctionCode)});
}

// After an UpdateFunction or PublishFunction whose answer was an error: CloudFront may have carried
// it out all the same (an answer lost or replaced by a 5xx, a retry then refused with 412 for the
// ETag the first attempt moved). A fresh read of the stage the change writes decides: when it holds
// exactly the code and configuration sent, as a version other than `replacedETag` (when given), the
// change happened and the stage as read is returned; otherwise `changeError` stands (with the read's
// own error, when the read failed).
Result<FunctionStageRead> confirmUncertainFunctionChange(const Context& ctx, aws::cloudfront::Client& cf,
                                                         std::string_view name, std::string_view stage,
                                                         const aws::cloudfront::FunctionConfig& config,
                                                         std::string_view code, std::string_view replacedETag,
                                                         const Error& changeError) {
  // A cancelled run learns nothing from another request: the change's own error is the answer.
  if (ctx.done()) return fail(changeError);
  auto read = readFunctionStage(ctx, cf, name, stage);
  // The read's error is joined to the change's error instead of replacing it, so the caller still
  // sees which change was left in doubt.
  if (!read) {
    return fail(
        join(changeError,
             wrap(fmt::format("read {} stage of CloudFront routing function after uncertain change", stage),
                  read.error())));
  }
  const std::optional<FunctionStageRead>& found = *read;
  // Suppose an update sent against ETag E1 loses its answer. A read that finds E2 with the sent
  // code, comment and runtime confirms it; a read that still finds E1 does not, even with
  // identical code, because that is the version the update was meant to replace. With an empty
  // `replacedETag` the content alone decides.
  const bool holdsSent = found && found->code == code &&
                         found->summary.FunctionConfig.Comment == config.Comment &&
                         found->summary.FunctionConfig.Runtime == config.Runtime &&
                         (replacedETag.empty() || found->etag != replacedETag);
  if (!holdsSent) return fail(changeError);
  return std::move(**read);
}

}  // namespace

bool isManagedRoutingFunctionName(std::string_view name, std::string_view domain) {
  return isManagedName(name, currentBaseName(domain));
}

// Looks only at the text after the last ":function/", so the partition or account in front of it
// may be wrong and the name still matches. The reconciliation relies on this looseness to notice
// an ARN that carries a managed name but fails the strict validation.
bool hasManagedRoutingFunctionName(std::string_view arn, std::string_view domain) {
  const std::size_t at = arn.rfind(kFunctionMarker);
  if (at == std::string_view::npos) return false;
  return isManagedRoutingFunctionName(arn.substr(at + kFunctionMarker.size()), domain);
}

// Rebuilds the association list: other event types pass through, managed viewer-request entries
// are dropped, and the desired one is appended. From a viewer-response X and an old managed
// viewer-request function, a new desired ARN gives X followed by the new one. An empty
// `desiredARN` means removal, which takes out the managed entries and keeps external ones. Running
// it again on its own result gives the same associations.
Status reconcileRoutingFunctionAssociations(aws::cloudfront::DefaultCacheBehaviorRef behavior,
                                            std::string_view desiredARN, const Partition& partition,
                                            const AccountID& account, std::string_view domain) {
  const bool identityKnown = !partition.empty() && !account.empty();
  const bool desired = !desiredARN.empty();
  if (desired) {
    if (!identityKnown)
      return fail("AWS account identity is required to validate the managed routing function");
    if (auto valid =
            naming::ValidateManagedRoutingFunctionARN(partition.view(), account.view(), domain, desiredARN);
        !valid) {
      return fail(wrap("validate desired managed routing function", valid.error()));
    }
  }

  std::vector<aws::cloudfront::FunctionAssociation> kept;
  for (aws::cloudfront::FunctionAssociation& association : behavior.functionAssociations()) {
    if (association.EventType != kViewerRequest) {
      kept.push_back(std::move(association));
      continue;
    }
    // The account identity is demanded only once there is a viewer-request entry to judge, so a
    // removal on a behavior without one succeeds even when partition and account are unknown.
    if (!identityKnown) {
      return fail("AWS account identity is required to validate a viewer-request CloudFront Function");
    }
    auto managed = naming::ValidateManagedRoutingFunctionARN(partition.view(), account.view(), domain,
                                                             association.FunctionARN);
    // Dropped even when it already is the desired one. The single append after the loop puts it
    // back, which also collapses duplicates.
    if (managed) continue;
    // The name says managed but the full ARN does not validate, so neither dropping nor keeping
    // the entry is justified and the whole reconciliation stops.
    if (hasManagedRoutingFunctionName(association.FunctionARN, domain)) {
      return fail("refusing malformed managed viewer-request CloudFront Function ARN {}: {}",
                  quote(association.FunctionARN), managed.error());
    }
    // CloudFront takes at most one function per event type on a cache behavior, so an external one
    // cannot stay beside the desired one. It is refused instead of being replaced silently.
    if (desired) {
      return fail(
          "the managed default cache behavior already has an external viewer-request CloudFront Function");
    }
    kept.push_back(std::move(association));
  }
  if (desired)
    kept.push_back({.FunctionARN = std::string(desiredARN), .EventType = std::string(kViewerRequest)});
  behavior.setFunctionAssociations(kept);
  return {};
}

// Compares pairs of event type and ARN after sorting both lists, so order is ignored while
// duplicates still count. The reconciliation moves the desired entry to the end: viewer-request F,
// viewer-response G becomes G, F. Without the sort, a behavior that is already right would look
// changed.
bool routingFunctionAssociationsEqual(std::span<const aws::cloudfront::FunctionAssociation> a,
                                      std::span<const aws::cloudfront::FunctionAssociation> b) {
  auto pairs = [](std::span<const aws::cloudfront::FunctionAssociation> list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const aws::cloudfront::FunctionAssociation& association : list)
      out.emplace_back(association.EventType, association.FunctionARN);
    std::sort(out.begin(), out.end());
    return out;
  };
  return pairs(a) == pairs(b);
}

// --- RoutingFunction -----------------------------------------------------------------------------

PlanAction RoutingFunctionChange::planLine() const {
  // The name is empty when no function is configured, for instance when only a leftover
  // association has to go.
  return {"reconcile", name.empty() ? "CloudFront Function" : "CloudFront Function " + name,
          "create, publish, or associate the exact configured LIVE program"};
}

RoutingFunction::RoutingFunction(SiteContext& site, CloudFrontOwnership& ownership)
    : site_(site), cfg_(site.config()), ownership_(ownership) {}

// Finds out what a run would have to change, without writing. The associations are judged by
// running the reconciliation on a copy and comparing the result with the original; a null `served`
// skips that part and leaves `associationsCurrent` at its initial value. The function is then
// looked up by its desired name.
Result<RoutingFunctionObservation> RoutingFunction::observe(
    const Context& ctx, const SiteTarget& site, const aws::cloudfront::DistributionConfig* served) {
  RoutingFunctionObservation observed;
  VORLIS_ASSIGN(observed.desired, desired(site));
  if (served != nullptr) {
    const std::optional<aws::cloudfront::DefaultCacheBehaviorRef> behavior = served->defaultCacheBehavior();
    if (!behavior) return fail("CloudFront distribution configuration is incomplete");
    // The reconciliation edits a copy of the configuration, so the one read stays as it was.
    aws::cloudfront::DistributionConfig copy = *served;
    aws::cloudfront::DefaultCacheBehaviorRef copied = copy.ensureDefaultCacheBehavior();
    // An association that the reconciliation refuses makes the observation fail as well, so the
    // refusal already shows up in this read-only step.
    VORLIS_TRY(reconcileAssociations(site, copied, observed.desired.arn));
    observed.associationsCurrent =
        routingFunctionAssociationsEqual(behavior->functionAssociations(), copied.functionAssociations());
  }
  // With no function desired the association result is still returned, so a leftover managed
  // association is reported as a repair.
  if (observed.desired.arn.empty()) return observed;

  const std::string& name = observed.desired.name;
  VORLIS_ASSIGN(const auto described, inspect(ctx, site, name));
  observed.exists = described.has_value();
  if (observed.exists) {
    // The DEVELOPMENT stage exists here, but LIVE may not, as after a create that was never
    // published. That counts as not current and is no error.
    auto live = site_.cloudfront().GetFunction(ctx, {.Name = name, .Stage = std::string(kLiveStage)});
    if (!live && !isFunctionNotFound(live.error())) {
      return fail("read LIVE configured CloudFront Function {}: {}", name, live.error());
    }
    observed.liveCurrent = live && !live->FunctionCode.empty() && live->FunctionCode == observed.desired.code;
  }
  return observed;
}

// Works on the observation alone. A function that exists with differing LIVE code gives needed and
// repair but not create; with no function desired, only associations that are not current give a
// repair. `ensure` passes a partly filled observation and therefore reads only `needed` and
// `create`, since `repair` also rests on fields it does not fill.
RoutingFunctionChange RoutingFunction::diff(const RoutingFunctionObservation& observation) {
  const bool needed = !observation.desired.arn.empty();
  return {.name = observation.desired.name,
          .needed = needed,
          .create = needed && !observation.exists,
          .repair = !observation.associationsCurrent ||
                    (needed && (!observation.exists || !observation.liveCurrent))};
}

// An empty `arn` is the sign for "no function configured" that `observe`, `diff` and the
// reconciliation test for. The ARN is composed from partition, account and name, so it is known
// before the function exists.
Result<DesiredRoutingFunction> RoutingFunction::desired(const SiteTarget& site) const {
  std::optional<ExpectedFunction> expected = ExpectedRoutingFunction(cfg_);
  if (!expected) return DesiredRoutingFunction{};
  // Must come before the return below, which moves `expected->name` away.
  std::string arn =
      naming::routingFunctionARN(site.partition().view(), site.account().view(), expected->name);
  return DesiredRoutingFunction{std::move(expected->name), std::move(arn), std::move(expected->code)};
}

Status RoutingFunction::reconcileAssociations(const SiteTarget& site,
                                              aws::cloudfront::DefaultCacheBehaviorRef behavior,
                                              std::string_view desiredARN) const {
  // The qualified `site::` finds the namespace although a parameter is also called `site`, because
  // lookup in front of `::` ignores variables.
  return site::reconcileRoutingFunctionAssociations(behavior, desiredARN, site.partition(), site.account(),
                                                    cfg_.Domain);
}

// Brings the function up to date and returns the published ARN, or an empty string when none is
// configured. The ETags form a chain: the description gives E1, the update names E1 and yields E2,
// and the publish names E2. A change by someone else in between makes the conditional request fail
// instead of being overwritten or published. When a publish fails, DEVELOPMENT may be ahead of
// LIVE; a later run finds the stage, updates it and publishes again.
Result<std::string> RoutingFunction::ensure(Mutation& mutation) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  // A deploy updates and publishes the function on every run, so it observes only whether the
  // DEVELOPMENT stage exists, from its own description.
  RoutingFunctionObservation observed;
  VORLIS_ASSIGN(observed.desired, desired(site));
  if (!diff(observed).needed) return std::string();
  // From here on `desired` is this local, which hides the member function of the same name.
  const DesiredRoutingFunction& desired = observed.desired;
  const std::string resource = "CloudFront Function " + desired.name;
  // Create, update and the confirming reads share this value. The reads compare its comment and
  // runtime with what CloudFront holds, and `assertOwned` judges an existing function by its
  // comment.
  const aws::cloudfront::FunctionConfig config{.Comment = naming::ExpectedManagementComment(cfg_.Domain),
                                               .Runtime = std::string(kRoutingFunctionRuntime)};

  // The ETag of the DEVELOPMENT stage as the create or the update left it: the publish must name it.
  std::string etag;
  auto described = site_.cloudfront().DescribeFunction(
      ctx, {.Name = desired.name, .Stage = std::string(kDevelopmentStage)});
  if (!described && !isFunctionNotFound(described.error())) {
    return fail(wrap("describe CloudFront routing function", described.error()));
  }
  observed.exists = described.has_value();
  if (diff(observed).create) {
    // Only a creation has to pass this gate; an existing function is updated without it.
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    VORLIS_TRY(mutation.assertOwned());
    const aws::cloudfront::Tags tags = cloudFrontOwnershipTags(site.ns().ManagedByValue(), cfg_.Domain);
    aws::cloudfront::CreateFunctionInput create{
        .Name = desired.name, .FunctionConfig = config, .FunctionCode = desired.code, .Tags = tags};
    auto created = site_.cloudfront().CreateFunction(ctx, create);
    if (!created && isAPIErrorCode(created.error(), kMalformedInput)) {
      // CreateFunction has no Tags member in CloudFront's API; a CloudFront that refuses the element
      // gets the create without it, and the tags follow at once below.
      VORLIS_TRY(mutation.assertOwned());
      create.Tags = {};
      created = site_.cloudfront().CreateFunction(ctx, create);
    }
    // A failed create is returned as an error at once; the confirming read is used only for
    // updates and publishes.
    if (!created) return fail(wrap("create CloudFront routing function", created.error()));
    etag = created->ETag;
    // A CloudFront that reads no Tags inside CreateFunction may also have dropped them silently: the
    // function must carry its ownership tags before it is published or associated.
    VORLIS_TRY(completeTags(mutation, desired.arn, tags));
  } else {
    VORLIS_TRY(assertOwned(ctx, described->FunctionSummary, desired.name));
    VORLIS_TRY(mutation.assertOwned());
    // Repeated after the mutation's own check so that it is the last step before the write. It
    // uses the description read earlier; the `IfMatch` below covers changes to the function since
    // then.
    if (auto owned = assertOwned(ctx, described->FunctionSummary, desired.name); !owned) {
      return fail(wrap("recheck CloudFront Function ownership immediately before update", owned.error()));
    }
    // Also when the code is unchanged: the update is what makes the DEVELOPMENT stage current.
    auto updated = site_.cloudfront().UpdateFunction(ctx, {.Name = desired.name,
                                                           .IfMatch = described->ETag,
                                                           .FunctionConfig = config,
                                                           .FunctionCode = desired.code});
    if (updated) {
      etag = updated->ETag;
    } else {
      // The new version's ETag comes from the fresh read; the publish names it.
      VORLIS_ASSIGN(FunctionStageRead development,
                    confirmUncertainFunctionChange(
                        ctx, site_.cloudfront(), desired.name, kDevelopmentStage, config, desired.code,
                        described->ETag, wrap("update CloudFront routing function", updated.error())));
      etag = std::move(development.etag);
    }
  }

  VORLIS_TRY(mutation.assertOwned());
  // Both branches meet here. After a create there is no earlier description to judge, so this
  // check needs only the ARN, which is known in either case.
  if (auto owned = ownership_.assertTagged(ctx, desired.arn, resource); !owned) {
    return fail(wrap("recheck CloudFront Function ownership immediately before publish", owned.error()));
  }
  // `IfMatch` ties the publish to the version this run wrote: if DEVELOPMENT has moved on since,
  // CloudFront refuses.
  auto published = site_.cloudfront().PublishFunction(ctx, {.Name = desired.name, .IfMatch = etag});
  if (!published) {
    // Published after all when the LIVE stage carries the code and configuration sent.
    const Error publishError = wrap("publish CloudFront routing function", published.error());
    // No ETag is given because LIVE was not read before the publish. A LIVE stage that already
    // held the same code and configuration therefore also counts as published, and what viewers
    // get is the same.
    VORLIS_ASSIGN(FunctionStageRead live,
                  confirmUncertainFunctionChange(ctx, site_.cloudfront(), desired.name, kLiveStage, config,
                                                 desired.code, "", publishError));
    // The content is confirmed, but without an ARN there is nothing to return for an association,
    // so the publish error stands.
    if (live.summary.FunctionMetadata.FunctionARN.empty()) return fail(publishError);
    return std::move(live.summary.FunctionMetadata.FunctionARN);
  }
  if (!published->FunctionSummary || published->FunctionSummary->FunctionMetadata.FunctionARN.empty()) {
    return fail("CloudFront returned no published routing function");
  }
  return published->FunctionSummary->FunctionMetadata.FunctionARN;
}

// Adds only the tags that the new function lacks, so a create that took them all causes no further
// write. The result is not read back here; `ensure` asserts the tags again before the publish.
Status RoutingFunction::completeTags(Mutation& mutation, std::string_view arn,
                                     const aws::cloudfront::Tags& tags) {
  const Context& ctx = mutation.context();
  auto listed = site_.cloudfront().ListTagsForResource(ctx, {.Resource = std::string(arn)});
  if (!listed) return fail(wrap("read tags of new CloudFront routing function", listed.error()));
  const aws::cloudfront::Tags missing = missingTags(listed->Tags, tags);
  if (missing.Items.empty()) return {};
  VORLIS_TRY(mutation.assertOwned());
  if (auto tagged = site_.cloudfront().TagResource(ctx, {.Resource = std::string(arn), .Tags = missing});
      !tagged) {
    return fail(wrap("tag new CloudFront routing function", tagged.error()));
  }
  return {};
}

// Returns nullopt only when CloudFront reports the function as absent. One that exists but fails
// the name, metadata, ARN or ownership check is an error, so `observe` cannot take a foreign
// function for a missing one and plan a create.
Result<std::optional<aws::cloudfront::DescribeFunctionOutput>> RoutingFunction::inspect(
    const Context& ctx, const SiteTarget& site, std::string_view name) {
  auto described =
      site_.cloudfront().DescribeFunction(ctx, {.Name = std::string(name), .Stage = "DEVELOPMENT"});
  if (!described) {
    if (aws::httpStatus(described.error()) == 404 ||
        isAPIErrorCode(described.error(), "NoSuchFunctionExists")) {
      return std::nullopt;
    }
    return fail("describe managed CloudFront routing function {}: {}", name, described.error());
  }
  const std::optional<aws::cloudfront::FunctionSummary>& summary = described->FunctionSummary;
  if (!summary || summary->Name != name || !hasFunctionMetadata(*summary)) {
    return fail("refusing CloudFront Function {} because DescribeFunction returned mismatched metadata",
                name);
  }
  auto validated = naming::ValidateManagedRoutingFunctionARN(
      site.partition().view(), site.account().view(), cfg_.Domain, summary->FunctionMetadata.FunctionARN);
  // A valid managed ARN is not enough: several names can count as managed for one domain, so the
  // name inside the ARN must also be the one asked for.
  if (!validated || *validated != name) {
    return fail("refusing CloudFront Function {} because its ARN is not the exact managed site identity",
                name);
  }
  VORLIS_TRY(assertOwned(ctx, summary, name));
  // `summary` refers into `*described`, so the move has to follow its last use.
  return std::move(*described);
}

// Asks for two proofs: the management comment in the description, then the ownership tags on the
// ARN that the description names. The description is tested for presence first because the other
// conditions dereference it, and the metadata is tested before its ARN is used.
Status RoutingFunction::assertOwned(const Context& ctx,
                                    const std::optional<aws::cloudfront::FunctionSummary>& description,
                                    std::string_view name) {
  const std::string resource = "CloudFront Function " + std::string(name);
  if (!description ||
      !naming::IsExpectedManagementComment(description->FunctionConfig.Comment, cfg_.Domain) ||
      !hasFunctionMetadata(*description)) {
    return fail("refusing to reuse or delete {}: management metadata does not match", resource);
  }
  return ownership_.assertTagged(ctx, description->FunctionMetadata.FunctionARN, resource);
}

}  // namespace vorlis::site
