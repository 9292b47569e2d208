// The DNS reasons a pending certificate does not validate (see certificate_dns.hpp).

#include "site/inspect/certificate_dns.hpp"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "aws/acm.hpp"
#include "core/text.hpp"
#include "dns/records.hpp"
#include "site/inspect/inspector.hpp"
#include "site/verify/dns.hpp"

namespace vorlis::site {

namespace {

// Whether the CNAME chain of `name`, which ends at `resolved`, passes through `target`: it ends
// there, or the target is itself an alias and both chains end at the same name.
bool reachesTarget(const Context& ctx, const LookupCNAME& lookupCNAME, std::string_view name,
                   std::string_view resolved, std::string_view target) {
  if (resolved == target) return true;
  if (resolved == name) return false;
  auto targetResolved = lookupCNAME(ctx, target);
  return targetResolved && normalizeDNSName(*targetResolved) == resolved;
}

}  // namespace

Result<std::vector<CAARecord>> systemLookupCAA(const Context& ctx, std::string_view name) {
  VORLIS_TRY(ctx.check());
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return fail("lookup CAA of {}: resolver unavailable", name);
  unsigned char answer[NS_PACKETSZ * 4];
  const std::string query(name);
  const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_caa, answer, sizeof answer);
  const int lookupError = state.res_h_errno;
  res_nclose(&state);
  std::vector<CAARecord> records;
  if (length < 0) {
    if (lookupError == HOST_NOT_FOUND || lookupError == NO_DATA) return records;
    return fail("lookup CAA of {}: {}", name, hstrerror(lookupError));
  }
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return fail("lookup CAA of {}: malformed answer", name);
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0)
      return fail("lookup CAA of {}: malformed answer", name);
    if (ns_rr_type(record) != ns_t_caa) continue;
    if (auto parsed =
            parseCAARecordData({ns_rr_rdata(record), static_cast<std::size_t>(ns_rr_rdlen(record))})) {
      records.push_back(std::move(*parsed));
    }
  }
  return records;
}

Result<std::vector<std::string>> Inspector::CertificateDNSProblems(const Context& ctx,
                                                                   std::string_view certificateARN) {
  std::vector<std::string> problems;
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = std::string(certificateARN)});
  if (!described) return fail(wrap("describe ACM certificate for its DNS validation", described.error()));
  if (!described->Certificate) return problems;

  const VerificationOverrides& overrides = site_.verificationOverrides();
  const LookupCNAME lookupCNAME = overrides.lookupCNAME ? overrides.lookupCNAME : systemLookupCNAME;
  const auto lookupCAA = overrides.lookupCAA ? overrides.lookupCAA : systemLookupCAA;

  std::set<std::string> configured;
  for (const std::string& name : site_.allDomains())
    configured.insert(normalizeDNSName(name));
  std::set<std::string> checked;
  for (const aws::acm::DomainValidation& option : described->Certificate->DomainValidationOptions) {
    if (!option.ResourceRecord || !configured.contains(normalizeDNSName(option.DomainName))) continue;
    const std::string name = normalizeDNSName(option.ResourceRecord->Name);
    const std::string target = normalizeDNSName(option.ResourceRecord->Value);
    if (!checked.insert(name).second) continue;
    auto resolved = lookupCNAME(ctx, name);
    if (resolved && reachesTarget(ctx, lookupCNAME, name, normalizeDNSName(*resolved), target)) continue;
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
      auto records = lookupCAA(ctx, candidate);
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
