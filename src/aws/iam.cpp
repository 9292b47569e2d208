#include "aws/iam.hpp"

#include "aws/pagination.hpp"
#include "aws/query_client.hpp"
#include "core/secrets.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::iam {
namespace {

// An absent child and an empty one both read as "", so callers that must tell them apart have to
// test the node itself.
std::string text(const pugi::xml_node& node, std::string_view name) {
  return xml::childText(node, name).value_or("");
}

// A missing element and an unparsable timestamp both give nullopt, so a bad date does not fail the
// whole answer.
std::optional<Time> time(const pugi::xml_node& node, std::string_view name) {
  auto t = xml::childText(node, name);
  if (!t) return std::nullopt;
  auto when = parseIso8601(*t);
  if (!when) return std::nullopt;
  return *when;
}

// The <member> elements of a Query list.
std::vector<pugi::xml_node> members(const pugi::xml_node& parent, std::string_view listName) {
  return xml::children(xml::child(parent, listName), "member");
}

// `parent` is the element that directly holds <Tags>: the User element in readUser, the result
// element in ListUserTags.
std::vector<Tag> readTags(const pugi::xml_node& parent) {
  std::vector<Tag> out;
  for (const auto& m : members(parent, "Tags"))
    out.push_back({text(m, "Key"), text(m, "Value")});
  return out;
}

// Shared by GetUser and CreateUser. Missing strings become empty without an error; only CreateDate
// and PermissionsBoundary can show that they were absent.
User readUser(const pugi::xml_node& u) {
  User user;
  user.Path = text(u, "Path");
  user.UserName = text(u, "UserName");
  user.UserId = text(u, "UserId");
  user.Arn = text(u, "Arn");
  user.CreateDate = time(u, "CreateDate");
  // The node is tested first because text() would otherwise turn a missing boundary into one with
  // two empty strings.
  if (pugi::xml_node b = xml::child(u, "PermissionsBoundary"))
    user.PermissionsBoundary =
        AttachedPermissionsBoundary{text(b, "PermissionsBoundaryType"), text(b, "PermissionsBoundaryArn")};
  user.Tags = readTags(u);
  return user;
}

// Empty means "not given" here, so optional parameters go through this helper, while required ones
// call form.add directly and are added even when empty.
void addIfPresent(query::Form& form, std::string name, std::string_view value) {
  if (!value.empty()) form.add(std::move(name), std::string(value));
}

// Every item of a per-user listing, following Marker while IsTruncated: `fetch` reads one page and
// `member` is the list of its output.
template <class Output, class Item, class Fetch>
Result<std::vector<Item>> everyPage(std::string_view action, std::string_view userName, Fetch&& fetch,
                                    std::vector<Item> Output::*member) {
  // The action becomes the label of allPages' repeated-token error, e.g. "IAM ListUserTags: the
  // service repeated marker ...". Capturing by reference is fine because allPages finishes its
  // fetches before it returns.
  return allPages<Item>(
      fmt::format("IAM {}", action), "marker", [&](const std::string& marker) -> Result<Page<Item>> {
        // MaxItems is left unset, so the service picks the page size. On the first round the
        // marker is empty and listPage leaves it out of the form.
        VORLIS_ASSIGN(Output out, fetch(ListUserInput{.UserName = std::string(userName), .Marker = marker}));
        // An empty token is what stops allPages, so a Marker on a page that is not truncated is
        // deliberately dropped.
        std::string next = out.IsTruncated ? std::move(out.Marker) : std::string();
        // `member` selects the item vector of this Output type; `out` is local to the round, so
        // its items can be moved out.
        return Page<Item>{std::move(out.*member), std::move(next)};
      });
}

}  // namespace

// One page of a listing: the result element and its paging members.
struct Client::Page {
  // Kept whole so that the listing methods can still read their items from its result element
  // after listPage has returned.
  query::Response response;
  bool isTruncated = false;
  // Stays empty unless isTruncated is true.
  std::string marker;
};

Client::Client(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

Client::Client(ClientDependencies deps)
    : service_(
          std::make_shared<ServiceClient>(ServiceDescriptor{Service::kIam, "us-east-1"}, std::move(deps))) {}

// With an empty UserName the parameter is omitted, and IAM then works out the user from the
// credentials that signed the request.
Result<GetUserOutput> Client::GetUser(const Context& ctx, const GetUserInput& input) {
  query::Form form("GetUser", service_->info().apiVersion);
  addIfPresent(form, "UserName", input.UserName);
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));
  pugi::xml_node user = xml::child(parsed.result, "User");
  // GetUserOutput::User is not optional, so an answer without the element has to be an error;
  // CreateUser can leave its optional empty instead.
  if (!user) return fail("IAM GetUser: decode response: no User");
  return GetUserOutput{readUser(user)};
}

Result<CreateUserOutput> Client::CreateUser(const Context& ctx, const CreateUserInput& input) {
  query::Form form("CreateUser", service_->info().apiVersion);
  // Required members first, then the optional ones in model order, as the official SDKs send them.
  form.add("UserName", input.UserName);
  addIfPresent(form, "Path", input.Path);
  addIfPresent(form, "PermissionsBoundary", input.PermissionsBoundary);
  // Query lists count from 1: Tags[0] is sent as Tags.member.1.Key and Tags.member.1.Value,
  // Tags[1] as Tags.member.2 and so on.
  for (std::size_t i = 0; i < input.Tags.size(); ++i) {
    form.add(fmt::format("Tags.member.{}.Key", i + 1), input.Tags[i].Key);
    form.add(fmt::format("Tags.member.{}.Value", i + 1), input.Tags[i].Value);
  }
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));
  CreateUserOutput out;
  // By now the call has succeeded, so a missing User element leaves the optional empty rather than
  // reporting a failure.
  if (pugi::xml_node user = xml::child(parsed.result, "User")) out.User = readUser(user);
  return out;
}

// Does the part the listings have in common: sends the request and reads the paging members. Each
// caller then extracts its own items from page.response.result.
Result<Client::Page> Client::listPage(const Context& ctx, std::string_view action,
                                      const ListUserInput& input) {
  query::Form form(action, service_->info().apiVersion);
  addIfPresent(form, "UserName", input.UserName);
  addIfPresent(form, "Marker", input.Marker);
  // Whether it is sent depends on the optional being set, not on its value, so a 0 is sent too.
  if (input.MaxItems) form.add("MaxItems", std::to_string(*input.MaxItems));
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));
  // `parsed` is moved from here on; later reads must go through page.response.
  Page page{std::move(parsed), false, ""};
  // Only the exact text "true" counts; a missing element or any other text makes this the last
  // page.
  page.isTruncated = text(page.response.result, "IsTruncated") == "true";
  if (page.isTruncated) page.marker = text(page.response.result, "Marker");
  return page;
}

// A macro because `Op` serves both as text for the error label and as the method to call. It
// relies on `ctx` and `userName` being in scope under those names inside a Client method.
#define VORLIS_IAM_LIST_ALL(Op, Output, Member) \
  everyPage(                                    \
      #Op, userName, [&](const ListUserInput& in) { return Op(ctx, in); }, &Output::Member)

Result<ListGroupsForUserOutput> Client::ListGroupsForUser(const Context& ctx,
                                                          const ListGroupsForUserInput& input) {
  VORLIS_ASSIGN(Page page, listPage(ctx, "ListGroupsForUser", input));
  ListGroupsForUserOutput out{.IsTruncated = page.isTruncated, .Marker = page.marker};
  // The braces fill Group by position, so the order here must follow the declaration order of its
  // members.
  for (const auto& m : members(page.response.result, "Groups"))
    out.Groups.push_back({text(m, "Path"), text(m, "GroupName"), text(m, "GroupId"), text(m, "Arn")});
  return out;
}

// Collects the pages in the order served. If one page fails, the error is returned and the items
// already gathered are discarded.
Result<std::vector<Group>> Client::ListAllGroupsForUser(const Context& ctx, std::string_view userName) {
  return VORLIS_IAM_LIST_ALL(ListGroupsForUser, ListGroupsForUserOutput, Groups);
}

Result<ListAttachedUserPoliciesOutput> Client::ListAttachedUserPolicies(
    const Context& ctx, const ListAttachedUserPoliciesInput& input) {
  VORLIS_ASSIGN(Page page, listPage(ctx, "ListAttachedUserPolicies", input));
  ListAttachedUserPoliciesOutput out{.IsTruncated = page.isTruncated, .Marker = page.marker};
  for (const auto& m : members(page.response.result, "AttachedPolicies"))
    out.AttachedPolicies.push_back({text(m, "PolicyName"), text(m, "PolicyArn")});
  return out;
}

Result<std::vector<AttachedPolicy>> Client::ListAllAttachedUserPolicies(const Context& ctx,
                                                                        std::string_view userName) {
  return VORLIS_IAM_LIST_ALL(ListAttachedUserPolicies, ListAttachedUserPoliciesOutput, AttachedPolicies);
}

Result<ListUserPoliciesOutput> Client::ListUserPolicies(const Context& ctx,
                                                        const ListUserPoliciesInput& input) {
  VORLIS_ASSIGN(Page page, listPage(ctx, "ListUserPolicies", input));
  ListUserPoliciesOutput out{.IsTruncated = page.isTruncated, .Marker = page.marker};
  // Each <member> holds the policy name as its own text rather than in a child element, hence
  // xml::text and not the local text helper.
  for (const auto& m : members(page.response.result, "PolicyNames"))
    out.PolicyNames.push_back(xml::text(m));
  return out;
}

Result<std::vector<std::string>> Client::ListAllUserPolicies(const Context& ctx, std::string_view userName) {
  return VORLIS_IAM_LIST_ALL(ListUserPolicies, ListUserPoliciesOutput, PolicyNames);
}

Result<ListUserTagsOutput> Client::ListUserTags(const Context& ctx, const ListUserTagsInput& input) {
  VORLIS_ASSIGN(Page page, listPage(ctx, "ListUserTags", input));
  return ListUserTagsOutput{readTags(page.response.result), page.isTruncated, page.marker};
}

Result<std::vector<Tag>> Client::ListAllUserTags(const Context& ctx, std::string_view userName) {
  return VORLIS_IAM_LIST_ALL(ListUserTags, ListUserTagsOutput, Tags);
}

Result<ListAccessKeysOutput> Client::ListAccessKeys(const Context& ctx, const ListAccessKeysInput& input) {
  VORLIS_ASSIGN(Page page, listPage(ctx, "ListAccessKeys", input));
  ListAccessKeysOutput out{.IsTruncated = page.isTruncated, .Marker = page.marker};
  // These entries carry no secret; of the operations here only CreateAccessKey returns one.
  for (const auto& m : members(page.response.result, "AccessKeyMetadata"))
    out.AccessKeyMetadata.push_back(
        {text(m, "UserName"), text(m, "AccessKeyId"), text(m, "Status"), time(m, "CreateDate")});
  return out;
}

Result<std::vector<AccessKeyMetadata>> Client::ListAllAccessKeys(const Context& ctx,
                                                                 std::string_view userName) {
  // The last argument names the vector member of ListAccessKeysOutput, not the item type of the
  // same name.
  return VORLIS_IAM_LIST_ALL(ListAccessKeys, ListAccessKeysOutput, AccessKeyMetadata);
}

#undef VORLIS_IAM_LIST_ALL

Result<GetUserPolicyOutput> Client::GetUserPolicy(const Context& ctx, const GetUserPolicyInput& input) {
  query::Form form("GetUserPolicy", service_->info().apiVersion);
  form.add("UserName", input.UserName).add("PolicyName", input.PolicyName);
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));
  // IAM returns the document URL-encoded (RFC 3986), to be decoded as a query component.
  return GetUserPolicyOutput{text(parsed.result, "UserName"), text(parsed.result, "PolicyName"),
                             query::decodeComponent(text(parsed.result, "PolicyDocument"))};
}

// The document is passed on as plain JSON text, the same form GetUserPolicy returns after
// decoding, so a policy that was read can be put back unchanged.
Status Client::PutUserPolicy(const Context& ctx, const PutUserPolicyInput& input) {
  query::Form form("PutUserPolicy", service_->info().apiVersion);
  form.add("UserName", input.UserName)
      .add("PolicyName", input.PolicyName)
      .add("PolicyDocument", input.PolicyDocument);
  // Only success or failure matters here; the parsed answer is not used.
  VORLIS_TRY(query::call(ctx, *service_, form));
  return {};
}

Status Client::DeleteUserPolicy(const Context& ctx, const DeleteUserPolicyInput& input) {
  query::Form form("DeleteUserPolicy", service_->info().apiVersion);
  form.add("UserName", input.UserName).add("PolicyName", input.PolicyName);
  VORLIS_TRY(query::call(ctx, *service_, form));
  return {};
}

Result<CreateAccessKeyOutput> Client::CreateAccessKey(const Context& ctx, const CreateAccessKeyInput& input) {
  query::Form form("CreateAccessKey", service_->info().apiVersion);
  addIfPresent(form, "UserName", input.UserName);
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));
  pugi::xml_node k = xml::child(parsed.result, "AccessKey");
  CreateAccessKeyOutput out{AccessKey{text(k, "UserName"), text(k, "AccessKeyId"), text(k, "Status"),
                                      text(k, "SecretAccessKey"), time(k, "CreateDate")}};
  // No output of the process shows the new secret unless it is revealed on purpose.
  processSecrets().add(out.AccessKey.SecretAccessKey);
  return out;
}

Status Client::DeleteAccessKey(const Context& ctx, const DeleteAccessKeyInput& input) {
  query::Form form("DeleteAccessKey", service_->info().apiVersion);
  // The key id is required, while an empty UserName is left out and IAM infers the user from the
  // signing credentials.
  form.add("AccessKeyId", input.AccessKeyId);
  addIfPresent(form, "UserName", input.UserName);
  VORLIS_TRY(query::call(ctx, *service_, form));
  return {};
}

}  // namespace vorlis::aws::iam
