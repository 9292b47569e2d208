// The STS operations of the conformance tables, with the unsigned AssumeRoleWithWebIdentity of the
// credential sources.
#include "aws/credentials/sts.hpp"
#include "aws/sts.hpp"
#include "harness.hpp"
#include "output_json.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

// vorlis keeps role credentials as aws::Credentials; the SDK names the members as AWS's model does.
json credentials(const aws::Credentials& c) {
  // Both role operations write their credentials through here, so a change shows in the two
  // outputs alike. The expiration is marked as a timestamp, which lets the comparison treat it as
  // a time and not as text.
  return json{{"AccessKeyId", c.accessKeyId},
              {"SecretAccessKey", c.secretAccessKey},
              {"SessionToken", c.sessionToken},
              {"Expiration", out::time(c.expiration)}};
}

}  // namespace

void addStsOperations(Registry& r) {
  // The case is left unnamed because the operation takes no input; only the client's region and
  // credentials matter.
  r.add("sts", "GetCallerIdentity", [](const Context& ctx, const Case&, const ClientFactory& f) {
    return out::of(aws::sts::Client(f.client(aws::Service::kSts)).GetCallerIdentity(ctx), [](const auto& o) {
      return json{{"UserId", o.UserId}, {"Account", o.Account}, {"Arn", o.Arn}};
    });
  });
  r.add("sts", "AssumeRole", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The duration starts unset and is filled below only when the case has one, so a missing value
    // is never passed as 0 seconds.
    aws::sts::AssumeRoleInput in{.RoleArn = str(c.input, "RoleArn"),
                                 .RoleSessionName = str(c.input, "RoleSessionName"),
                                 .DurationSeconds = std::nullopt,
                                 .ExternalId = str(c.input, "ExternalId")};
    if (c.input.contains("DurationSeconds")) in.DurationSeconds = c.input.at("DurationSeconds").get<int>();
    return out::of(aws::sts::Client(f.client(aws::Service::kSts)).AssumeRole(ctx, in), [](const auto& o) {
      return json{{"Credentials", credentials(o.Credentials)},
                  {"AssumedRoleUser",
                   {{"AssumedRoleId", o.AssumedRoleUser.AssumedRoleId}, {"Arn", o.AssumedRoleUser.Arn}}}};
    });
  });
  // Sent by the web identity credential source without a signature; its output is the credentials.
  r.add("sts", "AssumeRoleWithWebIdentity",
        [](const Context& ctx, const Case& c, const ClientFactory& f) -> Result<json> {
          // This call goes through no service client, so the runner takes the endpoint table and
          // the transport from what the clients are built on and resolves the STS endpoint for the
          // case's region itself.
          const auto& deps = f.dependencies();
          VORLIS_ASSIGN(aws::Endpoint endpoint, deps.endpoints.resolve(aws::Service::kSts, f.region()));
          aws::credential_sts::WebIdentityRequest in{.roleArn = str(c.input, "RoleArn"),
                                                     .roleSessionName = str(c.input, "RoleSessionName"),
                                                     .webIdentityToken = str(c.input, "WebIdentityToken"),
                                                     .durationSeconds = std::nullopt};
          // The web identity token in the request stands in for a signature, so no AWS credentials
          // are passed to this call.
          return out::of(aws::credential_sts::assumeRoleWithWebIdentity(ctx, *deps.transport, endpoint, in),
                         [](const aws::Credentials& creds) {
                           return json{{"Credentials", credentials(creds)}};
                         });
        });
  // valueDiffers keeps its default of true, because the two content types differ in their text.
  r.knownDifference(
      "sts", "content-type",
      "Query bodies are declared \"application/x-www-form-urlencoded; charset=utf-8\" as botocore "
      "and awscli declare them; the JavaScript SDK leaves the charset out. STS accepts both.");
  // Here the header is present on one side only, which also counts as a differing value.
  r.knownDifference(
      "sts", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it "
      "only to S3, which requires it. The header is optional for every other service.");
}

}  // namespace vorlis::conformance
