/*
 * Parses IAM policy documents and decides whether they allow or deny a request. Parsing is strict:
 * an unknown element, operator or principal type fails the whole document, so evaluation can rely
 * on the shape of what it gets, such as condition value lists that are never empty. A statement
 * applies when its action, resource, principal and conditions all agree, and the results of the
 * statements are merged with Deny strongest. evaluateText is the entry for callers that hold only
 * text; it goes through a process-wide cache of parsed documents, guarded by its own lock.
 */
#include "awsemu/services/iam_policy.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "core/quote.hpp"
#include "core/text.hpp"

namespace awsemu::iam {

// malformed() puts this in front of the detail of each parsing failure.
const vorlis::Error ErrMalformedPolicy("malformed policy document");

namespace {

using nlohmann::json;

vorlis::Error malformed(std::string_view detail) {
  return vorlis::errorf("{}: {}", ErrMalformedPolicy, detail);
}

// substr cuts the length to what is there, so a text shorter than the prefix compares unequal and
// needs no test of its own.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A scalar of a policy: strings as they are, booleans and numbers as their JSON text.
vorlis::Result<std::string> scalar(const json& value, std::string_view what) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  // Conditions are compared as text, so the number 3600 in a policy becomes "3600". Null, objects
  // and nested lists fall through to the error.
  if (value.is_number()) return value.dump();
  return vorlis::fail(malformed(fmt::format("{} must be a string or a list of strings", what)));
}

// A string or a list of strings (one element of a policy).
vorlis::Result<std::vector<std::string>> stringOrList(const json& value, std::string_view what) {
  std::vector<std::string> out;
  if (value.is_array()) {
    // Keeps every parsed list non-empty; conditionHolds takes front() of a condition's values
    // without a test because of this.
    if (value.empty()) return vorlis::fail(malformed(fmt::format("{} must not be an empty list", what)));
    for (const auto& item : value) {
      VORLIS_ASSIGN(std::string text, scalar(item, what));
      out.push_back(std::move(text));
    }
    return out;
  }
  VORLIS_ASSIGN(std::string text, scalar(value, what));
  out.push_back(std::move(text));
  return out;
}

// Accepts "*" or a non-empty object from principal type to entries. CanonicalUser entries are
// checked for their form and then dropped, while any other unknown type fails the document.
vorlis::Result<Principals> parsePrincipals(const json& value) {
  Principals out;
  if (value.is_string()) {
    if (value.get<std::string>() != "*")
      return vorlis::fail(malformed("Principal must be \"*\" or an object"));
    out.everyone = true;
    return out;
  }
  if (!value.is_object() || value.empty())
    return vorlis::fail(malformed("Principal must be \"*\" or an object"));
  for (const auto& [type, entries] : value.items()) {
    VORLIS_ASSIGN(auto list, stringOrList(entries, "Principal"));
    if (type == "AWS") {
      for (auto& entry : list) {
        // A "*" in the AWS list means the same as a Principal of "*": everyone is set, and
        // principalMatches then accepts service and anonymous callers too.
        if (entry == "*") out.everyone = true;
        out.aws.push_back(std::move(entry));
      }
    } else if (type == "Service") {
      out.services = std::move(list);
    } else if (type == "Federated") {
      out.federated = std::move(list);
    } else if (type != "CanonicalUser") {
      return vorlis::fail(malformed(fmt::format("unknown principal type {}", vorlis::quote(type))));
    }
  }
  return out;
}

// Base names only, as splitOperator leaves them. The spelling matters beyond this set:
// valueMatches picks the comparison by the prefixes Arn, Numeric and Date, and isNegated looks for
// "Not", so a new operator must fit those rules.
const std::set<std::string, std::less<>> kOperators = {
    "StringEquals",
    "StringNotEquals",
    "StringEqualsIgnoreCase",
    "StringNotEqualsIgnoreCase",
    "StringLike",
    "StringNotLike",
    "ArnEquals",
    "ArnLike",
    "ArnNotEquals",
    "ArnNotLike",
    "Bool",
    "Null",
    "NumericEquals",
    "NumericNotEquals",
    "NumericLessThan",
    "NumericLessThanEquals",
    "NumericGreaterThan",
    "NumericGreaterThanEquals",
    "DateEquals",
    "DateNotEquals",
    "DateLessThan",
    "DateLessThanEquals",
    "DateGreaterThan",
    "DateGreaterThanEquals",
};

struct Operator {
  std::string base;  // without qualifiers
  bool ifExists = false;
  bool forAll = false;
};

// "ForAllValues:StringEqualsIfExists" becomes base "StringEquals" with forAll and ifExists set.
// "ForAnyValue:" is 12 characters and leaves no flag, because one matching value is already enough
// by default.
Operator splitOperator(std::string_view op) {
  Operator out;
  if (startsWith(op, "ForAnyValue:")) op.remove_prefix(12);
  if (startsWith(op, "ForAllValues:")) {
    op.remove_prefix(13);
    out.forAll = true;
  }
  // A bare "IfExists" is not stripped to an empty name; it stays whole and parseConditions refuses
  // it as unknown.
  if (op.size() > 8 && op.substr(op.size() - 8) == "IfExists" && op != "IfExists") {
    op.remove_suffix(8);
    out.ifExists = true;
  }
  out.base = std::string(op);
  return out;
}

vorlis::Result<std::vector<Condition>> parseConditions(const json& value) {
  std::vector<Condition> out;
  if (!value.is_object()) return vorlis::fail(malformed("Condition must be an object"));
  for (const auto& [op, block] : value.items()) {
    Operator parsed = splitOperator(op);
    // Null already tests for presence, so "NullIfExists" is refused although both of its parts are
    // known.
    if (!kOperators.contains(parsed.base) || (parsed.base == "Null" && parsed.ifExists))
      return vorlis::fail(malformed(fmt::format("unsupported condition operator {}", vorlis::quote(op))));
    if (!block.is_object() || block.empty())
      return vorlis::fail(malformed(fmt::format("condition {} must map keys to values", vorlis::quote(op))));
    for (const auto& [key, values] : block.items()) {
      VORLIS_ASSIGN(auto list, stringOrList(values, "a condition value"));
      // Stores the operator as written, qualifiers included; conditionHolds splits it again. Each
      // key of a block becomes a condition of its own, and all of them must hold.
      out.push_back(Condition{op, key, std::move(list)});
    }
  }
  return out;
}

// Checks one statement in full before it is used; the kind decides whether a principal is required
// or forbidden.
vorlis::Result<Statement> parseStatement(const json& value, PolicyKind kind) {
  if (!value.is_object()) return vorlis::fail(malformed("a statement must be an object"));
  static const std::set<std::string, std::less<>> kKeys = {"Sid",       "Effect",       "Action",
                                                           "NotAction", "Resource",     "NotResource",
                                                           "Principal", "NotPrincipal", "Condition"};
  for (const auto& [key, unused] : value.items()) {
    (void)unused;
    // Unknown elements are errors, not ignored: a misspelt "Conditions" would otherwise drop the
    // restriction and leave a wider statement.
    if (!kKeys.contains(key))
      return vorlis::fail(malformed(fmt::format("unknown statement element {}", vorlis::quote(key))));
  }
  Statement s;
  if (auto sid = value.find("Sid"); sid != value.end()) {
    if (!sid->is_string()) return vorlis::fail(malformed("Sid must be a string"));
    s.sid = sid->get<std::string>();
  }
  auto effect = value.find("Effect");
  if (effect == value.end() || !effect->is_string() || (*effect != "Allow" && *effect != "Deny"))
    return vorlis::fail(malformed("Effect must be \"Allow\" or \"Deny\""));
  s.allow = *effect == "Allow";
  bool hasAction = value.contains("Action");
  bool hasNotAction = value.contains("NotAction");
  // Equal flags mean both or neither, and either case is refused. After this, exactly one key
  // exists, which the const lookup below needs.
  if (hasAction == hasNotAction)
    return vorlis::fail(malformed("a statement needs exactly one of Action and NotAction"));
  s.notAction = hasNotAction;
  VORLIS_ASSIGN(s.actions, stringOrList(value[hasAction ? "Action" : "NotAction"], "Action"));
  for (const auto& action : s.actions) {
    // "s3:GetObject" and "*" pass, while "GetObject" without a service prefix is refused.
    if (action != "*" && action.find(':') == std::string::npos)
      return vorlis::fail(
          malformed(fmt::format("action {} must be prefaced by a vendor", vorlis::quote(action))));
  }
  bool hasResource = value.contains("Resource");
  bool hasNotResource = value.contains("NotResource");
  if (hasResource && hasNotResource)
    return vorlis::fail(malformed("a statement has both Resource and NotResource"));
  if (!hasResource && !hasNotResource)
    return vorlis::fail(malformed("a statement needs a Resource or NotResource"));
  // The list in resources holds either form; this flag tells statementApplies how to read a match.
  s.notResource = hasNotResource;
  VORLIS_ASSIGN(s.resources, stringOrList(value[hasResource ? "Resource" : "NotResource"], "Resource"));
  bool hasPrincipal = value.contains("Principal");
  bool hasNotPrincipal = value.contains("NotPrincipal");
  if (kind == PolicyKind::kIdentity && (hasPrincipal || hasNotPrincipal))
    return vorlis::fail(malformed("an identity policy must not specify a principal"));
  if (kind == PolicyKind::kResource) {
    // Resource policies must say whom they concern, as the caller may be anyone; identity policies
    // belong to their user and were refused above if they named one.
    if (hasPrincipal == hasNotPrincipal)
      return vorlis::fail(malformed("a statement needs exactly one of Principal and NotPrincipal"));
    s.hasPrincipal = true;
    s.notPrincipal = hasNotPrincipal;
    VORLIS_ASSIGN(s.principals, parsePrincipals(value[hasPrincipal ? "Principal" : "NotPrincipal"]));
  }
  if (auto condition = value.find("Condition"); condition != value.end()) {
    VORLIS_ASSIGN(s.conditions, parseConditions(*condition));
  }
  return s;
}

// The account of an ARN "arn:p:service:region:account:resource", or "".
std::string arnAccount(std::string_view arn) {
  // Steps past four colons and reads up to the fifth. "arn:aws:iam::123456789012:user/ann" gives
  // the twelve digits, "arn:aws:s3:::bucket" gives "" because the field is empty, and a text with
  // too few colons also gives "".
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    pos = arn.find(':', pos);
    if (pos == std::string_view::npos) return "";
    ++pos;
  }
  auto end = arn.find(':', pos);
  if (end == std::string_view::npos) return "";
  return std::string(arn.substr(pos, end - pos));
}

// "arn:aws-cn:iam::…" gives "aws-cn"; text that is no ARN counts as "aws", and an ARN that ends
// within its partition gives "".
std::string arnPartition(std::string_view arn) {
  if (!startsWith(arn, "arn:")) return "aws";
  auto end = arn.find(':', 4);
  return std::string(arn.substr(4, end == std::string_view::npos ? 0 : end - 4));
}

bool isAccountId(std::string_view text) {
  return text.size() == 12 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Tests run from the widest entry to the narrowest. "*" takes anyone, even anonymous callers. A
// bare account id or the account's root ARN takes every remaining caller of that account.
// Otherwise the entry must name the role of an assumed-role session or equal the caller's own ARN.
bool awsPrincipalMatches(std::string_view entry, const Caller& caller) {
  if (entry == "*") return true;
  // These kinds are turned away before the account comparison; services are matched by their own
  // list in principalMatches.
  if (caller.kind == PrincipalKind::kAnonymous || caller.kind == PrincipalKind::kService) return false;
  if (isAccountId(entry)) return caller.accountId == entry;
  std::string partition = arnPartition(entry);
  std::string account = arnAccount(entry);
  if (account != caller.accountId) return false;
  if (entry == fmt::format("arn:{}:iam::{}:root", partition, account)) return true;
  if (caller.kind == PrincipalKind::kAssumedRole) {
    if (entry.find(":role/") != std::string_view::npos) {
      auto slash = entry.rfind('/');
      // Only the part after the last slash is compared, so "role/app/deploy" matches a session of
      // the role "deploy" and the path plays no part.
      return entry.substr(slash + 1) == caller.roleName;
    }
  }
  return caller.arn(partition) == entry;
}

// A service caller is compared only with the Service entries, by exact name, and any other caller
// only with the AWS entries.
bool principalMatches(const Principals& principals, const Caller& caller) {
  if (principals.everyone) return true;
  if (caller.kind == PrincipalKind::kService) {
    return std::find(principals.services.begin(), principals.services.end(), caller.servicePrincipal) !=
           principals.services.end();
  }
  return std::any_of(principals.aws.begin(), principals.aws.end(),
                     [&](const std::string& entry) { return awsPrincipalMatches(entry, caller); });
}

bool parseNumber(std::string_view text, double& out) {
  // strtod needs a terminated string, which a string_view does not promise, hence the copy. The
  // end pointer must reach the end of the text, so "12" parses while "12x" and "" do not.
  std::string copy(text);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size();
}

// Works on the name alone: true for "StringNotEquals" and "ArnNotLike", false for "StringEquals".
bool isNegated(std::string_view base) {
  return base.find("Not") != std::string_view::npos && base != "Null";
}

// One value test of a positive operator (the negated ones invert the combined result).
bool valueMatches(std::string_view base, std::string_view actual, std::string_view expected) {
  // A negated operator runs the same test as its positive twin here; inverting it here as well
  // would cancel the inversion in conditionHolds.
  if (base == "StringEquals" || base == "StringNotEquals") return actual == expected;
  if (base == "StringEqualsIgnoreCase" || base == "StringNotEqualsIgnoreCase")
    return vorlis::text::lowerAscii(actual) == vorlis::text::lowerAscii(expected);
  if (base == "StringLike" || base == "StringNotLike") return wildcardMatch(expected, actual, false);
  // ArnEquals and ArnLike are treated alike, both with wildcards. The policy's value is the
  // pattern and the request's value is the text, never the other way round.
  if (startsWith(base, "Arn")) return wildcardMatch(expected, actual, false);
  if (base == "Bool") return vorlis::text::lowerAscii(actual) == vorlis::text::lowerAscii(expected);
  if (startsWith(base, "Numeric")) {
    double a = 0;
    double e = 0;
    // If either side is not a number the values do not match, so NumericLessThan fails while
    // NumericNotEquals, inverted later, holds.
    if (!parseNumber(actual, a) || !parseNumber(expected, e)) return false;
    if (base == "NumericEquals" || base == "NumericNotEquals") return a == e;
    if (base == "NumericLessThan") return a < e;
    if (base == "NumericLessThanEquals") return a <= e;
    if (base == "NumericGreaterThan") return a > e;
    // Only NumericGreaterThanEquals is left at this point, as parsing has refused unknown names.
    return a >= e;
  }
  if (startsWith(base, "Date")) {
    // ISO 8601 UTC texts of one form order as text.
    if (base == "DateEquals" || base == "DateNotEquals") return actual == expected;
    if (base == "DateLessThan") return actual < expected;
    if (base == "DateLessThanEquals") return actual <= expected;
    if (base == "DateGreaterThan") return actual > expected;
    return actual >= expected;
  }
  return false;
}

// Decides one condition against the request's context; statementApplies needs all of them to hold.
bool conditionHolds(const Condition& condition, const AccessRequest& request) {
  Operator op = splitOperator(condition.op);
  auto found = request.context.find(condition.key);
  bool present = found != request.context.end();
  if (op.base == "Null") {
    bool wantAbsent = vorlis::text::lowerAscii(condition.values.front()) == "true";
    // With "true" the key must be absent: absent gives true != false, which holds, and present
    // gives true != true, which fails. With "false" it is the reverse.
    return wantAbsent != present;
  }
  // A missing key satisfies IfExists, ForAllValues and the negated operators; a plain positive
  // operator fails.
  if (!present) return op.ifExists || op.forAll || isNegated(op.base);
  bool any = std::any_of(condition.values.begin(), condition.values.end(), [&](const std::string& expected) {
    return valueMatches(op.base, found->second, expected);
  });
  // Several values are alternatives. StringEquals with "a" and "b" holds if the value is one of
  // them, StringNotEquals only if it is neither, so the inversion must follow any_of and not
  // happen per value.
  return isNegated(op.base) ? !any : any;
}

}  // namespace

// Fails on the first problem and returns no partial policy. The kind must match the later use, as
// it decides the rules on principals. Version may be missing, and Id is accepted but not kept.
vorlis::Result<PolicyDocument> parsePolicy(std::string_view text, PolicyKind kind) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return vorlis::fail(malformed("the document is not valid JSON"));
  if (!doc.is_object()) return vorlis::fail(malformed("the document must be a JSON object"));
  PolicyDocument policy;
  for (const auto& [key, value] : doc.items()) {
    if (key == "Version") {
      if (!value.is_string() || (value != "2012-10-17" && value != "2008-10-17"))
        return vorlis::fail(malformed("Version must be \"2012-10-17\" or \"2008-10-17\""));
      policy.version = value.get<std::string>();
    } else if (key != "Statement" && key != "Id") {
      return vorlis::fail(malformed(fmt::format("unknown policy element {}", vorlis::quote(key))));
    }
  }
  auto statements = doc.find("Statement");
  if (statements == doc.end()) return vorlis::fail(malformed("the document has no Statement"));
  // A single statement may stand without a list; an empty list is refused.
  if (statements->is_object()) {
    VORLIS_ASSIGN(Statement s, parseStatement(*statements, kind));
    policy.statements.push_back(std::move(s));
  } else if (statements->is_array() && !statements->empty()) {
    for (const auto& item : *statements) {
      VORLIS_ASSIGN(Statement s, parseStatement(item, kind));
      policy.statements.push_back(std::move(s));
    }
  } else {
    return vorlis::fail(malformed("Statement must be an object or a non-empty list"));
  }
  return policy;
}

// Matches "*" as any run of characters, also an empty one, and "?" as exactly one, without
// recursion. Only the latest star is remembered: on a mismatch it takes one more character and
// matching resumes behind it. With "a*bc" and "abbc", the star first takes nothing, "c" fails
// against the second "b", then the star takes one "b" and the rest matches.
bool wildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase) {
  auto same = [&](char a, char b) {
    return ignoreCase ? vorlis::text::lowerAscii(a) == vorlis::text::lowerAscii(b) : a == b;
  };
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starT = 0;
  while (t < text.size()) {
    // A star in the pattern is excluded here even when the text has a "*" at this place, so it is
    // always handled as a wildcard below.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], text[t])))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  // The text is used up, so stars left in the pattern match nothing, and any other leftover
  // character means failure.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool statementApplies(const Statement& s, const AccessRequest& request, PolicyKind kind) {
  // Action names ignore case, resources below do not.
  bool actionHit = std::any_of(s.actions.begin(), s.actions.end(),
                               [&](const std::string& a) { return wildcardMatch(a, request.action, true); });
  // Both flags equal means no: Action without a hit, or NotAction with one. Resource and principal
  // follow the same pattern.
  if (actionHit == s.notAction) return false;
  bool resourceHit = std::any_of(s.resources.begin(), s.resources.end(), [&](const std::string& r) {
    return wildcardMatch(r, request.resource, false);
  });
  if (resourceHit == s.notResource) return false;
  if (kind == PolicyKind::kResource && s.hasPrincipal) {
    bool principalHit = principalMatches(s.principals, request.caller);
    if (principalHit == s.notPrincipal) return false;
  }
  // Without conditions all_of is true, so the statement applies.
  return std::all_of(s.conditions.begin(), s.conditions.end(),
                     [&](const Condition& c) { return conditionHolds(c, request); });
}

// Statements that do not apply are skipped; if none applies the result is kNotApplicable, which is
// not a denial by itself.
Decision evaluate(const PolicyDocument& policy, const AccessRequest& request, PolicyKind kind) {
  Decision decision = Decision::kNotApplicable;
  for (const auto& s : policy.statements) {
    if (!statementApplies(s, request, kind)) continue;
    decision = combine(decision, s.allow ? Decision::kAllow : Decision::kDeny);
  }
  return decision;
}

namespace {

// Every request of a bucket is judged against the same few documents (the bucket policy, the caller's
// inline policies), so each text is parsed once; a malformed one is remembered as granting nothing.
// The cache is dropped whole once it holds many documents: texts change only when a policy is put.
class ParsedPolicies {
 public:
  std::shared_ptr<const PolicyDocument> get(std::string_view text, PolicyKind kind) {
    std::string key;
    key.reserve(text.size() + 1);
    // The kind is part of the key because the same text can be valid as one kind and malformed as
    // the other.
    key += kind == PolicyKind::kIdentity ? 'I' : 'R';
    key += text;
    {
      // Readers share the lock, and it is released before parsing so that a slow document does not
      // hold up the others.
      std::shared_lock lock(mutex_);
      if (auto it = parsed_.find(key); it != parsed_.end()) return it->second;
    }
    auto policy = parsePolicy(text, kind);
    std::shared_ptr<const PolicyDocument> doc =
        policy ? std::make_shared<const PolicyDocument>(std::move(*policy)) : nullptr;
    // Two threads may have parsed the same text meanwhile. emplace keeps the entry that came
    // first, and each caller still returns its own equal result.
    std::unique_lock lock(mutex_);
    // Documents in use survive the clearing, since callers hold them by shared_ptr.
    if (parsed_.size() >= kMaxDocuments) parsed_.clear();
    parsed_.emplace(std::move(key), doc);
    return doc;
  }

 private:
  static constexpr std::size_t kMaxDocuments = 4096;
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const PolicyDocument>> parsed_;
};

}  // namespace

Decision evaluateText(std::string_view text, const AccessRequest& request, PolicyKind kind) {
  static ParsedPolicies cache;
  auto policy = cache.get(text, kind);
  // A null entry stands for malformed text, which neither allows nor denies.
  if (!policy) return Decision::kNotApplicable;
  return evaluate(*policy, request, kind);
}

// Deny beats Allow and Allow beats kNotApplicable, whatever the order of the arguments, so callers
// can start from kNotApplicable and fold in any sequence.
Decision combine(Decision a, Decision b) {
  if (a == Decision::kDeny || b == Decision::kDeny) return Decision::kDeny;
  if (a == Decision::kAllow || b == Decision::kAllow) return Decision::kAllow;
  return Decision::kNotApplicable;
}

// Counts bytes, and leaves out white space inside JSON strings as well: { "a": 1 } counts as 7.
// The unsigned char keeps std::isspace defined for bytes above 127.
std::size_t policySizeWithoutWhitespace(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); }));
}

}  // namespace awsemu::iam
