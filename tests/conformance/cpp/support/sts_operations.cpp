// The STS operations of the conformance table.
#include "aws/sts.hpp"
#include "harness.hpp"

namespace vorlis::conformance {

void addStsOperations(Registry& r) {
  r.add("sts", "GetCallerIdentity", [](const Context& ctx, const Case&, const ClientFactory& f) {
    (void)aws::sts::Client(f.client(aws::Service::kSts)).GetCallerIdentity(ctx);
  });
  r.add("sts", "AssumeRole", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::sts::AssumeRoleInput in{.RoleArn = str(c.input, "RoleArn"),
                                 .RoleSessionName = str(c.input, "RoleSessionName"),
                                 .DurationSeconds = std::nullopt,
                                 .ExternalId = str(c.input, "ExternalId")};
    if (c.input.contains("DurationSeconds")) in.DurationSeconds = c.input.at("DurationSeconds").get<int>();
    (void)aws::sts::Client(f.client(aws::Service::kSts)).AssumeRole(ctx, in);
  });
  r.knownDifference(
      "sts", "content-type",
      "Query bodies are declared \"application/x-www-form-urlencoded; charset=utf-8\" as botocore "
      "and awscli declare them; the JavaScript SDK leaves the charset out. STS accepts both.");
  r.knownDifference(
      "sts", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it "
      "only to S3, which requires it. The header is optional for every other service.");
}

}  // namespace vorlis::conformance
