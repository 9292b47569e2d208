#pragma once
// The two STS calls the credential sources make. AssumeRole goes through the typed STS client,
// signed with the source profile's credentials; AssumeRoleWithWebIdentity is sent unsigned (the
// web identity token is the proof), so it is built here on the Query codec and the transport.

#include <optional>
#include <string>

#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws::credential_sts {

struct WebIdentityRequest {
  std::string roleArn;
  std::string roleSessionName;
  std::string webIdentityToken;
  std::optional<int> durationSeconds;
};

// POSTs AssumeRoleWithWebIdentity to `endpoint` without a signature and returns the role's
// credentials; failures carry the ApiError of the response.
Result<Credentials> assumeRoleWithWebIdentity(const Context& ctx, http::Client& transport,
                                              const Endpoint& endpoint, const WebIdentityRequest& request);

// A role session name for sessions the operator did not name: "vorlis-" and the current time in
// nanoseconds, as the SDKs derive theirs.
std::string defaultRoleSessionName(Time now);

}  // namespace vorlis::aws::credential_sts
