/*
 * Serves HTTP on a loopback port with one accept thread and one thread per connection. A
 * connection thread cuts a request out of its buffer, records it, asks the handler for a reply and
 * carries out that reply's action, then goes on to the next request on the same socket. The
 * handler runs without the mutex, so connections can call it at the same time. Stopping sets a
 * flag, shuts the sockets down to wake blocked calls, and joins the threads.
 */
#include "support/responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/text.hpp"

namespace vorlis::testing {
namespace {

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take just part of the data, hence the loop; MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalsIgnoreCaseAscii(k, name)) return v;
  return "";
}

Responder::Responder(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 64);
  // The bind asked for port 0, so the kernel picked a free port, which has to be read back here.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

Responder::~Responder() {
  // Set before the shutdown, so that the accept it wakes with an error finds the flag and leaves
  // the loop.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  {
    // With the accept thread joined, no descriptor or thread can be added any more. The lock must
    // be released before the joins below, because serve takes it to remove its descriptor.
    std::lock_guard lock(mutex_);
    for (int fd : openFds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_)
    t.join();
}

std::string Responder::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> Responder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Responder::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int connection = ++connections_;
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void Responder::serve(int fd, int connection) {
  std::string buffer;
  char chunk[16384];
  auto readMore = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  bool open = true;
  while (open && !stopping_) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!readMore()) {
        open = false;
        break;
      }
    if (!open) break;
    ReceivedRequest req;
    req.connection = connection;
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, sp1);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4: "/a?b=1".
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    std::size_t length = 0;
    // Without a Content-Length the body is taken as empty. Bytes past the length stay in the
    // buffer as the start of the next request.
    if (std::string cl = req.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
    while (buffer.size() < length)
      if (!readMore()) {
        open = false;
        break;
      }
    if (!open) break;
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so requests() already includes the request being
      // answered.
      requests_.push_back(req);
    }

    Reply reply = handler_(req);
    if (reply.action == Reply::Action::kReset) {
      // Linger on with a zero timeout makes the close below send a reset instead of an orderly
      // end.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      break;
    }
    if (reply.action == Reply::Action::kHang) {
      pollfd p{fd, POLLIN, 0};
      // poll gives 0 on each 50 ms timeout, so the wait ends when the client sends or closes, or
      // soon after stopping_ is set.
      while (!stopping_ && ::poll(&p, 1, 50) == 0) {
      }
      break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\n";
    for (const auto& [k, v] : reply.headers)
      out += k + ": " + v + "\r\n";
    if (reply.action == Reply::Action::kSlowBody) {
      out += "Content-Length: 1000000000000\r\n\r\n";
      if (!sendAll(fd, out)) break;
      while (!stopping_ && sendAll(fd, reply.body))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
    // A HEAD reply announces the length of a body it does not send; with an empty body the header
    // is left out, so a handler can supply its own.
    if (req.method != "HEAD" || !reply.body.empty())
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (req.method != "HEAD") out += reply.body;
    if (!sendAll(fd, out)) break;
  }
  {
    // The descriptor leaves the list before it is closed, since its number may be reused at once
    // and the destructor would then shut down some other socket.
    std::lock_guard lock(mutex_);
    std::erase(openFds_, fd);
  }
  ::close(fd);
}

}  // namespace vorlis::testing
