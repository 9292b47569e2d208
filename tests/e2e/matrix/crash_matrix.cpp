/*
 * Kills one command at chosen requests, each time from a copy of the same saved state, and counts
 * how the reruns end. The test first reruns itself in a private namespace; there it builds and
 * saves a starting state, then runs the command once uninterrupted to learn its state-changing
 * requests. Each selected cell restores that state, arms an emulator fault matching a recorded
 * request, kills the process from the fault's hook, recovers and checks the edge and the bucket.
 * The recording run must come before the cells, and a restore before each killed run, because
 * restoring replaces both the emulator and the home directory.
 */
#include "matrix/crash_matrix.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>

#include "awsemu/core/emulator.hpp"
#include "awsemu/core/faults.hpp"
#include "build_tree.hpp"
#include "core/time.hpp"
#include "naming/site_names.hpp"
#include "site/releases/lease.hpp"
#include "support/network_namespace.hpp"

namespace vorlis::e2e {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";
// The rotation of the sampled cells: request i runs the cell (kill point, recovery) numbered
// (i + kSampleSeed) % 4.
constexpr int kSampleSeed = 1;
// Serves both as the emulator clock's offset while the site is built and as the age given to the
// release manifests, so that the two agree.
constexpr std::chrono::hours kSiteAge{48};

// An unset variable and an empty one look the same to the callers; the null check is needed
// because a std::string cannot be built from a null pointer.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// These words are also the values that VORLIS_MATRIX_KILL is compared with in selected(), so
// rewording them changes what a caller has to set.
const char* killName(KillPoint kill) {
  return kill == KillPoint::kInFlight ? "in-flight" : "answered";
}
const char* recoveryName(Recovery recovery) {
  return recovery == Recovery::kUnlock ? "unlock" : "expiry";
}

bool selected(std::size_t request, KillPoint kill, Recovery recovery) {
  const std::string only = environmentValue("VORLIS_MATRIX_KILL");
  // Applied before the sampling, so without VORLIS_MATRIX=all it thins the sample: with
  // "answered", requests 0 and 3 run no cell.
  if (!only.empty() && only != killName(kill)) return false;
  if (environmentValue("VORLIS_MATRIX") == "all") return true;
  // Cells are numbered 0 in-flight/unlock, 1 in-flight/expiry, 2 answered/unlock, 3
  // answered/expiry. With seed 1, request 0 runs cell 1, request 1 cell 2, request 2 cell 3 and
  // request 3 cell 0, so four consecutive requests cover the four combinations.
  const std::size_t cell =
      (kill == KillPoint::kAnswered ? 2u : 0u) + (recovery == Recovery::kExpiry ? 1u : 0u);
  return (request + kSampleSeed) % 4 == cell;
}

// A request that changes what a service holds. Every S3 request but GET and HEAD does; the other
// services' reads are named Get, List or Describe (the Query and JSON protocols POST them all).
bool changesState(const awsemu::LoggedRequest& request) {
  if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") return false;
  if (request.service == "s3") return true;
  // A name with none of these prefixes counts as a change, so an unfamiliar operation gets cells
  // instead of being passed over.
  for (std::string_view read : {"Get", "List", "Describe", "Head"}) {
    if (request.operation.starts_with(read)) return false;
  }
  return true;
}

// The debug format quotes and escapes the bytes, so a trailing newline shows as \n and each file
// stays on one line of the failure message.
std::string describe(const SiteFiles& files) {
  std::string out;
  for (const auto& [path, bytes] : files)
    out += fmt::format("  {} = {:?}\n", path, bytes);
  return out.empty() ? "  (nothing)\n" : out;
}

}  // namespace

SiteFiles CrashMatrix::firstVersion() {
  return {{"index.html", "<!doctype html><h1>first</h1>\n"},
          {"404.html", "<!doctype html><h1>not here</h1>\n"},
          {"about.html", "<p>about the first</p>\n"},
          {"css/site.css", "h1 { color: teal; }\n"}};
}

SiteFiles CrashMatrix::secondVersion() {
  SiteFiles files = firstVersion();
  files["index.html"] = "<!doctype html><h1>second</h1>\n";
  files["css/site.css"] = "h1 { color: maroon; }\n";
  files["news.html"] = "<p>news of the second</p>\n";
  return files;
}

// Removing the directory first drops files that the new set lacks, such as news.html when going
// back to the first version.
void CrashMatrix::writeSite(const SiteFiles& files) {
  stdfs::remove_all(root_ / "site");
  stdfs::create_directories(root_ / "site");
  for (const auto& [path, bytes] : files)
    write(path, bytes);
}

ProcessOutcome CrashMatrix::run(const std::vector<std::string>& args) {
  return vorlis(args, key_);
}

// The killed run and its reruns both take their key from here, so a cell does not change identity
// between them.
RuntimeUserKey CrashMatrix::keyOf(const Scenario& scenario) const {
  return scenario.asAdministrator ? adminKey() : key_;
}

ProcessOutcome CrashMatrix::runAs(const Scenario& scenario, const std::vector<std::string>& args) {
  return vorlis(args, keyOf(scenario));
}

void CrashMatrix::runMatrix(const std::function<Scenario()>& prepare, bool provisioned) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside the namespace this process only launches the inner run and judges its output; the
  // matrix itself runs in the inner process, which passes this branch by.
  if (!insideTestNamespace()) {
    const Status available = userNamespacesAvailable();
    ASSERT_TRUE(available) << "the crash matrix needs unprivileged user namespaces: "
                           << available.error().message();
    const ProcessOutcome inner = rerunInNamespace(std::string(test->test_suite_name()) + "." + test->name());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    // The exit status alone is not enough: googletest also exits with 0 when the filter matched no
    // test or the test was skipped.
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out << inner.err;
    // The tally, for the log of the run.
    std::istringstream lines(inner.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("matrix ")) std::cout << line << "\n";
    return;
  }
  const stdfs::path hosts = root_ / "hosts";
  std::ofstream(hosts) << "127.0.0.1 localhost example.com\n";
  ASSERT_TRUE(prepareNamespace(hosts, root_));
  auto resolver = NoSuchNameResolver::start();
  ASSERT_TRUE(resolver) << resolver.error().message();

  writeSite(firstVersion());
  snapshot_ = root_ / "start";
  startEmulator(443, nullptr, snapshot_);
  // The site was built two days ago: the objects of its releases carry that age, as a prune sees it.
  emulator_->runtime().clock().setOffset(-kSiteAge);
  if (provisioned) {
    provisionSite();
    key_ = runtimeUser();
    ASSERT_FALSE(key_.accessKeyId.empty());
  }
  const Scenario scenario = prepare();
  // A failed ASSERT inside prepare() returns from that function only, so it has to be checked here
  // before the scenario is used.
  if (HasFatalFailure()) return;
  // Comes after prepare() so that releases made there are backdated too.
  backdateManifests();
  emulator_->runtime().clock().setOffset({});
  // Checked before anything is saved, so that a bad setup is not mistaken for the effect of a
  // kill.
  ASSERT_EQ(served(scenario), scenario.before) << "the starting state";
  ASSERT_TRUE(emulator_->save());
  // The operator's files (the credentials file) belong to the starting state too.
  stdfs::copy(root_ / "home", snapshot_ / "home", stdfs::copy_options::recursive);

  const std::vector<MutatingRequest> requests = recordMutatingRequests(scenario);
  if (HasFatalFailure()) return;
  MatrixTally tally;
  std::vector<std::string> operations;
  for (const MutatingRequest& request : requests)
    operations.push_back(request.operation);
  std::cout << fmt::format("matrix {} requests: {}\n", fmt::join(scenario.args, " "),
                           fmt::join(operations, " "));
  bool refused = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The window opens at `from` and closes before `until`. For operations P, Q, Q, R with from Q
    // and until R, requests 1 and 2 expect the refusal, while 0 and 3 expect completion. Both kill
    // points of a request share the expectation.
    if (scenario.knownRefusal) {
      if (requests[i].operation == scenario.knownRefusal->from) refused = true;
      if (!scenario.knownRefusal->until.empty() && requests[i].operation == scenario.knownRefusal->until)
        refused = false;
    }
    const std::string refusal = refused ? scenario.knownRefusal->refusal : std::string();
    for (KillPoint kill : {KillPoint::kInFlight, KillPoint::kAnswered}) {
      for (Recovery recovery : {Recovery::kUnlock, Recovery::kExpiry}) {
        if (!selected(i, kill, recovery)) continue;
        SCOPED_TRACE(fmt::format("cell: {} | request {} {} {} (skip {}) | kill {} | recovery {}",
                                 fmt::join(scenario.args, " "), i, requests[i].operation, requests[i].key,
                                 requests[i].skip, killName(kill), recoveryName(recovery)));
        // A fatal failure inside ends that cell only; the loop goes on, since the next cell
        // restores the state for itself.
        runCell(scenario, requests[i], kill, recovery, refusal, tally);
      }
    }
  }
  // runCell counts expected and unexpected failures apart, so the total adds them: 1 unexpected
  // and 4 expected print as "5 reruns failed (4 as a known finding expects)".
  std::cout << fmt::format(
      "matrix {}: {} mutating requests, {} cells run, {} completed on the rerun ({} after unlock), {} "
      "reruns failed ({} as a known finding expects), {} mixed releases after the kill, {} wrong "
      "releases after the rerun, {} with objects missing, {} unsound, {} crashes, {} kill points not "
      "reached\n",
      fmt::join(scenario.args, " "), requests.size(), tally.cells, tally.completedOnRerun,
      tally.refusedThenUnlocked, tally.rerunFailed + tally.knownRefusals, tally.knownRefusals,
      tally.mixedAfterKill, tally.wrongAfterRerun, tally.missingObjects, tally.unsound, tally.crashes,
      tally.notReached);
}

void CrashMatrix::backdateManifests() {
  backdateReleases(kSiteAge);
  // A manifest is written once: the backdated one stays the only version, so that deleting it does
  // not bring the original back.
  const std::string manifest = "/.release.json";
  aws::s3::ListObjectVersionsPages pages(
      s3(), {.Bucket = bucket_, .Prefix = naming::releasesRootFor(bucket_) + "/"});
  while (!pages.done()) {
    auto page = pages.next(Context::background());
    ASSERT_TRUE(page) << page.error().message();
    for (const aws::s3::ObjectVersion& version : page->Versions) {
      if (version.IsLatest || !version.Key.ends_with(manifest)) continue;
      // Naming the version removes it for good; a delete without a version id in a versioned
      // bucket would just put a delete marker on top.
      auto removed = s3().DeleteObject(
          Context::background(), {.Bucket = bucket_, .Key = version.Key, .VersionId = version.VersionId});
      ASSERT_TRUE(removed) << removed.error().message();
    }
  }
}

// Each call gets a fresh directory: cell-1 is the recording run's, and the matrix cells start at
// cell-2. The home directory is put back as well, because a command may have rewritten the
// credentials file.
void CrashMatrix::restore() {
  const stdfs::path previous = live_;
  live_ = root_ / fmt::format("cell-{}", ++restores_);
  // Only the state file: the emulator that keeps the starting state may be saving it again (to a
  // temporary file renamed over it).
  stdfs::create_directories(live_);
  stdfs::copy_file(snapshot_ / "state.json", live_ / "state.json");
  stdfs::remove_all(root_ / "home");
  stdfs::copy(snapshot_ / "home", root_ / "home", stdfs::copy_options::recursive);
  startEmulator(443, nullptr, live_);
  // Deleted only after startEmulator has moved on to the new directory; on the first call there is
  // no previous one.
  if (!previous.empty()) stdfs::remove_all(previous);
}

std::vector<MutatingRequest> CrashMatrix::recordMutatingRequests(const Scenario& scenario) {
  restore();
  // Clears the log so that requests from before the command are not recorded as its own.
  resetCounters();
  const ProcessOutcome done = runAs(scenario, scenario.args);
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  completed_ = done;
  EXPECT_EQ(served(scenario), scenario.after) << "the uninterrupted run";
  if (scenario.sound) {
    EXPECT_TRUE(scenario.sound()) << "the uninterrupted run";
  }
  const std::string releases = naming::releasesRootFor(bucket_) + "/";
  std::vector<MutatingRequest> out;
  std::vector<awsemu::LoggedRequest> changes;
  for (const awsemu::LoggedRequest& logged : emulator_->runtime().counters().requestLog()) {
    if (!changesState(logged)) continue;
    MutatingRequest request{logged.service, logged.operation, logged.key, "", 0};
    // A release's objects are found by their order among the release writes: the id differs per run.
    if (logged.service == "s3") request.keyPrefix = logged.key.starts_with(releases) ? releases : logged.key;
    // Counts the earlier changes that the fault's filter would also match, so that the fault
    // passes over them. If a command puts the lock, then release objects a and b, the skips are 0,
    // 0 and 1. Outside S3 the prefix is empty and matches any key, leaving service and operation
    // to decide.
    for (const awsemu::LoggedRequest& earlier : changes) {
      if (earlier.service == request.service && earlier.operation == request.operation &&
          earlier.key.starts_with(request.keyPrefix))
        ++request.skip;
    }
    changes.push_back(logged);
    out.push_back(std::move(request));
  }
  EXPECT_FALSE(out.empty()) << "the command changed nothing";
  return out;
}

void CrashMatrix::runCell(const Scenario& scenario, const MutatingRequest& request, KillPoint kill,
                          Recovery recovery, const std::string& refusal, MatrixTally& tally) {
  ++tally.cells;
  restore();
  // Shared between this function and the fault's hooks through a shared_ptr, so that a hook still
  // running when the function returns early does not touch a dead stack frame.
  struct Shared {
    // The request can reach the hook before the parent has stored the child's pid; the hook then
    // waits on this future.
    std::promise<pid_t> started;
    std::shared_future<pid_t> pid = started.get_future().share();
    std::atomic<bool> killed{false};
    std::promise<void> reaped;  // the process has ended and was waited for
    std::shared_future<void> gone = reaped.get_future().share();
    std::promise<void> landed;
  };
  auto shared = std::make_shared<Shared>();
  awsemu::Fault fault;
  fault.operation = request.operation;
  fault.service = request.service;
  fault.keyPrefix = request.keyPrefix;
  fault.skip = request.skip;
  fault.kind = awsemu::FaultKind::kDelay;
  // The request goes on only once the process is gone.
  auto stop = [shared] {
    // Set before the signal goes out, so that the flag is already true when the signalled child
    // has been waited for.
    shared->killed = true;
    ::kill(shared->pid.get(), SIGKILL);
    shared->gone.wait();
  };
  // In flight, the process dies before the request is carried out, and the request then lands
  // without its sender. Answered, the hook fires after the answer was sent, so there is nothing
  // left to hold back and landing is reported straight after the kill.
  if (kill == KillPoint::kInFlight) {
    fault.hook = stop;
    fault.afterHook = [shared] { shared->landed.set_value(); };
  } else {
    fault.answeredHook = [shared, stop] {
      stop();
      shared->landed.set_value();
    };
  }
  // Has to follow restore(), since the faults belong to the emulator it started.
  emulator_->runtime().faults().add(std::move(fault));
  ProcessOutcome killed;
  {
    ChildProcess child(kVorlis, scenario.args, environmentWith(keyOf(scenario), {}), root_);
    shared->started.set_value(child.pid());
    killed = child.wait();
    // Releases the hook waiting in stop(); until then an in-flight request stays held.
    shared->reaped.set_value();
  }
  // Otherwise the fault could still catch a matching request of the rerun.
  emulator_->runtime().faults().clear();
  // Returns before the wait below, which would run its full minute because no hook is there to
  // report a landing.
  if (!shared->killed) {
    ++tally.notReached;
    ADD_FAILURE() << "the kill point was not reached: " << killed.status << "\n" << killed.out << killed.err;
    return;
  }
  // Once the last answer is sent the process may end by itself before the kill reaches it.
  if (kill == KillPoint::kInFlight || killed.status != 0) {
    // Death by signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  }
  // The held request must have taken effect before the edge is read; otherwise the state seen here
  // could still change under the checks and the rerun.
  ASSERT_EQ(shared->landed.get_future().wait_for(60s), std::future_status::ready)
      << "the request was not answered within a minute of the kill";

  const SiteFiles afterKill = served(scenario);
  // The maps are compared whole: the second index.html beside the first css/site.css equals
  // neither side.
  if (afterKill != scenario.before && afterKill != scenario.after) {
    ++tally.mixedAfterKill;
    ADD_FAILURE() << "after the kill the edge serves neither release whole:\n" << describe(afterKill);
  }

  ProcessOutcome rerun;
  if (recovery == Recovery::kUnlock) {
    // Tried without unlocking first, because a kill before the lock was taken or after it was
    // released leaves nothing to unlock. Failures other than the lock refusal go straight to the
    // checks below.
    rerun = runAs(scenario, scenario.args);
    if (rerun.status != 0 && rerun.err.find("another release mutation is in progress") != std::string::npos) {
      // The owner is the text between this marker and the next backquote: "`vorlis unlock --yes
      // abc`" gives "abc".
      const std::string owner = "`vorlis unlock --yes ";
      const auto at = rerun.err.find(owner);
      ASSERT_NE(at, std::string::npos) << rerun.err;
      const auto end = rerun.err.find('`', at + owner.size());
      const ProcessOutcome unlocked =
          runAs(scenario, {"unlock", "--yes", rerun.err.substr(at + owner.size(), end - at - owner.size())});
      ASSERT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
      ++tally.refusedThenUnlocked;
      rerun = runAs(scenario, scenario.args);
    }
  } else {
    expireLock();
    rerun = runAs(scenario, scenario.args);
  }
  if (rerun.status > 128) ++tally.crashes;
  // Ends the cell here, as a refused command has no new release to check. A rerun that succeeds
  // fails this branch too, so a scenario must drop a finding that no longer occurs.
  if (!refusal.empty()) {
    EXPECT_EQ(rerun.status, 1) << rerun.out << rerun.err;
    const bool known = std::regex_match(rerun.err, std::regex(refusal));
    EXPECT_TRUE(known) << "the known finding changed:\n" << rerun.err;
    if (rerun.status == 1 && known) ++tally.knownRefusals;
    return;
  }
  if (rerun.status != 0) {
    ++tally.rerunFailed;
    ADD_FAILURE() << "the rerun failed: " << rerun.status << "\n" << rerun.out << rerun.err;
    return;
  }
  ++tally.completedOnRerun;
  // Must be set before activeReleaseComplete(), which reads the distribution id from this output.
  completed_ = rerun;
  const SiteFiles afterRerun = served(scenario);
  if (afterRerun != scenario.after) {
    ++tally.wrongAfterRerun;
    ADD_FAILURE() << "after the rerun the edge serves:\n" << describe(afterRerun);
  }
  // An empty `after` means that the site is gone, so there is no active release to look for.
  bool complete = scenario.after.empty() || activeReleaseComplete(scenario.after);
  for (const auto& [key, bytes] : scenario.kept) {
    if (exists(key) && body(key) == bytes) continue;
    complete = false;
    ADD_FAILURE() << "the bucket lost " << key;
  }
  // Counts the cell once, however many objects it lacks.
  if (!complete) ++tally.missingObjects;
  if (scenario.sound && !scenario.sound()) ++tally.unsound;
  EXPECT_FALSE(exists(naming::mutationLockKeyFor(bucket_))) << "a lock is left after the rerun";
}

bool CrashMatrix::runtimeUserSound(const stdfs::path& file) {
  const RuntimeUserKey saved = keyInCredentialsFile(file);
  const auto credential = emulator_->runtime().accounts().find(saved.accessKeyId);
  // Returning here also protects the dereferences of `credential` below.
  if (!credential || credential->secretAccessKey != saved.secretAccessKey) {
    ADD_FAILURE() << "the credentials file holds a key IAM does not know";
    return false;
  }
  const auto keys =
      emulator_->runtime().accounts().keysOfUser(credential->caller.accountId, credential->caller.name);
  EXPECT_EQ(keys.size(), 1u) << "the runtime user has keys besides the saved one";
  // Running a real command shows that the key is accepted in use, beyond being on record.
  const ProcessOutcome listed = vorlis({"releases"}, saved);
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  return keys.size() == 1 && listed.status == 0;
}

void CrashMatrix::expireLock() {
  const std::string lockKey = naming::mutationLockKeyFor(bucket_);
  // No lock is a normal case: the kill came before it was taken or after it was released.
  if (!exists(lockKey)) return;
  auto lease = site::decodeReleaseMutationLease(body(lockKey));
  ASSERT_TRUE(lease) << lease.error().message();
  // Moves the expiry into the past instead of waiting for it; the other fields stay as the killed
  // run wrote them.
  lease->ExpiresAt = SystemClock().now().add(-1min);
  auto encoded = site::encodeReleaseMutationLease(*lease);
  ASSERT_TRUE(encoded) << encoded.error().message();
  auto put = s3().PutObject(Context::background(),
                            {.Bucket = bucket_, .Key = lockKey, .Body = aws::http::Body::bytes(*encoded)});
  ASSERT_TRUE(put) << put.error().message();
}

// Asks for the paths of both releases, so a file that just one of them has shows up as present or
// absent. Between the first and second versions, news.html is requested too, and its absence is
// part of matching the first.
SiteFiles CrashMatrix::served(const Scenario& scenario) {
  SiteFiles paths = scenario.before;
  paths.insert(scenario.after.begin(), scenario.after.end());
  SiteFiles out;
  for (const auto& [path, bytes] : paths) {
    auto [status, answer] = fetch("/" + path);
    if (status == 200) out[path] = answer;
  }
  return out;
}

bool CrashMatrix::activeReleaseComplete(const SiteFiles& files) {
  // The distribution is the one the completed run reports (a provisioning run may have made it).
  const std::string label = "CloudFront ID:";
  // Without the label the earlier distributionID_ stays. "CloudFront ID:  X1" followed by a
  // newline gives "X1".
  if (const auto at = completed_.out.find(label); at != std::string::npos) {
    const auto from = completed_.out.find_first_not_of(' ', at + label.size());
    distributionID_ = completed_.out.substr(from, completed_.out.find('\n', from) - from);
  }
  const std::string origin = originPath();
  // Object keys have no leading slash: an origin path "/a/b" becomes the prefix "a/b/", and an
  // empty one leaves the keys at the bucket's root.
  const std::string prefix = origin.empty() ? "" : origin.substr(1) + "/";
  bool complete = true;
  for (const std::string& key : [&] {
         std::vector<std::string> keys{".release.json"};
         for (const auto& [path, bytes] : files)
           keys.push_back(path);
         return keys;
       }()) {
    // Goes on after a missing object, so that one failed cell names each of them.
    if (exists(prefix + key)) continue;
    complete = false;
    ADD_FAILURE() << "the active release lacks " << prefix + key;
  }
  return complete;
}

}  // namespace vorlis::e2e
