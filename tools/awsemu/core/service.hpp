#pragma once
// How a service joins the emulator.
//
// A service implements `Service` and is registered under its signing name, the service of the
// SigV4 credential scope ("s3", "cloudfront", "acm", "iam", "sts", "monitoring"). The framework
// verifies the signature, resolves the caller, asks the service for the operation name, counts the
// request, applies injected faults and then calls `handle`. Errors of the signature layer and of
// faults are written in the service's `errorStyleFor` the request.
//
// The services of tools/awsemu/services/ register themselves in one function that the emulator's
// assembly calls once at start-up, before any request is served:
//
//   // tools/awsemu/services/register.cpp
//   #include "awsemu/core/service.hpp"
//   namespace awsemu {
//   void registerServices(ServiceRegistry& registry, Runtime& runtime) {
//     registry.addService(std::make_shared<CloudFront>(runtime));
//     registry.setPolicyEvaluator(std::make_shared<IamPolicyEvaluator>(...));
//     registry.addUnsignedRoute("/xml.response", [&](const Request& r) { return namecheap.handle(r); });
//     registry.setEdgeHandler([&](const Request& r) { return edge.serve(r); });
//   }
//   }
//
// Services keep their own state behind their own mutex (requests arrive on several threads), read
// time only from `runtime.clock()`, and call `runtime.markChanged()` after a change so that a state
// directory is saved. Control actions (POST /_awsemu/<signing name>/<action>, JSON body) reach
// `control`.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "awsemu/core/http.hpp"
#include "awsemu/core/runtime.hpp"
#include "awsemu/core/wire_errors.hpp"

namespace awsemu {

class Service {
 public:
  virtual ~Service() = default;

  // The signing name of the credential scope this service answers.
  virtual std::string_view signingName() const = 0;
  virtual ErrorStyle errorStyle() const = 0;
  // The form of the errors answered to one request; a service that speaks more than one protocol
  // answers each request in the protocol it was sent in.
  virtual ErrorStyle errorStyleFor(const Request& request) const {
    (void)request;
    return errorStyle();
  }

  // The AWS operation a verified request asks for ("PutObject"), or "" when none matches; an empty
  // name is answered with the protocol's unknown-operation error without calling `handle`.
  virtual std::string operationName(const Request& request) const = 0;
  // An unsigned request for an operation that AWS answers without a signature (STS
  // AssumeRoleWithWebIdentity): it is served with an anonymous caller, counted and open to faults
  // like any other.
  virtual bool acceptsUnsigned(const Request& request) const {
    (void)request;
    return false;
  }
  // For faults filtered by key: the S3 object key (or another resource name) of the request.
  virtual std::string faultKey(const Request& request) const { return request.path; }

  // Answers a verified request; `request.operation`, `caller`, `region` and `requestId` are set.
  virtual Response handle(const Request& request) = 0;

  // A control action; nullopt when the action is unknown (answered 404).
  virtual std::optional<Response> control(std::string_view action, const Request& request) {
    (void)action;
    (void)request;
    return std::nullopt;
  }

  // The service's whole state for a state directory, and its restoration at start-up.
  virtual nlohmann::json saveState() const { return nullptr; }
  virtual void loadState(const nlohmann::json& state) { (void)state; }
};

using Handler = std::function<Response(const Request&)>;

class ServiceRegistry {
 public:
  virtual ~ServiceRegistry() = default;
  virtual void addService(std::shared_ptr<Service> service) = 0;
  // Requests whose path starts with `pathPrefix` and that carry no SigV4 signature (the Namecheap
  // XML API at "/xml.response") go to `handler`, on both listeners.
  virtual void addUnsignedRoute(std::string pathPrefix, Handler handler) = 0;
  virtual void setPolicyEvaluator(std::shared_ptr<const PolicyEvaluator> evaluator) = 0;
  // The CDN edge: requests to the edge HTTPS listener (any Host; certificates for each server name
  // are issued by the test CA on demand). Without a handler no edge listener is started.
  virtual void setEdgeHandler(Handler handler) = 0;
};

// Registers the services of tools/awsemu/services/ (defined there).
void registerServices(ServiceRegistry& registry, Runtime& runtime);

}  // namespace awsemu
