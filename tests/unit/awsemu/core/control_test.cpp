// The control API: faults on chosen operations, request counters, the clock, state that survives
// a restart (and a failed save), and S3's use of the policy hook.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

// Runs requests against a live emulator and checks what earlier steps through the control API, a
// restart or a policy rule changed in later answers. The tests on this fixture share one pattern:
// queue a fault, send a request that matches it, then send another to see what was stored and
// whether the fault is used up, so the fault must be added before the request it is meant for. The
// restart tests start two emulators in turn over one state directory and compare what the second
// reads back. The last group installs an evaluator that records its questions and decides by fixed
// rules.
class Control : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    makeBucket("fault-bucket");
  }
  // Queues a fault over the control API and returns its id, which is needed only to delete the
  // fault later. An answer without an id marks the test as failed but lets it run on with 0.
  int addFault(const nlohmann::json& fault) {
    nlohmann::json answer = client->control("POST", "faults", fault);
    EXPECT_TRUE(answer.contains("id")) << answer.dump();
    return answer.value("id", 0);
  }
};

// The faults name PutObject only, so the HEAD between the two PUTs passes untouched and reports
// what is really stored. The throttle case sends neither status nor code, which makes 503 and
// SlowDown the defaults of that kind.
TEST_F(Control, ErrorFaultsAnswerInsteadOfTheOperation) {
  struct Case {
    nlohmann::json fault;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {{{"operation", "PutObject"},
        {"kind", "error"},
        {"status", 409},
        {"code", "ConditionalRequestConflict"}},
       409,
       "ConditionalRequestConflict"},
      {{{"operation", "PutObject"}, {"kind", "throttle"}}, 503, "SlowDown"},
      {{{"operation", "PutObject"}, {"kind", "error"}, {"status", 500}, {"code", "InternalError"}},
       500,
       "InternalError"},
  };
  // Gives each case its own key: k0, k1, k2. The last PUT of a case succeeds, so with a shared key
  // the HEAD of the next case would find that object instead of answering 404.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::string key = "k" + std::to_string(n++);
    addFault(c.fault);
    Reply failed = put("fault-bucket", key, "x");
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(failed.xml("Code"), c.code);
    EXPECT_EQ(client->s3("HEAD", "/fault-bucket/" + key).status, 404);  // nothing was written
    EXPECT_EQ(put("fault-bucket", key, "x").status, 200);               // one hit only
  }
}

// Both write faults strike after the object is stored, so the client sees a failure for a change
// that took effect. Only the GET that follows can tell this from a write that never happened.
TEST_F(Control, CommittedChangesWhoseAnswerIsLostOrFailed) {
  addFault({{"operation", "PutObject"}, {"kind", "lose-answer"}});
  Reply lost = put("fault-bucket", "lease", "mine");
  EXPECT_EQ(lost.status, 0);  // the connection closed without a complete answer
  EXPECT_EQ(client->s3("GET", "/fault-bucket/lease").body, "mine");

  addFault({{"operation", "PutObject"},
            {"kind", "fail-after-commit"},
            {"status", 503},
            {"code", "ServiceUnavailable"}});
  // The body differs from the first write, so the GET below proves that this PUT was stored and is
  // not reading the older "mine".
  Reply failed = put("fault-bucket", "lease", "mine again");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(client->s3("GET", "/fault-bucket/lease").body, "mine again");

  addFault({{"operation", "GetObject"}, {"kind", "drop"}});
  EXPECT_EQ(client->s3("GET", "/fault-bucket/lease").status, 0);
  // Checks only that a delayed request is still answered normally; the 5 ms are not measured.
  addFault({{"operation", "GetObject"}, {"kind", "delay"}, {"delay_ms", 5}});
  EXPECT_EQ(client->s3("GET", "/fault-bucket/lease").status, 200);
}

// A fault's hooks run in the order of the request's life: on arrival, once handled, and once the
// answer was written; an answer that is lost is never written, so its last hook never runs. The
// request log keeps every counted request in the order it arrived.
TEST_F(Control, AFaultsHooksFollowTheRequestAndTheLogKeepsTheRequestsInOrder) {
  // Collects the events of one fault. The hooks hold it by shared pointer, so it outlives the test
  // body if one of them runs late. The promise can be set once only, so a trace must not serve a
  // fault that answers more than one request.
  struct Trace {
    std::mutex mutex;
    std::vector<std::string> events;
    std::promise<void> answered;
    void add(std::string event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
  };
  auto hooked = [](FaultKind kind, const std::shared_ptr<Trace>& trace) {
    Fault fault;
    fault.operation = "PutObject";
    fault.kind = kind;
    fault.hook = [trace] { trace->add("arrived"); };
    fault.afterHook = [trace] { trace->add("handled"); };
    // The event is added before the promise is set, so whoever waits on the promise finds the
    // complete list.
    fault.answeredHook = [trace] {
      trace->add("answered");
      trace->answered.set_value();
    };
    return fault;
  };
  // Drops whatever the set-up left in the log, because the log is compared as a whole further
  // down.
  emu->runtime().counters().reset();
  auto lost = std::make_shared<Trace>();
  emu->runtime().faults().add(hooked(FaultKind::kLoseAnswer, lost));
  EXPECT_EQ(put("fault-bucket", "lost", "x").status, 0);
  auto kept = std::make_shared<Trace>();
  // A delay fault with no delay given serves as a carrier for the hooks: the request still
  // succeeds with 200.
  emu->runtime().faults().add(hooked(FaultKind::kDelay, kept));
  EXPECT_EQ(put("fault-bucket", "kept", "y").status, 200);
  // The client can hold its answer before the last hook has run, so the test waits for the
  // promise. Once it is ready, the events can be read without the lock, as nothing is added after
  // it is set.
  ASSERT_EQ(kept->answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(kept->events, (std::vector<std::string>{"arrived", "handled", "answered"}));
  // There is no promise to wait for here, since the third hook does not run for a lost answer. The
  // lock guards the read against the thread that added the events.
  std::lock_guard lock(lost->mutex);
  EXPECT_EQ(lost->events, (std::vector<std::string>{"arrived", "handled"}));

  EXPECT_EQ(client->s3("DELETE", "/fault-bucket/kept").status, 204);
  std::vector<std::string> logged;
  for (const LoggedRequest& request : emu->runtime().counters().requestLog())
    logged.push_back(
        fmt::format("{} {} {} {}", request.service, request.operation, request.method, request.key));
  EXPECT_EQ(logged, (std::vector<std::string>{"s3 PutObject PUT lost", "s3 PutObject PUT kept",
                                              "s3 DeleteObject DELETE kept"}));
  emu->runtime().counters().reset();
  EXPECT_TRUE(emu->runtime().counters().requestLog().empty());
}

// A HEAD answer has no body to cut short: a lost or dropped one closes the connection before its
// status line, over HTTPS and plain HTTP alike.
TEST_F(Control, AHeadWhoseAnswerIsLostOrDroppedGetsNoAnswerAtAll) {
  ASSERT_EQ(put("fault-bucket", "lock", "mine").status, 200);
  for (bool tls : {true, false}) {
    for (const char* kind : {"lose-answer", "drop"}) {
      SCOPED_TRACE(std::string(kind) + (tls ? " over HTTPS" : " over HTTP"));
      // Each fault is good for one request, so the first send below uses it up and the second,
      // identical one shows that the object and the connection handling are intact.
      addFault({{"operation", "HeadObject"}, {"kind", kind}});
      Call head;
      head.method = "HEAD";
      head.path = "/fault-bucket/lock";
      head.tls = tls;
      const Reply lost = client->send(head);
      EXPECT_EQ(lost.status, 0);
      EXPECT_EQ(lost.header("ETag"), "");
      const Reply whole = client->send(head);
      EXPECT_EQ(whole.status, 200);
      EXPECT_NE(whole.header("ETag"), "");
    }
  }
}

// The stored object has ten bytes. Without a size the fault leaves off the last one and announces
// 9, so the message is consistent in itself and its framing does not tell the client that anything
// is missing.
TEST_F(Control, ShortBodyFaultsAnswerACompleteMessageWithLessThanTheObject) {
  ASSERT_EQ(put("fault-bucket", "page.html", "0123456789").status, 200);
  addFault({{"operation", "GetObject"}, {"kind", "short-body"}});
  Reply short1 = client->s3("GET", "/fault-bucket/page.html");
  EXPECT_EQ(short1.status, 200);
  EXPECT_EQ(short1.body, "012345678");
  EXPECT_EQ(short1.header("Content-Length"), "9");

  // With body_bytes the first four bytes are kept, and chunked framing takes the place of
  // Content-Length, so the answer states no total size at all.
  addFault({{"operation", "GetObject"}, {"kind", "short-body"}, {"body_bytes", 4}, {"chunked", true}});
  Reply chunked = client->s3("GET", "/fault-bucket/page.html");
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, "0123");
  EXPECT_EQ(chunked.header("Content-Length"), "");
  EXPECT_EQ(chunked.header("Transfer-Encoding"), "chunked");

  EXPECT_EQ(client->s3("GET", "/fault-bucket/page.html").body, "0123456789");  // spent
}

// Skip and count advance only on requests that match both the operation and the key prefix. The
// PUT of public.html therefore does not use up the skip: of the four PUTs to _vorlis/a the first
// passes, the second and third get 503, and the fourth passes again.
TEST_F(Control, FaultsSkipCountAndFilterByKey) {
  addFault({{"operation", "PutObject"},
            {"kind", "throttle"},
            {"skip", 1},
            {"count", 2},
            {"key_prefix", "_vorlis/"}});
  EXPECT_EQ(put("fault-bucket", "public.html", "x").status, 200);  // other keys never match
  EXPECT_EQ(put("fault-bucket", "_vorlis/a", "x").status, 200);    // skipped
  EXPECT_EQ(put("fault-bucket", "_vorlis/a", "x").status, 503);    // hit 1
  EXPECT_EQ(put("fault-bucket", "_vorlis/a", "x").status, 503);    // hit 2
  EXPECT_EQ(put("fault-bucket", "_vorlis/a", "x").status, 200);    // spent
  // A fault that has used up its count disappears from the list; it does not stay there as
  // inactive.
  EXPECT_TRUE(client->control("GET", "faults")["faults"].empty());

  // A count of -1 is never used up, so this fault goes on answering 500 until it is deleted by its
  // id.
  int forever = addFault({{"operation", "HeadBucket"}, {"kind", "error"}, {"status", 500}, {"count", -1}});
  EXPECT_EQ(client->s3("HEAD", "/fault-bucket").status, 500);
  EXPECT_EQ(client->s3("HEAD", "/fault-bucket").status, 500);
  EXPECT_EQ(client->controlStatus("DELETE", "faults/" + std::to_string(forever)), 200);
  EXPECT_EQ(client->s3("HEAD", "/fault-bucket").status, 200);
  // An unknown kind is refused when the fault is added, not when a request would first meet it.
  EXPECT_EQ(client->controlStatus("POST", "faults", {{"operation", "PutObject"}, {"kind", "explode"}}), 400);
}

TEST_F(Control, CountersCountRequestsPerOperation) {
  // Clears the counts left by the set-up, so that the exact numbers below hold.
  client->controlStatus("POST", "counters/reset");
  put("fault-bucket", "a", "1");
  put("fault-bucket", "b", "2");
  client->s3("GET", "/fault-bucket/a");
  client->s3("HEAD", "/fault-bucket/missing");
  addFault({{"operation", "GetObject"}, {"kind", "throttle"}});
  client->s3("GET", "/fault-bucket/a");  // a faulted request still counts
  client->queryApi("sts", "Action=GetCallerIdentity&Version=2011-06-15");
  // Requests count whatever their outcome, including the HEAD of a missing key. The total is 2
  // PutObject + 2 GetObject + 1 HeadObject + 1 GetCallerIdentity = 6, so the control calls made in
  // between, such as adding the fault, are not part of it.
  nlohmann::json counts = client->control("GET", "counters");
  EXPECT_EQ(counts["counts"]["PutObject"], 2);
  EXPECT_EQ(counts["counts"]["GetObject"], 2);
  EXPECT_EQ(counts["counts"]["HeadObject"], 1);
  EXPECT_EQ(counts["counts"]["GetCallerIdentity"], 1);
  EXPECT_EQ(counts["total"], 6);
  client->controlStatus("POST", "counters/reset");
  EXPECT_EQ(client->control("GET", "counters")["total"], 0);
}

// The control API changes the object without the client's knowledge, as another writer would. The
// new body gives a new ETag, so a conditional PUT with the old one fails with 412.
TEST_F(Control, TamperingBehindTheClientsBack) {
  Reply written = put("fault-bucket", "lease", "held");
  nlohmann::json changed = client->control(
      "POST", "s3/objects", {{"bucket", "fault-bucket"}, {"key", "lease"}, {"body", "stolen"}});
  EXPECT_NE(changed["version_id"], written.header("x-amz-version-id"));
  EXPECT_EQ(put("fault-bucket", "lease", "renew", {{"If-Match", written.header("ETag")}}).status, 412);

  // A plain delete puts a delete marker on top and keeps the older versions. With purge the
  // versions and the marker go too, so the version listing has no key left.
  client->control("POST", "s3/objects/delete", {{"bucket", "fault-bucket"}, {"key", "lease"}});
  EXPECT_EQ(client->s3("GET", "/fault-bucket/lease").header("x-amz-delete-marker"), "true");
  client->control("POST", "s3/objects/delete",
                  {{"bucket", "fault-bucket"}, {"key", "lease"}, {"purge", true}});
  EXPECT_TRUE(client->s3("GET", "/fault-bucket", "versions").xmlAll("Key").empty());
}

TEST(ControlState, StateDirectorySurvivesARestart) {
  // The process id keeps test processes that run at the same time apart. The directory is removed
  // first because an aborted run with the same id may have left one behind.
  auto dir = std::filesystem::temp_directory_path() / ("awsemu-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Options options;
  options.stateDir = dir;
  std::string versionId;
  {
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    EmuClient client(**emu);
    ASSERT_EQ(client.s3("PUT", "/kept-bucket").status, 200);
    client.s3("PUT", "/kept-bucket", "versioning", {},
              "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
    // Versioning had to be enabled first, as the id returned here is what the second emulator must
    // report for the same object.
    versionId = client.s3("PUT", "/kept-bucket/obj", {}, {{"Content-Type", "text/plain"}}, "persisted")
                    .header("x-amz-version-id");
    client.control("POST", "clock/advance", {{"seconds", 7200}});
    (*emu)->stop();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "state.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ca.pem"));
  {
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    EmuClient client(**emu);
    Reply read = client.s3("GET", "/kept-bucket/obj");
    EXPECT_EQ(read.body, "persisted");
    EXPECT_EQ(read.header("x-amz-version-id"), versionId);
    EXPECT_EQ(read.header("Content-Type"), "text/plain");
    // The clock was moved by 7200 seconds, which is two hours, and the offset must come back from
    // the state directory rather than start again at zero.
    EXPECT_GE((*emu)->runtime().clock().offset(), std::chrono::hours(2));
  }
  std::filesystem::remove_all(dir);
}

// AssumeRoleWithWebIdentity as the SDKs send it: an unsigned Query POST.
Reply assumeWithToken(const EmuClient& client, const std::string& roleArn, const std::string& token) {
  Call call;
  call.method = "POST";
  call.service = "sts";
  call.sign = false;
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  // The values are joined without form encoding. That works because a role ARN and a JWT contain
  // no character that is special in a form body, such as & or +; other values would need encoding.
  // The session name comes back as the last part of the assumed role's ARN.
  call.body =
      "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleSessionName=restarted&RoleArn=" + roleArn +
      "&WebIdentityToken=" + token;
  return client.send(call);
}

TEST(ControlState, WebIdentityProvidersRolesAndSigningKeysSurviveARestart) {
  auto dir = std::filesystem::temp_directory_path() / ("awsemu-state-oidc-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Options options;
  options.stateDir = dir;
  // Used both before and after the restart, so the two tokens make the same claims. The hour of
  // validity lets the first one outlast the restart.
  const nlohmann::json tokenRequest = {
      {"issuer", "https://token.example"}, {"subject", "repo:a/b:ref:main"}, {"expires_in", 3600}};
  std::string roleArn;
  std::string token;
  {
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    EmuClient client(**emu);
    client.control("POST", "sts/oidc-provider", {{"url", "https://token.example"}});
    roleArn = client
                  .control("POST", "sts/web-identity-role",
                           {{"role_name", "ci"}, {"provider", "https://token.example"}})
                  .value("role_arn", "");
    token = client.control("POST", "sts/web-identity-token", tokenRequest).value("token", "");
    // A field missing from either answer yields an empty string; stopping here keeps the second
    // half from failing for an unrelated reason.
    ASSERT_FALSE(roleArn.empty() || token.empty());
  }
  {
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    EmuClient client(**emu);
    // The token signed before the restart still verifies, and the restarted issuer signs alike.
    for (const std::string& jwt :
         {token, client.control("POST", "sts/web-identity-token", tokenRequest).value("token", "")}) {
      Reply assumed = assumeWithToken(client, roleArn, jwt);
      EXPECT_EQ(assumed.status, 200) << assumed.body;
      EXPECT_EQ(assumed.xml("Arn"), "arn:aws:sts::123456789012:assumed-role/ci/restarted");
    }
    // Only that operation goes without a signature.
    Call unsignedIdentity;
    unsignedIdentity.method = "POST";
    unsignedIdentity.service = "sts";
    unsignedIdentity.sign = false;
    unsignedIdentity.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The same kind of unsigned POST with another action must get 403 and reveal no identity.
    unsignedIdentity.body = "Action=GetCallerIdentity&Version=2011-06-15";
    Reply identity = client.send(unsignedIdentity);
    EXPECT_EQ(identity.status, 403) << identity.body;
    EXPECT_EQ(identity.xml("Arn"), "");
  }
  std::filesystem::remove_all(dir);
}

// Polls `ready` for up to ten seconds.
template <class Ready>
bool eventually(Ready ready) {
  // At most 1000 sleeps of 10 ms each make up the ten seconds. The condition is tested once more
  // after the loop, so one that becomes true during the last sleep still counts. A successful wait
  // thus calls it at least twice, so it must be repeatable and free of side effects.
  for (int i = 0; i < 1000 && !ready(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ready();
}

TEST(ControlState, AFailedSaveIsTriedAgainUntilItSucceeds) {
  auto dir = std::filesystem::temp_directory_path() / ("awsemu-state-retry-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Options options;
  options.stateDir = dir;
  {
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    // A directory where the state file belongs makes the save's final rename fail.
    std::filesystem::remove(dir / "state.json");
    // The file has to be removed before this, since a directory cannot be created under a regular
    // file. The inner directory keeps the obstacle from being empty.
    std::filesystem::create_directories(dir / "state.json" / "in-the-way");
    EmuClient client(**emu);
    // Creating the bucket is the change that makes the emulator save on its own.
    ASSERT_EQ(client.s3("PUT", "/kept-bucket").status, 200);
    // The temporary file that could not replace state.json shows that a save was tried and failed.
    auto attempted = dir / ("state.json.tmp-" + std::to_string(::getpid()));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(attempted); }));
    // A save asked for directly reports the failure to its caller as well.
    EXPECT_FALSE((*emu)->save());
    // Nothing changes the state after this point, so the regular file that appears must come from
    // a repeated attempt and not from a save set off by a new change.
    std::filesystem::remove_all(dir / "state.json");
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_regular_file(dir / "state.json"); }));
  }
  {
    auto restarted = Emulator::start(options, assembleAll);
    ASSERT_TRUE(restarted) << restarted.error().message();
    // The bucket was created while saving was impossible, so finding it after the restart shows
    // that the late save wrote the full state.
    EXPECT_EQ(EmuClient(**restarted).s3("HEAD", "/kept-bucket").status, 200);
  }
  std::filesystem::remove_all(dir);
}

// Records what S3 asks the policy hook and denies by a rule of the test's choosing, so that the
// wiring (action, resource, context, which policy) is observable.
class RecordingEvaluator final : public PolicyEvaluator {
 public:
  // Compares the whole action name, so s3:DeleteObject is denied while s3:DeleteObjectVersion is
  // allowed. This lets a test see which of the two S3 asked about.
  Decision identityDecision(const AccessRequest& request) const override {
    std::lock_guard lock(mutex_);
    identity.push_back(request.action + " " + request.resource);
    return request.action == "s3:DeleteObject" ? Decision::kDeny : Decision::kAllow;
  }
  // Does not parse the policy but looks for a marker in its text. The deny is tested first and so
  // wins over the allow for services. The context must contain aws:SecureTransport, because at()
  // throws when the key is missing.
  Decision resourceDecision(std::string_view policy, const AccessRequest& request) const override {
    std::lock_guard lock(mutex_);
    resource.push_back(request.action + " " + request.context.at("aws:SecureTransport"));
    if (policy.find("DenyInsecure") != std::string_view::npos &&
        request.context.at("aws:SecureTransport") == "false") {
      return Decision::kDeny;
    }
    if (request.caller.kind == PrincipalKind::kService && request.context.count("aws:SourceArn") != 0) {
      return Decision::kAllow;
    }
    return Decision::kNotApplicable;
  }
  // The emulator may ask from several threads, and the deciding methods are const, so the lock and
  // both lists have to be mutable.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> identity, resource;
};

class PolicyHook : public EmuTest {
 protected:
  void SetUp() override {
    // Must exist before the start below, whose callback reads this member. The fixture keeps its
    // own reference so that the tests can look at the records afterwards.
    evaluator = std::make_shared<RecordingEvaluator>();
    startWith(Options{}, [this](ServiceRegistry& registry, Runtime& runtime) {
      registerCoreServices(registry, runtime);
      registry.setPolicyEvaluator(evaluator);
    });
  }
  std::shared_ptr<RecordingEvaluator> evaluator;
};

TEST_F(PolicyHook, BucketPolicyDenyWinsAndSeesTheTransport) {
  makeBucket("tls-bucket");
  ASSERT_EQ(put("tls-bucket", "k", "v").status, 200);
  // The statement has only a Sid, which is all the evaluator looks for. Over TLS it then answers
  // kNotApplicable and the GET goes through; over plain HTTP it denies, and that overrides even
  // the administrator's rights.
  ASSERT_EQ(
      client->s3("PUT", "/tls-bucket", "policy", {}, R"({"Statement":[{"Sid":"DenyInsecure"}]})").status,
      204);
  EXPECT_EQ(client->s3("GET", "/tls-bucket/k").status, 200);
  Call plain;
  plain.tls = false;
  plain.path = "/tls-bucket/k";
  Reply refused = client->send(plain);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.xml("Code"), "AccessDenied");
  // The administrator is privileged: its identity policies are never asked.
  EXPECT_TRUE(evaluator->identity.empty());
}

TEST_F(PolicyHook, IamUserRequestsAreEvaluatedWithObjectAndVersionActions) {
  makeBucket("user-bucket");
  // Written before the switch to the user's key, so it is not in the recorded identity questions,
  // and its version id is at hand for the last delete.
  Reply written = put("user-bucket", "k", "v");
  Credential key;
  key.accessKeyId = "AKIAEMUPOLICYUSER001";
  key.secretAccessKey = "policy-secret";
  key.caller.kind = PrincipalKind::kUser;
  key.caller.accountId = std::string(defaults::kAccountId);
  key.caller.name = "runtime";
  // The emulator must know the key before the client signs with it, or it could not tie the
  // request to this user.
  emu->runtime().accounts().put(key);
  client->setCredentials({key.accessKeyId, key.secretAccessKey, {}, std::nullopt});
  EXPECT_EQ(client->s3("GET", "/user-bucket/k").status, 200);
  EXPECT_EQ(client->s3("DELETE", "/user-bucket/k").status, 403);  // the evaluator denies DeleteObject
  // Naming a version turns the same DELETE into the action s3:DeleteObjectVersion, which the
  // evaluator allows. The resource stays the plain object ARN; the version id does not become part
  // of it.
  EXPECT_EQ(
      client->s3("DELETE", "/user-bucket/k", "versionId=" + encodeKey(written.header("x-amz-version-id")))
          .status,
      204);
  std::lock_guard lock(evaluator->mutex_);
  EXPECT_EQ(evaluator->identity,
            (std::vector<std::string>{"s3:GetObject arn:aws:s3:::user-bucket/k",
                                      "s3:DeleteObject arn:aws:s3:::user-bucket/k",
                                      "s3:DeleteObjectVersion arn:aws:s3:::user-bucket/k"}));
}

TEST_F(PolicyHook, ObjectReaderServesTheServicePrincipalOnlyWhatThePolicyAllows) {
  makeBucket("origin-bucket");
  put("origin-bucket", "index.html", "<h1>", {{"Content-Type", "text/html"}});
  // The reader is called directly and not over HTTP, so the test itself has to fill in the caller
  // and the context that a listener would otherwise supply.
  const ObjectReader* reader = emu->runtime().objects();
  ASSERT_NE(reader, nullptr);
  AccessRequest edge;
  edge.caller.kind = PrincipalKind::kService;
  edge.caller.servicePrincipal = "cloudfront.amazonaws.com";
  edge.context["aws:SecureTransport"] = "true";
  EXPECT_EQ(reader->readObject("origin-bucket", "index.html", edge).status, 403);  // no policy grants it
  // The policy has no statements and grants nothing by its text. Together with the source ARN set
  // below, it leads the evaluator to its allow for service principals, which turns the earlier 403
  // into 200.
  ASSERT_EQ(client->s3("PUT", "/origin-bucket", "policy", {}, R"({"Statement":[]})").status, 204);
  edge.context["aws:SourceArn"] = "arn:aws:cloudfront::123456789012:distribution/E1";
  ObjectRead read = reader->readObject("origin-bucket", "index.html", edge);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "<h1>");
  EXPECT_EQ(read.contentType, "text/html");
  // The same permitted request gets 404 for a missing key, so absence is reported apart from
  // refusal.
  EXPECT_EQ(reader->readObject("origin-bucket", "missing", edge).status, 404);
  EXPECT_EQ(reader->bucketOwner("origin-bucket"), std::string(defaults::kAccountId));
}

}  // namespace
}  // namespace awsemu::testing
