// Why a certificate that waits for DNS validation may never be issued: its validation CNAMEs do not
// lead to their targets, or the CAA records that govern one of its names do not let Amazon's
// certificate authority issue. The pure rules are in dns/caa.hpp; the look-ups go through the
// site's resolver.

#include <set>

#include "aws/acm.hpp"
#include "core/text.hpp"
#include "dns/caa.hpp"
#include "dns/records.hpp"
#include "site/inspect/inspector.hpp"

namespace vorlis::site {

namespace {

// Whether the CNAME chain of `name`, which ends at `resolved`, passes through `target`: it ends
// there, or the target is itself an alias and both chains end at the same name.
bool reachesTarget(const Context& ctx, Resolver& resolver, std::string_view name, std::string_view resolved,
                   std::string_view target) {
  if (resolved == target) return true;
  if (resolved == name) return false;
  auto targetResolved = resolver.lookupCNAME(ctx, target);
  return targetResolved && normalizeDNSName(*targetResolved) == resolved;
}

}  // namespace

Result<std::vector<std::string>> Inspector::CertificateDNSProblems(const Context& ctx,
                                                                   std::string_view certificateARN) {
  std::vector<std::string> problems;
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = std::string(certificateARN)});
  if (!described) return fail(wrap("describe ACM certificate for its DNS validation", described.error()));
  if (!described->Certificate) return problems;

  Resolver& resolver = site_.resolver();

  std::set<std::string> configured;
  for (const std::string& name : site_.allDomains())
    configured.insert(normalizeDNSName(name));
  std::set<std::string> checked;
  for (const aws::acm::DomainValidation& option : described->Certificate->DomainValidationOptions) {
    if (!option.ResourceRecord || !configured.contains(normalizeDNSName(option.DomainName))) continue;
    const std::string name = normalizeDNSName(option.ResourceRecord->Name);
    const std::string target = normalizeDNSName(option.ResourceRecord->Value);
    if (!checked.insert(name).second) continue;
    auto resolved = resolver.lookupCNAME(ctx, name);
    if (resolved && reachesTarget(ctx, resolver, name, normalizeDNSName(*resolved), target)) continue;
    const std::string found =
        resolved ? (normalizeDNSName(*resolved) == name ? std::string("no CNAME")
                                                        : "it points to " + normalizeDNSName(*resolved))
                 : "lookup failed: " + resolved.error().message();
    problems.push_back(
        fmt::format("ACM validation record {} CNAME {} is not published ({}); add it at the DNS host "
                    "(`vorlis dns --apply --yes` for Namecheap)",
                    name, target, found));
  }

  std::set<std::string> owners;
  for (const std::string& domain : configured) {
    for (const std::string& candidate : caaSearchNames(domain)) {
      auto records = resolver.lookupCAA(ctx, candidate);
      if (!records) break;             // undecided
      if (records->empty()) continue;  // no CAA here: the parent's set governs
      if (!caaAllowsAmazon(*records) && owners.insert(candidate).second) {
        problems.push_back(
            fmt::format("CAA records of {} do not allow Amazon's certificate authority to issue for {}; "
                        "add the CAA record {} 0 issue \"amazon.com\"",
                        candidate, domain, candidate));
      }
      break;
    }
  }
  return problems;
}

}  // namespace vorlis::site
