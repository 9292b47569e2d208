#pragma once
// The reports of the inspection commands: the plan's lines, the status survey, and the doctor's list
// of problems, which turns every failure, inspection and content verification included, into a
// line of its own.

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

// What the doctor needs of the site manager: the survey, the content verification, and the DNS
// reasons a pending certificate does not validate. Tests put stand-ins in its place.
struct doctorManager {
  std::function<Status(const Context& ctx, bool probeHTTPS, site::Inspection& inspection)> Inspect;
  std::function<Status(const Context& ctx, bool all, bool wait, site::VerifyResult& result)> Verify;
  std::function<Result<std::vector<std::string>>(const Context& ctx, std::string_view certificateARN)>
      CertificateDNSProblems;
};

// The site manager's operations.
doctorManager doctorOf(site::Manager& manager);

// "ACTION\tRESOURCE\tDETAIL", then one tab-separated line per action.
void printPlanTo(std::ostream& out, std::span<const site::PlanAction> actions);

// The survey: resources with "-" for what is missing, the traffic figures (only with a
// distribution), then one line per host name.
void printStatusTo(std::ostream& out, const site::Inspection& inspection);

// Every problem found, in order: the local source first, then the survey (a failed survey is one
// problem and ends the list), the resources, each host name's DNS and HTTPS, the content check over
// HTTPS, and last the DNS reasons a pending certificate is stuck.
std::vector<std::string> doctorProblems(const Context& ctx, const doctorManager& manager,
                                        const config::Config& cfg);

// "Doctor found no problems." and 0, or one "PROBLEM: " line per problem and 1.
int printDoctorTo(std::ostream& out, std::span<const std::string> problems);

}  // namespace vorlis::cli
