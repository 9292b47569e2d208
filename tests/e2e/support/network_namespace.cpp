/*
 * Reruns a test under `unshare` with its own network and mounts, and points name lookup there at
 * loopback. The outer process probes with `userNamespacesAvailable` and calls `rerunInNamespace`,
 * which marks the child through an environment variable. The child sees the mark in
 * `insideTestNamespace` and calls `prepareNamespace` before it uses loopback, since a new network
 * namespace starts with that interface down. `NoSuchNameResolver` then serves port 53 on its own
 * thread until it is destroyed.
 */
#include "support/network_namespace.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>

namespace vorlis::e2e {

namespace {

constexpr const char* kMarker = "VORLIS_E2E_IN_NAMESPACE";

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  return env;
}

// Both paths must exist, as a bind mount creates neither.
Status bindOver(const std::filesystem::path& source, const char* target) {
  if (::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
    return fail("bind-mount {} over {}: {}", source.string(), target, std::strerror(errno));
  }
  return {};
}

}  // namespace

bool insideTestNamespace() {
  const char* marker = std::getenv(kMarker);
  return marker != nullptr && std::string_view(marker) == "1";
}

Status userNamespacesAvailable() {
  const ProcessOutcome probe = runProcess("/usr/bin/unshare", {"-rnm", "/bin/true"}, currentEnvironment(),
                                          std::filesystem::current_path());
  if (probe.status != 0) return fail("unshare -rnm failed ({}): {}", probe.status, probe.err);
  return {};
}

ProcessOutcome rerunInNamespace(const std::string& testName) {
  std::vector<std::string> env = currentEnvironment();
  env.push_back(std::string(kMarker) + "=1");
  // Resolved here because inside `unshare` the link /proc/self/exe would name `unshare` itself,
  // not the test binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return runProcess("/usr/bin/unshare", {"-rnm", self, "--gtest_filter=" + testName}, env,
                    std::filesystem::current_path());
}

Status prepareNamespace(const std::filesystem::path& hosts, const std::filesystem::path& scratch) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return fail("socket: {}", std::strerror(errno));
  // The zeroed request and the limit of `IFNAMSIZ - 1` keep the interface name null-terminated.
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // Added to the flags just read, so that the interface's other flags survive the write.
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // `close` may overwrite errno, so the reason is kept first.
  const int saved = errno;
  ::close(fd);
  if (!up) return fail("bring loopback up: {}", std::strerror(saved));
  const std::filesystem::path resolv = scratch / "resolv.conf";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the file is mounted.
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
  VORLIS_TRY(bindOver(hosts, "/etc/hosts"));
  return bindOver(resolv, "/etc/resolv.conf");
}

Result<int> bindLoopbackDNSSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return fail("socket: {}", std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail("bind 127.0.0.1:53: {}", std::strerror(saved));
  }
  return fd;
}

Result<std::unique_ptr<NoSuchNameResolver>> NoSuchNameResolver::start() {
  VORLIS_ASSIGN(const int fd, bindLoopbackDNSSocket());
  return std::unique_ptr<NoSuchNameResolver>(new NoSuchNameResolver(fd));
}

// The thread starts in the initializer list; `thread_` is declared last, so `fd_` and `stop_` are
// ready when `serve` reads them.
NoSuchNameResolver::NoSuchNameResolver(int fd) : fd_(fd), thread_([this] { serve(); }) {}

// The socket closes only after the join, because `serve` may still be polling it.
NoSuchNameResolver::~NoSuchNameResolver() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void NoSuchNameResolver::serve() {
  std::array<unsigned char, 512> packet{};
  while (!stop_) {
    pollfd waiting{fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice `stop_` without traffic.
    if (::poll(&waiting, 1, 100) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t length =
        ::recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // A DNS header takes 12 bytes; a failed receive (-1) is skipped here too.
    if (length < 12) continue;
    // The question comes back with the answer flag, recursion available, and NXDOMAIN; no records.
    packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x01));
    // 0x83 is 0x80, recursion available, plus response code 3, NXDOMAIN.
    packet[3] = 0x83;
    // Bytes 6 to 11 hold the answer, authority and additional counts; the question count in bytes
    // 4 and 5 stays.
    std::memset(packet.data() + 6, 0, 6);
    ::sendto(fd_, packet.data(), static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&peer),
             peerLength);
  }
}

}  // namespace vorlis::e2e
