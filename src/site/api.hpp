#pragma once
// The types of the site manager's face (site/manager.hpp): what its operations are given and what
// they return, the distinct errors callers recognise, and the interfaces a manager is built with.
// The command layer includes this and the manager, nothing else of src/site.
//
//   auto manager = site::Manager::New(ctx, progress, cfg, {.resolver = resolver});
//   site::DeployResult result;
//   Status done = (*manager)->Deploy(ctx, result);
//   if (!done && is(done.error(), site::ErrCertificatePending)) { ... result.ValidationRecords ... }

#include "dns/records.hpp"                        // DNSRecord
#include "model/lease_record.hpp"                 // releaseMutationLeaseRecord
#include "site/api/certificate_status.hpp"        // kCertificateIssued, kCertificatePendingValidation
#include "site/api/content_results.hpp"           // UploadResult, SyncChange, RollbackResult
#include "site/api/deploy_result.hpp"             // DeployResult
#include "site/api/destroy_result.hpp"            // DestroyResult
#include "site/api/errors.hpp"                    // ErrCertificatePending, ..., isAccessDeniedError
#include "site/api/https_probe.hpp"               // HttpsProbe
#include "site/api/inspection.hpp"                // Inspection, DomainInspection, ProvisioningStage
#include "site/api/manager_options.hpp"           // ManagerOptions
#include "site/api/plan_action.hpp"               // PlanAction
#include "site/api/release.hpp"                   // Release
#include "site/api/resolver.hpp"                  // Resolver
#include "site/api/routing_function_cleanup.hpp"  // RoutingFunctionCleanup
#include "site/api/verify_result.hpp"             // VerifyResult, VerifyCheck
