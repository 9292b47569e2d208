#pragma once
// Routes one request, independent of the server library: the control API under /_awsemu/,
// unsigned routes (Namecheap), the unsigned operations a service accepts, and signed requests to the
// service of their credential scope, with signature verification, counters and injected faults on
// the way.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "awsemu/core/http.hpp"
#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"

namespace awsemu {

inline constexpr std::string_view kControlPrefix = "/_awsemu/";

struct Outcome {
  Response response;
  bool drop = false;                         // close the connection without an answer
  bool chunked = false;                      // send the body in chunked encoding, without a Content-Length
  std::function<void()> answered = nullptr;  // run once the answer has been written (Fault::answeredHook)
};

class Dispatcher final : public ServiceRegistry {
 public:
  explicit Dispatcher(Runtime& runtime) : runtime_(runtime) {}

  void addService(std::shared_ptr<Service> service) override;
  void addUnsignedRoute(std::string pathPrefix, Handler handler) override;
  void setPolicyEvaluator(std::shared_ptr<const PolicyEvaluator> evaluator) override;
  void setEdgeHandler(Handler handler) override;

  Outcome dispatch(Request& request);
  bool hasEdge() const { return static_cast<bool>(edge_); }
  Response dispatchEdge(Request& request);

  // What GET /_awsemu/info reports (ports, endpoints, CA file, keys); set once the listeners run.
  void setInfo(nlohmann::json info);

  nlohmann::json saveServices() const;
  void loadServices(const nlohmann::json& state);
  Service* service(std::string_view signingName) const;

 private:
  Outcome dispatchSigned(Request& request);
  // A request whose caller, service and region are known: the operation, counters, faults, the
  // service's answer.
  Outcome serve(Service& service, Request& request);
  Response control(Request& request);
  Response controlCore(std::string_view route, Request& request, bool& handled);

  Runtime& runtime_;
  std::map<std::string, std::shared_ptr<Service>, std::less<>> services_;
  std::vector<std::pair<std::string, Handler>> unsignedRoutes_;
  Handler edge_;
  mutable std::mutex infoMutex_;
  nlohmann::json info_ = nlohmann::json::object();
};

}  // namespace awsemu
