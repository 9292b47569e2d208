#pragma once
// A throw-away certificate authority generated at start-up: the HTTPS listeners present leaf
// certificates it signs, and clients trust them through the CA certificate (AWS_CA_BUNDLE).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace awsemu {

struct LeafCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

class TestCa {
 public:
  static vorlis::Result<TestCa> create();
  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;
  ~TestCa();

  const std::string& certificatePem() const;
  // A certificate for the given DNS names and IP addresses ("127.0.0.1"), valid for a year.
  vorlis::Result<LeafCertificate> issue(const std::vector<std::string>& dnsNames,
                                        const std::vector<std::string>& ipAddresses) const;

 private:
  struct Impl;
  explicit TestCa(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace awsemu
