/*
 * Sends HTTP requests to an emulator on loopback and turns the answers into Reply values that
 * tests can query as XML or JSON. The protocol shorthands fill in a Call and hand it to send,
 * which signs it if it names a service, picks the TLS or plain port and passes it to exchange.
 * Edge requests skip send, because they need a site's host name and no signature.
 * ServiceTest::SetUp starts the emulator first, since the client keeps a reference to it.
 */
#include "support/service_client.hpp"

#include <httplib.h>

#include <pugixml.hpp>
#include <sstream>

#include "aws/sigv4.hpp"
#include "core/crypto.hpp"

namespace awsemu::servicetest {

namespace sigv4 = vorlis::aws::sigv4;

namespace {

// Visits a node before its descendants, so texts come out in document order: for "B",
// <A><B>1</B></A><B>2</B> yields 1, then 2. The recursion also enters matching elements, so nested
// ones of the same name are collected too.
void collect(const pugi::xml_node& node, std::string_view name, std::vector<std::string>& out) {
  for (pugi::xml_node child : node.children()) {
    if (name == child.name()) out.emplace_back(child.text().as_string());
    collect(child, name, out);
  }
}

template <class HttpClient>
Reply exchange(HttpClient& http, const httplib::Request& request) {
  // Path and query arrive percent-encoded and the signature covers them in that form; rewriting
  // them here could make the signature mismatch.
  http.set_url_encode(false);
  http.set_keep_alive(false);
  http.set_read_timeout(30);
  Reply reply;
  auto result = http.send(request);
  // A transport failure, including a failed TLS check, leaves the default status 0 rather than
  // throwing.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  // Assignment keeps the last value when a header name is repeated.
  for (const auto& [k, v] : result->headers)
    reply.headers[k] = v;
  return reply;
}

}  // namespace

std::string Reply::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::vector<std::string> Reply::xmlAll(std::string_view name) const {
  pugi::xml_document doc;
  std::vector<std::string> out;
  if (doc.load_buffer(body.data(), body.size())) collect(doc, name, out);
  return out;
}

// An absent element, an empty one and an unparsable body all read as "".
std::string Reply::xml(std::string_view name) const {
  auto all = xmlAll(name);
  return all.empty() ? std::string() : all.front();
}

nlohmann::json Reply::json() const {
  // With exceptions turned off, a body that is not JSON gives a discarded value, which
  // is_discarded() detects.
  return nlohmann::json::parse(body, nullptr, false);
}

vorlis::aws::Credentials adminKey() {
  return {std::string(defaults::kAdminAccessKeyId),
          std::string(defaults::kAdminSecretAccessKey),
          {},
          std::nullopt};
}

vorlis::aws::Credentials otherAccountKey() {
  return {std::string(defaults::kOtherAdminAccessKeyId),
          std::string(defaults::kOtherAdminSecretAccessKey),
          {},
          std::nullopt};
}

std::string canonicalXml(std::string_view text, std::string_view root) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return "<unparsable/>";
  pugi::xml_node node = doc.document_element();
  // If no element has this name, the node is null and prints nothing, so the result is "",
  // distinct from the marker for unparsable text.
  if (!root.empty()) node = doc.find_node([&](pugi::xml_node n) { return root == n.name(); });
  std::ostringstream out;
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

std::string encode(std::string_view text) {
  return sigv4::uriEncode(text);
}

Reply Client::send(const Call& call) const {
  const int port = call.tls ? emulator_.httpsPort() : emulator_.httpPort();
  // This one list feeds both the signer and the wire request, so the two agree on Host, including
  // its port, and on the caller's headers.
  std::vector<sigv4::Header> headers = {{"Host", "127.0.0.1:" + std::to_string(port)}};
  for (const auto& [k, v] : call.headers)
    headers.push_back({k, v});
  // An empty service means an unsigned request, as control and namecheap rely on.
  if (!call.service.empty()) {
    std::string hash = vorlis::crypto::sha256Hex(call.body);
    sigv4::Signer signer;
    sigv4::RequestToSign request{call.method, call.path, call.query, headers, hash};
    sigv4::SigningParams params{"us-east-1", call.service, vorlis::SystemClock().now(), call.service == "s3"};
    for (auto& h : signer.signHeaders(request, credentials_, params))
      headers.push_back(std::move(h));
  }
  httplib::Request request;
  request.method = call.method;
  request.path = call.query.empty() ? call.path : call.path + "?" + call.query;
  for (const auto& h : headers)
    request.headers.emplace(h.name, h.value);
  request.body = call.body;
  if (call.tls) {
    httplib::SSLClient http("127.0.0.1", port);
    // Verification runs against the emulator's own CA file, so a certificate that does not chain
    // to it ends as status 0.
    http.set_ca_cert_path(emulator_.caFile().string());
    http.enable_server_certificate_verification(true);
    return exchange(http, request);
  }
  httplib::Client http("127.0.0.1", port);
  return exchange(http, request);
}

Reply Client::cloudfront(std::string method, std::string path, std::string query, std::string body,
                         std::vector<std::pair<std::string, std::string>> headers) const {
  Call call;
  call.method = std::move(method);
  call.service = "cloudfront";
  // The path is given without a leading slash: "function" becomes /2020-05-31/function.
  call.path = "/2020-05-31/" + path;
  call.query = std::move(query);
  call.body = std::move(body);
  call.headers = std::move(headers);
  return send(call);
}

Reply Client::s3(std::string method, std::string path, std::string query, std::string body) const {
  Call call;
  call.method = std::move(method);
  call.service = "s3";
  call.path = std::move(path);
  call.query = std::move(query);
  call.body = std::move(body);
  return send(call);
}

Reply Client::jsonApi(std::string service, std::string target, const nlohmann::json& input,
                      std::string_view version) const {
  Call call;
  call.method = "POST";
  call.service = std::move(service);
  call.body = input.dump();
  // The path stays "/", so X-Amz-Target is what names the operation.
  call.headers = {{"Content-Type", "application/x-amz-json-" + std::string(version)},
                  {"X-Amz-Target", std::move(target)}};
  return send(call);
}

Reply Client::acm(std::string_view operation, const nlohmann::json& input) const {
  return jsonApi("acm", "CertificateManager." + std::string(operation), input, "1.1");
}

Reply Client::query(std::string service, std::string form) const {
  Call call;
  call.method = "POST";
  call.service = std::move(service);
  call.body = std::move(form);
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  return send(call);
}

Reply Client::namecheap(std::string form) const {
  Call call;
  call.method = "POST";
  call.path = "/xml.response";
  call.body = std::move(form);
  call.tls = false;
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  return send(call);
}

nlohmann::json Client::control(std::string method, std::string path, const nlohmann::json& body,
                               int* status) const {
  Call call;
  call.method = std::move(method);
  call.path = "/_awsemu/" + path;
  call.tls = false;
  // Splits an inline query off the path: "items?x=1" becomes path /_awsemu/items and query x=1.
  // The query must be copied before the erase drops it.
  if (auto q = call.path.find('?'); q != std::string::npos) {
    call.query = call.path.substr(q + 1);
    call.path.erase(q);
  }
  // A null body sends neither content nor Content-Type, while an empty object is still sent as {}.
  if (!body.is_null()) {
    call.body = body.dump();
    call.headers = {{"Content-Type", "application/json"}};
  }
  Reply reply = send(call);
  if (status != nullptr) *status = reply.status;
  return reply.json();
}

Reply Client::edge(std::string host, std::string target, std::string method) const {
  httplib::SSLClient http(host, emulator_.edgePort());
  // Maps the host to loopback without DNS, while SNI, the Host header and the certificate check
  // still use the site's name.
  http.set_hostname_addr_map({{host, "127.0.0.1"}});
  http.set_ca_cert_path(emulator_.caFile().string());
  http.enable_server_certificate_verification(true);
  httplib::Request request;
  request.method = std::move(method);
  request.path = std::move(target);
  return exchange(http, request);
}

void ServiceTest::SetUp() {
  auto started = Emulator::start(Options{}, assembleAll);
  // A failed start is fatal here, so GoogleTest skips the test body and the null client is never
  // used.
  ASSERT_TRUE(started) << started.error().message();
  emu = std::move(*started);
  client = std::make_unique<Client>(*emu, adminKey());
}

}  // namespace awsemu::servicetest
