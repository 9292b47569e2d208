/*
 * Turns an endpoint's JSON answer into credentials and its HTTP status into a pass or a failure;
 * both put the caller's label at the front of the error text.
 */
#include "aws/credentials/remote.hpp"

#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws {

Result<Credentials> parseCredentialDocument(std::string_view body, std::string_view source) {
  auto doc = json::parse(body, json::ParseOptions{kMaxCredentialDocument, 64});
  if (!doc || !doc->isObject()) return fail("{}: the credential document is not a JSON object", source);
  // A missing member and one that is not a string both read as "", so the checks below treat them
  // alike.
  auto text = [&](std::string_view key) -> std::string {
    const json::Value* v = doc->find(key);
    return v != nullptr && v->isString() ? v->asString() : std::string();
  };
  // Checked before the keys so that a refusal is reported with the endpoint's own code rather than
  // as missing keys. A document without a string Code passes on.
  if (const json::Value* code = doc->find("Code");
      code != nullptr && code->isString() && code->asString() != "Success")
    return fail("{}: the endpoint answered with code {}", source, quote(code->asString()));
  Credentials creds;
  creds.accessKeyId = text("AccessKeyId");
  creds.secretAccessKey = text("SecretAccessKey");
  creds.sessionToken = text("Token");
  if (creds.empty()) return fail("{}: the credential document lacks AccessKeyId or SecretAccessKey", source);
  // An absent Expiration is skipped, but one that does not parse fails the whole document.
  if (std::string expiration = text("Expiration"); !expiration.empty()) {
    auto when = parseIso8601(expiration);
    if (!when) return fail("{}: Expiration is not an RFC 3339 time", source);
    creds.expiration = *when;
  }
  return creds;
}

Status requireSuccess(const http::Response& response, std::string_view what) {
  if (response.status >= 200 && response.status < 300) return {};
  return fail("{}: HTTP {}", what, response.status);
}

}  // namespace vorlis::aws
