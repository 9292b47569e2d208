// The control API: JSON over HTTP under /_awsemu/, for tests and scripts. Unsigned; the listeners
// accept loopback connections only.
#include <fmt/format.h>

#include "awsemu/core/dispatcher.hpp"

namespace awsemu {

namespace {

using nlohmann::json;

Response jsonAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

Response problem(int status, std::string_view message) {
  return jsonAnswer(status, {{"error", message}});
}

// An empty body becomes an empty object, so routes can read optional fields with defaults. Only
// text that does not parse gives nullopt.
std::optional<json> bodyJson(const Request& request) {
  if (request.body.empty()) return json::object();
  // The last argument turns exceptions off: a syntax error yields a discarded value, which is
  // tested next.
  json parsed = json::parse(request.body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The session token and the expiry appear only when they are set, so callers can tell a permanent
// key by their absence.
json credentialJson(const Credential& c, std::string_view partition) {
  json out = {{"access_key_id", c.accessKeyId},
              {"secret_access_key", c.secretAccessKey},
              {"account_id", c.caller.accountId},
              {"arn", c.caller.arn(partition)},
              {"kind", principalKindName(c.caller.kind)}};
  if (!c.sessionToken.empty()) out["session_token"] = c.sessionToken;
  if (c.expires) out["expiration"] = iso8601(*c.expires);
  return out;
}

}  // namespace

Response Dispatcher::control(Request& request) {
  // The path must start with the control prefix; substr throws when the path is shorter than that.
  std::string route = request.path.substr(kControlPrefix.size());
  while (!route.empty() && route.back() == '/')
    route.pop_back();
  bool handled = false;
  // Core routes are tried first, so a service can answer only what controlCore leaves unhandled.
  Response core = controlCore(route, request, handled);
  if (handled) return core;
  // /_awsemu/<signing name>/<action>
  std::size_t slash = route.find('/');
  if (slash != std::string::npos) {
    // Splits at the first slash only: "s3/a/b" looks up the service "s3" and hands it the action
    // "a/b".
    if (Service* svc = service(route.substr(0, slash))) {
      auto answer = svc->control(std::string_view(route).substr(slash + 1), request);
      if (answer) {
        // Any method but GET counts as a change, whatever status the service answered with.
        if (request.method != "GET") runtime_.markChanged();
        return *answer;
      }
    }
  }
  return problem(404, fmt::format("unknown control route {} {}", request.method, request.path));
}

Response Dispatcher::controlCore(std::string_view route, Request& request, bool& handled) {
  // Set before anything else so that every early return, errors included, counts as an answer.
  // Only the end of the function takes it back.
  handled = true;
  const std::string& m = request.method;
  // Parsed before any route is compared, so a body that is not JSON gets a 400 here even when the
  // route belongs to a service.
  auto body = bodyJson(request);
  if (!body) return problem(400, "the body is not JSON");
  try {
    if (route == "health") return jsonAnswer(200, {{"ok", true}});
    if (route == "info" && m == "GET") {
      std::lock_guard lock(infoMutex_);
      // Works on a copy, so the partition and the time are added to this answer and not to the
      // shared object.
      json info = info_;
      info["partition"] = runtime_.partition();
      info["now"] = iso8601(runtime_.clock().now());
      return jsonAnswer(200, info);
    }
    if (route == "clock" && m == "GET") {
      auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(runtime_.clock().offset()).count();
      return jsonAnswer(200, {{"now", iso8601(runtime_.clock().now())}, {"offset_ms", offset}});
    }
    if (route == "clock/advance" && m == "POST") {
      double seconds = body->value("seconds", 0.0);
      if (seconds < 0) return problem(400, "the clock only moves forward");
      // Seconds may be fractional: 1.5 moves the clock by 1500 ms. The explicit cast is needed
      // because the clock counts in whole ticks. Without the field the value is 0 and the clock
      // stays put.
      runtime_.clock().advance(
          std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
      runtime_.markChanged();
      return jsonAnswer(200, {{"now", iso8601(runtime_.clock().now())}});
    }
    // A method not listed in this block falls through to the end of the function and finishes as a
    // 404 in control().
    if (route == "faults") {
      if (m == "GET") {
        json list = json::array();
        for (const auto& f : runtime_.faults().list())
          list.push_back(faultToJson(f));
        return jsonAnswer(200, {{"faults", list}});
      }
      if (m == "POST") {
        auto fault = faultFromJson(*body);
        if (!fault) return problem(400, fault.error().message());
        return jsonAnswer(200, {{"id", runtime_.faults().add(*fault)}});
      }
      if (m == "DELETE") {
        runtime_.faults().clear();
        return jsonAnswer(200, {{"ok", true}});
      }
    }
    // Searching backwards from position 0 makes this a prefix test, and 7 is the length of
    // "faults/".
    if (route.rfind("faults/", 0) == 0 && m == "DELETE") {
      // The copy supplies the terminating zero that strtoull needs and a string_view does not
      // promise.
      std::uint64_t id = std::strtoull(std::string(route.substr(7)).c_str(), nullptr, 10);
      if (!runtime_.faults().remove(id)) return problem(404, "no such fault");
      return jsonAnswer(200, {{"ok", true}});
    }
    // Every service's state, as a state directory would hold it: for tests that compare before and after.
    if (route == "state") return jsonAnswer(200, saveServices());
    // The requests per operation and their total; beside them, over the exchanges of the service and
    // edge listeners, the sequential round trips on the critical path and the body bytes each way.
    if (route == "counters") {
      if (m == "GET") {
        const ExchangeTotals exchanges = runtime_.counters().exchanges();
        return jsonAnswer(200, {{"counts", runtime_.counters().snapshot()},
                                {"total", runtime_.counters().total()},
                                {"critical_path", exchanges.criticalPath},
                                {"body_bytes_received", exchanges.bodyBytesReceived},
                                {"body_bytes_sent", exchanges.bodyBytesSent}});
      }
      if (m == "DELETE") {
        runtime_.counters().reset();
        return jsonAnswer(200, {{"ok", true}});
      }
    }
    // The exchanges of the chain that the critical path counted, in order (the first 2,000).
    if (route == "counters/critical-path" && m == "GET") {
      json chain = json::array();
      for (const ChainLink& link : runtime_.counters().criticalPathChain())
        chain.push_back(
            {{"exchange", link.exchange}, {"arrived_ms", link.arrivedMs}, {"answered_ms", link.answeredMs}});
      // The length can exceed the size of the chain: recording stops at the limit while the count
      // goes on, so 2,500 exchanges on the path still list 2,000.
      return jsonAnswer(200, {{"length", runtime_.counters().exchanges().criticalPath}, {"chain", chain}});
    }
    if (route == "counters/reset" && m == "POST") {
      runtime_.counters().reset();
      return jsonAnswer(200, {{"ok", true}});
    }
    if (route == "keys" && m == "GET") {
      json keys = json::array();
      std::string partition = runtime_.partition();
      // Lists the built-in keys only. One that has been removed from the registry is left out, not
      // reported as an error.
      for (std::string_view id : {defaults::kAdminAccessKeyId, defaults::kRootAccessKeyId,
                                  defaults::kOtherAdminAccessKeyId, defaults::kOtherRootAccessKeyId}) {
        if (auto c = runtime_.accounts().find(id)) keys.push_back(credentialJson(*c, partition));
      }
      return jsonAnswer(200, {{"keys", keys}, {"accounts", runtime_.accounts().accountIds()}});
    }
    if (route == "sessions" && m == "POST") {
      // Each field is optional: an empty body mints a privileged one-hour session of "awsemu-role"
      // in the default account.
      std::string account = body->value("account_id", std::string(defaults::kAccountId));
      std::string role = body->value("role_name", "awsemu-role");
      std::string session = body->value("session_name", "awsemu-session");
      int seconds = body->value("duration_seconds", 3600);
      bool privileged = body->value("privileged", true);
      Credential c = runtime_.accounts().mintSession(account, role, session, runtime_.clock().now(),
                                                     std::chrono::seconds(seconds), privileged);
      runtime_.markChanged();
      return jsonAnswer(200, credentialJson(c, runtime_.partition()));
    }
    if (route == "accounts" && m == "POST") {
      std::string account = body->value("account_id", "");
      if (account.size() != 12) return problem(400, "account_id must have 12 digits");
      runtime_.accounts().addAccount(account);
      runtime_.markChanged();
      return jsonAnswer(200, {{"ok", true}});
    }
    if (route == "settings" && m == "POST") {
      // A request without the field changes nothing and is answered with the current partition. A
      // value that is not a string throws before the setter runs.
      if (body->contains("partition")) runtime_.setPartition(body->at("partition").get<std::string>());
      runtime_.markChanged();
      return jsonAnswer(200, {{"partition", runtime_.partition()}});
    }
  } catch (const json::exception& e) {
    // Valid JSON of the wrong shape ends here, such as an array as the body or text for "seconds",
    // since value() throws a type error for both.
    return problem(400, fmt::format("malformed control request: {}", e.what()));
  }
  // No route and method matched. The caller sees the flag and discards the empty response.
  handled = false;
  return {};
}

}  // namespace awsemu
