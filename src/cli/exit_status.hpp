#pragma once
// The exit statuses of the commands, as the process returns them to the shell.

namespace vorlis::cli {

inline constexpr int kExitSuccess = 0;
// The command failed; standard error says why.
inline constexpr int kExitFailure = 1;
// The deploy prepared everything it could and stopped while the TLS certificate waits for DNS
// validation; the report names the records to publish.
inline constexpr int kExitCertificatePending = 2;

}  // namespace vorlis::cli
