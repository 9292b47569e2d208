#include "aws/tls_trust.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vorlis::aws::http {

TrustStore::TrustStore(std::string bundle) : bundle_(std::move(bundle)) {}

TrustStore::~TrustStore() {
  X509_STORE_free(store_);
}

bool TrustStore::install(void* sslContext, std::string_view systemFile, std::string_view systemDirectory) {
  std::call_once(built_, [&] {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return;
    // The system roots as curl itself would have loaded them; a location that is absent is no error
    // here (curl has already refused the connection if its own trust store could not be set up).
    if (!systemFile.empty()) (void)X509_STORE_load_file(store, std::string(systemFile).c_str());
    if (!systemDirectory.empty()) (void)X509_STORE_load_path(store, std::string(systemDirectory).c_str());
    if (!bundle_.empty() && X509_STORE_load_file(store, bundle_.c_str()) != 1) {
      X509_STORE_free(store);
      return;
    }
    store_ = store;
  });
  if (store_ == nullptr) return false;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store_);
  return true;
}

}  // namespace vorlis::aws::http
