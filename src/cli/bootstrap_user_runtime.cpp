// bootstrap-user without --finalize and --provision: optionally an administrator deploy, then the
// runtime user with a fresh access key that is proven to work, saved outside the site directory,
// and only then allowed to replace the older keys. A failure before the file is saved removes the new
// key and leaves the old file and keys alone; once the file is committed nothing is undone.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <optional>

#include "bootstrap/credentials_file.hpp"
#include "bootstrap/service.hpp"
#include "cli/bootstrap_provision.hpp"
#include "cli/bootstrap_user.hpp"
#include "cli/bootstrap_user_cleanup.hpp"
#include "cli/deploy_report.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "cli/verification_report.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

namespace {

// Gives the runtime user a new access key in an order that leaves a working key at each step. The
// credentials path is checked first, then the optional administrator deploy runs, then Bootstrap
// fills `result`, which the later steps and the clean-ups share. The key is tried, the policy
// confirmed and the file saved before older keys are deleted. Failures before the save commits try
// to remove the key and then restore the policy; later ones are only reported. With --deploy the
// policy is confirmed again and the site may be verified with the new key.
constexpr auto kCredentialsUsableLimit = std::chrono::seconds(60);
constexpr FailedCommand kDeployCommand{"vorlis bootstrap-user --deploy", CommandCredentials::kAdministrator};
constexpr FailedCommand kBootstrapCommand{"vorlis bootstrap-user", CommandCredentials::kAdministrator};
// Printed through fmt::runtime, so its one placeholder is matched with the argument at run time,
// not by the compiler.
constexpr std::string_view kPolicyRestoreFailed = "Additionally failed to restore the prior IAM policy: {}\n";
constexpr std::string_view kNothingChanged =
    "The existing credentials file and older keys were not changed.\n";

// Where the runtime credentials go, checked before any AWS call; writes the failure and returns
// nothing when the path cannot be used.
std::optional<std::string> checkedCredentialsPath(const Streams& io, const config::Config& cfg, bool rotate,
                                                  const BootstrapUserSetup& setup) {
  std::string path = text::trimmed(config::Getenv(setup.env.lookup, "VORLIS_CREDENTIALS_FILE"));
  // A variable holding only blanks counts as unset. The flag also decides who looks after the
  // directory: only the default one is created and given mode 0700, while the directory of a
  // chosen path is left as it is.
  const bool chosen = !path.empty();
  if (!chosen) {
    auto fallback = bootstrap::DefaultCredentialsPath(cfg, setup.env.lookup);
    if (!fallback) {
      fmt::print(io.err, "resolve default credentials path: {}\n", fallback.error().message());
      return std::nullopt;
    }
    path = std::move(*fallback);
  }
  // Made absolute before the comparison with the source directory and before the path is printed
  // in a `source` command, which must work from another directory too.
  auto absolute = setup.env.absolute(path);
  if (!absolute) {
    fmt::print(io.err, "resolve credentials path: {}\n", absolute.error().message());
    return std::nullopt;
  }
  path = std::move(*absolute);
  if (!chosen) {
    const std::string dir = paths::dir(path);
    if (auto made = fs::makeDirs(dir, 0700); !made) {
      fmt::print(io.err, "create credentials directory: {}\n", made.error().message());
      return std::nullopt;
    }
    // lstat looks at the last component itself, so a symbolic link to a directory is refused. This
    // has to come before chmod, which would follow the link and change its target.
    auto info = fs::lstat(dir);
    if (!info || !info->isDir() || info->isSymlink()) {
      fmt::print(io.err, "secure credentials directory: path is not a real directory: {}\n", dir);
      return std::nullopt;
    }
    // Sets the mode explicitly, since the directory may have existed before with wider
    // permissions.
    if (auto secured = fs::chmod(dir, 0700); !secured) {
      fmt::print(io.err, "secure credentials directory: {}\n", secured.error().message());
      return std::nullopt;
    }
  }
  // Applies to chosen and default paths alike. If the comparison itself fails, the path is refused
  // as well.
  auto inside = pathWithinDirectory(cfg.SourceDir, path);
  if (!inside) {
    fmt::print(io.err, "validate credentials path: {}\n", inside.error().message());
    return std::nullopt;
  }
  if (*inside) {
    io.err << "credentials file error: refusing to save AWS credentials inside VORLIS_SOURCE_DIR because "
              "site uploads could publish them\n";
    return std::nullopt;
  }
  // Gets the same `rotate` value as SaveCredentialsFile later, so a path that cannot be used is
  // found before a key is created for it.
  if (auto usable = bootstrap::CheckCredentialsPath(path, rotate); !usable) {
    fmt::print(io.err, "credentials file error: {}\n", usable.error().message());
    return std::nullopt;
  }
  return path;
}

// Puts the prior policy back, reporting only a failure.
void restorePolicyReporting(bootstrap::Service& service, const bootstrap::BootstrapResult& result,
                            const Streams& io) {
  // A failed restore adds a line but no status of its own; the callers are already returning a
  // failure.
  if (auto restored = restoreBootstrapPolicy(service, result); !restored)
    fmt::print(io.err, fmt::runtime(kPolicyRestoreFailed), restored.error().message());
}

// After a failure between key creation and the save: removes the new key, then restores the prior
// policy, or says why the policy stays. `keyWords` names the key in the clean-up failure.
void undoNewKey(bootstrap::Service& service, bootstrap::BootstrapResult& result, const Streams& io,
                std::string_view keyWords) {
  // The key has to go first. If its removal is not confirmed it may still work, and restoring a
  // broader prior policy would widen what it can do, so the policy then stays.
  if (auto removed = cleanupBootstrapAccessKey(service, result); !removed) {
    fmt::print(io.err, "Additionally failed to remove the {}: {}\n", keyWords, removed.error().message());
    reportBootstrapPolicyRetention(io.err, result);
  } else {
    restorePolicyReporting(service, result, io);
  }
  // True in both branches: this runs before SaveCredentialsFile and before DeleteOldAccessKeys.
  io.err << kNothingChanged;
}

// The administrator deploy of --deploy; returns the status to end with, or nothing to go on.
std::optional<int> administratorDeploy(const Context& ctx, const Streams& io, const config::Config& cfg,
                                       bootstrap::Service& service, const BootstrapUserSetup& setup) {
  if (auto admin = service.PreflightAdministrator(ctx); !admin) {
    fmt::print(io.err, "administrator identity preflight failed: {}\n", admin.error().message());
    printRepairHint(io.err, ctx, admin.error(), kDeployCommand);
    return kExitFailure;
  }
  auto manager = site::Manager::NewProvisioning(ctx, commandProgress(io), cfg, setup.manager);
  if (!manager) {
    fmt::print(io.err, "administrator AWS initialization failed: {}\n", manager.error().message());
    printRepairHint(io.err, ctx, manager.error(), kDeployCommand);
    return kExitFailure;
  }
  io.out << "Provisioning site infrastructure with the administrator identity...\n" << std::flush;
  site::DeployResult result;
  const Status deployed = (*manager)->Deploy(ctx, result);
  const int status = reportDeploy(io, deployed, cfg, result, kBootstrapDeployLabels);
  // Only status 1 comes with an error to read; status 2 is the wait for the certificate's DNS
  // records, handled next.
  if (status == 1) printRepairHint(io.err, ctx, deployed.error(), kDeployCommand);
  if (status == 2) {
    io.report() << "No dedicated user was created. Add the ACM DNS records, then rerun this administrator "
                   "command.\n";
  }
  // A deploy that did not finish ends here, before any user or key is created. A rerun after the
  // DNS records are added starts again from the path check.
  if (status != kExitSuccess) return status;
  // The manager is moved into the capability and must not be used through `manager` afterwards.
  const auto capability = provisionManagerOf(std::move(*manager));
  if (!cleanupRoutingFunctionsAfterAdminDeploy(ctx, *capability, io)) return kExitFailure;
  return std::nullopt;
}

// `text` is the same string that was written to the file, so printed exports match the saved ones.
// The secret appears only when `printCredentials` is set.
void reportCreatedIdentity(const Streams& io, const bootstrap::BootstrapResult& result,
                           const std::string& path, const std::string& text, bool printCredentials) {
  std::ostream& out = io.report();
  out << "\nDedicated AWS identity created successfully.\n";
  fmt::print(out, "IAM user:         {}\n", visible(result.UserName));
  fmt::print(out, "IAM ARN:          {}\n", visible(result.UserARN));
  fmt::print(out, "Site bucket:      {}\n", visible(result.Bucket));
  fmt::print(out, "Access key ID:    {}\n", visible(result.AccessKeyID));
  fmt::print(out, "Credentials file: {} (mode 0600)\n", visible(path));
  // Quoted for the shell because the line is meant to be pasted; a path with a space has to reach
  // `source` as one word.
  fmt::print(out, "\nFor future commands, run:\n  source {}\n", visible(bootstrap::shellQuote(path)));
  out << std::flush;
  if (io.json) {
    json::Value& section = io.json->section("bootstrap_user");
    section.set("user", json::Value::object({
                            {"name", jsonText(result.UserName)},
                            {"arn", jsonText(result.UserARN)},
                            {"bucket", jsonText(result.Bucket)},
                            {"access_key_id", jsonText(result.AccessKeyID)},
                            {"credentials_file", jsonText(path)},
                            {"source_command", jsonText("source " + bootstrap::shellQuote(path))},
                        }));
    if (printCredentials) {
      // As in the text below: the new key's secret is the point of these members, and only it is
      // revealed while the document is written.
      section.set("credentials", json::Value::object({
                                     {"access_key_id", jsonText(result.AccessKeyID)},
                                     {"secret_access_key", jsonText(result.SecretAccessKey)},
                                     {"exports", jsonText(text)},
                                 }));
      io.json->reveal(result.SecretAccessKey);
    }
    // Leaves before the text block below, so in JSON mode the secret goes into the document only.
    return;
  }
  if (printCredentials) {
    // The new key's secret is the point of this block, shown exactly as saved; every other secret
    // of the run stays redacted, and the block is written whole before the secret is hidden again.
    const SecretRegistry::Reveal reveal(processSecrets(), result.SecretAccessKey);
    out << "\nCredential exports (--print-credentials requested):\n" << text << std::flush;
  }
}

}  // namespace

int runBootstrapRuntimeUser(const Context& ctx, const Streams& io, const config::Config& cfg,
                            const BootstrapUserFlags& flags, const BootstrapUserSetup& setup) {
  const std::optional<std::string> path = checkedCredentialsPath(io, cfg, flags.rotate, setup);
  if (!path) return kExitFailure;

  auto created = bootstrap::Service::New(ctx, streamProgress(io.out), cfg, setup.service);
  if (!created) {
    fmt::print(
        io.err, "{}: {}\n",
        flags.deploy ? "administrator identity initialization failed" : "IAM bootstrap initialization failed",
        created.error().message());
    printRepairHint(io.err, ctx, created.error(), flags.deploy ? kDeployCommand : kBootstrapCommand);
    return kExitFailure;
  }
  bootstrap::Service& service = **created;
  if (flags.deploy) {
    // A returned status ends the command, even if it came from the clean-up after a successful
    // deploy; an empty optional goes on to the user.
    if (auto ended = administratorDeploy(ctx, io, cfg, service, setup)) return *ended;
  }

  // Declared outside the call and filled by reference, so what Bootstrap recorded before a failure
  // can still be used to undo the policy.
  bootstrap::BootstrapResult result;
  if (auto made = service.Bootstrap(ctx, requestedBootstrapUserName(setup), flags.rotate, result); !made) {
    fmt::print(io.err, "IAM bootstrap failed: {}\n", made.error().message());
    printRepairHint(io.err, ctx, made.error(), flags.deploy ? kDeployCommand : kBootstrapCommand);
    // If no policy change was attempted there is nothing to put back. Otherwise the prior policy
    // is restored when `result` allows it, and the reason for keeping the current one is printed
    // when it does not.
    if (result.PolicyAttempted) {
      if (result.CanRestorePriorPolicy()) {
        restorePolicyReporting(service, result, io);
      } else {
        reportBootstrapPolicyRetention(io.err, result);
      }
    }
    return kExitFailure;
  }

  // Rendered once: this string is saved, and the same one is printed for --print-credentials.
  const std::string text = bootstrap::RenderCredentialsFileWithLookup(
      result.Bucket, result.UserName, result.AccessKeyID, result.SecretAccessKey,
      [&setup](std::string_view name) { return config::Getenv(setup.env.lookup, name); }, cfg);

  // IAM changes take time to spread, so a new key can be rejected at first; up to 60 seconds are
  // allowed before it is given up and removed.
  if (auto usable = service.WaitForCredentials(ctx, kCredentialsUsableLimit, result); !usable) {
    fmt::print(io.err, "credential verification failed before saving: {}\n", usable.error().message());
    undoNewKey(service, result, io, "unverified new access key");
    return kExitFailure;
  }
  // The last check that can still be undone: once the file is committed, a failure no longer
  // removes the key.
  if (auto confirmed =
          service.ConfirmInstalledPolicy(ctx, result, "immediately before saving the new IAM credentials");
      !confirmed) {
    fmt::print(io.err, "IAM policy verification failed before saving credentials: {}\n",
               confirmed.error().message());
    undoNewKey(service, result, io, "new access key");
    return kExitFailure;
  }

  if (auto saved = bootstrap::SaveCredentialsFile(*path, text, flags.rotate); !saved) {
    // The file already holds the new key, so deleting that key would leave credentials on disk
    // that no longer work. The older keys stay as well, because the file may not be durable.
    if (bootstrap::CredentialsFileCommitted(saved.error())) {
      fmt::print(
          io.err,
          "credentials were installed at {}, but final durability verification failed: {}; the verified "
          "new access key was retained and older keys were not removed\n",
          *path, saved.error().message());
      return kExitFailure;
    }
    // The file was not committed, so the key is removed. The steps are those of undoNewKey, but
    // the save error and the clean-up result share one message.
    if (auto removed = cleanupBootstrapAccessKey(service, result); !removed) {
      fmt::print(io.err,
                 "save credentials failed: {}; additionally failed to remove the new access key: {}\n",
                 saved.error().message(), removed.error().message());
      reportBootstrapPolicyRetention(io.err, result);
    } else {
      fmt::print(io.err, "save credentials failed: {}; the new access key was removed\n",
                 saved.error().message());
      restorePolicyReporting(service, result, io);
    }
    return kExitFailure;
  }

  // Runs only after the save, when the new key is proven and on disk. On failure the new
  // credentials stay in use, but the identity report below is skipped and the command fails.
  if (auto cleaned = service.DeleteOldAccessKeys(ctx, result); !cleaned) {
    fmt::print(io.err, "new credentials are saved and verified, but old-key cleanup failed: {}\n",
               cleaned.error().message());
    return kExitFailure;
  }
  reportCreatedIdentity(io, result, *path, text, flags.printCredentials);
  // Without --deploy the run ends here and makes no statement about the policy being restricted.
  if (!flags.deploy) return kExitSuccess;

  // The restriction is claimed only from a fresh reading of the user's permissions.
  if (auto confirmed = service.ConfirmInstalledPolicy(
          ctx, result, "immediately before reporting the restricted IAM policy");
      !confirmed) {
    fmt::print(io.err, "new credentials are saved and verified, but IAM policy verification failed: {}\n",
               confirmed.error().message());
    return kExitFailure;
  }
  io.report() << "Dedicated IAM policy is restricted to the provisioned runtime resources.\n" << std::flush;
  if (io.json) io.json->section("bootstrap_user").set("policy_restricted", json::Value::boolean(true));
  if (!cfg.VerifyAfterDeploy) return kExitSuccess;
  // Verification uses the new key and not the administrator's, so it also shows that the runtime
  // user's own permissions are enough to read the site. Its result becomes the exit status.
  aws::Credentials key;
  key.accessKeyId = result.AccessKeyID;
  key.secretAccessKey = result.SecretAccessKey;
  auto runtime =
      site::Manager::NewWithCredentials(ctx, cfg, streamProgress(io.out), std::move(key), setup.manager);
  if (!runtime) {
    fmt::print(io.err, "dedicated AWS initialization failed: {}\n", runtime.error().message());
    return kExitFailure;
  }
  return verifyWithManager(ctx, io, verificationOf(**runtime), cfg.VerifyAllFiles, true);
}

}  // namespace vorlis::cli
