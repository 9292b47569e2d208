#pragma once
// Running a test inside its own user, network and mount namespace, where the site's host names can
// resolve to the emulator's edge on port 443 as they would resolve to CloudFront: loopback is
// brought up, files are bind-mounted over /etc/hosts and /etc/resolv.conf, and a resolver on
// 127.0.0.1:53 answers every query "no such name", so that only the hosts file names anything.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "support/child_process.hpp"

namespace vorlis::e2e {

// True in the copy of the test binary that `rerunInNamespace` started.
bool insideTestNamespace();

// Whether unprivileged user namespaces can be created here; the reason when not.
Status userNamespacesAvailable();

// Runs this test binary again, filtered to `testName`, inside new user, network and mount
// namespaces in which this process is root.
ProcessOutcome rerunInNamespace(const std::string& testName);

// Inside the namespace: loopback up, `hosts` over /etc/hosts and a resolv.conf naming 127.0.0.1
// over /etc/resolv.conf.
Status prepareNamespace(const std::filesystem::path& hosts, const std::filesystem::path& scratch);

// A DNS server on 127.0.0.1:53 (UDP) that answers NXDOMAIN to every question.
// A UDP socket bound to 127.0.0.1:53 inside the namespace, for a test's own DNS server.
Result<int> bindLoopbackDNSSocket();

class NoSuchNameResolver {
 public:
  static Result<std::unique_ptr<NoSuchNameResolver>> start();
  ~NoSuchNameResolver();

 private:
  explicit NoSuchNameResolver(int fd);
  void serve();

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorlis::e2e
