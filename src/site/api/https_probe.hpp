#pragma once
// The HTTPS requests of verification and inspection, which fetch the live site from its public host
// names. The manager is given a probe at construction; in normal use it is a client that trusts the
// system's roots.

#include <memory>

#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::site {

class HttpsProbe {
 public:
  virtual ~HttpsProbe() = default;

  /// Sends one request under `ctx`: a response of any status is a success; fails on a transport
  /// failure (connection, TLS, time limit, cancellation, a body consumer's error).
  virtual Result<aws::http::Response> send(const Context& ctx, const aws::http::Request& request,
                                           const aws::http::ReceiveOptions& receive) = 0;
};

/// The probe that sends through `client`.
std::shared_ptr<HttpsProbe> httpsProbeOver(std::shared_ptr<aws::http::Client> client);

/// The probe of normal use: the system trust store with the roots of SSL_CERT_FILE when set, and no
/// redirect followed unless a request asks for it.
std::shared_ptr<HttpsProbe> systemHttpsProbe();

}  // namespace vorlis::site
