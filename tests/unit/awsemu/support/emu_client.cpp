/*
 * Turns a Call into one HTTP exchange with the in-process emulator and packs the answer into a
 * Reply that can be searched as XML. The shorthands s3, queryApi, control and controlStatus just
 * fill in a Call; send picks the port, signs, transmits and copies the result. S3 and Query calls
 * keep the defaults of TLS and signing, while control calls turn both off. A failed exchange is
 * not thrown but shows as status 0.
 */
#include "support/emu_client.hpp"

#include <httplib.h>

#include <pugixml.hpp>

#include "aws/sigv4.hpp"
#include "core/crypto.hpp"

namespace awsemu::testing {

namespace sigv4 = vorlis::aws::sigv4;

// A missing header and an empty one both come back as "", so a test that must tell them apart has
// to look in headers itself.
std::string Reply::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {
// Adds a match before descending into it, which gives document order and also finds matches nested
// inside matches. An element that holds only other elements contributes "".
void collect(const pugi::xml_node& node, std::string_view name, std::vector<std::string>& out) {
  for (pugi::xml_node child : node.children()) {
    if (name == child.name()) out.emplace_back(child.text().as_string());
    collect(child, name, out);
  }
}
}  // namespace

// A body that does not parse as XML gives an empty list, so xml() then returns "" just as for an
// absent element.
std::vector<std::string> Reply::xmlAll(std::string_view name) const {
  pugi::xml_document doc;
  std::vector<std::string> out;
  if (doc.load_buffer(body.data(), body.size())) collect(doc, name, out);
  return out;
}

std::string Reply::xml(std::string_view name) const {
  auto all = xmlAll(name);
  return all.empty() ? std::string() : all.front();
}

vorlis::aws::Credentials adminCredentials() {
  return {std::string(defaults::kAdminAccessKeyId),
          std::string(defaults::kAdminSecretAccessKey),
          {},
          std::nullopt};
}
vorlis::aws::Credentials rootCredentials() {
  return {
      std::string(defaults::kRootAccessKeyId), std::string(defaults::kRootSecretAccessKey), {}, std::nullopt};
}
vorlis::aws::Credentials otherAccountCredentials() {
  return {std::string(defaults::kOtherAdminAccessKeyId),
          std::string(defaults::kOtherAdminSecretAccessKey),
          {},
          std::nullopt};
}

std::string encodeKey(std::string_view key) {
  return sigv4::uriEncode(key, true);
}

// The emulator is kept by reference and must outlive the client. Its ports are read anew in each
// send.
EmuClient::EmuClient(Emulator& emulator, vorlis::aws::Credentials credentials)
    : emulator_(emulator), credentials_(std::move(credentials)) {}

Reply EmuClient::send(const Call& call) const {
  const int port = call.tls ? emulator_.httpsPort() : emulator_.httpPort();
  // The port belongs in Host because the signature covers this header and the value sent has to be
  // the value signed.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<sigv4::Header> headers = {{"Host", host}};
  for (const auto& [k, v] : call.headers)
    headers.push_back({k, v});
  if (call.sign) {
    // A test can sign a hash that differs from the body's by setting payloadHash; the body itself
    // is sent unchanged either way.
    std::string payloadHash = call.payloadHash.value_or(vorlis::crypto::sha256Hex(call.body));
    sigv4::Signer signer;
    sigv4::RequestToSign request{call.method, call.path, call.query, headers, payloadHash};
    sigv4::SigningParams params{
        call.region, call.service,
        vorlis::Time::fromSystem(call.signedAt.value_or(std::chrono::system_clock::now())),
        call.service == "s3"};
    for (auto& h : signer.signHeaders(request, credentials_, params))
      headers.push_back(std::move(h));
  }
  httplib::Request req;
  req.method = call.method;
  // The "?" is added only for a non-empty query: "/b" with "versioning" becomes "/b?versioning",
  // and without a query stays "/b".
  req.path = call.query.empty() ? call.path : call.path + "?" + call.query;
  for (const auto& h : headers)
    req.headers.emplace(h.name, h.value);
  req.body = call.body;

  // Generic because the TLS and plain clients are different types that need the same settings and
  // the same copying of the result.
  auto run = [&](auto& client) {
    // Path and query are already percent-encoded and were signed in that form, so the library must
    // not encode them again.
    client.set_url_encode(false);
    client.set_keep_alive(false);
    client.set_read_timeout(30);
    Reply reply;
    auto result = client.send(req);
    // No answer at all leaves the Reply at its defaults, status 0 with an empty body.
    if (!result) return reply;
    reply.status = result->status;
    reply.body = result->body;
    for (const auto& [k, v] : result->headers)
      reply.headers[k] = v;
    return reply;
  };
  if (call.tls) {
    httplib::SSLClient client("127.0.0.1", port);
    // The certificate is verified against the emulator's own CA file, so a TLS failure also ends
    // as status 0.
    client.set_ca_cert_path(emulator_.caFile().string());
    client.enable_server_certificate_verification(true);
    return run(client);
  }
  httplib::Client client("127.0.0.1", port);
  return run(client);
}

Reply EmuClient::s3(std::string method, std::string path, std::string query,
                    std::vector<std::pair<std::string, std::string>> headers, std::string body) const {
  Call call;
  call.method = std::move(method);
  call.path = std::move(path);
  call.query = std::move(query);
  call.headers = std::move(headers);
  call.body = std::move(body);
  return send(call);
}

Reply EmuClient::queryApi(std::string service, std::string form) const {
  Call call;
  call.method = "POST";
  call.service = std::move(service);
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  call.body = std::move(form);
  return send(call);
}

int EmuClient::controlStatus(std::string method, std::string path, const nlohmann::json& body) const {
  Call call;
  call.method = std::move(method);
  call.path = "/_awsemu/" + path;
  call.sign = false;
  call.tls = false;
  // Only JSON null means "no body"; an empty object is sent as "{}" with its content type.
  if (!body.is_null()) {
    call.body = body.dump();
    call.headers = {{"Content-Type", "application/json"}};
  }
  return send(call).status;
}

nlohmann::json EmuClient::control(std::string method, std::string path, const nlohmann::json& body) const {
  Call call;
  call.method = std::move(method);
  call.path = "/_awsemu/" + path;
  call.sign = false;
  call.tls = false;
  if (!body.is_null()) {
    call.body = body.dump();
    call.headers = {{"Content-Type", "application/json"}};
  }
  Reply reply = send(call);
  // Parsing without exceptions lets a non-JSON answer come back as an object with status and raw.
  // A JSON error answer is returned as it is, without its HTTP status; controlStatus gives that.
  nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded()) return {{"status", reply.status}, {"raw", reply.body}};
  return parsed;
}

}  // namespace awsemu::testing
