#pragma once
// Namecheap's XML API under /xml.response (unsigned, form POST or GET): the DNS commands
// namecheap.domains.dns.getHosts and namecheap.domains.dns.setHosts, with ApiUser, ApiKey, UserName
// and ClientIp checks and Namecheap's answer envelope (HTTP 200 with Status="ERROR" and numbered
// errors on failure).
//
// A zone has a mail setting, reported as EmailType of getHosts' result. setHosts takes it as the
// EmailType parameter (NONE, MXE, MX, FWD, OX or GMAIL, any letter case); a call without it leaves
// the zone with NONE, and the MX hosts of a call are kept only when its setting is MX (the others
// are dropped without an error), as Namecheap's clients report of the real API.
//
// It joins the emulator as a service named "namecheap" only for its control actions
// (POST /_awsemu/namecheap/<action>, JSON body):
//   account   {"api_user", "api_key", "user_name", "client_ip", "auto_create_zones": true}
//   zone      {"domain": "example.org", "hosts": [{"Name", "Type", "Address", "MXPref", "TTL", "Flag",
//   "Tag"}], "email_type": "MX"}
//             replaces a zone's hosts and mail setting (changes made "behind the client's back"; the
//             setting defaults to MX when the hosts hold an MX record, else NONE); GET with ?domain=
//             reads both
//   fail      {"count": 1, "number": "2050900", "message": "…"}: the next commands answer that error;
//             {"count": 1, "errors": [{"number", "message"}, …]} answers several errors at once
//   edit      {"domain", "hosts": […], "email_type", "after_reads": 1}: replaces the zone's hosts (and
//             its mail setting, when given) right after the zone has been read that many more
//             times, as another writer editing the zone between a client's read and its write would
//   calls     GET: {"getHosts": n, "setHosts": n, "requests": [{"command", "content_type", "body"}]},
//             the commands answered so far (failed ones too) and each request as it arrived

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"

namespace awsemu::namecheap {

struct Host {
  std::string name, type, address, mxPref, ttl, flag, tag;
};

struct Zone {
  std::vector<Host> hosts;
  std::string emailType = "NONE";  // the mail setting
};

// A replacement of a zone's hosts (and mail setting) that waits for reads of the zone.
struct PendingEdit {
  std::vector<Host> hosts;
  std::optional<std::string> emailType;
  int readsLeft = 1;
};

// A request as the API received it.
struct ReceivedRequest {
  std::string command;
  std::string contentType;
  std::string body;
};

class Namecheap : public Service {
 public:
  explicit Namecheap(Runtime& runtime);

  std::string_view signingName() const override { return "namecheap"; }
  ErrorStyle errorStyle() const override {
    return {Protocol::kQuery, "http://api.namecheap.com/xml.response"};
  }
  std::string operationName(const Request&) const override { return ""; }
  Response handle(const Request& request) override { return serve(request); }
  std::optional<Response> control(std::string_view action, const Request& request) override;
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

  // Answers one API call.
  Response serve(const Request& request);

 private:
  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::string apiUser_ = "emu-user";
  std::string apiKey_ = "emu-namecheap-key";
  std::string userName_ = "emu-user";
  std::string clientIp_ = "127.0.0.1";
  bool autoCreateZones_ = true;
  std::map<std::string, Zone> zones_;
  int failCount_ = 0;
  std::vector<std::pair<std::string, std::string>> failErrors_;  // number, message
  std::map<std::string, PendingEdit> pendingEdits_;
  std::map<std::string, int> commandCounts_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace awsemu::namecheap
