// The transport against a loopback responder: bodies both ways, bounds, connection reuse,
// concurrency, cancellation and deadlines in flight, broken connections and redirects.

#include "aws/http.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/responder.hpp"

namespace vorlis::aws::http {
namespace {

using testing::Reply;
using testing::Responder;

// Wraps a body in the plain 200 reply that most handlers return; tests that need another status or
// a misbehaving server build the Reply themselves.
Reply ok(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Reply{Reply::Action::kRespond, 200, std::move(headers), std::move(body)};
}

// Leaves the method at its default, which the first test sees arrive as GET; tests for other
// methods overwrite it. The path is appended as it stands, so it must start with a slash and
// already be percent-encoded.
Request get(const Responder& server, std::string path = "/") {
  Request r;
  r.url = server.url() + path;
  return r;
}

// Reduces a failed result to its failure kind for a single comparison. A success, or an error that
// carries no TransportError, is recorded as a test failure here and then reported as kOther, so
// the null pointer is never followed.
TransportFailure failureOf(const Result<Response>& r) {
  EXPECT_FALSE(r);
  if (r) return TransportFailure::kOther;
  const TransportError* t = transportError(r.error());
  EXPECT_NE(t, nullptr) << r.error().message();
  return t ? t->failure : TransportFailure::kOther;
}

TEST(HttpTransport, SendsHeadersExactlyAndReadsTheResponse) {
  Responder server([](const auto&) {
    return ok("hello", {{"X-Amz-Request-Id", "R1"}, {"ETag", "\"abc\""}});
  });
  Client client;
  Request req = get(server, "/a%20b?x=1");
  // The connection still goes to the loopback address in the URL; only the header sent to the
  // server changes.
  req.headers.add("Host", "bucket.example");
  req.headers.add("X-Custom", "v");
  req.headers.add("X-Empty", "");
  Result<Response> resp = client.send(Context::background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hello");
  EXPECT_EQ(resp->headers.get("x-amz-request-id"), "R1");
  EXPECT_EQ(resp->headers.get("etag"), "\"abc\"");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/a%20b?x=1");
  EXPECT_EQ(seen[0].header("Host"), "bucket.example");
  EXPECT_EQ(seen[0].header("X-Custom"), "v");
  // header() also yields "" for names that were not sent, as the checks below show, so only the
  // raw list can prove that an empty header arrived.
  bool emptyHeaderSent = false;
  for (const auto& [k, v] : seen[0].headers)
    emptyHeaderSent |= k == "X-Empty" && v.empty();
  EXPECT_TRUE(emptyHeaderSent);
  // Nothing is added that the signer would not know about.
  EXPECT_EQ(seen[0].header("Accept"), "");
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "");
  EXPECT_EQ(seen[0].header("Expect"), "");
}

// The requests run one after another, so the connection is idle again before the next one needs
// it: five requests, one connection.
TEST(HttpTransport, ReusesConnectionsAcrossRequests) {
  Responder server([](const auto&) { return ok("x"); });
  Client client;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(client.send(Context::background(), get(server)));
  EXPECT_EQ(server.connections(), 1);
}

// The responder echoes the target, and each thread asks for paths of its own, such as "/3/7". A
// response handed to the wrong thread would therefore not match and would not be counted.
TEST(HttpTransport, ServesManyThreadsAtOnce) {
  Responder server([](const testing::ReceivedRequest& r) { return ok(r.target); });
  Client client;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The rest
    // is captured by reference, which holds because the threads are joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        auto r = client.send(Context::background(), get(server, path));
        if (r && r->body == path) ++good;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  // 8 threads with 10 requests each. The connection count is only an upper bound, since a thread
  // that starts late can take over a connection another has finished with.
  EXPECT_EQ(good.load(), 80);
  EXPECT_LE(server.connections(), 8);
}

// Owns a file in the temporary directory for the length of a test and removes it on destruction.
// The process id and the counter in the name keep parallel test processes, and several files
// within one process, from colliding.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    path_ = std::filesystem::temp_directory_path() /
            ("vorlis-http-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is complete on disk before a request reads it.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Offset 4 and length 8 of the sixteen characters select "456789ab". Sending the same Request
// twice shows that the body is read again from offset 4 instead of continuing where the first send
// stopped, which any resend depends on.
TEST(HttpTransport, StreamsAFileRegionAndSendsItAgain) {
  Responder server([](const auto&) { return ok(""); });
  TempFile file("0123456789abcdef");
  Client client;
  Request req = get(server, "/key");
  req.method = "PUT";
  req.body = Body::file(file.path(), 4, 8);
  ASSERT_TRUE(client.send(Context::background(), req));
  ASSERT_TRUE(client.send(Context::background(), req));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.body, "456789ab");
    EXPECT_EQ(r.header("Content-Length"), "8");
  }
}

// Empty PUT and POST requests must still announce Content-Length 0, since servers may otherwise
// refuse them or wait for a body. For DELETE and HEAD the header is left unchecked.
TEST(HttpTransport, MethodsAndMemoryBodies) {
  Responder server([](const auto&) { return ok(""); });
  Client client;
  struct Case {
    std::string method;
    std::string body;
  } cases[] = {{"POST", "Action=GetCallerIdentity"}, {"DELETE", ""}, {"PUT", ""}, {"POST", ""}, {"HEAD", ""}};
  for (const auto& c : cases) {
    Request req = get(server);
    req.method = c.method;
    req.body = Body::bytes(c.body);
    ASSERT_TRUE(client.send(Context::background(), req)) << c.method;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  // Comparing by index works because each send returns before the next begins, so requests arrive
  // in the order of the cases.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, cases[i].body);
    if (cases[i].method == "PUT" || cases[i].method == "POST") {
      EXPECT_EQ(seen[i].header("Content-Length"), std::to_string(cases[i].body.size()));
    }
  }
}

TEST(HttpTransport, MissingBodyFileIsARequestBodyFailure) {
  Responder server([](const auto&) { return ok(""); });
  Client client;
  Request req = get(server);
  req.method = "PUT";
  req.body = Body::file("/nonexistent/vorlis-body", 0, 3);
  EXPECT_EQ(failureOf(client.send(Context::background(), req)), TransportFailure::kRequestBody);
}

// The same 100-byte reply passes with a bound of 100 and fails with 99. The failure can be
// recognised both by its kind and by the ErrBodyTooLarge sentinel.
TEST(HttpTransport, BodyBoundIsInclusiveAndExceedingItIsDistinct) {
  Responder server([](const auto&) { return ok(std::string(100, 'x')); });
  Client client;
  ReceiveOptions exact;
  exact.maxBodyBytes = 100;
  auto fits = client.send(Context::background(), get(server), exact);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), 100u);

  ReceiveOptions small;
  small.maxBodyBytes = 99;
  auto tooLarge = client.send(Context::background(), get(server), small);
  EXPECT_EQ(failureOf(tooLarge), TransportFailure::kBodyTooLarge);
  EXPECT_TRUE(is(tooLarge.error(), ErrBodyTooLarge));
}

TEST(HttpTransport, ConsumerReceivesSuccessBodiesOnly) {
  // The handler captures this by reference and reads it for each reply, so changing it between two
  // sends switches the server to 404.
  int status = 200;
  Responder server([&](const auto&) { return Reply{Reply::Action::kRespond, status, {}, "payload"}; });
  Client client;
  std::string consumed;
  ReceiveOptions receive;
  receive.consumer = [&](std::span<const std::uint8_t> bytes) {
    consumed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Status();
  };
  auto r = client.send(Context::background(), get(server), receive);
  ASSERT_TRUE(r);
  EXPECT_EQ(consumed, "payload");
  // The consumer took the bytes, so none are kept in the response. For the 404 below it is the
  // reverse: the body stays in the response, where a caller can read the error text, and the
  // consumer is not called.
  EXPECT_EQ(r->body, "");

  consumed.clear();
  status = 404;
  r = client.send(Context::background(), get(server), receive);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "payload");
  EXPECT_EQ(consumed, "");
}

// The consumer's own error has to stay in the chain beneath the transport error, so a caller can
// tell its digest mismatch from a network fault.
TEST(HttpTransport, ConsumerFailureAbortsAndStaysReachable) {
  Responder server([](const auto&) { return ok(std::string(1000, 'x')); });
  Client client;
  const Error refused("digest mismatch");
  ReceiveOptions receive;
  receive.consumer = [&](std::span<const std::uint8_t>) -> Status { return fail(refused); };
  auto r = client.send(Context::background(), get(server), receive);
  EXPECT_EQ(failureOf(r), TransportFailure::kBodyConsumer);
  EXPECT_TRUE(is(r.error(), refused));
  // Bytes had reached the consumer before it refused them, so the body counts as delivered even
  // though the request failed.
  EXPECT_TRUE(transportError(r.error())->bodyDelivered);
}

TEST(HttpTransport, CancellationAbortsATransferInFlight) {
  Responder server([](const auto&) {
    return Reply{Reply::Action::kSlowBody, 200, {}, std::string(512, 'x')};
  });
  Client client;
  Context ctx = Context::background().withCancel();
  std::uint64_t received = 0;
  ReceiveOptions receive;
  // Lifts the size bound so that cancellation is what ends the transfer.
  receive.maxBodyBytes = UINT64_MAX;
  receive.consumer = [&](std::span<const std::uint8_t> bytes) {
    received += bytes.size();
    if (received >= 4096) ctx.cancel();
    // Reports success even after cancelling, so the result must come from the context and not be
    // classed as kBodyConsumer.
    return Status();
  };
  auto r = client.send(ctx, get(server), receive);
  EXPECT_EQ(failureOf(r), TransportFailure::kCancelled);
  EXPECT_TRUE(is(r.error(), ErrCanceled));
  EXPECT_GE(received, 4096u);
}

TEST(HttpTransport, CancellationFromAnotherThreadWakesAWaitingRequest) {
  Responder server([](const auto&) { return Reply{Reply::Action::kHang, 200, {}, ""}; });
  Client client;
  Context ctx = Context::background().withCancel();
  const Error stop("lease lost");
  std::thread canceller([&] {
    // Waits until the responder has recorded the request, so the cancel meets a send that is
    // already waiting for its reply and not one that has yet to start.
    while (server.requests().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx.cancel(stop);
  });
  auto r = client.send(ctx, get(server));
  canceller.join();
  EXPECT_EQ(failureOf(r), TransportFailure::kCancelled);
  // The error passed to cancel() comes back through the result, so the caller learns why the
  // request was stopped.
  EXPECT_TRUE(is(r.error(), stop));
}

// The responder never answers, so the 100 ms timeout is what ends the wait. It is reported as
// kDeadline, distinct from an explicit cancel.
TEST(HttpTransport, ContextDeadlineBoundsTheRequest) {
  Responder server([](const auto&) { return Reply{Reply::Action::kHang, 200, {}, ""}; });
  Client client;
  auto r = client.send(Context::background().withTimeout(std::chrono::milliseconds(100)), get(server));
  EXPECT_EQ(failureOf(r), TransportFailure::kDeadline);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded));
}

TEST(HttpTransport, AnEndedContextSendsNothing) {
  Responder server([](const auto&) { return ok(""); });
  Client client;
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  EXPECT_EQ(failureOf(client.send(ctx, get(server))), TransportFailure::kCancelled);
  // The context is checked before anything goes out: the server must see no request at all, not
  // merely an abandoned one.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTransport, BrokenAndRefusedConnectionsAreTold) {
  Responder server([](const auto&) { return Reply{Reply::Action::kReset, 200, {}, ""}; });
  Client client;
  EXPECT_EQ(failureOf(client.send(Context::background(), get(server))), TransportFailure::kConnectionReset);

  int closedPort;
  {
    // Exists only to obtain a port that was just in use. Leaving the block destroys the responder,
    // so connecting to that port afterwards is refused.
    Responder gone([](const auto&) { return ok(""); });
    closedPort = gone.port();
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  auto refused = client.send(Context::background(), req);
  EXPECT_EQ(failureOf(refused), TransportFailure::kConnectFailed);
  EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos);
}

TEST(HttpTransport, ErrorTextsLeaveOutTheQuery) {
  Responder server([](const auto&) { return Reply{Reply::Action::kReset, 200, {}, ""}; });
  Client client;
  // The reset forces an error whose text may describe the URL. Presigned URLs carry their
  // signature in the query, which must not end up in logs.
  auto r = client.send(Context::background(), get(server, "/k?X-Amz-Signature=secretish"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("secretish"), std::string::npos) << r.error().message();
}

// Without followRedirects a 301 is an ordinary successful result with its Location untouched,
// because an HTTP status is not a transport failure. With it, the relative "/new" is resolved
// against the server and the final response is returned.
TEST(HttpTransport, RedirectsAreFollowedOnlyWhenAsked) {
  Responder server([](const testing::ReceivedRequest& r) {
    if (r.target == "/old") return Reply{Reply::Action::kRespond, 301, {{"Location", "/new"}}, "moved"};
    return ok("new place");
  });
  Client client;
  auto notFollowed = client.send(Context::background(), get(server, "/old"));
  ASSERT_TRUE(notFollowed);
  EXPECT_EQ(notFollowed->status, 301);
  EXPECT_EQ(notFollowed->headers.get("location"), "/new");

  Request req = get(server, "/old");
  req.followRedirects = true;
  auto followed = client.send(Context::background(), req);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "new place");
}

// A caFile set in the options wins over AWS_CA_BUNDLE, and with neither present the field stays
// empty.
TEST(HttpOptions, CaBundleComesFromTheEnvironmentUnlessGiven) {
  auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_CA_BUNDLE") return "/etc/extra-ca.pem";
    return std::nullopt;
  };
  EXPECT_EQ(withCaBundleFromEnvironment({}, env).caFile, "/etc/extra-ca.pem");
  ClientOptions given;
  given.caFile = "/own.pem";
  EXPECT_EQ(withCaBundleFromEnvironment(given, env).caFile, "/own.pem");
  EXPECT_EQ(
      withCaBundleFromEnvironment({}, [](std::string_view) { return std::optional<std::string>(); }).caFile,
      "");
}

TEST(HttpHeaders, LookupIgnoresCaseAndSetReplacesAll) {
  Headers h{{"ETag", "a"}, {"etag", "b"}, {"Content-Type", "text/plain"}};
  EXPECT_EQ(h.get("ETAG"), "a");
  // Replaces both spellings with a single entry: three headers lose two and gain one, leaving two
  // with Content-Type.
  h.set("Etag", "c");
  EXPECT_EQ(h.all().size(), 2u);
  EXPECT_EQ(h.get("etag"), "c");
  h.remove("CONTENT-TYPE");
  EXPECT_FALSE(h.has("content-type"));
}

}  // namespace
}  // namespace vorlis::aws::http
