/*
 * Builds clients that reach the emulator's edge under the site's real host names.
 */
#include "support/edge_client.hpp"

#include <string>

namespace vorlis::site::testing {

std::shared_ptr<aws::http::Client> edgeClient(awsemu::Emulator& emulator) {
  aws::http::ClientOptions options{.caFile = emulator.caFile().string()};
  // The empty host and port before the address match every request, whatever its URL names.
  options.connectTo = {"::127.0.0.1:" + std::to_string(emulator.edgePort())};
  return std::make_shared<aws::http::Client>(std::move(options));
}

std::shared_ptr<HttpsProbe> edgeProbe(awsemu::Emulator& emulator) {
  return httpsProbeOver(edgeClient(emulator));
}

}  // namespace vorlis::site::testing
