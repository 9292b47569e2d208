#pragma once
// The public checks of HTTPS verification, apart from the verifier: which files are fetched and at
// which path, which configured host names the distribution lacks, and how one response is hashed.
// A body is hashed as it streams and never held: the transfer is stopped once one byte more than
// the expected size has arrived, which is enough to tell a longer body.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "site/api/https_probe.hpp"
#include "site/api/verify_result.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// The URL path a file is fetched at: "/" for the index document, the directory ("/docs/") for an
// index document below it in "directory" routing, else "/" + key; percent-encoded.
std::string verificationPath(std::string_view key, std::string_view indexDocument,
                             std::string_view routingMode);

// The files fetched without `all`: the index document (when present), then the first other file.
std::vector<sitefiles::File> verificationSample(std::span<const sitefiles::File> files,
                                                std::string_view indexDocument);

// The host names, as configured and in their order, that are not among the distribution's aliases
// (compared lower-cased and without one trailing dot).
std::vector<std::string> missingDistributionAliases(const aws::cloudfront::DistributionSummary& summary,
                                                    std::span<const std::string> hostnames);

// A response body as it arrives: hashed up to one byte more than the expected size, after which its
// consumer stops the transfer.
class VerifiedBody {
 public:
  explicit VerifiedBody(std::int64_t expectedSize);

  Status consume(std::span<const std::uint8_t> bytes);
  aws::http::BodyConsumer consumer();
  std::int64_t bytesRead() const { return read_; }
  // The digest of what was read, lower-case hex; once.
  std::string finishHex();

 private:
  std::int64_t limit_;  // expected size + 1; zero for an invalid expected size
  std::int64_t read_ = 0;
  crypto::Sha256 hasher_;
};

// The digest of a verified response: status 200, a Content-Length (when given) of the expected
// size, a valid expected size, and exactly that many body bytes.
Result<std::string> hashVerifiedResponse(const aws::http::Response& response, std::int64_t expectedSize,
                                         VerifiedBody& body);

// Where and how the checks run.
struct VerificationTarget {
  std::vector<std::string> hostnames;  // the domain, then the aliases
  std::string canonicalDomain;
  std::string indexDocument;
  std::string routingMode;
};

// One check per (host name, file), host-major: the canonical redirect of a non-canonical host name,
// then the content fetch and its digest. A failing check records its error and the loop goes on.
std::vector<VerifyCheck> runVerificationChecks(const Context& ctx, HttpsProbe& client,
                                               const VerificationTarget& target,
                                               std::span<const sitefiles::File> files);

// The bound of one verification request: connection, headers and body together.
inline constexpr std::chrono::seconds kVerificationRequestTimeout{300};

}  // namespace vorlis::site
