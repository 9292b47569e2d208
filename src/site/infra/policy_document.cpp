/*
 * Decodes, normalizes, compares and edits bucket-policy documents as JSON values, without any call
 * to AWS. A stored text passes through the decoder, its `Statement` member is brought into list
 * form, statements are then compared or replaced in that list, and the document leaves through the
 * key-sorted encoder. The functions share no state.
 */
#include "site/infra/policy_document.hpp"

#include <algorithm>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vorlis::site {

Result<std::optional<json::Value>> decodePolicyDocument(std::string_view text) {
  if (text::trimSpace(text).empty()) return std::optional<json::Value>();
  VORLIS_ASSIGN(json::Value document, json::parse(text));
  if (!document.isObject()) {
    return fail("expected a JSON object, found {}", json::kindName(document.kind()));
  }
  return std::optional<json::Value>(std::move(document));
}

Result<std::string> encodePolicyDocument(const json::Value& document) {
  return json::encodeSorted(document);
}

std::string policyMemberText(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member ? json::toText(*member) : "<nil>";
}

// A statement without `Effect` prints as "<nil>" and so is not an allow statement.
bool isAllowStatement(const json::Value& statement) {
  return text::lowerAscii(policyMemberText(statement, "Effect")) == "allow";
}

std::optional<json::Value::Array> normalizePolicyStatements(const json::Value* statement) {
  if (statement == nullptr || statement->isNull()) return json::Value::Array{};
  if (statement->isObject()) return json::Value::Array{*statement};
  if (statement->isArray()) return statement->asArray();
  return std::nullopt;
}

Result<bool> semanticJSONEqual(const json::Value& a, const json::Value& b) {
  VORLIS_ASSIGN(std::string left, json::encode(a));
  VORLIS_ASSIGN(std::string right, json::encode(b));
  VORLIS_ASSIGN(json::Value decodedLeft, json::parse(left));
  VORLIS_ASSIGN(json::Value decodedRight, json::parse(right));
  return decodedLeft == decodedRight;
}

bool policyStatementsEqual(const json::Value& a, const json::Value& b) {
  auto equal = semanticJSONEqual(a, b);
  return equal && *equal;
}

void replaceStatement(json::Value::Array& statements, json::Value statement) {
  const json::Value* sid = statement.find("Sid");
  // A missing `Sid` on either side matches nothing. Replacing "A" in the list A, B, A gives B, A,
  // with the new statement last.
  std::erase_if(statements, [&](const json::Value& existing) {
    const json::Value* existingSid = existing.find("Sid");
    return sid != nullptr && existingSid != nullptr && *existingSid == *sid;
  });
  // `sid` points into `statement`, so the move has to wait until the erase is done.
  statements.push_back(std::move(statement));
}

}  // namespace vorlis::site
