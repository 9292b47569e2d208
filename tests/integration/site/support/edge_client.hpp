#pragma once
// The HTTPS client through which verification tests reach the emulator's edge: every host name is
// connected to the edge on loopback, and the emulator's CA is trusted.

#include <memory>

#include "aws/http.hpp"
#include "awsemu/core/emulator.hpp"
#include "site/api/https_probe.hpp"

namespace vorlis::site::testing {

std::shared_ptr<aws::http::Client> edgeClient(awsemu::Emulator& emulator);

// The same client as the site manager's HTTPS probe.
std::shared_ptr<HttpsProbe> edgeProbe(awsemu::Emulator& emulator);

}  // namespace vorlis::site::testing
