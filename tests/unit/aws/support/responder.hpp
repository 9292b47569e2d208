#pragma once
// A small loopback HTTP/1.1 server for transport and retry tests: each request is answered by a
// scripted reply, which may also break the connection, never answer, or stream a body slowly.
// Connections are kept alive, so tests can see whether the client reuses them.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlis::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)

  // The first value of a header, compared without case; "" when absent.
  std::string header(std::string_view name) const;
};

struct Reply {
  enum class Action {
    kRespond,   // status, headers and body; Content-Length added
    kReset,     // reset the connection without answering
    kHang,      // never answer (until the server stops or the client goes away)
    kSlowBody,  // headers with a huge Content-Length, then `body` repeatedly until the client leaves
  };
  Action action = Action::kRespond;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class Responder {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  explicit Responder(Handler handler);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }
  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void acceptLoop();
  void serve(int fd, int connection);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace vorlis::testing
