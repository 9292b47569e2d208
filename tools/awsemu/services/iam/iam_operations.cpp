// The IAM operations, one handler each, and the table that names them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "awsemu/core/policy.hpp"
#include "awsemu/core/random.hpp"
#include "awsemu/services/iam/call.hpp"
#include "awsemu/services/iam_policy.hpp"
#include "awsemu/services/xml_util.hpp"
#include "core/crypto.hpp"

namespace awsemu::iam {
namespace {

// The limit covers the sum of a user's inline policies, not each one; putUserPolicy adds them up
// without white space.
constexpr std::size_t kMaxInlinePolicy = 2048;
// The LimitExceeded text in createAccessKey spells this number out by hand, so the two must change
// together.
constexpr std::size_t kMaxKeysPerUser = 2;

// Serves user names and policy names alike: 1 to 64 letters, digits or one of the listed signs.
// The lambda takes an unsigned char because std::isalnum is undefined for negative values, which a
// plain char can hold for bytes above 127.
bool validName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("+=,.@_-").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A path carries its own slashes at both ends because userArn joins it to the name with nothing
// between. The single character "/" passes both the front and the back test.
bool validPath(std::string_view path) {
  return !path.empty() && path.size() <= 512 && path.front() == '/' && path.back() == '/';
}

// With path "/" and name "ann" the ARN ends in "user/ann"; with path "/dev/" it ends in
// "user/dev/ann". Iam::handle builds its authorization resource in the same shape, so a change
// here must be made there too.
std::string userArn(std::string_view partition, const User& u) {
  return fmt::format("arn:{}:iam::{}:user{}{}", partition, u.accountId, u.path, u.name);
}

// Adds a "User" element under parent. Empty tags and an empty boundary leave their elements out
// altogether. listUsers passes false for withBoundary, so a listing leaves the boundary out even
// when the user has one.
void appendUser(pugi::xml_node parent, std::string_view partition, const User& u, bool withBoundary) {
  pugi::xml_node node = xml::add(parent, "User");
  xml::add(node, "Path", u.path);
  xml::add(node, "UserName", u.name);
  xml::add(node, "UserId", u.userId);
  xml::add(node, "Arn", userArn(partition, u));
  xml::add(node, "CreateDate", iso8601(u.created));
  if (withBoundary && !u.permissionsBoundary.empty()) {
    pugi::xml_node b = xml::add(node, "PermissionsBoundary");
    xml::add(b, "PermissionsBoundaryType", "PermissionsBoundaryPolicy");
    xml::add(b, "PermissionsBoundaryArn", u.permissionsBoundary);
  }
  if (!u.tags.empty()) {
    pugi::xml_node tags = xml::add(node, "Tags");
    for (const auto& [k, v] : u.tags) {
      pugi::xml_node m = xml::add(tags, "member");
      xml::add(m, "Key", k);
      xml::add(m, "Value", v);
    }
  }
}

// One page of `count` items from the request's Marker and MaxItems: [start, end) and the next marker.
struct Page {
  std::size_t start = 0;
  std::size_t end = 0;
  bool truncated = false;
};

// The marker is simply the index of the next item, written as a decimal number. With 250 items and
// neither parameter set, the pages are [0, 100), [100, 200) and [200, 250), the first two
// truncated with markers 100 and 200. An absent or non-numeric Marker reads as 0, and one past the
// end is cut to count, which gives an empty last page.
Page page(const Iam::Call& call, std::size_t count) {
  Page p;
  p.start = std::min<std::size_t>(count, static_cast<std::size_t>(std::atoll(call.param("Marker").c_str())));
  long long max = std::atoll(call.param("MaxItems").c_str());
  // Covers an absent, zero, negative or non-numeric MaxItems, as atoll gives 0 for text that is
  // not a number.
  if (max <= 0) max = 100;
  p.end = std::min(count, p.start + static_cast<std::size_t>(max));
  p.truncated = p.end < count;
  return p;
}

// Must be given the page that the list was written from, since its end becomes the marker that
// page() reads back in the next request. Marker is written only when more items follow.
void finishPage(pugi::xml_node result, const Page& p) {
  xml::add(result, "IsTruncated", p.truncated ? "true" : "false");
  if (p.truncated) xml::add(result, "Marker", std::to_string(p.end));
}

// Members are numbered from 1 and reading stops at the first number without a Key: with members 1,
// 2 and 4, the fourth is ignored. A key without a Value gets an empty one. Duplicate keys are kept
// here; callers pass each pair through setTag, where the last one wins.
std::vector<std::pair<std::string, std::string>> tagParams(const query::Params& params) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 1;; ++i) {
    auto key = query::param(params, fmt::format("Tags.member.{}.Key", i));
    if (!key) break;
    out.emplace_back(*key, query::param(params, fmt::format("Tags.member.{}.Value", i)).value_or(""));
  }
  return out;
}

// Keeps keys unique, compared with case. An existing tag keeps its position and only its value
// changes, so the order that listUserTags pages through stays stable.
void setTag(std::vector<std::pair<std::string, std::string>>& tags, const std::string& key,
            const std::string& value) {
  for (auto& [k, v] : tags) {
    if (k == key) {
      v = value;
      return;
    }
  }
  tags.emplace_back(key, value);
}

// The result element of the request's operation, in `doc`.
pugi::xml_node result(pugi::xml_document& doc, const Iam::Call& call) {
  // The element is named after the operation in the request, so handlers share this code without
  // naming themselves. The returned node points into doc, which must outlive it.
  return query::begin(doc, call.request.operation, kXmlNamespace);
}

// Call it last, once the handler has added everything to the result element.
Response answer(pugi::xml_document& doc, const Iam::Call& call) {
  return query::finish(doc, call.request.requestId);
}

// The answer of an operation whose result is empty.
Response done(const Iam::Call& call) {
  pugi::xml_document doc;
  result(doc, call);
  return answer(doc, call);
}

// The inline policy of the user that the request's PolicyName names.
auto namedPolicy(Iam::Call& call) {
  // Needs call.user, so only operations with a user as their subject may use it. The iterator
  // points into the user's own vector: compare it with end() before use, and do not keep it across
  // an insertion or removal.
  std::string name = call.param("PolicyName");
  return std::find_if(call.user->inlinePolicies.begin(), call.user->inlinePolicies.end(),
                      [&](auto& p) { return p.first == name; });
}

Response noSuchPolicy(const Iam::Call& call) {
  return call.error(404, "NoSuchEntity",
                    fmt::format("The user policy with name {} cannot be found.", call.param("PolicyName")));
}

// Users.

Response createUser(Iam::Call& call) {
  // Without a UserName this falls back to the caller's own name, as for the other user operations.
  std::string name = call.userName();
  if (!validName(name)) return call.error(400, "ValidationError", "The user name is not valid.");
  std::string path = call.param("Path").empty() ? "/" : call.param("Path");
  if (!validPath(path)) return call.error(400, "ValidationError", "The path must begin and end with /.");
  // Nothing is stored until the name, the path and this uniqueness check have passed. Names are
  // unique per account whatever their path, so "ann" under "/" blocks "ann" under "/dev/".
  if (call.directory.findUser(call.account, name) != nullptr)
    return call.error(409, "EntityAlreadyExists", fmt::format("User with name {} already exists.", name));
  User u;
  u.name = name;
  u.accountId = call.account;
  u.path = path;
  u.userId = newAwsId("AIDA", 21);
  u.created = call.now;
  // Going through setTag rather than assigning the list folds repeated keys of the request into
  // one tag.
  for (auto& [k, v] : tagParams(call.params))
    setTag(u.tags, k, v);
  u.permissionsBoundary = call.param("PermissionsBoundary");
  // The directory gets a copy, so the answer below can still be built from the local user.
  call.directory.users.push_back(u);
  pugi::xml_document doc;
  appendUser(result(doc, call), call.partition, u, true);
  return answer(doc, call);
}

// Needs no subject user, hence Subject::kNone in the table. The matching users are collected first
// because the page is cut from the filtered list, not from the whole directory. The pointers stay
// good because the service's lock is held and the handler changes no users.
Response listUsers(Iam::Call& call) {
  std::string prefix = call.param("PathPrefix").empty() ? "/" : call.param("PathPrefix");
  std::vector<const User*> mine;
  for (const auto& u : call.directory.users) {
    // rfind with position 0 can only match at the start, so this is a prefix test: "/dev/" finds
    // "/dev/" and "/dev/web/" but not "/".
    if (u.accountId == call.account && u.path.rfind(prefix, 0) == 0) mine.push_back(&u);
  }
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  Page p = page(call, mine.size());
  pugi::xml_node list = xml::add(out, "Users");
  for (std::size_t i = p.start; i < p.end; ++i) {
    appendUser(list, call.partition, *mine[i], false);
    // appendUser names its element "User", but entries of a list must be called "member", so the
    // one just added is renamed.
    list.last_child().set_name("member");
  }
  finishPage(out, p);
  return answer(doc, call);
}

Response getUser(Iam::Call& call) {
  pugi::xml_document doc;
  appendUser(result(doc, call), call.partition, *call.user, true);
  return answer(doc, call);
}

Response deleteUser(Iam::Call& call) {
  const User& u = *call.user;
  // A user must be emptied before it goes: inline policies, groups, attached policies and access
  // keys each block the deletion. Keys are asked from the runtime's accounts because the User
  // record does not hold them. Tags and the permissions boundary do not block it.
  if (!u.inlinePolicies.empty() || !u.groups.empty() || !u.attachedPolicies.empty() ||
      !call.runtime.accounts().keysOfUser(call.account, u.name).empty())
    return call.error(409, "DeleteConflict", "Cannot delete entity, must delete policies and keys first.");
  // The name has to be copied: u refers to an element of the vector, and remove_if moves other
  // users into that place while the lambda is still comparing.
  std::string name = u.name;
  auto& users = call.directory.users;
  users.erase(std::remove_if(users.begin(), users.end(),
                             [&](const User& x) { return x.accountId == call.account && x.name == name; }),
              users.end());
  return done(call);
}

// Tags.

Response tagUser(Iam::Call& call) {
  // Adds to or overwrites the existing tags; tags that the request does not name stay as they are.
  for (auto& [k, v] : tagParams(call.params))
    setTag(call.user->tags, k, v);
  return done(call);
}

Response untagUser(Iam::Call& call) {
  auto& tags = call.user->tags;
  // A key that the user does not have removes nothing and is no error.
  for (const auto& key : query::members(call.params, "TagKeys")) {
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](auto& t) { return t.first == key; }), tags.end());
  }
  return done(call);
}

Response listUserTags(Iam::Call& call) {
  const auto& tags = call.user->tags;
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  Page p = page(call, tags.size());
  pugi::xml_node list = xml::add(out, "Tags");
  for (std::size_t i = p.start; i < p.end; ++i) {
    pugi::xml_node m = xml::add(list, "member");
    xml::add(m, "Key", tags[i].first);
    xml::add(m, "Value", tags[i].second);
  }
  finishPage(out, p);
  return answer(doc, call);
}

// Groups and policies.

Response listGroupsForUser(Iam::Call& call) {
  const User& u = *call.user;
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  Page p = page(call, u.groups.size());
  pugi::xml_node groups = xml::add(out, "Groups");
  for (std::size_t i = p.start; i < p.end; ++i) {
    pugi::xml_node m = xml::add(groups, "member");
    xml::add(m, "Path", "/");
    xml::add(m, "GroupName", u.groups[i]);
    xml::add(m, "GroupId", "AGPA" + u.userId.substr(4));
    xml::add(m, "Arn", fmt::format("arn:{}:iam::{}:group/{}", call.partition, call.account, u.groups[i]));
    xml::add(m, "CreateDate", iso8601(u.created));
  }
  finishPage(out, p);
  return answer(doc, call);
}

Response listAttachedUserPolicies(Iam::Call& call) {
  const User& u = *call.user;
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  Page p = page(call, u.attachedPolicies.size());
  pugi::xml_node list = xml::add(out, "AttachedPolicies");
  for (std::size_t i = p.start; i < p.end; ++i) {
    const std::string& arn = u.attachedPolicies[i];
    pugi::xml_node m = xml::add(list, "member");
    // Takes the text after the last slash: "arn:aws:iam::aws:policy/service-role/Demo" gives
    // "Demo". For an ARN without a slash, rfind gives npos, adding 1 wraps to 0, and the whole
    // text is the name.
    xml::add(m, "PolicyName", arn.substr(arn.rfind('/') + 1));
    xml::add(m, "PolicyArn", arn);
  }
  finishPage(out, p);
  return answer(doc, call);
}

Response listUserPolicies(Iam::Call& call) {
  const User& u = *call.user;
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  Page p = page(call, u.inlinePolicies.size());
  pugi::xml_node names = xml::add(out, "PolicyNames");
  for (std::size_t i = p.start; i < p.end; ++i)
    xml::add(names, "member", u.inlinePolicies[i].first);
  finishPage(out, p);
  return answer(doc, call);
}

Response getUserPolicy(Iam::Call& call) {
  auto policy = namedPolicy(call);
  if (policy == call.user->inlinePolicies.end()) return noSuchPolicy(call);
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  xml::add(out, "UserName", call.user->name);
  xml::add(out, "PolicyName", policy->first);
  // The document is stored as it was sent and encoded only on reading, so clients must URL-decode
  // it.
  xml::add(out, "PolicyDocument", query::urlEncode(policy->second));
  return answer(doc, call);
}

Response deleteUserPolicy(Iam::Call& call) {
  auto policy = namedPolicy(call);
  if (policy == call.user->inlinePolicies.end()) return noSuchPolicy(call);
  call.user->inlinePolicies.erase(policy);
  return done(call);
}

// Creates or replaces. All checks come before the first change, so a refused request leaves the
// user's policies as they were. The document must parse as an identity policy, which among other
// things means that it names no principal.
Response putUserPolicy(Iam::Call& call) {
  User& u = *call.user;
  std::string policyName = call.param("PolicyName");
  if (!validName(policyName) || policyName.size() > 128)
    return call.error(400, "ValidationError", "The policy name is not valid.");
  std::string document = call.param("PolicyDocument");
  auto parsed = parsePolicy(document, PolicyKind::kIdentity);
  if (!parsed) return call.error(400, "MalformedPolicyDocument", parsed.error().message());
  std::size_t size = 0;
  for (const auto& [n, d] : u.inlinePolicies) {
    // The policy about to be replaced is left out, or it would count twice. With another policy of
    // 1,500 and a new text of 600 the sum is 2,100 and is refused; with 548 it is exactly 2,048
    // and passes.
    if (n != policyName) size += policySizeWithoutWhitespace(d);
  }
  size += policySizeWithoutWhitespace(document);
  if (size > kMaxInlinePolicy)
    return call.error(
        409, "LimitExceeded",
        fmt::format("Maximum policy size of {} bytes exceeded for user {}", kMaxInlinePolicy, u.name));
  auto policy = namedPolicy(call);
  if (policy != u.inlinePolicies.end()) {
    // The text is kept as sent, white space included, though white space did not count towards the
    // limit.
    policy->second = document;
  } else {
    u.inlinePolicies.emplace_back(policyName, document);
  }
  return done(call);
}

// Access keys.

Response createAccessKey(Iam::Call& call) {
  const User& u = *call.user;
  if (call.runtime.accounts().keysOfUser(call.account, u.name).size() >= kMaxKeysPerUser)
    return call.error(409, "LimitExceeded", "Cannot exceed quota for AccessKeysPerUser: 2");
  // 30 bytes are a multiple of three, so base64 gives exactly 40 characters without padding.
  std::vector<std::uint8_t> secret(30);
  fillRandom(secret);
  Credential c;
  c.accessKeyId = newAwsId("AKIA", 20);
  c.secretAccessKey = vorlis::crypto::base64Encode(secret);
  // The credential carries its own copy of the user's identity, taken at this moment.
  c.caller.kind = PrincipalKind::kUser;
  c.caller.accountId = call.account;
  c.caller.accessKeyId = c.accessKeyId;
  c.caller.path = u.path;
  c.caller.name = u.name;
  c.caller.userId = u.userId;
  c.created = call.now;
  // max() turns a negative delay into none, so a key is never valid from before its creation. With
  // a delay of 2.5 seconds, validFrom lies 2.5 seconds after created.
  c.validFrom = call.now + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(
                               std::max(0.0, call.directory.keyPropagationSeconds)));
  call.runtime.accounts().put(c);
  pugi::xml_document doc;
  pugi::xml_node key = xml::add(result(doc, call), "AccessKey");
  xml::add(key, "UserName", u.name);
  xml::add(key, "AccessKeyId", c.accessKeyId);
  xml::add(key, "Status", "Active");
  // The key has already been stored with its secret; only this answer lacks it. Each such answer
  // uses up one of the count set by the omit-secret control action.
  if (call.directory.omitSecret > 0) {
    --call.directory.omitSecret;
  } else {
    xml::add(key, "SecretAccessKey", c.secretAccessKey);
  }
  xml::add(key, "CreateDate", iso8601(c.created));
  return answer(doc, call);
}

Response listAccessKeys(Iam::Call& call) {
  const User& u = *call.user;
  // The page is cut from this one result, so its entries and count agree within the answer.
  auto keys = call.runtime.accounts().keysOfUser(call.account, u.name);
  pugi::xml_document doc;
  pugi::xml_node out = result(doc, call);
  Page p = page(call, keys.size());
  pugi::xml_node list = xml::add(out, "AccessKeyMetadata");
  for (std::size_t i = p.start; i < p.end; ++i) {
    pugi::xml_node m = xml::add(list, "member");
    xml::add(m, "UserName", u.name);
    xml::add(m, "AccessKeyId", keys[i].accessKeyId);
    xml::add(m, "Status", keys[i].active ? "Active" : "Inactive");
    xml::add(m, "CreateDate", iso8601(keys[i].created));
  }
  finishPage(out, p);
  return answer(doc, call);
}

Response deleteAccessKey(Iam::Call& call) {
  // Iam::route has already checked that the key belongs to the named user. That check comes from
  // Subject::kUserAccessKey in the table, and this handler relies on it.
  call.runtime.accounts().remove(call.param("AccessKeyId"));
  return done(call);
}

Response updateAccessKey(Iam::Call& call) {
  std::string status = call.param("Status");
  // The comparison is exact, so "active" is refused; past this point anything but "Active" can
  // only mean "Inactive".
  if (status != "Active" && status != "Inactive")
    return call.error(400, "ValidationError", "Status must be Active or Inactive.");
  call.runtime.accounts().setActive(call.param("AccessKeyId"), status == "Active");
  return done(call);
}

// The subject decides what Iam::route looks up before the handler runs. Handlers that use
// call.user without a test must not be listed with kNone, or they would follow a null pointer.
// CreateUser is kNone because its user must not exist yet.
constexpr std::array kOperations = {
    Operation{"CreateUser", Subject::kNone, createUser},
    Operation{"GetUser", Subject::kUser, getUser},
    Operation{"DeleteUser", Subject::kUser, deleteUser},
    Operation{"ListUsers", Subject::kNone, listUsers},
    Operation{"TagUser", Subject::kUser, tagUser},
    Operation{"UntagUser", Subject::kUser, untagUser},
    Operation{"ListUserTags", Subject::kUser, listUserTags},
    Operation{"ListGroupsForUser", Subject::kUser, listGroupsForUser},
    Operation{"ListAttachedUserPolicies", Subject::kUser, listAttachedUserPolicies},
    Operation{"ListUserPolicies", Subject::kUser, listUserPolicies},
    Operation{"GetUserPolicy", Subject::kUser, getUserPolicy},
    Operation{"PutUserPolicy", Subject::kUser, putUserPolicy},
    Operation{"DeleteUserPolicy", Subject::kUser, deleteUserPolicy},
    Operation{"CreateAccessKey", Subject::kUser, createAccessKey},
    Operation{"ListAccessKeys", Subject::kUser, listAccessKeys},
    Operation{"DeleteAccessKey", Subject::kUserAccessKey, deleteAccessKey},
    Operation{"UpdateAccessKey", Subject::kUserAccessKey, updateAccessKey},
};

}  // namespace

// The match is exact, including case. The pointer refers to a constant table with static storage,
// so it stays valid for the whole run and nobody has to free it.
const Operation* findOperation(std::string_view name) {
  auto it = std::find_if(kOperations.begin(), kOperations.end(),
                         [&](const Operation& o) { return o.name == name; });
  return it == kOperations.end() ? nullptr : &*it;
}

}  // namespace awsemu::iam
