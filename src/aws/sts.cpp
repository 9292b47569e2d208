/*
 * Sends STS operations as Query-protocol forms through the shared ServiceClient and copies the
 * parsed XML result into the output structs. Both calls take the same path: build a form with the
 * service's API version, run query::call, then read child elements by name. A failed call returns
 * its error before any field is read.
 */
#include "aws/sts.hpp"

#include "aws/query_client.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::sts {
namespace {

// A missing element reads as an empty string, so callers can't tell it from an empty one.
std::string text(const pugi::xml_node& node, std::string_view name) {
  return xml::childText(node, name).value_or("");
}

}  // namespace

Client::Client(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

Client::Client(std::string region, ClientDependencies deps)
    : service_(std::make_shared<ServiceClient>(ServiceDescriptor{Service::kSts, std::move(region)},
                                               std::move(deps))) {}

Result<GetCallerIdentityOutput> Client::GetCallerIdentity(const Context& ctx, const GetCallerIdentityInput&) {
  VORLIS_ASSIGN(query::Response parsed,
                query::call(ctx, *service_, query::Form("GetCallerIdentity", service_->info().apiVersion)));
  return GetCallerIdentityOutput{.UserId = text(parsed.result, "UserId"),
                                 .Account = text(parsed.result, "Account"),
                                 .Arn = text(parsed.result, "Arn")};
}

Result<AssumeRoleOutput> Client::AssumeRole(const Context& ctx, const AssumeRoleInput& input) {
  query::Form form("AssumeRole", service_->info().apiVersion);
  form.add("RoleArn", input.RoleArn).add("RoleSessionName", input.RoleSessionName);
  // Optional parameters are left out of the form when unset; a duration of 0 counts as set and is
  // sent.
  if (input.DurationSeconds) form.add("DurationSeconds", std::to_string(*input.DurationSeconds));
  if (!input.ExternalId.empty()) form.add("ExternalId", input.ExternalId);
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));
  pugi::xml_node c = xml::child(parsed.result, "Credentials");
  AssumeRoleOutput out;
  out.Credentials.accessKeyId = text(c, "AccessKeyId");
  out.Credentials.secretAccessKey = text(c, "SecretAccessKey");
  out.Credentials.sessionToken = text(c, "SessionToken");
  // A missing Expiration leaves the field at its default, but one that doesn't parse fails the
  // whole call.
  if (auto exp = xml::childText(c, "Expiration")) {
    auto when = parseIso8601(*exp);
    if (!when) return fail(wrap("STS AssumeRole: decode response: Expiration", when.error()));
    out.Credentials.expiration = *when;
  }
  // text() hides missing elements, so without this check blank credentials would be returned as a
  // success.
  if (out.Credentials.empty()) return fail("STS AssumeRole: the response carries no credentials");
  pugi::xml_node user = xml::child(parsed.result, "AssumedRoleUser");
  out.AssumedRoleUser = {text(user, "AssumedRoleId"), text(user, "Arn")};
  return out;
}

}  // namespace vorlis::aws::sts
