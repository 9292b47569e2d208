/*
 * Finds, requests and describes the ACM certificate for the site's domains. observe and diff
 * settle whether a certificate is reused or requested; ensure carries that out, records the ARN in
 * the lifecycle state and waits for ACM to publish the details from which the DNS validation
 * records are made. An existing certificate is accepted only when its tags mark it as the site's
 * and its names cover the configured domains. Because a request can succeed without a usable
 * answer, request searches again before it reports failure.
 */
#include "site/infra/certificate.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "naming/naming.hpp"
#include "site/common/classify.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

namespace acm = aws::acm;

// The tags travel with the request itself, so the certificate can be recognised as the site's from
// the start, even when the answer carrying its ARN is lost.
acm::RequestCertificateInput siteCertificateRequest(const config::Config& cfg, const BucketName& bucket,
                                                    std::string_view idempotencyToken) {
  return {.DomainName = cfg.Domain,
          .ValidationMethod = "DNS",
          .SubjectAlternativeNames = cfg.Aliases,
          .IdempotencyToken = std::string(idempotencyToken),
          .Tags = {{std::string(kTagManagedBy), naming::ForBucket(bucket.view()).ManagedByValue()},
                   {std::string(kTagDomain), cfg.Domain}}};
}

// An issued certificate is ready without records. For any other status one published record is
// enough; it does not wait until each name has one.
bool certificateDetailsReady(const acm::DescribeCertificateOutput& description) {
  if (!description.Certificate) return false;
  if (description.Certificate->Status == kCertificateIssued) return true;
  const std::vector<acm::DomainValidation>& options = description.Certificate->DomainValidationOptions;
  return std::any_of(options.begin(), options.end(),
                     [](const acm::DomainValidation& option) { return option.ResourceRecord.has_value(); });
}

std::vector<DNSRecord> certificateValidationRecords(const acm::CertificateDetail& certificate) {
  std::vector<DNSRecord> records;
  for (const acm::DomainValidation& option : certificate.DomainValidationOptions) {
    if (!option.ResourceRecord) continue;
    const acm::ResourceRecord& record = *option.ResourceRecord;
    std::string value = record.Value;
    // Removes one trailing dot of the fully qualified name: `_x.acm-validations.aws.` becomes
    // `_x.acm-validations.aws`. The empty test must come first because back() on an empty string
    // is undefined.
    if (!value.empty() && value.back() == '.') value.pop_back();
    records.push_back({.Type = record.Type,
                       .Host = namecheapHost(record.Name, option.DomainName),
                       .Value = std::move(value),
                       .TTL = std::string(kValidationRecordTTL),
                       .Domain = option.DomainName});
  }
  return records;
}

// --- Certificate ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kAdministratorOnly = "; administrator credentials required";

}  // namespace

PlanAction CertificateChange::planLine(std::string_view hosts) const {
  if (!request) return {"reuse", ARN, Status};
  return {"create", "ACM certificate", std::string(hosts) + std::string(kAdministratorOnly)};
}

Certificate::Certificate(SiteContext& site, Infrastructure& infra)
    : site_(site), cfg_(site.config()), infra_(infra) {}

// find tests the returned error for access denial, so the wrapping here has to keep the cause
// recognisable.
Result<bool> Certificate::ownedBySite(const Context& ctx, std::string_view arn) {
  auto tags = site_.acm().ListTagsForCertificate(ctx, {.CertificateArn = std::string(arn)});
  if (!tags) return fail(wrap("inspect certificate ownership tags", tags.error()));
  return certificateTagsOwnedBySite(tags->Tags, cfg_.Domain);
}

// Returns the first candidate, in the order certificateCandidates gives, that is both owned and
// covering. `description` is filled only on a match and otherwise stays as the caller passed it.
Result<std::optional<acm::CertificateSummary>> Certificate::find(
    const Context& ctx, std::optional<acm::DescribeCertificateOutput>* description) {
  acm::ListCertificatesInput input;
  // Pending certificates are included so that one requested earlier and still awaiting DNS
  // validation is found again instead of being requested a second time.
  input.CertificateStatuses = {std::string(kCertificateIssued), std::string(kCertificatePendingValidation)};
  auto listing = site_.acm().ListAllCertificates(ctx, std::move(input));
  if (!listing) return fail(wrap("list ACM certificates", listing.error()));

  const std::vector<std::string> domains = site_.allDomains();
  for (const acm::CertificateSummary& candidate : certificateCandidates(std::move(*listing), cfg_.Domain)) {
    const std::string& arn = candidate.CertificateArn;
    auto owned = ownedBySite(ctx, arn);
    if (!owned) {
      // A certificate whose tags may not be read cannot be shown to be the site's, so it is passed
      // over. Other errors end the search, since skipping the site's own certificate could lead to
      // a duplicate request.
      if (isAccessDeniedError(owned.error())) continue;
      return fail("inspect ACM certificate {} ownership tags: {}", arn, owned.error());
    }
    if (!*owned) continue;
    auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = arn});
    if (!described) return fail("describe owned ACM certificate {}: {}", arn, described.error());
    if (described->Certificate &&
        certificateCovers(described->Certificate->SubjectAlternativeNames, domains)) {
      if (description != nullptr) *description = std::move(*described);
      return candidate;
    }
  }
  return std::nullopt;
}

// A certificate the distribution already serves settles the matter: it is checked and returned, or
// the call fails, without a search for another. The search runs only when no configuration is
// given or it names no ACM certificate.
Result<CertificateObservation> Certificate::observe(const Context& ctx,
                                                    const aws::cloudfront::DistributionConfig* served) {
  CertificateObservation observed;
  if (served != nullptr) {
    const std::optional<aws::cloudfront::ViewerCertificate> viewer = served->viewerCertificate();
    if (viewer && viewer->ACMCertificateArn && !viewer->ACMCertificateArn->empty()) {
      VORLIS_ASSIGN(observed.Status, servedStatus(ctx, *viewer->ACMCertificateArn));
      observed.ARN = *viewer->ACMCertificateArn;
      return observed;
    }
    // Remembers that a distribution exists but serves no ACM certificate; diff turns this into
    // repairsDistribution whether or not the search below finds one.
    observed.unserved = true;
  }
  VORLIS_ASSIGN(const std::optional<acm::CertificateSummary> found, find(ctx));
  if (found) {
    observed.ARN = found->CertificateArn;
    observed.Status = found->Status;
  }
  return observed;
}

// An empty ARN is the sole sign that no certificate was found, so observe must set the ARN
// whenever it finds one.
CertificateChange Certificate::diff(const CertificateObservation& observation) {
  return {.ARN = observation.ARN,
          .Status = observation.Status,
          .request = observation.ARN.empty(),
          .repairsDistribution = observation.unserved};
}

// Stricter than find: an unowned certificate or one that lacks a domain is an error here, because
// the distribution is already using it and it cannot just be passed over.
Result<std::string> Certificate::servedStatus(const Context& ctx, const std::string& arn) {
  VORLIS_ASSIGN(const bool owned, ownedBySite(ctx, arn));
  if (!owned) return fail("refusing unowned ACM certificate {} during inspection", arn);
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = arn});
  if (!described) return fail(wrap("inspect managed ACM certificate", described.error()));
  if (!described->Certificate ||
      !certificateCovers(described->Certificate->SubjectAlternativeNames, site_.allDomains())) {
    return fail("managed ACM certificate does not cover every configured domain");
  }
  return described->Certificate->Status;
}

Result<EnsuredCertificate> Certificate::ensure(
    Mutation& mutation, lifecycleGenerationState* lifecycle,
    const std::optional<acm::CertificateSummary>* found,
    const std::optional<acm::DescribeCertificateOutput>* described) {
  const Context& ctx = mutation.context();
  CertificateObservation observed;
  // A null `found` means the caller has not searched, so it is done here. A pointer to an empty
  // optional means the search found nothing; `observed` then stays empty and diff asks for a
  // request.
  if (found == nullptr) {
    VORLIS_ASSIGN(observed, observe(ctx));
  } else if (*found) {
    observed.ARN = (*found)->CertificateArn;
    observed.Status = (*found)->Status;
  }
  const CertificateChange change = diff(observed);
  VORLIS_ASSIGN(std::string arn,
                change.request ? request(mutation, lifecycle) : Result<std::string>(change.ARN));

  if (lifecycle != nullptr && lifecycle->CertificateARN != arn) {
    // Changes a copy, so the caller's state takes the new ARN only after the write succeeded. This
    // happens before the wait below, so a newly requested ARN is on record even if waiting fails.
    lifecycleGenerationState next = *lifecycle;
    next.CertificateARN = arn;
    if (auto written = infra_.lifecycle.write(mutation, &next); !written) {
      return fail(wrap("confirm certificate in lifecycle state", written.error()));
    }
    *lifecycle = std::move(next);
  }

  // The description the search read serves when it shows the certificate issued (which it stays);
  // otherwise ACM is asked afresh until it publishes the details.
  const bool describedReady = found != nullptr && *found && (*found)->CertificateArn == arn &&
                              described != nullptr && *described && (*described)->Certificate &&
                              (*described)->Certificate->Status == kCertificateIssued;
  VORLIS_ASSIGN(acm::DescribeCertificateOutput description,
                describedReady
                    ? Result<acm::DescribeCertificateOutput>(**described)
                    : waitForDetails(ctx, arn, kCertificateDetailsInterval, kCertificateDetailsLimit));
  // A wait that ran out of time returns its last description, which may hold no certificate.
  if (!description.Certificate) return fail("ACM returned no certificate details");
  return EnsuredCertificate{.ARN = std::move(arn),
                            .Status = description.Certificate->Status,
                            .ValidationRecords = certificateValidationRecords(*description.Certificate)};
}

Result<std::string> Certificate::request(Mutation& mutation, const lifecycleGenerationState* lifecycle) {
  const Context& ctx = mutation.context();
  // Deploys with runtime credentials have no generation and so cannot request certificates.
  if (lifecycle == nullptr) {
    return fail("ACM certificate is absent and no administrator lifecycle generation is available");
  }
  // A request repeated within the generation presents the same token and is answered with the
  // certificate of the first one.
  const std::string token = lifecycleGenerationToken(kLifecycleKindACMCertificate, *lifecycle);
  // Ownership is checked directly before the request, since a deploy that has lost the bucket must
  // not create a certificate.
  if (Status owned = mutation.assertOwned(); !owned) {
    return fail(
        wrap("revalidate exact S3 lifecycle immediately before requesting ACM certificate", owned.error()));
  }

  auto requested =
      site_.acm().RequestCertificate(ctx, siteCertificateRequest(cfg_, mutation.site().bucket(), token));
  if (requested && !requested->CertificateArn.empty()) return requested->CertificateArn;

  // The request failed or answered without an ARN: the certificate may exist all the same.
  std::optional<Error> requestError;
  if (!requested) requestError = wrap("request ACM certificate", requested.error());
  // Searches by tags and names instead of repeating the request, as a lost answer does not mean
  // that nothing was created.
  auto found = site_.reconcileUncertainCreate<acm::CertificateSummary>(
      mutation, [this](const Context& c) { return find(c); });
  if (!found) {
    if (requestError) {
      // Reports both errors: the failed request is the cause, and the failed search explains why
      // the outcome remains unknown.
      return fail(
          join(*requestError, wrap("rediscover ACM certificate after uncertain creation", found.error())));
    }
    return fail(wrap("rediscover ACM certificate after incomplete creation response", found.error()));
  }
  // A certificate that was found outweighs the request's error, which is dropped. Only when
  // nothing is found does that error, or the missing ARN, become the result.
  if (*found) return (*found)->CertificateArn;
  if (requestError) return fail(*requestError);
  return fail("ACM returned no certificate ARN and exact tagged rediscovery found no certificate");
}

// Asks ACM repeatedly until certificateDetailsReady holds. Running out of time is no error once a
// description has arrived: the latest one is returned, possibly without validation records.
// Cancellation of the caller's context is an error.
Result<acm::DescribeCertificateOutput> Certificate::waitForDetails(const Context& ctx, std::string_view arn,
                                                                   Time::Duration interval,
                                                                   Time::Duration limit) {
  // An interval of zero would query ACM without any pause, and a negative limit would put the
  // deadline in the past.
  if (interval <= Time::Duration::zero() || limit < Time::Duration::zero()) {
    return fail("invalid ACM certificate polling duration");
  }
  // The bound is measured on the site context's clock; the requests are bounded in real time as well, so
  // that one hanging request cannot hold the wait past it. A limit of zero waits without bound.
  const bool bounded = limit > Time::Duration::zero();
  const Context wait = bounded ? ctx.withTimeout(limit) : ctx;
  const Time deadline = site_.clock().now().add(limit);
  // Either clock can end the wait: the derived context in real time or the deadline on the site's
  // clock. Without a bound the deadline equals the start time, so `bounded` has to be tested
  // first.
  auto deadlinePassed = [&] { return bounded && (wait.done() || !site_.clock().now().before(deadline)); };
  auto waitEnded = [&](const Error& cause) { return fail(wrap("wait for ACM certificate details", cause)); };

  std::optional<acm::DescribeCertificateOutput> latest;
  while (true) {
    auto described = site_.acm().DescribeCertificate(wait, {.CertificateArn = std::string(arn)});
    if (!described) {
      // Tests the caller's `ctx`, not `wait`: an expired `wait` alone only means the limit was
      // reached, and then an earlier description still serves.
      if (std::optional<Error> cause = ctx.err()) return waitEnded(*cause);
      if (deadlinePassed() && latest) return std::move(*latest);
      return fail(wrap("describe ACM certificate", described.error()));
    }
    if (certificateDetailsReady(*described)) return std::move(*described);
    latest = std::move(*described);

    // The last pause is cut to the time left. With an interval of 5 s, a limit of 12 s and instant
    // answers, ACM is asked at 0, 5 and 10 s; the next pause is 2 s and the answer from 10 s is
    // returned.
    const Time::Duration pause = bounded ? std::min(interval, deadline.sub(site_.clock().now())) : interval;
    // The pause is zero or negative when the request itself used up the time; the sleep is then
    // skipped and the deadline test below ends the loop.
    Status slept = pause > Time::Duration::zero() ? site_.clock().sleep(wait, pause) : Status{};
    if (!slept || deadlinePassed()) {
      if (std::optional<Error> cause = ctx.err()) return waitEnded(*cause);
      // `latest` is always set here, because this round stored its description before pausing.
      return std::move(*latest);
    }
  }
}

}  // namespace vorlis::site
