// The pure parts of the Namecheap client: the merge of the site's records into a zone, the snapshot
// comparison, the form encoding, the answer decoding, the zone split and the client's settings from
// the environment.

#include "namecheap/hosts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "namecheap/client.hpp"
#include "namecheap/wire.hpp"

namespace vorlis::namecheap {
namespace {

// Builds a zone entry as the service reports it, with every value as text. The default TTL of 1800
// differs from the 300 of record(), so a test shows whether a TTL came from the zone or from the
// wanted record.
Host host(std::string name, std::string type, std::string address, std::string ttl = "1800") {
  Host h;
  h.Name = std::move(name);
  h.Type = std::move(type);
  h.Address = std::move(address);
  h.TTL = std::move(ttl);
  return h;
}

// Builds a record the site wants. The parameters start with the host, while the designated
// initializers must keep the order in which the struct declares its fields.
site::DNSRecord record(std::string host, std::string type, std::string value, std::string ttl = "300") {
  return {.Type = std::move(type),
          .Host = std::move(host),
          .Value = std::move(value),
          .TTL = std::move(ttl),
          .Domain = "example.com"};
}

// A deletion carries only the old entry and an addition only the new one; a replacement is
// therefore two changes, not one.
Change deleted(Host h) {
  return {.Action = "delete", .Before = std::move(h), .After = std::nullopt};
}
Change added(Host h) {
  return {.Action = "add", .Before = std::nullopt, .After = std::move(h)};
}

// ALIAS takes the place of the A record at "@", but TXT and MX stay, so mail settings at the apex
// survive. The wanted TTL "5 min" is written as "300".
TEST(Merge, AnApexAliasReplacesAddressRecordsAndKeepsOtherTypes) {
  const std::vector<Host> zone = {host("@", "TXT", "v=spf1 -all"), host("@", "A", "192.0.2.1"),
                                  host("mail", "MX", "mx.example.net")};
  const std::vector<site::DNSRecord> wanted = {record("@", "ALIAS", "d1.cloudfront.net", "5 min")};
  const MergedHosts merged = merge(zone, wanted);
  EXPECT_EQ(merged.changes, (std::vector<Change>{deleted(host("@", "A", "192.0.2.1")),
                                                 added(host("@", "ALIAS", "d1.cloudfront.net", "300"))}));
  // The hosts are the complete new zone, untouched entries included, not just the difference.
  EXPECT_EQ(merged.hosts,
            (std::vector<Host>{host("@", "ALIAS", "d1.cloudfront.net", "300"),
                               host("@", "TXT", "v=spf1 -all"), host("mail", "MX", "mx.example.net")}));
}

TEST(Merge, ARecordAlreadyThereIsKeptAsItIs) {
  // Letter case and a trailing dot do not make a target different; the zone's TTL stays.
  const std::vector<Host> zone = {host("WWW", "cname", "D1.CloudFront.net.", "1800")};
  // "Automatic" would be written as 300, yet the entry keeps 1800: a record that already matches
  // by name, type and target is left alone, and a TTL difference by itself makes no change.
  const MergedHosts merged =
      merge(zone, std::vector{record("www", "CNAME", "d1.cloudfront.net", "Automatic")});
  EXPECT_TRUE(merged.changes.empty());
  EXPECT_EQ(merged.hosts, zone);
}

// DNS allows no other data beside a CNAME, so the MX and TXT of "blog" must go. "blogs" stays
// because names are compared whole, not by prefix.
TEST(Merge, AWantedCNAMEDisplacesEveryOtherRecordOfItsName) {
  const std::vector<Host> zone = {host("blog", "MX", "mx.example.net"), host("blog", "TXT", "hello"),
                                  host("blogs", "A", "192.0.2.9")};
  const MergedHosts merged = merge(zone, std::vector{record("blog", "CNAME", "d1.cloudfront.net")});
  // The deletions come in zone order, and the addition that caused them follows.
  EXPECT_EQ(merged.changes, (std::vector<Change>{deleted(host("blog", "MX", "mx.example.net")),
                                                 deleted(host("blog", "TXT", "hello")),
                                                 added(host("blog", "CNAME", "d1.cloudfront.net", "300"))}));
  EXPECT_EQ(merged.hosts, (std::vector<Host>{host("blog", "CNAME", "d1.cloudfront.net", "300"),
                                             host("blogs", "A", "192.0.2.9")}));
}

TEST(Merge, RecordsAreMergedOneAfterAnotherAndTheResultIsSortedByNameThenType) {
  const std::vector<Host> zone = {host("www", "A", "192.0.2.1"), host("@", "NS", "ns1.example.net")};
  // The wanted order differs from the sorted order on purpose: changes must follow this list,
  // while the hosts must come out sorted.
  const std::vector<site::DNSRecord> wanted = {
      record("_abc", "CNAME", "_xyz.acm-validations.aws"),
      record("@", "ALIAS", "d1.cloudfront.net", "5 min"),
      record("www", "CNAME", "d1.cloudfront.net", "Automatic"),
  };
  const MergedHosts merged = merge(zone, wanted);
  // Each wanted record contributes its own deletions and then its addition, so the A record of
  // "www" is deleted only when the third record is merged, not in a first pass over all of them.
  EXPECT_EQ(merged.changes,
            (std::vector<Change>{added(host("_abc", "CNAME", "_xyz.acm-validations.aws", "300")),
                                 added(host("@", "ALIAS", "d1.cloudfront.net", "300")),
                                 deleted(host("www", "A", "192.0.2.1")),
                                 added(host("www", "CNAME", "d1.cloudfront.net", "300"))}));
  std::vector<std::string> order;
  // Only name and type are compared here. In byte order "@" comes before "_" and "_" before "w";
  // at the same name ALIAS comes before NS.
  for (const Host& h : merged.hosts)
    order.push_back(h.Name + " " + h.Type);
  EXPECT_EQ(order, (std::vector<std::string>{"@ ALIAS", "@ NS", "_abc CNAME", "www CNAME"}));
}

TEST(Merge, ConflictsAndTTLs) {
  const struct {
    std::string existing, wanted;
    // conflicts() sees types only, so matching the names is left to its caller. Equal types
    // conflict whatever their letter case, and a CNAME conflicts on either side. ALIAS displaces A
    // but leaves TXT, MX, CAA and NS, and a URL or frame redirect gives way to an address record.
    bool conflict;
  } types[] = {
      {"CNAME", "CNAME", true}, {"txt", "TXT", true},    {"MX", "CNAME", true},   {"CNAME", "TXT", true},
      {"A", "ALIAS", true},     {"URL301", "A", true},   {"FRAME", "AAAA", true}, {"TXT", "ALIAS", false},
      {"MX", "ALIAS", false},   {"CAA", "ALIAS", false}, {"NS", "ALIAS", false},  {"MX", "TXT", false},
  };
  for (const auto& t : types)
    EXPECT_EQ(conflicts(t.existing, t.wanted), t.conflict) << t.existing << " vs " << t.wanted;

  // An empty TTL and "Automatic" in either spelling become 300. A number stays as given, and so
  // does a text without a mapping, such as "1 hour", instead of being refused.
  const std::map<std::string, std::string> ttls = {
      {"", "300"},       {"Automatic", "300"}, {"AUTOMATIC", "300"}, {"5 min", "300"},
      {"30 min", "300"}, {"1800", "1800"},     {"1 hour", "1 hour"}};
  for (const auto& [given, written] : ttls)
    EXPECT_EQ(normalizeTTL(given), written) << given;
}

TEST(Snapshot, OrderDoesNotMatterButEveryFieldDoes) {
  const std::vector<Host> read = {host("@", "A", "192.0.2.1"), host("www", "CNAME", "x.example.net")};
  const std::vector<Host> reordered = {read[1], read[0]};
  EXPECT_TRUE(sameHostSnapshot(read, reordered));
  std::vector<Host> retagged = read;
  // One field set on one entry is enough to make the snapshots differ, even though name, type and
  // address still agree.
  retagged[0].Tag = "issue";
  EXPECT_FALSE(sameHostSnapshot(read, retagged));
  EXPECT_FALSE(sameHostSnapshot(read, std::vector<Host>{read[0]}));
  // Both lists have two entries and everything in the second occurs in the first, so a size check
  // with a one-way lookup would call them equal. The comparison has to count repeated entries.
  const std::vector<Host> duplicated = {read[0], read[0]};
  EXPECT_FALSE(sameHostSnapshot(read, duplicated));

  // The zone's mail setting belongs to the snapshot.
  const ZoneHosts zone{.Hosts = read, .EmailType = "MX"};
  EXPECT_TRUE(sameZoneSnapshot(zone, ZoneHosts{.Hosts = reordered, .EmailType = "MX"}));
  EXPECT_FALSE(sameZoneSnapshot(zone, ZoneHosts{.Hosts = read, .EmailType = "NONE"}));
  // An empty mail setting is a value of its own and does not match "MX" as if it were unknown.
  EXPECT_FALSE(sameZoneSnapshot(zone, ZoneHosts{.Hosts = read, .EmailType = ""}));
}

TEST(Wire, FormBodiesHaveSortedKeysAndEscapedValues) {
  // The keys are given out of order and must come out sorted. A space becomes "+", "é" becomes its
  // two UTF-8 bytes %C3%A9, and "~", "-", "_" and "." stay as they are.
  const Parameters parameters = {{"TTL1", "300"}, {"Address1", "a b&c=d/é"}, {"ApiUser", "u~-_."}};
  EXPECT_EQ(encodeForm(parameters), "Address1=a+b%26c%3Dd%2F%C3%A9&ApiUser=u~-_.&TTL1=300");
}

TEST(Wire, AnswersAreReadUnderAnyRootWithAbsentAttributesEmpty) {
  // The root's name and namespace play no part in finding the hosts, and the unknown attribute
  // "Extra" is no error.
  auto hosts = decodeResponse(
      R"(<?xml version="1.0"?><Whatever Status="OK" xmlns="http://api.namecheap.com/xml.response">
           <Errors/><CommandResponse Type="namecheap.domains.dns.getHosts">
             <DomainDNSGetHostsResult Domain="example.com" EmailType="MX">
               <host HostId="1" Name="@" Type="A" Address="192.0.2.1" MXPref="10" TTL="1800"/>
               <host Name="www" Type="CNAME" Address="d1.cloudfront.net." Extra="ignored"/>
             </DomainDNSGetHostsResult></CommandResponse></Whatever>)");
  ASSERT_TRUE(hosts) << hosts.error().message();
  EXPECT_EQ(hosts->Status, "OK");
  EXPECT_EQ(hosts->EmailType, "MX");
  Host first = host("@", "A", "192.0.2.1", "1800");
  first.MXPref = "10";
  // The second host has no TTL attribute, so the helper's default of 1800 must be overridden with
  // an empty text. Its trailing dot is kept: decoding does not normalise, and merge() does the
  // lenient comparison.
  EXPECT_EQ(hosts->Hosts, (std::vector<Host>{first, host("www", "CNAME", "d1.cloudfront.net.", "")}));

  auto set = decodeResponse(
      R"(<ApiResponse Status="OK"><CommandResponse><DomainDNSSetHostsResult IsSuccess="True"/></CommandResponse></ApiResponse>)");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->HasSetHostsResult && set->SetHostsSuccess);
  EXPECT_EQ(set->EmailType, "");

  auto errors = decodeResponse(
      R"(<ApiResponse Status="ERROR"><Errors><Error Number="1011102"> API Key is invalid </Error><Error Number="2050900">Invalid TTL1</Error></Errors></ApiResponse>)");
  // An answer with status ERROR still decodes, so callers must look at Status and Errors
  // themselves; a successful decode does not mean that the command worked.
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->Errors.size(), 2u);
  EXPECT_EQ(errors->Errors[0].Number, "1011102");
  EXPECT_EQ(errors->Errors[1].Message, "Invalid TTL1");

  // Decoding itself fails for text that is not complete XML, such as a gateway's error page with
  // unclosed tags or an empty body.
  EXPECT_FALSE(decodeResponse("<html><body>Bad Gateway"));
  EXPECT_FALSE(decodeResponse(""));
}

TEST(Wire, ZonesSplitAtTheirPublicSuffixAndRecordsMustShareOne) {
  const struct {
    // "co.uk" is a public suffix of two labels, so cutting at the last dot would wrongly give
    // "example.co" and "uk".
    std::string zone, sld, tld;
  } splits[] = {{"example.com", "example", "com"}, {"example.co.uk", "example", "co.uk"}};
  for (const auto& s : splits) {
    auto split = splitDomain(s.zone);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(split->SLD, s.sld);
    EXPECT_EQ(split->TLD, s.tld);
  }
  // A bare suffix has no label left to register, so it is refused like an empty name; the message
  // quotes the input.
  for (const std::string bad : {"com", "co.uk", ""}) {
    auto split = splitDomain(bad);
    ASSERT_FALSE(split) << bad;
    EXPECT_EQ(split.error().message(), "cannot split Namecheap domain \"" + bad + "\"");
  }

  // No records is an error, not an empty root.
  auto empty = commonRoot(std::vector<site::DNSRecord>{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "AWS has no DNS records to apply yet");
  std::vector<site::DNSRecord> records = {record("@", "ALIAS", "d1.cloudfront.net"),
                                          record("www", "CNAME", "d1.cloudfront.net")};
  // Letter case, the trailing dot and the "www" label all fall away, leaving the same registrable
  // domain as the first record.
  records[1].Domain = "WWW.Example.com.";
  auto common = commonRoot(records);
  ASSERT_TRUE(common) << common.error().message();
  EXPECT_EQ(*common, "example.com");
  records[1].Domain = "www.example.org";
  auto split = commonRoot(records);
  ASSERT_FALSE(split);
  EXPECT_EQ(
      split.error().message(),
      "Namecheap automation currently requires all domains and aliases to share one registrable domain");
}

TEST(Settings, EveryMissingVariableIsNamedAndTheEndpointMustBeSafe) {
  // A key of blanks counts as missing and is reported together with the variable that is not set
  // at all, in one message.
  std::map<std::string, std::string> env = {
      {"NAMECHEAP_API_USER", "user"}, {"NAMECHEAP_USERNAME", "user"}, {"NAMECHEAP_API_KEY", "  "}};
  // The map is captured by reference, so the later changes to env are seen without a new lookup.
  // An unset variable gives nullopt, which is different from a blank one.
  auto lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  auto missing = Client::FromEnvironment(lookup);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "missing Namecheap environment variables: NAMECHEAP_API_KEY, NAMECHEAP_CLIENT_IP");

  // Blanks are ignored only when testing whether a value is there; the key itself must keep its
  // outer spaces. With no endpoint variable set, the production endpoint applies.
  env["NAMECHEAP_API_KEY"] = " key-with-space ";
  env["NAMECHEAP_CLIENT_IP"] = "192.0.2.7";
  auto production = Client::FromEnvironment(lookup);
  ASSERT_TRUE(production) << production.error().message();
  EXPECT_EQ(production->settings().Endpoint, kProductionEndpoint);
  EXPECT_EQ(production->settings().APIKey, " key-with-space ");  // used as read

  constexpr std::string_view kAbsolute = "NAMECHEAP_API_ENDPOINT must be an absolute HTTPS URL";
  constexpr std::string_view kHTTPS =
      "NAMECHEAP_API_ENDPOINT must use HTTPS (plain HTTP is allowed only for an explicit loopback test "
      "endpoint)";
  const struct {
    std::string endpoint;
    std::string_view refusal;  // empty: accepted
  } endpoints[] = {
      {" https://api.sandbox.namecheap.com/xml.response ", ""},
      {"HTTPS://api.namecheap.com/xml.response", ""},
      {"http://127.0.0.1:8080/xml.response", ""},
      {"http://localhost/xml.response", ""},
      {"http://LOCALHOST.:9/xml.response", ""},
      {"http://[::1]:9/xml.response", ""},
      {"http://api.namecheap.com/xml.response", kHTTPS},
      {"http://10.0.0.1/xml.response", kHTTPS},
      {"ftp://127.0.0.1/xml.response", kHTTPS},
      {"/xml.response", kAbsolute},
      {"api.namecheap.com/xml.response", kAbsolute},
      {"https:///xml.response", kAbsolute},
  };
  for (const auto& e : endpoints) {
    env["NAMECHEAP_API_ENDPOINT"] = e.endpoint;
    auto client = Client::FromEnvironment(lookup);
    if (e.refusal.empty()) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // client that was accepted.
      EXPECT_TRUE(client) << e.endpoint << ": " << client.error().message();
    } else {
      ASSERT_FALSE(client) << e.endpoint;
      EXPECT_EQ(client.error().message(), e.refusal) << e.endpoint;
    }
  }
}

}  // namespace
}  // namespace vorlis::namecheap
