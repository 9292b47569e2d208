#pragma once
// An IAM-style policy document (a bucket policy) held as a decoded JSON value, and the operations
// the bucket-policy reconciliation needs on it. Numbers keep their literal text, object members
// keep their order, and the document is written compactly with the members of every object in
// ascending key order.
//
// Two statements are the same when their decoded values are deeply equal: member order and white
// space do not matter, while the form of a value does ("s3:GetObject" and ["s3:GetObject"] differ,
// and so do 1 and 1.0).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_value.hpp"

namespace vorlis::site {

// The policy language version every written policy carries.
inline constexpr std::string_view kPolicyVersion = "2012-10-17";

// Decodes a stored policy text; absent when it is empty or only white space. Anything but one
// JSON object is an error.
Result<std::optional<json::Value>> decodePolicyDocument(std::string_view text);
// The compact, key-sorted encoding in which policies are written.
Result<std::string> encodePolicyDocument(const json::Value& document);

// The member `key` of an object printed as text (json::toText); "<nil>" when it is absent.
std::string policyMemberText(const json::Value& object, std::string_view key);
// True when the statement's `Effect`, printed as text, is "Allow" in any letter case.
bool isAllowStatement(const json::Value& statement);

// A document's `Statement` as a list: absent or null gives an empty list, one object a list of one,
// a list itself. Any other value is not a statement list: nullopt.
std::optional<json::Value::Array> normalizePolicyStatements(const json::Value* statement);

// Encodes both values, decodes the encodings again and compares the results; fails only when a
// value cannot be encoded (text that is not UTF-8).
Result<bool> semanticJSONEqual(const json::Value& a, const json::Value& b);
// semanticJSONEqual, with a value that cannot be encoded equal to nothing.
bool policyStatementsEqual(const json::Value& a, const json::Value& b);

// Drops every statement whose `Sid` equals that of `statement` and appends `statement`.
void replaceStatement(json::Value::Array& statements, json::Value statement);

}  // namespace vorlis::site
