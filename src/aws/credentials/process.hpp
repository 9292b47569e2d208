#pragma once
// credential_process: the profile names a command whose standard output is a JSON document
// (Version 1) with the keys. The command runs through /bin/sh, as the SDKs run it: the profile is
// the operator's own file, and running what it names is the feature. Its output holds secrets and
// is never logged or quoted in an error; its standard error passes through to ours.

#include <chrono>
#include <string_view>

#include "aws/credentials/credentials.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

// The largest output accepted from the command.
inline constexpr std::size_t kMaxCredentialProcessOutput = 64 * 1024;

// Runs `command` and parses its output. The context bounds the run: when it ends, the command's
// process group (the shell and everything it started) is ended and the shell reaped.
Result<Credentials> runCredentialProcess(const Context& ctx, std::string_view command,
                                         std::string_view profile);

// Parses the output of a credential process: {"Version": 1, "AccessKeyId": ..., "SecretAccessKey":
// ..., "SessionToken": ..., "Expiration": "<RFC 3339>"}; the token and expiration are optional.
Result<Credentials> parseCredentialProcessOutput(std::string_view output, std::string_view profile);

}  // namespace vorlis::aws
