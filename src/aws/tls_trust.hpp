#pragma once
// The trust roots of one HTTP client: the system's roots, as curl finds them (its built-in CA file
// and directory), and those of an extra CA bundle when one was given (AWS_CA_BUNDLE), in one OpenSSL
// store. The store is built on the client's first TLS connection and shared by every later one:
// each connection's SSL context takes a reference instead of reading the files again.

#include <mutex>
#include <string>
#include <string_view>

struct x509_store_st;

namespace vorlis::aws::http {

class TrustStore {
 public:
  // `bundle` empty: the system's roots only.
  explicit TrustStore(std::string bundle);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Makes the store the certificate store of `sslContext` (an SSL_CTX), building it first when this
  // is the first connection. `systemFile` and `systemDirectory` are curl's built-in trust locations
  // (either may be empty). False when the bundle could not be read: the connection must fail, as it
  // would if the bundle were missing from every store.
  bool install(void* sslContext, std::string_view systemFile, std::string_view systemDirectory);

 private:
  std::string bundle_;
  std::once_flag built_;
  x509_store_st* store_ = nullptr;  // null when the bundle could not be read
};

}  // namespace vorlis::aws::http
