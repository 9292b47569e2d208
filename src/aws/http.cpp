/*
 * Sends one HTTP request through libcurl and blocks the calling thread until it finishes, fails,
 * is cancelled or reaches its deadline. A request borrows a slot from the client's pool and keeps
 * its state in a Transfer on the stack; curl's callbacks fill that in during the loop, and
 * afterwards it becomes a Response or a typed transport error. Slots keep their own connections,
 * while DNS entries and TLS sessions are shared under mutexes. A slot must not return to the pool
 * while its easy handle is still attached to its multi handle.
 */
#include "aws/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "aws/tls_trust.hpp"
#include "core/text.hpp"

namespace vorlis::aws::http {

// Both are sentinels matched with is(), not by text. A consumer returns ErrStopReceiving to end
// the download early, which send treats as success.
const Error ErrBodyTooLarge("response body exceeds the size limit");
const Error ErrStopReceiving("response body receiving stopped by its consumer");

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One connection slot: a multi handle (which owns the connection cache) and its easy handle. A
// slot serves one request at a time and keeps its connections for the next.
struct Slot {
  // Members are destroyed in reverse order, so the easy handle is cleaned up before the multi
  // handle. Either is null when curl could not create it, which send checks.
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The state of one request while curl runs it.
struct Transfer {
  const Request* request = nullptr;
  const ReceiveOptions* receive = nullptr;
  CURL* easy = nullptr;

  Fd file;
  // Bytes already handed to curl, counted from the start of the body, not of the file.
  std::uint64_t sent = 0;
  std::optional<Error> requestBodyError;

  Response response;
  std::uint64_t received = 0;
  bool tooLarge = false;
  // Set before the consumer first runs, so an error can tell the caller that part of the body may
  // already have been used.
  bool delivered = false;
  std::optional<Error> consumerError;
  bool stopped = false;

  // Atomic because a cancel may come from another thread while the progress callback reads it.
  std::atomic<bool> cancelled{false};
};

// Fills curl's buffer with the next piece of the body. With a body of 100 bytes, 90 sent and room
// for 64, it copies 10; the following call finds nothing left and returns 0, which tells curl the
// body is complete.
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const Body& body = t->request->body;
  std::uint64_t left = body.size() - std::min(t->sent, body.size());
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  if (!body.isFile()) {
    std::memcpy(buffer, body.memory().data() + t->sent, want);
    t->sent += want;
    return want;
  }
  // pread takes an absolute position, so a rewind only has to change sent. A short read is fine,
  // because curl asks again for the rest.
  ssize_t n = ::pread(t->file.get(), buffer, want, static_cast<off_t>(body.offset() + t->sent));
  // Zero means the file ended while bytes were still owed, since want is above 0 here. The cause
  // is stored because curl itself would report just an aborted callback.
  if (n <= 0) {
    t->requestBodyError =
        n == 0 ? errorf("request body file {} ended before {} bytes", body.path().string(), body.size())
               : errorf("read request body file {}: {}", body.path().string(), std::strerror(errno));
    return CURL_READFUNC_ABORT;
  }
  t->sent += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

// curl calls this when it has to send the body again, for instance after a redirect or on a reused
// connection that turned out dead. An offset equal to the body's size is accepted and leaves
// nothing to send.
int seekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->request->body.size())
    return CURL_SEEKFUNC_FAIL;
  t->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 100 or a followed redirect).
    t->response.headers = Headers();
    return line.size();
  }
  std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped. Its full length is still
  // returned, since a different count would make curl abort.
  if (colon == std::string_view::npos) return line.size();
  t->response.headers.add(std::string(trimSpace(line.substr(0, colon))),
                          std::string(trimSpace(line.substr(colon + 1))));
  return line.size();
}

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    // Error bodies are kept for parsing, within a fixed bound; the rest is dropped.
    std::uint64_t room =
        kMaxErrorBodyBytes - std::min<std::uint64_t>(t->response.body.size(), kMaxErrorBodyBytes);
    t->response.body.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(room, n)));
    // Claiming all n bytes, even dropped ones, lets the transfer run to its end. Error bodies
    // never reach the consumer and do not count toward maxBodyBytes.
    return n;
  }
  // A body of exactly maxBodyBytes passes. The chunk that would cross the limit is dropped whole,
  // and returning 0 makes curl end with a write error, which send replaces with the stored reason.
  if (t->received + n > t->receive->maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->received += n;
  if (t->receive->consumer) {
    t->delivered = true;
    Status st =
        t->receive->consumer(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!st) {
      if (is(st.error(), ErrStopReceiving)) {
        t->stopped = true;
      } else {
        t->consumerError = st.error();
      }
      return 0;
    }
    return n;
  }
  t->response.body.append(data, n);
  return n;
}

// A nonzero result makes curl abort, which covers a cancel that arrives while curl_multi_perform
// is busy.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled.load() ? 1 : 0;
}

// The client's trust store and curl's built-in trust locations, which the store loads once: curl
// itself is told to load nothing, so that no new connection parses the system bundle again (tens of
// milliseconds of OpenSSL work each, for every connection of a large pool).
struct TrustInstall {
  TrustStore* store = nullptr;
  std::string systemFile{};
  std::string systemDirectory{};
};

TrustInstall trustInstallFor(TrustStore* store) {
  TrustInstall install{.store = store};
  if (CURL* probe = curl_easy_init()) {
    char* file = nullptr;
    char* directory = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(probe, CURLINFO_CAPATH, &directory);
    install.systemFile = file ? file : "";
    install.systemDirectory = directory ? directory : "";
    curl_easy_cleanup(probe);
  }
  return install;
}

// Gives a new connection the client's trust store (the system's roots and any extra bundle).
CURLcode installTrustStore(CURL*, void* sslContext, void* user) {
  const auto* trust = static_cast<const TrustInstall*>(user);
  bool installed = trust->store->install(sslContext, trust->systemFile, trust->systemDirectory);
  // A failure ends the connection attempt, and failureOf reports this code as kTls.
  return installed ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

TransportFailure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::kConnectFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportFailure::kConnectionReset;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportFailure::kTls;
    default:
      return TransportFailure::kOther;
  }
}

// The URL without its query, which may carry presigned credentials.
std::string_view withoutQuery(std::string_view url) {
  return url.substr(0, url.find('?'));
}

// With a cause, the result wraps both the cause and an error holding the payload, so is() can
// match the cause and transportError still finds the failure kind. The outer text joins only
// target and cause.
Error transportFailure(TransportFailure failure, bool delivered, std::string text,
                       std::optional<Error> cause) {
  TransportError payload{failure, delivered};
  if (!cause) return Error::withPayload(std::move(text), payload);
  Error inner = Error::withPayload(fmt::format("{}", toString(failure)), payload);
  return Error::wrapping(fmt::format("{}: {}", text, cause->message()), {*cause, inner});
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return text::equalsIgnoreCaseAscii(a, b);
}

void Headers::add(std::string name, std::string value) {
  items_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string_view name, std::string value) {
  remove(name);
  items_.push_back({std::string(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(items_, [&](const Header& h) { return equalsIgnoreCase(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : items_)
    if (equalsIgnoreCase(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Body Body::bytes(std::string data) {
  Body b;
  // The size must be read before data is moved away.
  b.size_ = data.size();
  b.data_ = std::make_shared<const std::string>(std::move(data));
  return b;
}

Body Body::file(std::filesystem::path path, std::uint64_t offset, std::uint64_t length) {
  Body b;
  b.path_ = std::move(path);
  b.offset_ = offset;
  b.size_ = length;
  return b;
}

std::string_view toString(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::kCancelled:
      return "request cancelled";
    case TransportFailure::kDeadline:
      return "request deadline exceeded";
    case TransportFailure::kTimeout:
      return "request timed out";
    case TransportFailure::kConnectFailed:
      return "could not connect";
    case TransportFailure::kConnectionReset:
      return "connection broken";
    case TransportFailure::kTls:
      return "TLS failure";
    case TransportFailure::kBodyTooLarge:
      return "response body too large";
    case TransportFailure::kBodyConsumer:
      return "response body consumer failed";
    case TransportFailure::kRequestBody:
      return "request body unreadable";
    case TransportFailure::kOther:
      return "transport failure";
  }
  return "transport failure";
}

const TransportError* transportError(const Error& err) {
  return as<TransportError>(err);
}

struct Client::Impl {
  // Global setup comes before any handle is made, and the trust store before the TrustInstall that
  // points to it. The share's callbacks keep this, so the object must stay at one address.
  explicit Impl(ClientOptions o) : options(std::move(o)) {
    initCurlOnce();
    trust = std::make_unique<TrustStore>(options.caFile);
    trustInstall = trustInstallFor(trust.get());
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    idle.clear();  // every easy handle leaves the share before it is cleaned up
    curl_share_cleanup(share);
  }

  // curl calls this from whichever thread uses the share. The requested access is ignored, so
  // readers exclude each other too, and the modulo keeps the index inside the array.
  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  // Takes the most recently returned slot, whose connections are likeliest to be still open. With
  // none idle it makes a new one, so it sets no limit on concurrent requests.
  std::unique_ptr<Slot> acquire() {
    {
      std::lock_guard lock(poolMutex);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    return std::make_unique<Slot>();
  }

  void release(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(poolMutex);
    // Above the limit the slot is destroyed and its connections close with it.
    if (idle.size() < options.maxIdleSlots) idle.push_back(std::move(slot));
  }

  Result<Response> send(const Context& ctx, const Request& request, const ReceiveOptions& receive);

  static constexpr std::size_t kLocks = 8;
  ClientOptions options;
  std::unique_ptr<TrustStore> trust;
  TrustInstall trustInstall;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLocks> locks;
  std::mutex poolMutex;
  std::vector<std::unique_ptr<Slot>> idle;
};

Result<Response> Client::Impl::send(const Context& ctx, const Request& request,
                                    const ReceiveOptions& receive) {
  std::string target = fmt::format("{} {}", request.method, withoutQuery(request.url));
  if (auto cause = ctx.err()) {
    auto failure =
        is(*cause, ErrDeadlineExceeded) ? TransportFailure::kDeadline : TransportFailure::kCancelled;
    return fail(transportFailure(failure, false, target, *cause));
  }

  auto slot = acquire();
  // An incomplete slot is not released, so no later request receives it.
  if (!slot->multi || !slot->easy)
    return fail(
        transportFailure(TransportFailure::kOther, false, target + ": curl init failed", std::nullopt));
  CURL* easy = slot->easy.get();
  CURLM* multi = slot->multi.get();
  curl_easy_reset(easy);

  Transfer t;
  t.request = &request;
  t.receive = &receive;
  t.easy = easy;
  // Opening the file first means an unreadable body fails before the server is contacted. Transfer
  // closes the descriptor on every return.
  if (request.body.isFile()) {
    int fd = ::open(request.body.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Error cause =
          errorf("open request body file {}: {}", request.body.path().string(), std::strerror(errno));
      release(std::move(slot));
      return fail(transportFailure(TransportFailure::kRequestBody, false, target, cause));
    }
    t.file.reset(fd);
  }

  // A list entry that could not be added (out of memory) fails the request: sent without it, the
  // request would lack a signed header or go to the wrong place.
  bool listsComplete = true;
  auto append = [&](std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& entry) {
    curl_slist* next = curl_slist_append(list.get(), entry.c_str());
    if (next == nullptr) {
      listsComplete = false;
      return;
    }
    // curl_slist_append returns the list's head, which owns the new entry.
    (void)list.release();
    list.reset(next);
  };
  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  for (const auto& h : request.headers) {
    // curl drops a header given as "Name:" but sends "Name;" as an empty header.
    append(headerList, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // An entry without a value removes a header that curl would add itself: an Expect that can make
  // uploads wait for a 100 reply, and an Accept the caller never set.
  append(headerList, "Expect:");
  if (!request.headers.has("Accept")) append(headerList, "Accept:");
  std::unique_ptr<curl_slist, SlistDeleter> connectTo;
  for (const std::string& entry : options.connectTo)
    append(connectTo, entry);
  if (!listsComplete) {
    release(std::move(slot));
    return fail(transportFailure(TransportFailure::kOther, false, target + ": curl_slist_append failed",
                                 std::nullopt));
  }

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
  if (!request.headers.has("User-Agent"))
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  // curl takes whole seconds: 2500 ms becomes 2, and 400 ms becomes 1, since 0 would switch the
  // check off. A timeout of 0 sets no stall limit.
  if (options.stallTimeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(options.stallTimeout.count() / 1000)));
  }
  if (auto left = ctx.remaining()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left).count();
    // The loop below ends the request at the deadline with the Context's cause; curl's own limit is
    // a backstop a little later.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, ms) + 1000));
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects);
  // The reset above restored curl's built-in locations, so they are cleared for every request.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installTrustStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &trustInstall);

  // PUT, POST and PATCH count as having a body even when it is empty, so that a length of 0 is
  // announced. curl treats an upload as a PUT, hence the custom verb for the others: an empty POST
  // is an upload of size 0 renamed POST. A DELETE without a body is a renamed GET. HEAD is tested
  // first so that curl does not wait for a response body.
  bool hasBody = request.body.size() > 0 || request.method == "PUT" || request.method == "POST" ||
                 request.method == "PATCH";
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
    if (request.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only with this switched off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

  curl_multi_add_handle(multi, easy);
  CURLcode code = CURLE_OK;
  {
    // The callback may run on another thread, from which curl_multi_wakeup may be called. The flag
    // is set before the wake-up so that the loop sees it when the poll returns. The registration's
    // scope ends before the slot is released.
    Context::Registration registration = ctx.onCancel([&t, multi] {
      t.cancelled = true;
      curl_multi_wakeup(multi);
    });
    bool finished = false;
    while (!finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          code = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      // Observing the context here also notices a deadline that passed without a wake-up.
      if (t.cancelled || ctx.done()) {
        t.cancelled = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // The poll ends on socket activity, a wake-up or this limit. The cast truncates, so 1 ms is
      // added to avoid waking just before the deadline: 250.4 ms left waits 251, and 5 s left
      // waits 1000.
      int waitMs = 1000;
      if (auto left = ctx.remaining()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1;
        waitMs = static_cast<int>(std::clamp<long long>(ms, 1, waitMs));
      }
      curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
  }
  // Detaching ends an aborted transfer; a completed one can leave its connection in the multi
  // handle for the slot's next request.
  curl_multi_remove_handle(multi, easy);
  long status = 0;
  // Read before the release, after which another thread may reset the handle.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The easy handle must not keep pointers into this frame.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  release(std::move(slot));

  // The context's cause takes precedence over the other failures. If curl finished cleanly and no
  // cancel was flagged, a deadline that passes just now does not discard the response.
  if (auto cause = ctx.err(); cause && (t.cancelled || code != CURLE_OK)) {
    auto failure =
        is(*cause, ErrDeadlineExceeded) ? TransportFailure::kDeadline : TransportFailure::kCancelled;
    return fail(transportFailure(failure, t.delivered, target, *cause));
  }
  // The stored reasons are checked before curl's code, which would show merely a write error or an
  // aborted callback.
  if (t.tooLarge)
    return fail(transportFailure(TransportFailure::kBodyTooLarge, t.delivered,
                                 fmt::format("{}: more than {} bytes", target, receive.maxBodyBytes),
                                 ErrBodyTooLarge));
  if (t.consumerError)
    return fail(transportFailure(TransportFailure::kBodyConsumer, t.delivered, target, *t.consumerError));
  if (t.requestBodyError)
    return fail(transportFailure(TransportFailure::kRequestBody, t.delivered, target, *t.requestBodyError));
  // The consumer asked to stop, so the write error caused by returning 0 is expected, and status
  // and headers are returned as a success. Other codes still fail.
  if (t.stopped && code == CURLE_WRITE_ERROR) code = CURLE_OK;
  if (code != CURLE_OK) {
    std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    TransportFailure failure = failureOf(code);
    return fail(transportFailure(failure, t.delivered,
                                 fmt::format("{}: {}: {}", target, toString(failure), detail), std::nullopt));
  }
  // Any HTTP status counts as a successful send, 404 and 503 included, so the caller has to check
  // it.
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

// An explicit caFile wins over the variable, an empty variable counts as unset, and an empty env
// function is accepted.
ClientOptions withCaBundleFromEnvironment(
    ClientOptions options, const std::function<std::optional<std::string>(std::string_view)>& env) {
  if (options.caFile.empty() && env) {
    if (auto bundle = env("AWS_CA_BUNDLE"); bundle && !bundle->empty()) options.caFile = *bundle;
  }
  return options;
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;

Result<Response> Client::send(const Context& ctx, const Request& request, const ReceiveOptions& receive) {
  return impl_->send(ctx, request, receive);
}

}  // namespace vorlis::aws::http
