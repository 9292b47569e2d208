#pragma once
// The crash matrix of a mutating command. The command runs once from a saved starting state while
// the emulator logs its requests; then, for every request that changes state and each of two kill
// points (the request held in flight while the process is killed, after which it lands; the process
// killed once the request's answer was sent), the command runs again from the same state, is
// SIGKILLed there, and is recovered as an operator would: either with the `vorlis unlock` that the
// next run's refusal names, or by letting the lease lapse, and then the command once more. Each cell
// checks that the edge served exactly one whole release right after the kill and the new one after
// the rerun, that the rerun completed without other repair, and that no object of the active
// release is missing.
//
// With VORLIS_MATRIX=all every cell runs (VORLIS_MATRIX_KILL=in-flight|answered: only those of one
// kill point); otherwise a fixed quarter of them, one cell of each request, the kill point and the
// recovery rotating from request to request.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/site_e2e.hpp"

namespace vorlis::e2e {

enum class KillPoint { kInFlight, kAnswered };
enum class Recovery { kUnlock, kExpiry };

// The files a release serves at the edge: path -> bytes.
using SiteFiles = std::map<std::string, std::string>;

// What a command changes: its arguments, the release served before it runs and the one served once
// it completed (nothing, once the site is gone), and the bucket's objects (key -> bytes) that must be
// there after it; the runtime user runs it, or the administrator. `sound`, when given, checks the
// rest of what the completed command leaves (false, with the failures added, when it is wrong).
struct Scenario {
  std::vector<std::string> args;
  SiteFiles before;
  SiteFiles after;
  bool asAdministrator = false;
  SiteFiles kept = {};
  std::function<bool()> sound = {};
  // A known finding: a run killed from the first request of `from` on, up to the first of `until`
  // (empty: to the end), leaves what the rerun refuses with `refusal` (a regular expression that its
  // standard error matches whole) instead of completing.
  struct KnownRefusal {
    std::string from;
    std::string until;
    std::string refusal;
  };
  std::optional<KnownRefusal> knownRefusal = {};
};

// A request that changes state, as a fault finds it again in a later run of the same command: its
// operation and service, a key prefix that does not depend on the release id drawn, and the
// number of earlier requests the same filter matches.
struct MutatingRequest {
  std::string service;
  std::string operation;
  std::string key;  // as logged in the recording run
  std::string keyPrefix;
  int skip = 0;
};

// How the cells of one command ended.
struct MatrixTally {
  int cells = 0;
  int completedOnRerun = 0;  // the rerun (after unlock or expiry) succeeded with nothing else done
  int refusedThenUnlocked = 0;
  int mixedAfterKill = 0;   // the edge served neither the old nor the new release whole
  int wrongAfterRerun = 0;  // the rerun succeeded but the edge does not serve the new release
  int missingObjects = 0;   // an object of the active release is missing
  int unsound = 0;          // the scenario's own check failed after the rerun
  int rerunFailed = 0;      // the rerun exited with a failure
  int knownRefusals = 0;    // the rerun failed as a known finding expects
  int crashes = 0;          // a rerun ended on a signal
  int notReached = 0;       // the kill point was never reached
};

class CrashMatrix : public SiteE2E {
 protected:
  // The version of the site that provisioning publishes, and a changed one (two files changed, one
  // added).
  static SiteFiles firstVersion();
  static SiteFiles secondVersion();

  // Runs the matrix of the command that `prepare` sets up: called on the provisioned site (or, with
  // `provisioned` false, on an empty account), it brings the site to the starting state and returns
  // the scenario. Reruns itself in a private network namespace first.
  void runMatrix(const std::function<Scenario()>& prepare, bool provisioned = true);

  // Makes the local site directory hold exactly `files`.
  void writeSite(const SiteFiles& files);
  // `vorlis <args>` with the runtime user's key.
  ProcessOutcome run(const std::vector<std::string>& args);
  RuntimeUserKey keyOf(const Scenario& scenario) const;
  ProcessOutcome runAs(const Scenario& scenario, const std::vector<std::string>& args);

  // Whether the credentials file `file` names the runtime user's only key, and that key works.
  bool runtimeUserSound(const std::filesystem::path& file);

  RuntimeUserKey key_;
  // The last completed run of the command: the recording run, or a cell's rerun.
  ProcessOutcome completed_;

 private:
  // `refusal`: the rerun's expected failure (empty: it completes).
  void runCell(const Scenario& scenario, const MutatingRequest& request, KillPoint kill, Recovery recovery,
               const std::string& refusal, MatrixTally& tally);
  // Restarts the emulator from the saved starting state.
  void restore();
  std::vector<MutatingRequest> recordMutatingRequests(const Scenario& scenario);
  // What the edge serves now for every path of `expected` (absent when not answered 200).
  SiteFiles served(const Scenario& scenario);
  bool activeReleaseComplete(const SiteFiles& files);
  void expireLock();
  // Moves every release's creation time back to when the site was built.
  void backdateManifests();

  std::filesystem::path snapshot_;
  std::filesystem::path live_;
  int restores_ = 0;
};

}  // namespace vorlis::e2e
