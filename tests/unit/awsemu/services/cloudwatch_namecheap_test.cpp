// CloudWatch statistics over seeded datapoints, and the Namecheap XML API.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/service_client.hpp"

namespace awsemu::servicetest {
namespace {

using CloudWatchTest = ServiceTest;

// Builds the Query-protocol body for one metric, one statistic and one distribution. The arguments
// are pasted in without URL encoding, so pass only values that need none, such as "Requests" or
// "E1". The window from 2000 to 2100 takes in every datapoint the tests seed, whether dated
// relative to now or absolutely.
std::string statisticsForm(std::string metric, std::string statistic, std::string distribution) {
  return "Action=GetMetricStatistics&Version=2010-08-01&Namespace=AWS%2FCloudFront&MetricName=" + metric +
         "&Dimensions.member.1.Name=DistributionId&Dimensions.member.1.Value=" + distribution +
         "&Dimensions.member.2.Name=Region&Dimensions.member.2.Value=Global&StartTime=2000-01-01T00%3A00%"
         "3A00Z"
         "&EndTime=2100-01-01T00%3A00%3A00.000Z&Period=86400&Statistics.member.1=" +
         statistic;
}

TEST_F(CloudWatchTest, StatisticsComeFromSeededDatapoints) {
  // Region comes first here, while statisticsForm sends DistributionId first. The queries below
  // still have to find the series, so dimensions match by content and not by order.
  nlohmann::json dims = {{{"Name", "Region"}, {"Value", "Global"}},
                         {{"Name", "DistributionId"}, {"Value", "E1"}}};
  // The ages are counted back from now, so the point with sum 10 (two hours old) precedes the one
  // with 5.5 (one hour old), and answers are expected in that order.
  client->control(
      "POST", "monitoring/seed",
      {{"namespace", "AWS/CloudFront"},
       {"metric", "Requests"},
       {"dimensions", dims},
       {"datapoints", {{{"seconds_ago", 7200}, {"sum", 10}}, {{"seconds_ago", 3600}, {"sum", 5.5}}}}});
  // Same namespace and dimensions, another metric: the two series differ only by metric name and
  // must stay apart.
  client->control(
      "POST", "monitoring/seed",
      {{"namespace", "AWS/CloudFront"},
       {"metric", "4xxErrorRate"},
       {"dimensions", dims},
       {"datapoints",
        {{{"seconds_ago", 7200}, {"average", 1.5}}, {{"seconds_ago", 3600}, {"average", 2.25}}}}});
  Reply sum = client->query("monitoring", statisticsForm("Requests", "Sum", "E1"));
  ASSERT_EQ(sum.status, 200) << sum.body;
  // The datapoints come back one by one, oldest first. Although Period is a whole day, they are
  // not added up to 15.5. Whole numbers print without a fraction, "10" and not "10.0".
  EXPECT_EQ(sum.xmlAll("Sum"), (std::vector<std::string>{"10", "5.5"}));
  EXPECT_TRUE(sum.xmlAll("Average").empty());
  EXPECT_EQ(sum.xml("Label"), "Requests");
  EXPECT_EQ(client->query("monitoring", statisticsForm("4xxErrorRate", "Average", "E1")).xmlAll("Average"),
            (std::vector<std::string>{"1.5", "2.25"}));
  // Nothing was seeded for E2, so the values of E1 must not show up under another DistributionId.
  EXPECT_TRUE(client->query("monitoring", statisticsForm("Requests", "Sum", "E2")).xmlAll("Sum").empty());

  // Namespace, times, period and statistics are all left out, which has to end in a 400 and not in
  // an empty result.
  Reply missing =
      client->query("monitoring", "Action=GetMetricStatistics&Version=2010-08-01&MetricName=Requests");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.xml("Code"), "MissingParameter");
  // The fault comes last because it makes the next GetMetricStatistics fail. The identical form
  // succeeded at the top of the test, so AccessDenied can only stem from the fault.
  client->control("POST", "faults",
                  {{"operation", "GetMetricStatistics"},
                   {"kind", "error"},
                   {"status", 403},
                   {"code", "AccessDenied"},
                   {"message", "denied"}});
  EXPECT_EQ(client->query("monitoring", statisticsForm("Requests", "Sum", "E1")).xml("Code"), "AccessDenied");
}

// The JSON counterpart of statisticsForm, with the distribution fixed at E1. The times are epoch
// seconds for the same window: 946684800 is 2000-01-01 and 4102444800 is 2100-01-01, both at
// midnight UTC. Keep the two helpers in step, since the protocol test compares answers to equal
// requests.
nlohmann::json statisticsInput(std::string metric, std::string statistic) {
  return {{"Namespace", "AWS/CloudFront"},
          {"MetricName", std::move(metric)},
          {"Dimensions",
           {{{"Name", "DistributionId"}, {"Value", "E1"}}, {{"Name", "Region"}, {"Value", "Global"}}}},
          {"StartTime", 946684800},
          {"EndTime", 4102444800},
          {"Period", 86400},
          {"Statistics", {std::move(statistic)}}};
}

// Current SDKs speak CloudWatch's JSON 1.0 form, older clients and the product its Query form. Each
// gets every error in its own form, with the same Query codes: those of the signature check and of
// injected faults too, which the framework answers before the service sees the request.
TEST_F(CloudWatchTest, EachProtocolGetsErrorsInItsOwnForm) {
  // The access key id is a known one and only the secret is wrong, so the request fails on its
  // signature and not on an unknown key.
  Client wrongSecret(*emu, {adminKey().accessKeyId, "not-the-secret", {}, std::nullopt});
  struct Case {
    std::string name;
    // Runs before each of the two requests of a case, since an injected fault is used up by the
    // request it hits.
    std::function<void()> setUp;
    // Not owned: it points at wrongSecret or at the fixture's client, both of which outlive the
    // table.
    const Client* client;
    nlohmann::json input;
    int status;
    std::string code;
  };
  // Returns a closure that holds its own copy of the fault and posts it only when called. Posting
  // while the table is built would queue both faults before the first case runs.
  auto fault = [this](nlohmann::json f) { return [this, f] { client->control("POST", "faults", f); }; };
  // The order matters if a fault were left over: "invalid input" injects nothing and expects its
  // own code, so it also shows that the faults of the two cases before it are spent. Its "Median"
  // is not a statistic CloudWatch knows.
  const std::vector<Case> cases = {
      {"signature", [] {}, &wrongSecret, statisticsInput("Requests", "Sum"), 403, "SignatureDoesNotMatch"},
      {"injected error",
       fault({{"operation", "GetMetricStatistics"},
              {"kind", "error"},
              {"status", 403},
              {"code", "AccessDenied"}}),
       client.get(), statisticsInput("Requests", "Sum"), 403, "AccessDenied"},
      {"throttling", fault({{"operation", "GetMetricStatistics"}, {"kind", "throttle"}}), client.get(),
       statisticsInput("Requests", "Sum"), 400, "Throttling"},
      {"invalid input", [] {}, client.get(), statisticsInput("Requests", "Median"), 400,
       "InvalidParameterValue"},
  };
  for (const auto& c : cases) {
    c.setUp();
    Reply json =
        c.client->jsonApi("monitoring", "GraniteServiceVersion20100801.GetMetricStatistics", c.input, "1.0");
    EXPECT_EQ(json.status, c.status) << c.name << ": " << json.body;
    EXPECT_EQ(json.header("Content-Type"), "application/x-amz-json-1.0") << c.name;
    // This header carries the Query code for JSON clients, for example "Throttling;Sender". Each
    // case is a 4xx, so the part after the semicolon is Sender throughout.
    EXPECT_EQ(json.header("x-amzn-query-error"), c.code + ";Sender") << c.name;
    // The default "" turns a missing __type into a failed comparison instead of an exception.
    EXPECT_EQ(json.json().value("__type", ""), c.code) << c.name << ": " << json.body;

    // The JSON request has consumed the fault, so it is armed again for the Query request.
    c.setUp();
    // The form is derived from the JSON input so that both protocols ask for the same thing. The
    // input is const here, where operator[] requires the key to exist: each case must supply
    // MetricName and Statistics.
    std::string form = statisticsForm(c.input["MetricName"].get<std::string>(),
                                      c.input["Statistics"][0].get<std::string>(), "E1");
    Reply query = c.client->query("monitoring", form);
    EXPECT_EQ(query.status, c.status) << c.name << ": " << query.body;
    EXPECT_EQ(query.xml("Code"), c.code) << c.name << ": " << query.body;
  }
}

// A plain TEST, because it has to start two emulators of its own on one state directory.
TEST(CloudWatchState, SeededSeriesSurviveARestart) {
  // The process id keeps test processes running side by side out of each other's state. Clearing
  // the directory first removes what an earlier process with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() / ("awsemu-cloudwatch-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Options options;
  options.stateDir = dir;
  nlohmann::json dimensions = {{{"Name", "DistributionId"}, {"Value", "E1"}},
                               {{"Name", "Region"}, {"Value", "Global"}}};
  {
    // The inner scope ends the first emulator before the second one opens the directory, so the
    // later answers can only come from stored state.
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    // Absolute timestamps let the test compare them exactly after the restart. The first point has
    // no maximum and the second no unit, which shows what each reads as later.
    Client(**emu, adminKey())
        .control("POST", "monitoring/seed",
                 {{"namespace", "AWS/CloudFront"},
                  {"metric", "Requests"},
                  {"dimensions", dimensions},
                  {"datapoints",
                   {{{"timestamp", "2024-05-01T10:00:00Z"}, {"sum", 7}, {"unit", "Count"}},
                    {{"timestamp", "2024-05-01T11:00:00.250Z"}, {"sum", 0.5}, {"maximum", 3}}}}});
    (*emu)->stop();
  }
  {
    auto emu = Emulator::start(options, assembleAll);
    ASSERT_TRUE(emu) << emu.error().message();
    Client client(**emu, adminKey());
    Reply sum = client.query("monitoring", statisticsForm("Requests", "Sum", "E1"));
    ASSERT_EQ(sum.status, 200) << sum.body;
    EXPECT_EQ(sum.xmlAll("Sum"), (std::vector<std::string>{"7", "0.5"}));
    // Timestamps are written with milliseconds: 10:00:00Z gains .000, and the seeded .250 must
    // survive storage.
    EXPECT_EQ(sum.xmlAll("Timestamp"),
              (std::vector<std::string>{"2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.250Z"}));
    // A point seeded without a unit reports "None".
    EXPECT_EQ(sum.xmlAll("Unit"), (std::vector<std::string>{"Count", "None"}));
    Reply maximum = client.query("monitoring", statisticsForm("Requests", "Maximum", "E1"));
    // The first point had no maximum. It is reported as 0 and not skipped, so the list still has
    // one entry per datapoint.
    EXPECT_EQ(maximum.xmlAll("Maximum"), (std::vector<std::string>{"0", "3"}));
  }
  std::filesystem::remove_all(dir);
}

class NamecheapTest : public ServiceTest {
 protected:
  // Parameters with the credentials the emulator accepts. SLD and TLD together name example.co.uk,
  // the zone the tests seed; the TLD part may itself contain a dot. The extra text is appended as
  // it is, so it must start with "&" and be URL-encoded already.
  std::string form(std::string command, std::string extra = {}) {
    return "ApiUser=emu-user&ApiKey=emu-namecheap-key&ClientIp=127.0.0.1&Command=" + command +
           "&SLD=example&TLD=co.uk&UserName=emu-user" + extra;
  }
};

TEST_F(NamecheapTest, HostsAreReadAndReplaced) {
  client->control("POST", "namecheap/zone",
                  {{"domain", "example.co.uk"},
                   {"hosts",
                    {{{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.1"}, {"TTL", "1800"}},
                     {{"Name", "@"}, {"Type", "TXT"}, {"Address", "v=spf1 -all"}, {"TTL", "300"}}}}});
  Reply hosts = client->namecheap(form("namecheap.domains.dns.getHosts"));
  ASSERT_EQ(hosts.status, 200);
  EXPECT_NE(hosts.body.find("Status=\"OK\""), std::string::npos) << hosts.body;
  EXPECT_NE(hosts.body.find("Type=\"TXT\" Address=\"v=spf1 -all\""), std::string::npos) << hosts.body;

  // Records are numbered by suffix, and %40 is "@". The second one has no TTL2 and is accepted all
  // the same.
  Reply set = client->namecheap(form("namecheap.domains.dns.setHosts",
                                     "&HostName1=%40&RecordType1=ALIAS&Address1=d1.cloudfront.net.&TTL1=300"
                                     "&HostName2=www&RecordType2=CNAME&Address2=d1.cloudfront.net."));
  EXPECT_NE(set.body.find("IsSuccess=\"true\""), std::string::npos) << set.body;
  nlohmann::json zone = client->control("GET", "namecheap/zone?domain=example.co.uk");
  // Exactly two hosts: setHosts replaces the whole list, so the seeded A and TXT records are gone
  // and not joined by the new ones to make four.
  ASSERT_EQ(zone["hosts"].size(), 2u);
  EXPECT_EQ(zone["hosts"][0]["Type"], "ALIAS");
  EXPECT_EQ(zone["hosts"][1]["Name"], "www");
}

TEST_F(NamecheapTest, MXRecordsAreKeptOnlyUnderTheMXMailSetting) {
  // The seed names no mail setting. The MX host alone has to give the zone the setting MX, both in
  // the control view and in getHosts.
  client->control("POST", "namecheap/zone",
                  {{"domain", "example.co.uk"},
                   {"hosts", {{{"Name", "@"}, {"Type", "MX"}, {"Address", "mx.example.net"}}}}});
  EXPECT_EQ(client->control("GET", "namecheap/zone?domain=example.co.uk")["email_type"], "MX");
  Reply read = client->namecheap(form("namecheap.domains.dns.getHosts"));
  EXPECT_NE(read.body.find("EmailType=\"MX\""), std::string::npos) << read.body;

  const std::string hosts =
      "&HostName1=%40&RecordType1=MX&Address1=mx.example.net&MXPref1=10"
      "&HostName2=%40&RecordType2=TXT&Address2=v%3Dspf1+-all";
  struct Case {
    std::string name;
    std::string emailType;  // the parameter, or none
    std::string setting;    // the zone's mail setting afterwards
    std::vector<std::string> types;
  };
  // The cases share one zone, each starting from what the last one left. "without a setting"
  // follows a case that ended in MX and still expects NONE, so an omitted EmailType resets the
  // setting and does not inherit it. Under NONE and FWD the MX record is dropped while the TXT
  // record stays.
  const std::vector<Case> cases = {
      {"with MX", "&EmailType=MX", "MX", {"MX", "TXT"}},
      {"in any letter case", "&EmailType=mx", "MX", {"MX", "TXT"}},
      {"without a setting", "", "NONE", {"TXT"}},
      {"forwarding", "&EmailType=FWD", "FWD", {"TXT"}},
  };
  for (const Case& c : cases) {
    Reply set = client->namecheap(form("namecheap.domains.dns.setHosts", hosts + c.emailType));
    // Dropping the MX record is silent: the call reports success in each case.
    EXPECT_NE(set.body.find("IsSuccess=\"true\""), std::string::npos) << c.name << ": " << set.body;
    nlohmann::json zone = client->control("GET", "namecheap/zone?domain=example.co.uk");
    EXPECT_EQ(zone["email_type"], c.setting) << c.name;
    std::vector<std::string> types;
    for (const auto& h : zone["hosts"])
      types.push_back(h["Type"]);
    EXPECT_EQ(types, c.types) << c.name;
  }
  Reply bogus = client->namecheap(form("namecheap.domains.dns.setHosts", hosts + "&EmailType=POP"));
  EXPECT_NE(bogus.body.find("Status=\"ERROR\""), std::string::npos) << bogus.body;
}

TEST_F(NamecheapTest, CredentialsAndCommandsAreChecked) {
  struct Case {
    std::string name;
    std::string form;
    std::string number;
  };
  // The first three each spoil one thing, the key's value, its presence or the client address, and
  // each has its own error number. The last has valid credentials, so the command itself is what
  // gets refused.
  const std::vector<Case> cases = {
      {"wrong key",
       "ApiUser=emu-user&ApiKey=nope&UserName=emu-user&ClientIp=127.0.0.1&Command=namecheap.domains.dns."
       "getHosts&SLD=a&TLD=org",
       "1011102"},
      {"missing key",
       "ApiUser=emu-user&UserName=emu-user&ClientIp=127.0.0.1&Command=namecheap.domains.dns.getHosts&SLD=a&"
       "TLD=org",
       "1010102"},
      {"foreign address",
       "ApiUser=emu-user&ApiKey=emu-namecheap-key&UserName=emu-user&ClientIp=198.51.100.1&Command=namecheap."
       "domains.dns.getHosts&SLD=a&TLD=org",
       "1011150"},
      {"bad record type",
       form("namecheap.domains.dns.setHosts", "&HostName1=www&RecordType1=BOGUS&Address1=x"), "2050900"},
  };
  for (const auto& c : cases) {
    Reply reply = client->namecheap(c.form);
    // Failures arrive with HTTP 200; only the Status attribute and the error number in the body
    // tell them apart from success.
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_NE(reply.body.find("Status=\"ERROR\""), std::string::npos) << c.name << ": " << reply.body;
    EXPECT_NE(reply.body.find("Number=\"" + c.number + "\""), std::string::npos)
        << c.name << ": " << reply.body;
  }
  // With count 1 only the next call fails. The two identical getHosts calls below show it: the
  // first gets the injected number, the second is OK again.
  client->control("POST", "namecheap/fail",
                  {{"count", 1}, {"number", "3031510"}, {"message", "Policy error"}});
  EXPECT_NE(client->namecheap(form("namecheap.domains.dns.getHosts")).body.find("Number=\"3031510\""),
            std::string::npos);
  EXPECT_NE(client->namecheap(form("namecheap.domains.dns.getHosts")).body.find("Status=\"OK\""),
            std::string::npos);
}

}  // namespace
}  // namespace awsemu::servicetest
