// The IAM operations of the conformance table.
#include "aws/iam.hpp"
#include "harness.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

aws::iam::Client client(const ClientFactory& clients) {
  return aws::iam::Client(clients.client(aws::Service::kIam));
}

aws::iam::ListUserInput listInput(const json& in) {
  aws::iam::ListUserInput out{str(in, "UserName"), str(in, "Marker"), std::nullopt};
  if (in.contains("MaxItems")) out.MaxItems = in.at("MaxItems").get<int>();
  return out;
}

}  // namespace

void addIamOperations(Registry& r) {
  r.add("iam", "GetUser", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).GetUser(ctx, {str(c.input, "UserName")});
  });
  r.add("iam", "CreateUser", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::iam::CreateUserInput in{
        str(c.input, "Path"), str(c.input, "UserName"), str(c.input, "PermissionsBoundary"), {}};
    for (const auto& t : c.input.value("Tags", json::array()))
      in.Tags.push_back({str(t, "Key"), str(t, "Value")});
    (void)client(f).CreateUser(ctx, in);
  });
  r.add("iam", "ListGroupsForUser", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListGroupsForUser(ctx, listInput(c.input));
  });
  r.add("iam", "ListAttachedUserPolicies", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListAttachedUserPolicies(ctx, listInput(c.input));
  });
  r.add("iam", "ListUserPolicies", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListUserPolicies(ctx, listInput(c.input));
  });
  r.add("iam", "ListUserTags", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListUserTags(ctx, listInput(c.input));
  });
  r.add("iam", "ListAccessKeys", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListAccessKeys(ctx, listInput(c.input));
  });
  r.add("iam", "GetUserPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).GetUserPolicy(ctx, {str(c.input, "UserName"), str(c.input, "PolicyName")});
  });
  r.add("iam", "PutUserPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).PutUserPolicy(
        ctx, {str(c.input, "UserName"), str(c.input, "PolicyName"), str(c.input, "PolicyDocument")});
  });
  r.add("iam", "DeleteUserPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DeleteUserPolicy(ctx, {str(c.input, "UserName"), str(c.input, "PolicyName")});
  });
  r.add("iam", "CreateAccessKey", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).CreateAccessKey(ctx, {str(c.input, "UserName")});
  });
  r.add("iam", "DeleteAccessKey", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DeleteAccessKey(ctx, {str(c.input, "UserName"), str(c.input, "AccessKeyId")});
  });
  r.knownDifference(
      "iam", "content-type",
      "Query bodies are declared \"application/x-www-form-urlencoded; charset=utf-8\" as botocore and "
      "awscli declare them; the JavaScript SDK leaves the charset out. IAM accepts both.");
  r.knownDifference(
      "iam", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. IAM does not need it.");
}

}  // namespace vorlis::conformance
