// The listeners, on cpp-httplib. This is the only translation unit that includes httplib.
#include "awsemu/core/emulator.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "aws/sigv4.hpp"
#include "awsemu/core/dispatcher.hpp"
#include "awsemu/core/state_file.hpp"

namespace awsemu {

namespace {

namespace sigv4 = vorlis::aws::sigv4;

// Certificates and keys loaded from PEM, owned for the listener's lifetime.
struct TlsIdentity {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

vorlis::Result<TlsIdentity> loadIdentity(const LeafCertificate& leaf) {
  TlsIdentity id;
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_mem_buf(leaf.certificatePem.data(), static_cast<int>(leaf.certificatePem.size())), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(leaf.privateKeyPem.data(), static_cast<int>(leaf.privateKeyPem.size())), BIO_free);
  id.cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  id.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!id.cert || !id.key) return vorlis::fail("load a generated certificate");
  return id;
}

// Certificates of the edge listener, issued per server name on first use.
struct SniCertificates {
  const TestCa* ca = nullptr;
  std::mutex mutex;
  std::map<std::string, TlsIdentity> byName;

  SSL_CTX* contextFor(SSL_CTX* base, const std::string& name);
  std::map<std::string, std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>> contexts;
};

SSL_CTX* SniCertificates::contextFor(SSL_CTX* base, const std::string& name) {
  std::lock_guard lock(mutex);
  auto it = contexts.find(name);
  if (it != contexts.end()) return it->second.get();
  auto leaf = ca->issue({name}, {});
  if (!leaf) return nullptr;
  auto id = loadIdentity(*leaf);
  if (!id) return nullptr;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_set_options(ctx.get(), SSL_CTX_get_options(base));
  SSL_CTX_use_certificate(ctx.get(), id->cert.get());
  SSL_CTX_use_PrivateKey(ctx.get(), id->key.get());
  byName.emplace(name, std::move(*id));
  SSL_CTX* raw = ctx.get();
  contexts.emplace(name, std::move(ctx));
  return raw;
}

int onServerName(SSL* ssl, int* /*alert*/, void* arg) {
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (name == nullptr) return SSL_TLSEXT_ERR_OK;
  auto* sni = static_cast<SniCertificates*>(arg);
  SSL_CTX* ctx = sni->contextFor(SSL_get_SSL_CTX(ssl), name);
  if (ctx != nullptr) SSL_set_SSL_CTX(ssl, ctx);
  return SSL_TLSEXT_ERR_OK;
}

Request toRequest(const httplib::Request& in, std::string body, bool tls) {
  Request r;
  r.method = in.method;
  r.target = in.target;
  std::size_t q = r.target.find('?');
  r.rawPath = r.target.substr(0, q);
  r.path = sigv4::uriDecode(r.rawPath);
  if (q != std::string::npos) {
    for (auto& p : sigv4::parseQuery(std::string_view(r.target).substr(q + 1))) {
      r.query.emplace_back(std::move(p.name), std::move(p.value));
    }
  }
  for (const auto& [name, value] : in.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    auto it = r.headers.find(name);
    if (it == r.headers.end()) {
      r.headers.emplace(name, value);
    } else {
      it->second += "," + value;
    }
  }
  r.body = std::move(body);
  r.tls = tls;
  r.remoteAddr = in.remote_addr;
  return r;
}

// The socket of this process whose local and peer ports are the given ones, or -1.
int socketWithPorts(int localPort, int remotePort) {
  const auto portOf = [](const sockaddr_storage& address) -> int {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
  };
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = std::stoi(name);
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    if (portOf(local) == localPort && portOf(peer) == remotePort) return fd;
  }
  return -1;
}

// Shuts the connection that `in` arrived on in both directions, so that the client gets nothing
// back: the library's own writes of the answer then fail, and it closes the socket.
void closeConnection(const httplib::Request& in) {
  const int fd = in.ssl != nullptr ? SSL_get_fd(in.ssl) : socketWithPorts(in.local_port, in.remote_port);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// The exchange that the serving thread is answering, from its handler until the library has written
// the answer and calls the logger. A connection is served by one thread, one request at a time, so a
// thread has at most one exchange pending.
struct PendingExchange {
  bool active = false;
  CriticalPath::Clock::time_point arrived;
  std::uint64_t bodyBytesReceived = 0;
  std::uint64_t providedBytes = 0;           // a body sent through a content provider (chunked)
  std::string exchange;                      // the operation, method and target, once known
  std::function<void()> answered = nullptr;  // a fault's hook for the moment the answer is written
};
thread_local PendingExchange pendingExchange;

std::string describeExchange(std::string_view operation, const httplib::Request& in) {
  constexpr std::size_t kTargetShown = 200;
  const std::string_view target = std::string_view(in.target).substr(0, kTargetShown);
  return fmt::format("{} {} {}", operation.empty() ? "-" : operation, in.method, target);
}

void writeResponse(const httplib::Request& in, Response&& out, bool drop, httplib::Response& res,
                   bool chunked = false) {
  res.status = out.status;
  if (drop) {
    if (in.method == "HEAD") {
      // The library sends no body for HEAD, so a cut-off body would still leave a whole answer.
      closeConnection(in);
      return;
    }
    // Headers go out, then the connection closes before the announced body: the client gets no answer.
    res.set_content_provider(1024, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  std::string contentType;
  for (auto& [name, value] : out.headers) {
    if (CaseInsensitiveLess{}(name, "Content-Type") == false &&
        CaseInsensitiveLess{}("Content-Type", name) == false) {
      contentType = value;
      continue;
    }
    res.set_header(name, value);
  }
  if (chunked) {
    if (in.method != "HEAD") pendingExchange.providedBytes = out.body.size();
    auto body = std::make_shared<std::string>(std::move(out.body));
    res.set_chunked_content_provider(contentType.empty() ? "application/octet-stream" : contentType,
                                     [body](std::size_t, httplib::DataSink& sink) {
                                       if (!body->empty()) sink.write(body->data(), body->size());
                                       sink.done();
                                       return true;
                                     });
  } else if (!out.body.empty()) {
    res.set_content(std::move(out.body), contentType.empty() ? "application/octet-stream" : contentType);
  } else if (!contentType.empty()) {
    res.set_header("Content-Type", contentType);
  }
}

// The whole request body. The server library refuses form bodies (application/x-www-form-urlencoded)
// over 8 KiB when it reads them itself, and that limit is compiled into the library, so defining
// CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH here would change nothing. Query requests of IAM
// carry policy documents far larger than that (AWS accepts an inline policy of 2,048 characters
// without white space, and URL encoding triples most of them), so the emulator reads every body
// through a content reader, which leaves form bodies alone. Multipart bodies (browser uploads,
// which no emulated operation accepts) are drained and dropped.
std::string readBody(const httplib::Request& in, const httplib::ContentReader& reader) {
  std::string body;
  auto append = [&body](const char* data, std::size_t length) {
    body.append(data, length);
    return true;
  };
  if (in.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; },
           [](const char*, std::size_t) { return true; });
    return {};
  }
  reader(append);
  return body;
}

}  // namespace

struct Emulator::Impl {
  Options options;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> edge;
  TlsIdentity serverIdentity;
  SniCertificates sni;
  int httpsPort = 0, httpPort = 0, edgePort = 0;
  std::filesystem::path caFile;
  std::vector<std::thread> threads;
  std::mutex saveMutex;
  std::condition_variable saveWake;
  bool stopping = false;
  bool stopped = false;
  bool saveFailing = false;  // the last save in the background failed; guarded by saveMutex

  void install(httplib::Server& server, bool tls, bool isEdge);
  vorlis::Status saveNow();
  void saveInBackground();
};

void Emulator::Impl::install(httplib::Server& server, bool tls, bool isEdge) {
  auto serve = [this, tls, isEdge](CriticalPath::Clock::time_point arrived, const httplib::Request& in,
                                   std::string body, httplib::Response& res) {
    const std::uint64_t bodyBytesReceived = body.size();
    Request request = toRequest(in, std::move(body), tls);
    // The control API is the test's or benchmark's own traffic, not the client's.
    const bool counted = isEdge || request.path.rfind(kControlPrefix, 0) != 0;
    pendingExchange = {counted, arrived, bodyBytesReceived, 0, {}};
    // AWS answers bodies as stored; the server library would gzip text for clients that accept it.
    // The request belongs to the library's connection loop, which reads it again after the handler.
    const_cast<httplib::Request&>(in).headers.erase("Accept-Encoding");
    try {
      if (isEdge) {
        Response answer = dispatcher->dispatchEdge(request);
        if (counted) pendingExchange.exchange = describeExchange("edge", in);
        writeResponse(in, std::move(answer), false, res);
        return;
      }
      Outcome outcome = dispatcher->dispatch(request);
      if (counted) pendingExchange.exchange = describeExchange(request.operation, in);
      if (!outcome.drop) pendingExchange.answered = std::move(outcome.answered);
      writeResponse(in, std::move(outcome.response), outcome.drop, res, outcome.chunked);
    } catch (const std::exception& e) {
      ApiFailure failure{500, "InternalError", std::string("emulator failure: ") + e.what(), {}};
      writeResponse(in, errorResponse({Protocol::kS3, {}}, failure, request.requestId), false, res);
    }
  };
  // A request has arrived once its head is read: a body is read after that, by the handler.
  auto withoutBody = [serve](const httplib::Request& in, httplib::Response& res) {
    serve(CriticalPath::Clock::now(), in, {}, res);
  };
  auto withBody = [serve](const httplib::Request& in, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    const auto arrived = CriticalPath::Clock::now();
    serve(arrived, in, readBody(in, reader), res);
  };
  // Every path: a decoded object key may hold "?" or a line break.
  const std::string any = R"(/[\s\S]*)";
  server.Get(any, withoutBody);
  server.Options(any, withoutBody);
  server.Post(any, withBody);
  server.Put(any, withBody);
  server.Delete(any, withBody);
  server.Patch(any, withBody);
  // A connection holds its thread while it is kept alive, and clients keep several open at once
  // (the product's object pool 64); fewer threads would leave the later connections unanswered.
  server.new_task_queue = [threads = options.threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(30);
  // The library writes a response's headers and its body separately; with Nagle's algorithm the body
  // then waits for the client's delayed acknowledgement of the headers (about 40 ms on Linux), which
  // would make every object read cost 40 ms here while it costs nothing at AWS.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(60);
  server.set_write_timeout(60);
  // The library calls its logger once it has written the answer: the exchange ends here.
  server.set_logger([this](const httplib::Request& in, const httplib::Response& res) {
    if (!pendingExchange.active) return;
    pendingExchange.active = false;
    std::uint64_t sent = 0;
    if (in.method != "HEAD") sent = res.body.empty() ? pendingExchange.providedBytes : res.body.size();
    runtime->counters().recordExchange(pendingExchange.arrived, pendingExchange.bodyBytesReceived, sent,
                                       pendingExchange.exchange);
    if (pendingExchange.answered) std::exchange(pendingExchange.answered, nullptr)();
  });
}

vorlis::Status Emulator::Impl::saveNow() {
  if (options.stateDir.empty()) return {};
  std::lock_guard lock(saveMutex);
  return writeStateFile(options.stateDir, *runtime, dispatcher->saveServices());
}

// Saves what changed. A failed save keeps the state marked as changed, so that the next round tries
// again, and is reported on standard error once until a save succeeds: while serving, the emulator
// has no caller to hand the error to.
void Emulator::Impl::saveInBackground() {
  vorlis::Status saved = saveNow();
  std::lock_guard lock(saveMutex);
  if (saved) {
    if (saveFailing)
      fmt::print(stderr, "awsemu: the state is saved again in {}\n", options.stateDir.string());
    saveFailing = false;
    return;
  }
  runtime->markChanged();
  if (!saveFailing) fmt::print(stderr, "awsemu: save the state: {}\n", saved.error());
  saveFailing = true;
}

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Emulator::~Emulator() {
  stop();
}

vorlis::Result<std::unique_ptr<Emulator>> Emulator::start(Options options, const Assembly& assembly) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  const Options& o = impl->options;
  VORLIS_ASSIGN(TestCa ca, TestCa::create());
  impl->runtime = std::make_unique<Runtime>(std::move(ca), o.region, o.partition);
  impl->runtime->setRealism(o.realism);
  if (!o.functionRunner.empty() && ::access(o.functionRunner.c_str(), X_OK) != 0)
    return vorlis::fail("the function runner {} is not an executable file", o.functionRunner.string());
  impl->runtime->setFunctionRunner(o.functionRunner);
  impl->runtime->setCreateFunctionTags(o.createFunctionTags);
  impl->dispatcher = std::make_unique<Dispatcher>(*impl->runtime);
  assembly(*impl->dispatcher, *impl->runtime);

  if (!o.stateDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.stateDir, ec);
    if (ec) return vorlis::fail("create state directory {}: {}", o.stateDir.string(), ec.message());
    VORLIS_ASSIGN(auto services, readStateFile(o.stateDir, *impl->runtime));
    impl->dispatcher->loadServices(services);
  }

  // The CA certificate for clients (AWS_CA_BUNDLE).
  impl->caFile = o.caFile;
  if (impl->caFile.empty()) {
    impl->caFile = o.stateDir.empty()
                       ? std::filesystem::temp_directory_path() /
                             ("awsemu-ca-" + std::to_string(::getpid()) + "-" +
                              std::to_string(reinterpret_cast<std::uintptr_t>(impl.get())) + ".pem")
                       : o.stateDir / "ca.pem";
  }
  {
    std::ofstream out(impl->caFile, std::ios::binary | std::ios::trunc);
    out << impl->runtime->ca().certificatePem();
    if (!out) return vorlis::fail("write the CA certificate to {}", impl->caFile.string());
  }

  VORLIS_ASSIGN(LeafCertificate leaf, impl->runtime->ca().issue({"localhost"}, {"127.0.0.1", "::1"}));
  VORLIS_ASSIGN(impl->serverIdentity, loadIdentity(leaf));
  impl->https =
      std::make_unique<httplib::SSLServer>(impl->serverIdentity.cert.get(), impl->serverIdentity.key.get());
  if (!impl->https->is_valid()) return vorlis::fail("set up the HTTPS listener");
  impl->http = std::make_unique<httplib::Server>();
  impl->install(*impl->https, true, false);
  impl->install(*impl->http, false, false);

  // The library listens with a backlog of 5: a client that opens its object pool's 64 connections at
  // once would see most of them dropped and retried a second later (the kernel's SYN retransmission),
  // a stall that AWS never shows. Listening again on the bound socket raises the backlog.
  auto bind = [&](httplib::Server& server, int port, std::string_view what) -> vorlis::Result<int> {
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
      httplib::default_socket_options(sock);
      listening = sock;
    });
    int bound = port;
    if (port == 0) {
      bound = server.bind_to_any_port(o.host);
      if (bound <= 0) return vorlis::fail("bind the {} listener on {}", what, o.host);
    } else if (!server.bind_to_port(o.host, port)) {
      return vorlis::fail("bind the {} listener on {}:{}", what, o.host, port);
    }
    server.set_socket_options(httplib::default_socket_options);  // drops the reference to `listening`
    if (listening < 0 || ::listen(listening, SOMAXCONN) != 0)
      return vorlis::fail("raise the {} listener's backlog: {}", what, std::strerror(errno));
    return bound;
  };
  VORLIS_ASSIGN(impl->httpsPort, bind(*impl->https, o.httpsPort, "HTTPS"));
  VORLIS_ASSIGN(impl->httpPort, bind(*impl->http, o.httpPort, "HTTP"));

  if (impl->dispatcher->hasEdge()) {
    impl->sni.ca = &impl->runtime->ca();
    Impl* raw = impl.get();
    impl->edge = std::make_unique<httplib::SSLServer>([raw](SSL_CTX& ctx) {
      SSL_CTX_use_certificate(&ctx, raw->serverIdentity.cert.get());
      SSL_CTX_use_PrivateKey(&ctx, raw->serverIdentity.key.get());
      SSL_CTX_set_tlsext_servername_callback(&ctx, onServerName);
      SSL_CTX_set_tlsext_servername_arg(&ctx, &raw->sni);
      return true;
    });
    impl->install(*impl->edge, true, true);
    VORLIS_ASSIGN(impl->edgePort, bind(*impl->edge, o.edgePort, "edge"));
  }

  auto endpoint = [&](std::string_view scheme, int port) {
    return fmt::format("{}://{}:{}", scheme, o.host, port);
  };
  nlohmann::json info = {{"https_endpoint", endpoint("https", impl->httpsPort)},
                         {"http_endpoint", endpoint("http", impl->httpPort)},
                         {"https_port", impl->httpsPort},
                         {"http_port", impl->httpPort},
                         {"ca_file", impl->caFile.string()},
                         {"region", o.region},
                         {"account_id", defaults::kAccountId},
                         {"other_account_id", defaults::kOtherAccountId}};
  if (impl->edgePort != 0) {
    info["edge_endpoint"] = endpoint("https", impl->edgePort);
    info["edge_port"] = impl->edgePort;
  }
  impl->dispatcher->setInfo(std::move(info));

  Impl* raw = impl.get();
  raw->threads.emplace_back([raw] { raw->https->listen_after_bind(); });
  raw->threads.emplace_back([raw] { raw->http->listen_after_bind(); });
  if (raw->edge) raw->threads.emplace_back([raw] { raw->edge->listen_after_bind(); });
  if (!o.stateDir.empty()) {
    raw->threads.emplace_back([raw] {
      std::unique_lock lock(raw->saveMutex);
      while (!raw->stopping) {
        raw->saveWake.wait_for(lock, std::chrono::milliseconds(250));
        if (raw->stopping) break;
        if (raw->runtime->takeChanged()) {
          lock.unlock();
          raw->saveInBackground();
          lock.lock();
        }
      }
    });
  }
  // Serving starts on the listener threads; stop() must not overtake them.
  for (httplib::Server* server : {static_cast<httplib::Server*>(raw->https.get()), raw->http.get(),
                                  static_cast<httplib::Server*>(raw->edge.get())}) {
    while (server != nullptr && !server->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Emulator>(new Emulator(std::move(impl)));  // private constructor
}

void Emulator::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  {
    std::lock_guard lock(impl_->saveMutex);
    impl_->stopping = true;
  }
  impl_->saveWake.notify_all();
  impl_->https->stop();
  impl_->http->stop();
  if (impl_->edge) impl_->edge->stop();
  for (auto& t : impl_->threads)
    t.join();
  impl_->threads.clear();
  if (auto saved = impl_->saveNow(); !saved)
    fmt::print(stderr, "awsemu: save the state at stop: {}\n", saved.error());
  if (impl_->options.caFile.empty() && impl_->options.stateDir.empty()) {
    std::error_code ec;
    std::filesystem::remove(impl_->caFile, ec);
  }
}

int Emulator::httpsPort() const {
  return impl_->httpsPort;
}
int Emulator::httpPort() const {
  return impl_->httpPort;
}
int Emulator::edgePort() const {
  return impl_->edgePort;
}
std::string Emulator::httpsEndpoint() const {
  return fmt::format("https://{}:{}", impl_->options.host, impl_->httpsPort);
}
std::string Emulator::httpEndpoint() const {
  return fmt::format("http://{}:{}", impl_->options.host, impl_->httpPort);
}
const std::filesystem::path& Emulator::caFile() const {
  return impl_->caFile;
}
Runtime& Emulator::runtime() {
  return *impl_->runtime;
}
vorlis::Status Emulator::save() {
  return impl_->saveNow();
}

}  // namespace awsemu
