#pragma once
// The HTTP transport, on libcurl. One `Client` is shared by every thread of the process: it keeps a
// pool of connection slots so that connections are reused, runs each request under the caller's
// `Context` (its deadline bounds the whole request; cancelling it aborts the request in flight at
// once), never follows redirects unless the request asks for it, streams request bodies from memory
// or from a region of a file, and either collects the response body or passes it to a consumer,
// always within a byte bound set by the caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws::http {

struct Header {
  std::string name;
  std::string value;
};

// Headers in the order they were added; lookups ignore the case of the name.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : items_(headers) {}

  void add(std::string name, std::string value);
  // Replaces every header of that name with one.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& all() const { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<Header> items_;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A request body: nothing, bytes in memory, or `length` bytes of a file from `offset`. A body can be
// read any number of times, so a retried request sends it again from the start.
class Body {
 public:
  Body() = default;
  static Body bytes(std::string data);
  static Body file(std::filesystem::path path, std::uint64_t offset, std::uint64_t length);

  std::uint64_t size() const { return size_; }
  bool isFile() const { return !path_.empty(); }
  // The bytes of an in-memory body (empty for a file body).
  std::string_view memory() const { return data_ ? std::string_view(*data_) : std::string_view(); }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t offset() const { return offset_; }

 private:
  std::shared_ptr<const std::string> data_;
  std::filesystem::path path_;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
};

struct Request {
  std::string method = "GET";
  // Absolute URL with the path and query already percent-encoded as they go on the wire.
  std::string url;
  // Sent exactly as given; a Host header given here replaces the one derived from the URL. The
  // transport adds Content-Length for a body and sends no Accept, Expect or Accept-Encoding.
  Headers headers;
  Body body;
  bool followRedirects = false;
};

// Receives the body of a successful (2xx) response in pieces; an error aborts the request and is
// returned wrapped, except ErrStopReceiving, which ends the body there: the request then succeeds
// with the response's status and headers, and the connection is not reused.
using BodyConsumer = std::function<Status(std::span<const std::uint8_t>)>;

struct ReceiveOptions {
  // The most body bytes accepted; a larger body fails with ErrBodyTooLarge.
  std::uint64_t maxBodyBytes = 16 * 1024 * 1024;
  // When set, a 2xx body goes to the consumer instead of `Response::body`. Other statuses are
  // always collected (up to kMaxErrorBodyBytes, the rest is dropped) so that errors can be parsed.
  BodyConsumer consumer;
};

inline constexpr std::uint64_t kMaxErrorBodyBytes = 256 * 1024;

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// What went wrong below HTTP; the payload of every transport error, so that the retry layer can
// tell the cases apart.
enum class TransportFailure {
  kCancelled,        // the Context was cancelled
  kDeadline,         // the Context's deadline passed
  kTimeout,          // the transport's own connect or stall limit
  kConnectFailed,    // refused, unreachable, or name resolution failed
  kConnectionReset,  // the connection broke mid-request (reset, closed early, send or receive error)
  kTls,              // certificate or handshake failure
  kBodyTooLarge,     // the response body exceeded the caller's bound
  kBodyConsumer,     // the body consumer failed
  kRequestBody,      // the request body could not be read
  kOther,
};
std::string_view toString(TransportFailure failure);

struct TransportError {
  TransportFailure failure = TransportFailure::kOther;
  // True once any response body byte reached a consumer: the request cannot be repeated without
  // the consumer seeing the bytes twice.
  bool bodyDelivered = false;
};

// The sentinel of a response body larger than the caller's bound.
extern const Error ErrBodyTooLarge;
// What a body consumer returns to stop receiving a body it has read enough of.
extern const Error ErrStopReceiving;

struct ClientOptions {
  // Extra trust roots (PEM) in addition to the system trust store, e.g. from AWS_CA_BUNDLE.
  std::string caFile;
  std::chrono::milliseconds connectTimeout{10'000};
  // A transfer that moves no byte for this long fails with kTimeout (zero: no stall limit).
  std::chrono::milliseconds stallTimeout{60'000};
  long maxRedirects = 10;
  // Idle connection slots kept for reuse.
  std::size_t maxIdleSlots = 128;
  std::string userAgent = "vorlis";
  // Connection targets in place of the URL's host and port, as "host:port:connect-host:connect-port"
  // (curl's CONNECT_TO form); the URL, Host header and TLS server name stay the URL's.
  std::vector<std::string> connectTo{};
};

// Takes the extra trust roots from AWS_CA_BUNDLE (looked up through `env`) unless `options`
// already names a CA file, as the official tools do.
ClientOptions withCaBundleFromEnvironment(
    ClientOptions options, const std::function<std::optional<std::string>(std::string_view)>& env);

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request. A response with any status is a success here; transport failures are
  // errors carrying a TransportError payload (and the Context's cause when it ended). Thread-safe.
  Result<Response> send(const Context& ctx, const Request& request, const ReceiveOptions& receive = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The transport failure of `err` found through any wrapping, or nullptr.
const TransportError* transportError(const Error& err);

}  // namespace vorlis::aws::http
