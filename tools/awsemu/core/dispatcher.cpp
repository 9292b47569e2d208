/*
 * Takes a request from arrival to an Outcome in one pass: control paths first, then unsigned
 * routes and operations, then signed requests by credential scope. The signed and the unsigned
 * service paths meet in serve, which unframes the body, names the operation, counts it, applies an
 * injected fault and calls the service. The request itself carries what each step learns (id,
 * caller, service, region, operation) to the next. The tables of services and routes are read
 * without a lock, so registration has to be finished before the listeners start, as
 * Emulator::start arranges.
 */
#include "awsemu/core/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "awsemu/core/signature.hpp"
#include "core/crypto.hpp"
#include "core/quote.hpp"

namespace awsemu {

namespace {

bool isReadOnly(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

// aws-chunked uploads carry their payload framed, with checksums possibly in trailers.
std::optional<ApiFailure> unframeBody(Request& request) {
  // Either sign is enough: a payload hash that starts with the ten characters STREAMING-, or
  // aws-chunked among the content codings.
  std::string_view sha = request.header("x-amz-content-sha256");
  std::string_view encoding = request.header("Content-Encoding");
  bool chunked = sha.substr(0, 10) == "STREAMING-" || encoding.find("aws-chunked") != std::string_view::npos;
  if (!chunked) return std::nullopt;
  auto decoded = decodeAwsChunked(request.body);
  if (!decoded) return ApiFailure{400, "IncompleteBody", decoded.error().message(), {}};
  request.body = std::move(decoded->payload);
  // Trailers become ordinary headers, so a service finds a checksum in the same place whether it
  // was sent before or after the payload.
  for (auto& [name, value] : decoded->trailers)
    request.headers[name] = value;
  // The remaining content codings, without aws-chunked.
  std::string rest;
  std::size_t start = 0;
  std::string enc(encoding);
  // For "aws-chunked, gzip" the first pass drops aws-chunked and sets start to 12; the second
  // trims " gzip" to "gzip" and sets start to 18, past the size of 17, which ends the loop. An
  // empty header takes one pass and leaves rest empty.
  while (start <= enc.size()) {
    std::size_t comma = enc.find(',', start);
    if (comma == std::string::npos) comma = enc.size();
    std::string part = enc.substr(start, comma - start);
    while (!part.empty() && part.front() == ' ')
      part.erase(part.begin());
    while (!part.empty() && part.back() == ' ')
      part.pop_back();
    if (!part.empty() && part != "aws-chunked") rest += (rest.empty() ? "" : ",") + part;
    start = comma + 1;
  }
  if (rest.empty()) {
    request.headers.erase("Content-Encoding");
  } else {
    request.headers["Content-Encoding"] = rest;
  }
  return std::nullopt;
}

}  // namespace

// The services are held under their signing name, the key that a credential scope is looked up by.
// A second service with the same name replaces the first.
void Dispatcher::addService(std::shared_ptr<Service> service) {
  std::string name(service->signingName());
  services_[name] = std::move(service);
}

void Dispatcher::addUnsignedRoute(std::string pathPrefix, Handler handler) {
  unsignedRoutes_.emplace_back(std::move(pathPrefix), std::move(handler));
}

void Dispatcher::setPolicyEvaluator(std::shared_ptr<const PolicyEvaluator> evaluator) {
  runtime_.setPolicyEvaluator(std::move(evaluator));
}

// Has to be called during assembly: Emulator::start asks hasEdge() once after it, and opens the
// edge listener only if a handler is set.
void Dispatcher::setEdgeHandler(Handler handler) {
  edge_ = std::move(handler);
}

void Dispatcher::setInfo(nlohmann::json info) {
  std::lock_guard lock(infoMutex_);
  info_ = std::move(info);
}

// The pointer is borrowed from services_; null when no service has that signing name.
Service* Dispatcher::service(std::string_view signingName) const {
  auto it = services_.find(signingName);
  return it == services_.end() ? nullptr : it->second.get();
}

nlohmann::json Dispatcher::saveServices() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, svc] : services_) {
    nlohmann::json state = svc->saveState();
    if (!state.is_null()) out[name] = std::move(state);
  }
  return out;
}

// Goes by the registered services, not by the saved keys: an entry without a service is ignored,
// and a service without an entry is not called.
void Dispatcher::loadServices(const nlohmann::json& state) {
  if (!state.is_object()) return;
  for (const auto& [name, svc] : services_) {
    if (state.contains(name)) svc->loadState(state.at(name));
  }
}

Response Dispatcher::dispatchEdge(Request& request) {
  if (!edge_) return Response::empty(404);
  return edge_(request);
}

Outcome Dispatcher::dispatch(Request& request) {
  if (request.path.rfind(kControlPrefix, 0) == 0) return {control(request), false};
  if (!isSigned(request)) {
    for (const auto& [prefix, handler] : unsignedRoutes_) {
      if (request.path.rfind(prefix, 0) == 0) return {handler(request), false};
    }
    // An unsigned request that neither a route nor a service claims goes on to dispatchSigned,
    // where the signature check decides the answer.
    for (const auto& [name, svc] : services_) {
      if (!svc->acceptsUnsigned(request)) continue;
      request.requestId = runtime_.newRequestId();
      request.caller = Caller{};
      request.service = name;
      request.region = runtime_.defaultRegion();
      return serve(*svc, request);
    }
  }
  return dispatchSigned(request);
}

Outcome Dispatcher::dispatchSigned(Request& request) {
  request.requestId = runtime_.newRequestId();
  auto verified =
      verifySignature(request, runtime_.accounts(), runtime_.clock().wallNow(), runtime_.clock().now());
  if (!verified) {
    const SignatureRefusal& refusal = verified.error();
    Service* svc = service(refusal.service);
    // Errors take the format of the service that the refused request named; without a registered
    // one there is no format to follow, and S3's is used.
    ErrorStyle style = svc != nullptr ? svc->errorStyleFor(request) : ErrorStyle{Protocol::kS3, {}};
    ApiFailure failure = authFailure(style.codes(), refusal.problem, refusal.detail);
    if (refusal.presignedExpired && style.protocol == Protocol::kS3) {
      failure = {403, "AccessDenied", "Request has expired", {}};
    }
    return {errorResponse(style, failure, request.requestId, request.method == "HEAD"), false};
  }
  Service* svc = service(verified->service);
  if (svc == nullptr) {
    ApiFailure failure{
        400,
        "InvalidRequest",
        fmt::format("unknown service {} in the credential scope", vorlis::quote(verified->service)),
        {}};
    return {errorResponse({Protocol::kS3, {}}, failure, request.requestId), false};
  }
  request.caller = verified->credential.caller;
  request.service = verified->service;
  request.region = verified->region;
  return serve(*svc, request);
}

Outcome Dispatcher::serve(Service& service, Request& request) {
  Service* svc = &service;
  const ErrorStyle style = svc->errorStyleFor(request);
  const bool head = request.method == "HEAD";

  // Must come after signature verification, since it rewrites headers that the signature may
  // cover, and before the hash check and the service, which work on the plain payload.
  if (auto bad = unframeBody(request)) return {errorResponse(style, *bad, request.requestId, head), false};
  if (style.protocol == Protocol::kS3) {
    std::string_view sha = request.header("x-amz-content-sha256");
    // Only a value of 64 characters, the length of a SHA-256 in hex, is compared; markers such as
    // UNSIGNED-PAYLOAD are shorter and skip the check.
    if (sha.size() == 64 && sha != vorlis::crypto::sha256Hex(request.body)) {
      ApiFailure failure{400,
                         "XAmzContentSHA256Mismatch",
                         "The provided 'x-amz-content-sha256' header does not match what was computed.",
                         {}};
      return {errorResponse(style, failure, request.requestId, head), false};
    }
  }

  request.operation = svc->operationName(request);
  if (request.operation.empty()) {
    ApiFailure failure;
    switch (style.codes()) {
      case Protocol::kS3:
        failure = {
            501, "NotImplemented", "A header you provided implies functionality that is not implemented", {}};
        break;
      case Protocol::kQuery:
        failure = {400, "InvalidAction", "The action or operation requested is invalid.", {}};
        break;
      case Protocol::kJson:
        failure = {400, "UnknownOperationException", "The operation is not known.", {}};
        break;
      case Protocol::kRestXml:
        failure = {404, "InvalidAction", "The requested resource or operation is not known.", {}};
        break;
    }
    return {errorResponse(style, failure, request.requestId, head), false};
  }
  runtime_.counters().increment(request.operation);
  std::string faultKey = svc->faultKey(request);
  runtime_.counters().logRequest({request.service, request.operation, request.method, faultKey});

  auto fault = runtime_.faults().take(request.service, request.operation, faultKey);
  if (fault && fault->hook) fault->hook();
  if (fault) {
    // An error, a throttle or a drop returns here, so the service never runs and neither afterHook
    // nor answeredHook is called. A delay holds the serving thread, then goes on as usual. The
    // last three kinds need the service's work done first and are applied below.
    switch (fault->kind) {
      case FaultKind::kError:
        return {
            errorResponse(style, {fault->status, fault->code, fault->message, {}}, request.requestId, head),
            false};
      case FaultKind::kThrottle:
        return {errorResponse(style, throttlingFailure(style.codes()), request.requestId, head), false};
      case FaultKind::kDrop:
        return {Response::empty(500), true};
      case FaultKind::kDelay:
        std::this_thread::sleep_for(fault->delay);
        break;
      case FaultKind::kLoseAnswer:
      case FaultKind::kFailAfterCommit:
      case FaultKind::kShortBody:
        break;
    }
  }

  Response response = svc->handle(request);
  // Marked after the service has run: a mark set earlier could be taken by the background save
  // before the change was made, leaving the change unsaved. Reads sent by POST are marked too, at
  // the cost of a save.
  if (!isReadOnly(request.method)) runtime_.markChanged();
  if (fault && fault->afterHook) fault->afterHook();
  if (fault && fault->kind == FaultKind::kLoseAnswer) return {std::move(response), true};
  std::function<void()> answered = fault ? fault->answeredHook : nullptr;
  if (fault && fault->kind == FaultKind::kFailAfterCommit) {
    return {errorResponse(style, {fault->status, fault->code, fault->message, {}}, request.requestId, head),
            false, false, std::move(answered)};
  }
  if (fault && fault->kind == FaultKind::kShortBody) {
    const std::size_t size = response.body.size();
    // A negative bodyBytes cuts just the last byte, so 10 bytes become 9; an empty body stays
    // empty, as size - 1 would wrap around. Otherwise bodyBytes is the length kept, capped at the
    // real size: of 10 bytes, 4 keeps 4 and 50 keeps 10.
    const std::size_t kept = fault->bodyBytes < 0
                                 ? (size == 0 ? 0 : size - 1)
                                 : std::min(size, static_cast<std::size_t>(fault->bodyBytes));
    response.body.resize(kept);
    return {std::move(response), false, fault->chunked, std::move(answered)};
  }
  return {std::move(response), false, false, std::move(answered)};
}

}  // namespace awsemu
