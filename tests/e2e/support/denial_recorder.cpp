/*
 * Observes the emulator's policy decisions without altering them. assembly() passes the emulator's
 * own assembly a registry that forwards every call but wraps the policy evaluator as it is
 * installed. From then on each decision comes from the inner evaluator, and the refused ones are
 * copied to the recorder until take() drains them.
 */
#include "support/denial_recorder.hpp"

#include <utility>

#include "awsemu/core/policy.hpp"
#include "awsemu/core/service.hpp"

namespace vorlis::e2e {

namespace {

class RecordingEvaluator final : public awsemu::PolicyEvaluator {
 public:
  RecordingEvaluator(std::shared_ptr<const awsemu::PolicyEvaluator> inner, DenialRecorder& recorder)
      : inner_(std::move(inner)), recorder_(recorder) {}

  awsemu::Decision identityDecision(const awsemu::AccessRequest& request) const override {
    const awsemu::Decision decision = inner_->identityDecision(request);
    // Anything but an allow counts, so a request that no statement matches is recorded as well as
    // an explicit deny.
    if (decision != awsemu::Decision::kAllow) note(request);
    return decision;
  }
  awsemu::Decision resourceDecision(std::string_view policyDocument,
                                    const awsemu::AccessRequest& request) const override {
    const awsemu::Decision decision = inner_->resourceDecision(policyDocument, request);
    // A resource policy that merely does not allow is no refusal, since the identity policy may
    // still allow the request. Only an explicit deny to an ordinary user is noted.
    if (decision == awsemu::Decision::kDeny && request.caller.kind == awsemu::PrincipalKind::kUser &&
        !request.caller.privileged) {
      note(request);
    }
    return decision;
  }

 private:
  void note(const awsemu::AccessRequest& request) const {
    recorder_.record({request.caller.name, request.action, request.resource});
  }

  std::shared_ptr<const awsemu::PolicyEvaluator> inner_;
  DenialRecorder& recorder_;
};

// The emulator's registry, with the evaluator it is given wrapped.
class RecordingRegistry final : public awsemu::ServiceRegistry {
 public:
  RecordingRegistry(awsemu::ServiceRegistry& inner, DenialRecorder& recorder)
      : inner_(inner), recorder_(recorder) {}
  void addService(std::shared_ptr<awsemu::Service> service) override {
    inner_.addService(std::move(service));
  }
  void addUnsignedRoute(std::string pathPrefix, awsemu::Handler handler) override {
    inner_.addUnsignedRoute(std::move(pathPrefix), std::move(handler));
  }
  void setPolicyEvaluator(std::shared_ptr<const awsemu::PolicyEvaluator> evaluator) override {
    // The new evaluator shares ownership of the inner one and refers to the recorder, not to this
    // registry, which may therefore go away after assembly.
    inner_.setPolicyEvaluator(std::make_shared<RecordingEvaluator>(std::move(evaluator), recorder_));
  }
  void setEdgeHandler(awsemu::Handler handler) override { inner_.setEdgeHandler(std::move(handler)); }

 private:
  awsemu::ServiceRegistry& inner_;
  DenialRecorder& recorder_;
};

}  // namespace

awsemu::Assembly DenialRecorder::assembly() {
  return [this](awsemu::ServiceRegistry& registry, awsemu::Runtime& runtime) {
    // Lives only for the duration of the call; what remains in the emulator is the wrapped
    // evaluator, which keeps using this recorder.
    RecordingRegistry recording(registry, *this);
    awsemu::assembleAll(recording, runtime);
  };
}

void DenialRecorder::record(Denial denial) {
  std::lock_guard lock(mutex_);
  denials_.push_back(std::move(denial));
}

std::vector<Denial> DenialRecorder::take() {
  std::lock_guard lock(mutex_);
  // Returning and emptying happen under one lock, so a denial recorded meanwhile lands in this
  // batch or the next, never in both or neither.
  return std::exchange(denials_, {});
}

}  // namespace vorlis::e2e
