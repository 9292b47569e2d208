/*
 * Sends the conformance cases' requests to a small HTTP server on the loopback interface and keeps
 * what arrived for comparison. A table line gives CaseClients its region, credentials and clock;
 * its clients address the case's own endpoint, but their connections are led to the server's port.
 * The server's thread parses each request, stores it and sends back the canned answer, sharing
 * both with the test through one mutex. A test therefore sets the answer before it runs an
 * operation and takes the requests afterwards. The registry, built once, maps service and
 * operation names to the runners.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"

namespace vorlis::conformance {

void Registry::add(std::string service, std::string operation, Runner runner) {
  // The key is the joined name, such as "s3/GetObject". Assignment replaces an earlier runner with
  // the same key.
  runners_[service + "/" + operation] = std::move(runner);
}

void Registry::knownDifference(std::string service, std::string header, std::string reason,
                               bool valueDiffers) {
  differences_[service].push_back({std::move(header), std::move(reason), valueDiffers});
}

// Gives a pointer to the stored runner, not a copy, or null when the operation is not registered;
// callers must check.
const Runner* Registry::find(std::string_view service, std::string_view operation) const {
  auto it = runners_.find(std::string(service) + "/" + std::string(operation));
  return it == runners_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::operations() const {
  std::vector<std::string> out;
  for (const auto& [name, runner] : runners_)
    out.push_back(name);
  return out;
}

std::vector<KnownDifference> Registry::differences(std::string_view service) const {
  auto it = differences_.find(service);
  return it == differences_.end() ? std::vector<KnownDifference>{} : it->second;
}

// A missing key and a value that is not text both give empty text, so the number 5 reads as "" and
// not "5".
std::string str(const nlohmann::json& j, std::string_view name) {
  auto it = j.find(std::string(name));
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

namespace {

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
  // One recv may bring part of the headers, or headers and body together. The search covers all
  // the data each time, so a separator split across two reads is still found.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::string_view head(data.data(), headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  std::size_t sp1 = requestLine.find(' ');
  // The target lies between the first and last space. In "GET /a HTTP/1.1" these are at 3 and 6,
  // so substr(4, 2) gives "/a".
  std::size_t sp2 = requestLine.rfind(' ');
  out.method = std::string(requestLine.substr(0, sp1));
  out.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t contentLength = 0;
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // The last header line has no line ending of its own, because head stops before the blank
    // line.
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = text::lowerAscii(line.substr(0, colon));
      std::string value = trim(line.substr(colon + 1));
      if (name == "content-length") contentLength = std::stoul(value);
      // Names are stored in lower case; repeated headers stay as separate entries in arrival
      // order.
      out.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = end + 2;
  }
  // Starts with the body bytes that came along with the headers. With a Content-Length of 10 and 4
  // bytes here, the loop reads on for the other 6.
  out.body = data.substr(headerEnd + 4);
  while (out.body.size() < contentLength) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// The answer as it goes on the wire.
std::string wireAnswer(const CannedAnswer& answer, bool head) {
  std::string out = fmt::format("HTTP/1.1 {} Answer\r\n", answer.status);
  bool hasLength = false;
  for (const auto& [name, value] : answer.headers) {
    // The server closes after each answer, so it writes its own Connection header and drops the
    // case's.
    if (text::equalsIgnoreCaseAscii(name, "Connection")) continue;
    // A length given by the case wins. This matters for HEAD, where it describes a body that is
    // not sent.
    hasLength = hasLength || text::equalsIgnoreCaseAscii(name, "Content-Length");
    out += fmt::format("{}: {}\r\n", name, value);
  }
  if (!hasLength) out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  out += "Connection: close\r\n\r\n";
  if (!head) out += answer.body;
  return out;
}

}  // namespace

// The mutex guards requests and answer. listenFd and port are set before the thread starts and do
// not change while it runs.
struct CaptureServer::Impl {
  int listenFd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<WireRequest> requests;
  CannedAnswer answer;
  std::thread thread;

  void serve() {
    while (!stopping.load()) {
      pollfd p{listenFd, POLLIN, 0};
      // The 50 ms limit lets an idle thread notice stopping, so the destructor does not wait for
      // another connection.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      WireRequest req;
      if (readRequest(fd, req)) {
        std::string out;
        {
          std::lock_guard lock(mutex);
          out = wireAnswer(answer, req.method == "HEAD");
          // Stored before the answer is sent, so a client that has its answer will find its
          // request in take().
          requests.push_back(std::move(req));
        }
        for (std::size_t sent = 0; sent < out.size();) {
          // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
          // test process. send may also take only part of the data.
          ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
      ::close(fd);
    }
  }
};

CaptureServer::CaptureServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CaptureServer::~CaptureServer() {
  impl_->stopping.store(true);
  // Joins before closing the socket, so the thread cannot poll a descriptor number that has been
  // reused.
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

Result<std::unique_ptr<CaptureServer>> CaptureServer::start() {
  auto impl = std::make_unique<Impl>();
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return fail("capture server: socket: {}", std::strerror(errno));
  int one = 1;
  ::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listenFd, 16) != 0 ||
      ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // Copied before close, which may change errno.
    std::string why = std::strerror(errno);
    ::close(impl->listenFd);
    return fail("capture server: listen on the loopback interface: {}", why);
  }
  impl->port = ntohs(addr.sin_port);
  std::unique_ptr<CaptureServer> server(new CaptureServer(std::move(impl)));
  // The thread holds a plain pointer to Impl, which stays put on the heap when the unique_ptr
  // moves.
  server->impl_->thread = std::thread([s = server->impl_.get()] { s->serve(); });
  return server;
}

int CaptureServer::port() const {
  return impl_->port;
}

std::vector<WireRequest> CaptureServer::take() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->requests, {});
}

void CaptureServer::answerWith(CannedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answer = std::move(answer);
}

CaseClients::CaseClients(const nlohmann::json& line, std::string_view endpoint, int serverPort)
    : region_(str(line, "region")) {
  const nlohmann::json& c = line.value("credentials", nlohmann::json::object());
  aws::Credentials creds{.accessKeyId = str(c, "accessKeyId"),
                         .secretAccessKey = str(c, "secretAccessKey"),
                         .sessionToken = str(c, "sessionToken"),
                         .expiration = std::nullopt};
  if (creds.accessKeyId.empty()) {
    creds.accessKeyId = "AKIDCONFORMANCE0001";
    creds.secretAccessKey = "conformance/secret/key/0000000000000000000";
  }
  deps_.credentials = aws::staticCredentials(std::move(creds));
  auto parsed = aws::parseEndpointUrl(endpoint);
  std::string authority = parsed ? parsed->authority() : std::string(endpoint);
  if (authority.find(':') == std::string::npos)
    authority += parsed && parsed->scheme == "https" ? ":443" : ":80";
  deps_.transport = std::make_shared<aws::http::Client>(aws::http::ClientOptions{
      .caFile = "", .connectTo = {fmt::format("{}:127.0.0.1:{}", authority, serverPort)}});
  deps_.endpoints = aws::EndpointResolver(
      [url = std::string(endpoint)](std::string_view name) -> std::optional<std::string> {
        // Other names look unset, so the machine's own endpoint variables cannot change a case.
        if (name == "AWS_ENDPOINT_URL") return url;
        return std::nullopt;
      });
  // A single attempt keeps an error answer from causing repeated requests in the capture.
  deps_.retry.maxAttempts = 1;
  if (std::string time = str(line, "time"); !time.empty()) {
    auto fixed = parseIso8601(time).value();
    // A fixed time makes the signing date, and so the signature, repeatable.
    deps_.clock = [fixed] { return fixed; };
  }
}

std::shared_ptr<aws::ServiceClient> CaseClients::client(aws::Service service) const {
  return std::make_shared<aws::ServiceClient>(aws::ServiceDescriptor{service, region_}, deps_);
}

CaptureServer* loopbackServer() {
  // Started on first use and shared by the process. A failed start is remembered too, and callers
  // then get null.
  static const Result<std::unique_ptr<CaptureServer>> server = CaptureServer::start();
  return server ? server->get() : nullptr;
}

std::vector<TableLine> loadTable(const std::string& path) {
  std::vector<TableLine> out;
  std::ifstream in(path);
  std::string line;
  // Each non-empty line is one JSON document; a malformed one throws from parse.
  while (std::getline(in, line))
    if (!line.empty()) out.push_back({nlohmann::json::parse(line)});
  return out;
}

std::string tableLineName(const ::testing::TestParamInfo<TableLine>& info) {
  std::string name = info.param.line.value("id", "");
  // GoogleTest accepts only letters, digits and underscores: "get-1.a" becomes "get_1_a". Ids must
  // still differ after this, as test names must be unique.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

const Registry& registry() {
  static const Registry r = [] {
    Registry reg;
    addS3Operations(reg);
    addStsOperations(reg);
    addCloudFrontOperations(reg);
    addAcmOperations(reg);
    addIamOperations(reg);
    addCloudWatchOperations(reg);
    return reg;
  }();
  return r;
}

std::optional<aws::Service> serviceNamed(std::string_view name) {
  // The match is exact and case-sensitive; an unknown name gives nullopt.
  static const std::pair<std::string_view, aws::Service> kNames[] = {
      {"s3", aws::Service::kS3},   {"sts", aws::Service::kSts}, {"cloudfront", aws::Service::kCloudFront},
      {"acm", aws::Service::kAcm}, {"iam", aws::Service::kIam}, {"cloudwatch", aws::Service::kCloudWatch}};
  for (const auto& [n, s] : kNames)
    if (n == name) return s;
  return std::nullopt;
}

}  // namespace vorlis::conformance
