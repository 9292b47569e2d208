#include "site/api/https_probe.hpp"

#include <cstdlib>
#include <utility>

namespace vorlis::site {

namespace http = aws::http;

namespace {

class ClientProbe final : public HttpsProbe {
 public:
  explicit ClientProbe(std::shared_ptr<http::Client> client) : client_(std::move(client)) {}

  Result<http::Response> send(const Context& ctx, const http::Request& request,
                              const http::ReceiveOptions& receive) override {
    return client_->send(ctx, request, receive);
  }

 private:
  std::shared_ptr<http::Client> client_;
};

}  // namespace

std::shared_ptr<HttpsProbe> httpsProbeOver(std::shared_ptr<http::Client> client) {
  return std::make_shared<ClientProbe>(std::move(client));
}

std::shared_ptr<HttpsProbe> systemHttpsProbe() {
  http::ClientOptions options;
  // libcurl reads its built-in bundle only; the OpenSSL convention of SSL_CERT_FILE is kept by
  // adding that file to it.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    options.caFile = file;
  }
  return httpsProbeOver(std::make_shared<http::Client>(std::move(options)));
}

}  // namespace vorlis::site
