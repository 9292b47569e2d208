#include "harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace vorlis::conformance {

void Registry::add(std::string service, std::string operation, Runner runner) {
  runners_[service + "/" + operation] = std::move(runner);
}

void Registry::knownDifference(std::string service, std::string header, std::string reason,
                               bool valueDiffers) {
  differences_[service].push_back({std::move(header), std::move(reason), valueDiffers});
}

const Runner* Registry::find(std::string_view service, std::string_view operation) const {
  auto it = runners_.find(std::string(service) + "/" + std::string(operation));
  return it == runners_.end() ? nullptr : &it->second;
}

std::vector<KnownDifference> Registry::differences(std::string_view service) const {
  auto it = differences_.find(service);
  return it == differences_.end() ? std::vector<KnownDifference>{} : it->second;
}

std::string str(const nlohmann::json& j, std::string_view name) {
  auto it = j.find(std::string(name));
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// Reads one request from `fd`; false when the peer closed before a whole request arrived.
bool readRequest(int fd, WireRequest& out) {
  std::string data;
  char buf[4096];
  std::size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::string_view head(data.data(), headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  std::size_t sp1 = requestLine.find(' ');
  std::size_t sp2 = requestLine.rfind(' ');
  out.method = std::string(requestLine.substr(0, sp1));
  out.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t contentLength = 0;
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = lower(std::string(line.substr(0, colon)));
      std::string value = trim(line.substr(colon + 1));
      if (name == "content-length") contentLength = std::stoul(value);
      out.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = end + 2;
  }
  out.body = data.substr(headerEnd + 4);
  while (out.body.size() < contentLength) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct CaptureServer::Impl {
  int listenFd = -1;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<WireRequest> requests;
  std::thread thread;

  void serve() {
    while (!stopping.load()) {
      pollfd p{listenFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      WireRequest req;
      if (readRequest(fd, req)) {
        {
          std::lock_guard lock(mutex);
          requests.push_back(std::move(req));
        }
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }
};

CaptureServer::CaptureServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CaptureServer::~CaptureServer() {
  impl_->stopping.store(true);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

Result<std::unique_ptr<CaptureServer>> CaptureServer::start(std::string_view host, int port) {
  auto impl = std::make_unique<Impl>();
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return fail("capture server: socket: {}", std::strerror(errno));
  int one = 1;
  ::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, std::string(host).c_str(), &addr.sin_addr) != 1)
    return fail("capture server: bad address {}", host);
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listenFd, 16) != 0) {
    std::string why = std::strerror(errno);
    ::close(impl->listenFd);
    return fail("capture server: listen on {}:{}: {}", host, port, why);
  }
  std::unique_ptr<CaptureServer> server(new CaptureServer(std::move(impl)));
  server->impl_->thread = std::thread([s = server->impl_.get()] { s->serve(); });
  return server;
}

std::vector<WireRequest> CaptureServer::take() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->requests, {});
}

}  // namespace vorlis::conformance
