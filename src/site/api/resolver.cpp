// The system's resolver (see resolver.hpp).

#include "site/api/resolver.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

namespace vorlis::site {

namespace {

// CNAME chains longer than this are not followed further.
constexpr int kMaxCNAMEHops = 8;

// The CNAME target of `name`, nullopt when it has none (or does not exist).
Result<std::optional<std::string>> queryCNAME(res_state state, const std::string& name) {
  unsigned char answer[NS_PACKETSZ * 4];
  const int length = res_nquery(state, name.c_str(), ns_c_in, ns_t_cname, answer, sizeof answer);
  if (length < 0) {
    // Both codes mean that there is an answer and it holds no CNAME, which ends the chain. Other
    // codes, such as TRY_AGAIN for a server that did not respond, are failures, since the rest of
    // the chain is then unknown.
    if (state->res_h_errno == HOST_NOT_FOUND || state->res_h_errno == NO_DATA) return std::nullopt;
    return fail("lookup CNAME of {}: {}", name, hstrerror(state->res_h_errno));
  }
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return fail("lookup CNAME of {}: malformed answer", name);
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
      return fail("lookup CNAME of {}: malformed answer", name);
    }
    if (ns_rr_type(record) != ns_t_cname) continue;
    char target[NS_MAXDNAME];
    // The target may be compressed, with part of it a pointer to another place in the message, so
    // expanding it needs the bounds of the whole message.
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record), target,
                           sizeof target) < 0) {
      return fail("lookup CNAME of {}: malformed answer", name);
    }
    return std::optional<std::string>(target);
  }
  return std::nullopt;
}

Result<std::string> systemLookupCNAME(const Context& ctx, std::string_view host) {
  VORLIS_TRY(ctx.check());
  struct __res_state state;
  // res_ninit expects a zeroed state. A state of its own keeps each lookup apart from the
  // resolver's shared one.
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return fail("lookup CNAME of {}: resolver unavailable", host);
  std::string name(host);
  // Starts as the host, so a name without a CNAME comes back unchanged.
  Result<std::string> result = name;
  // For a chain from a to b to c, the first pass sets b, the second c, and the third finds no
  // CNAME and stops with c. The limit also ends a loop of CNAMEs; when it is reached, the last
  // target is returned as a success.
  for (int hop = 0; hop < kMaxCNAMEHops; ++hop) {
    auto target = queryCNAME(&state, name);
    if (!target) {
      result = fail(target.error());
      break;
    }
    if (!*target) break;
    name = **target;
    result = name;
    if (auto done = ctx.check(); !done) {
      result = fail(done.error());
      break;
    }
  }
  // The loop breaks on failure instead of returning, so that the state is closed on each path once
  // res_ninit has succeeded.
  res_nclose(&state);
  return result;
}

Result<std::vector<std::string>> systemLookupHost(const Context& ctx, std::string_view host) {
  VORLIS_TRY(ctx.check());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo can list the same address once per type, which would give
  // duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  if (const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return fail("lookup {}: {}", host, gai_strerror(rc));
  }
  std::vector<std::string> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

Result<std::vector<CAARecord>> systemLookupCAA(const Context& ctx, std::string_view name) {
  VORLIS_TRY(ctx.check());
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return fail("lookup CAA of {}: resolver unavailable", name);
  unsigned char answer[NS_PACKETSZ * 4];
  const std::string query(name);
  const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_caa, answer, sizeof answer);
  // Read before res_nclose and kept, so that the state can be closed at once and the returns below
  // need no cleanup.
  const int lookupError = state.res_h_errno;
  res_nclose(&state);
  std::vector<CAARecord> records;
  if (length < 0) {
    // The empty list is a success, which lets the caller tell a name without CAA records from a
    // query that failed.
    if (lookupError == HOST_NOT_FOUND || lookupError == NO_DATA) return records;
    return fail("lookup CAA of {}: {}", name, hstrerror(lookupError));
  }
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return fail("lookup CAA of {}: malformed answer", name);
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0)
      return fail("lookup CAA of {}: malformed answer", name);
    if (ns_rr_type(record) != ns_t_caa) continue;
    // A record whose data does not parse is left out and the others are still returned, whereas a
    // message that cannot be walked fails the whole lookup.
    if (auto parsed =
            parseCAARecordData({ns_rr_rdata(record), static_cast<std::size_t>(ns_rr_rdlen(record))})) {
      records.push_back(std::move(*parsed));
    }
  }
  return records;
}

// Has no fields: the CNAME and CAA lookups each set up and close their own resolver state.
class SystemResolver final : public Resolver {
 public:
  Result<std::string> lookupCNAME(const Context& ctx, std::string_view host) override {
    return systemLookupCNAME(ctx, host);
  }
  Result<std::vector<std::string>> lookupHost(const Context& ctx, std::string_view host) override {
    return systemLookupHost(ctx, host);
  }
  Result<std::vector<CAARecord>> lookupCAA(const Context& ctx, std::string_view name) override {
    return systemLookupCAA(ctx, name);
  }
};

}  // namespace

std::shared_ptr<Resolver> systemResolver() {
  return std::make_shared<SystemResolver>();
}

}  // namespace vorlis::site
