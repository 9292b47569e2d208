#pragma once
// IAM policy documents and their evaluation, for identity policies (the inline policies of IAM
// users) and resource policies (S3 bucket policies). A statement applies when its Action/NotAction,
// Resource/NotResource, Principal/NotPrincipal (resource policies) and every Condition match; an
// applicable Deny beats any applicable Allow. Every element may be a single string or a list.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/core/policy.hpp"
#include "core/error.hpp"

namespace awsemu::iam {

enum class PolicyKind {
  kIdentity,  // no Principal allowed
  kResource,  // Principal or NotPrincipal required
};

struct Condition {
  std::string op;   // "StringEquals", "ArnLike", "Bool", ... as written (qualifiers included)
  std::string key;  // "aws:SecureTransport"
  std::vector<std::string> values;
};

struct Principals {
  bool everyone = false;         // "*"
  std::vector<std::string> aws;  // account ids, ARNs or "*"
  std::vector<std::string> services;
  std::vector<std::string> federated;
};

struct Statement {
  std::string sid;
  bool allow = true;
  bool notAction = false;
  std::vector<std::string> actions;
  bool notResource = false;
  std::vector<std::string> resources;  // empty with kIdentity means the statement lacks Resource
  bool hasPrincipal = false;
  bool notPrincipal = false;
  Principals principals;
  std::vector<Condition> conditions;
};

struct PolicyDocument {
  std::string version;
  std::vector<Statement> statements;
};

// The error of a document that is not a valid policy of that kind (MalformedPolicyDocument).
extern const vorlis::Error ErrMalformedPolicy;

vorlis::Result<PolicyDocument> parsePolicy(std::string_view text, PolicyKind kind);

// * matches any run of characters and ? any one character.
bool wildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase);

bool statementApplies(const Statement& statement, const AccessRequest& request, PolicyKind kind);
Decision evaluate(const PolicyDocument& policy, const AccessRequest& request, PolicyKind kind);
// Parses and evaluates; a malformed document grants nothing.
Decision evaluateText(std::string_view text, const AccessRequest& request, PolicyKind kind);

// The decision of several documents together (a user's inline policies).
Decision combine(Decision a, Decision b);

// The number of characters IAM counts against a policy size limit: all but white space.
std::size_t policySizeWithoutWhitespace(std::string_view text);

}  // namespace awsemu::iam
