// The Namecheap client over real HTTPS against the emulator's Namecheap API: reading and writing a
// zone in Namecheap's wire form, the refusal to overwrite a zone that changed since the plan, the
// error texts of failed calls, and the API key kept out of every one of them.

#include "namecheap/client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "awsemu/core/emulator.hpp"

namespace vorlis::namecheap {
namespace {

using nlohmann::json;

// Each test starts its own emulator, puts a zone into it through plain HTTP control calls, and
// drives a Client against it over HTTPS. Afterwards the same control calls show what the emulator
// holds and which requests it received, so the checks cover the stored zone as well as the
// client's answer. Client and control calls share one transport and one deadline. A write needs a
// plan first: Plan fills in the zone name, the records as read and the merged records, and
// SetHostsIfUnchanged takes all three.
constexpr std::string_view kKey = "emu-namecheap-key";

class NamecheapEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The emulator must run before the transport is built, because the CA file that lets the
    // client accept its HTTPS certificate comes from it. A failed start is fatal here, and
    // GoogleTest then skips the test body, so no test uses an empty emu_.
    auto started = awsemu::startEmulator(awsemu::Options{});
    ASSERT_TRUE(started) << started.error().message();
    emu_ = std::move(*started);
    transport_ =
        std::make_shared<aws::http::Client>(aws::http::ClientOptions{.caFile = emu_->caFile().string()});
  }

  // Takes the key as a parameter so that a test can sign in with a wrong one; the other settings
  // stay the same.
  Client client(std::string key = std::string(kKey)) {
    return Client({.APIUser = "emu-user",
                   .APIKey = std::move(key),
                   .UserName = "emu-user",
                   .ClientIP = "127.0.0.1",
                   .Endpoint = emu_->httpsEndpoint() + "/xml.response"},
                  transport_);
  }

  // Sends one control request and returns the parsed answer. The body goes out for POST only. The
  // checks are EXPECT because ASSERT needs a void function; without an answer the caller gets a
  // null json and the test is already marked failed.
  json control(const std::string& method, const std::string& action, const json& body = json::object()) {
    aws::http::Request request;
    request.method = method;
    request.url = emu_->httpEndpoint() + "/_awsemu/namecheap/" + action;
    if (method == "POST") {
      request.headers.add("Content-Type", "application/json");
      request.body = aws::http::Body::bytes(body.dump());
    }
    auto answer = transport_->send(ctx_, request);
    EXPECT_TRUE(answer) << answer.error().message();
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << action << ": " << answer->body;
    // With exceptions off, a malformed answer becomes a discarded json value instead of a throw.
    return json::parse(answer->body, nullptr, false);
  }

  // Sends no email_type, so the mail setting a test reads back afterwards is the one the emulator
  // chose for these hosts.
  void seedZone(const json& hosts) { control("POST", "zone", {{"domain", "example.com"}, {"hosts", hosts}}); }
  json zone() { return control("GET", "zone?domain=example.com")["hosts"]; }

  // The thirty seconds start when the fixture is constructed, so they cover the emulator's start
  // and all calls of the test together.
  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(30));
  // Declared before transport_, so the fixture lets go of the transport first and of the emulator
  // last.
  std::unique_ptr<awsemu::Emulator> emu_;
  std::shared_ptr<aws::http::Client> transport_;
};

// The ALIAS sits at the apex, where the tests seed an A record, so applying these records has to
// replace something; www is new.
const std::vector<site::DNSRecord> kSiteRecords = {
    {.Type = "ALIAS", .Host = "@", .Value = "d1.cloudfront.net", .TTL = "300", .Domain = "example.com"},
    {.Type = "CNAME", .Host = "www", .Value = "d1.cloudfront.net", .TTL = "300", .Domain = "www.example.com"},
};

TEST_F(NamecheapEmulator, APlanAppliedWritesTheMergedZoneAndOtherRecordsSurvive) {
  // The A record conflicts with the site's ALIAS, while MX and TXT share the name "@" and must
  // stay. Those two carry no TTL and read back as 1800.
  seedZone(json::array({{{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.1"}, {"TTL", "1800"}},
                        {{"Name", "@"}, {"Type", "MX"}, {"Address", "mx.example.net"}, {"MXPref", "10"}},
                        {{"Name", "@"}, {"Type", "TXT"}, {"Address", "v=spf1 -all"}}}));
  Client namecheap = client();
  DNSPlan plan;
  Status planned = namecheap.Plan(ctx_, kSiteRecords, plan);
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(plan.zone, "example.com");
  ASSERT_EQ(plan.current.Hosts.size(), 3u);
  EXPECT_EQ(plan.current.EmailType, "MX");
  // The A record goes and ALIAS and CNAME come: three changes, with the delete first.
  ASSERT_EQ(plan.changes.size(), 3u);
  EXPECT_EQ(plan.changes[0].Action, "delete");
  EXPECT_EQ(plan.changes[0].Before->Address, "192.0.2.1");

  Status applied = namecheap.SetHostsIfUnchanged(ctx_, plan.zone, plan.current, plan.merged);
  ASSERT_TRUE(applied) << applied.error().message();
  std::vector<std::string> written;
  for (const json& h : zone())
    written.push_back(h["Name"].get<std::string>() + " " + h["Type"].get<std::string>() + " " +
                      h["Address"].get<std::string>() + " " + h["TTL"].get<std::string>());
  // Comparing whole vectors pins the order too: by name, then by type within "@".
  EXPECT_EQ(written, (std::vector<std::string>{"@ ALIAS d1.cloudfront.net 300", "@ MX mx.example.net 1800",
                                               "@ TXT v=spf1 -all 1800", "www CNAME d1.cloudfront.net 300"}));

  // The wire form: form-encoded POSTs with their keys in ascending order.
  const json calls = control("GET", "calls");
  // One read belongs to Plan, the other to SetHostsIfUnchanged, which reads the zone again before
  // it writes.
  EXPECT_EQ(calls["getHosts"], 2);
  EXPECT_EQ(calls["setHosts"], 1);
  for (const json& request : calls["requests"]) {
    EXPECT_EQ(request["content_type"], "application/x-www-form-urlencoded");
    std::vector<std::string> keys;
    const std::string body = request["body"];
    for (std::size_t at = 0; at < body.size();) {
      // find gives npos after the last pair, and min turns that into the body's length. For
      // "A=1&B=2" the first pass takes "A" and moves to 4; the second has end 7, takes "B" and
      // moves to 8, past the size, which ends the loop.
      const std::size_t end = std::min(body.find('&', at), body.size());
      keys.push_back(body.substr(at, body.find('=', at) - at));
      at = end + 1;
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << body;
  }
  // Index 2 is the write, since the two reads come before it.
  const std::string setBody = calls["requests"][2]["body"];
  EXPECT_NE(setBody.find("Command=namecheap.domains.dns.setHosts"), std::string::npos) << setBody;
  EXPECT_NE(setBody.find("SLD=example&TLD=com"), std::string::npos) << setBody;
  // Keys are sorted, so an MXPref1 would stand between these two. Their being neighbours shows
  // that only the MX record, second in the merged zone, sends a preference.
  EXPECT_NE(setBody.find("HostName4=www&MXPref2=10&"), std::string::npos) << setBody;
  // The zone's mail setting goes back as read: without it Namecheap drops the MX record.
  EXPECT_NE(setBody.find("&EmailType=MX&"), std::string::npos) << setBody;
  EXPECT_EQ(control("GET", "zone?domain=example.com")["email_type"], "MX");
}

TEST_F(NamecheapEmulator, AZoneChangedAfterThePlanIsNotOverwritten) {
  const json hosts = json::array({{{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.1"}}});
  struct Case {
    const char* name;
    json zone;  // what another writer leaves right after the plan's read
  };
  // The second case keeps the hosts identical and changes only the mail setting, so comparing host
  // records alone would miss it.
  const std::vector<Case> cases = {
      {"a record added",
       {{"hosts",
         json::array({hosts[0], {{"Name", "shop"}, {"Type", "CNAME"}, {"Address", "shops.example.net"}}})},
        {"email_type", "NONE"}}},
      {"the mail setting changed", {{"hosts", hosts}, {"email_type", "FWD"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the zone for each case, because the previous one left the other writer's version
    // behind.
    control("POST", "zone", {{"domain", "example.com"}, {"hosts", hosts}, {"email_type", "NONE"}});
    Client namecheap = client();
    DNSPlan plan;
    ASSERT_TRUE(namecheap.Plan(ctx_, kSiteRecords, plan));
    json theirs = c.zone;
    theirs["domain"] = "example.com";
    control("POST", "zone", theirs);
    // Taken after the other writer and before the refused call, so the comparison at the end
    // covers the mail setting as well as the hosts.
    const json before = control("GET", "zone?domain=example.com");
    Status applied = namecheap.SetHostsIfUnchanged(ctx_, plan.zone, plan.current, plan.merged);
    ASSERT_FALSE(applied);
    EXPECT_EQ(
        applied.error().message(),
        "Namecheap DNS changed after the displayed plan; refusing to overwrite it; rerun `vorlis dns --apply "
        "--yes`");
    // The count runs on across both cases, so zero also means that the earlier case wrote nothing.
    EXPECT_EQ(control("GET", "calls")["setHosts"], 0);
    EXPECT_EQ(control("GET", "zone?domain=example.com"), before);
  }
}

TEST_F(NamecheapEmulator, FailedCallsNameEveryErrorAndNeverTheKey) {
  Client namecheap = client();
  // A count of 1 spends the failure on the next call, leaving the wrong-key call below to get its
  // own error.
  control("POST", "fail",
          {{"count", 1},
           {"errors", json::array({{{"number", "2019166"}, {"message", " Domain not found "}},
                                   {{"number", "2030166"},
                                    {"message", std::string("Edit for key ") + std::string(kKey)}}})}});
  auto failed = namecheap.GetHosts(ctx_, "example.com");
  ASSERT_FALSE(failed);
  // Namecheap reports errors inside a 200 answer, so the status alone does not show failure. The
  // spaces around the first message are trimmed, the errors are joined with "; ", and the key
  // echoed in the second is masked.
  EXPECT_EQ(failed.error().message(),
            "Namecheap API failed (200 OK): 2019166: Domain not found; 2030166: Edit for key [redacted]");

  // A wrong key is refused by Namecheap; the refusal does not repeat it.
  auto refused = client("wrong-secret-key").GetHosts(ctx_, "example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Namecheap API failed (200 OK): 1011102: API Key is invalid or API access has not been enabled");

  // Nothing listens: the transport failure is wrapped.
  Client nowhere({.APIUser = "emu-user",
                  .APIKey = std::string(kKey),
                  .UserName = "emu-user",
                  .ClientIP = "127.0.0.1",
                  .Endpoint = "http://127.0.0.1:1/xml.response"},
                 transport_);
  auto unreachable = nowhere.GetHosts(ctx_, "example.com");
  ASSERT_FALSE(unreachable);
  // Only the prefix is fixed; the rest is the transport's own text.
  EXPECT_TRUE(unreachable.error().message().starts_with("call Namecheap API: "))
      << unreachable.error().message();
  EXPECT_EQ(unreachable.error().message().find(kKey), std::string::npos);

  // A plan whose read fails still names the zone.
  control("POST", "fail", {{"count", 1}, {"number", "2019166"}, {"message", "Domain not found"}});
  DNSPlan plan;
  // The zone name has to be stored before the read, since plan is an out-parameter that the caller
  // still looks at after a failure.
  ASSERT_FALSE(namecheap.Plan(ctx_, kSiteRecords, plan));
  EXPECT_EQ(plan.zone, "example.com");
}

}  // namespace
}  // namespace vorlis::namecheap
