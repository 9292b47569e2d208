#pragma once
// Errors are values. An `Error` is a cheap handle to an immutable node: a message, the causes it
// wraps, and optionally one typed payload (an AWS API error, an HTTP status). Identity is the node:
// a sentinel is a named `Error` constant, and `is(err, sentinel)` finds it through any depth of
// wrapping; `as<T>(err)` finds the first payload of type T the same way.

#include <fmt/format.h>

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace vorlis {

class Error {
 public:
  // A new error with its own identity and no cause.
  explicit Error(std::string message);

  // A new error carrying a typed payload, found later with `as<T>`.
  template <class T>
  static Error withPayload(std::string message, T payload) {
    return Error(std::move(message), {}, std::any(std::move(payload)));
  }

  // A new error whose text is given and which wraps the listed causes.
  static Error wrapping(std::string message, std::vector<Error> causes);

  const std::string& message() const noexcept;
  const std::vector<Error>& causes() const noexcept;
  const std::any* payload() const noexcept;

  // Identity, not text: two errors with the same message are different errors.
  bool sameAs(const Error& other) const noexcept { return node_ == other.node_; }

 private:
  struct Node;
  Error(std::string message, std::vector<Error> causes, std::any payload);

  std::shared_ptr<const Node> node_;
};

// The outcome of an operation that can fail. Neither can be dropped unread: a call whose result is
// ignored does not compile (warnings are errors), so a failure is never lost silently.
template <class T>
class [[nodiscard]] Result : public expected<T, Error> {
 public:
  using expected<T, Error>::expected;
  Result(const expected<T, Error>& other) : expected<T, Error>(other) {}
  Result(expected<T, Error>&& other) : expected<T, Error>(std::move(other)) {}
};

class [[nodiscard]] Status : public expected<void, Error> {
 public:
  using expected<void, Error>::expected;
  Status(const expected<void, Error>& other) : expected<void, Error>(other) {}
  Status(expected<void, Error>&& other) : expected<void, Error>(std::move(other)) {}
};

// True when `err` is `target` or wraps it at any depth.
bool is(const Error& err, const Error& target);

// The first payload of type T found depth-first through the wrapping, or nullptr.
template <class T>
const T* as(const Error& err) {
  if (const std::any* p = err.payload()) {
    if (const T* found = std::any_cast<T>(p)) return found;
  }
  for (const Error& cause : err.causes()) {
    if (const T* found = as<T>(cause)) return found;
  }
  return nullptr;
}

// "context: cause", wrapping the cause.
Error wrap(std::string_view context, const Error& cause);

// Two errors on one path (a failed clean-up after a failed step): both texts, one per line, and both
// stay reachable.
Error join(const Error& first, const Error& second);

namespace detail {
template <class A>
void collectCause(std::vector<Error>& out, const A& arg) {
  if constexpr (std::is_same_v<std::remove_cvref_t<A>, Error>) out.push_back(arg);
}
}  // namespace detail

// A formatted error. Every `Error` argument prints as its message and is wrapped as a cause, so the
// cause may stand anywhere in the text: errorf("{}: decode JSON: {}", ErrInvalidManifest, detail).
template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (detail::collectCause(causes, args), ...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (causes.empty()) return Error(std::move(text));
  return Error::wrapping(std::move(text), std::move(causes));
}

// Shorthand for failing a `Result`/`Status`: `return fail(wrap("read marker", err));`
inline unexpected<Error> fail(Error err) {
  return unexpected<Error>(std::move(err));
}
template <class... Args>
unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return unexpected<Error>(errorf(format, std::forward<Args>(args)...));
}

// The message of a failed result wrapped with a context phrase.
template <class T>
unexpected<Error> failWrapped(std::string_view context, const Result<T>& failed) {
  return unexpected<Error>(wrap(context, failed.error()));
}

}  // namespace vorlis

template <>
struct fmt::formatter<vorlis::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vorlis::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};

#define VORLIS_CONCAT_INNER(a, b) a##b
#define VORLIS_CONCAT(a, b) VORLIS_CONCAT_INNER(a, b)

// Returns the error of a failed Result/Status from the enclosing function.
#define VORLIS_TRY(expr)                                                                  \
  do {                                                                                    \
    if (auto&& vorlis_try_result = (expr); !vorlis_try_result)                            \
      return ::vorlis::unexpected<::vorlis::Error>(std::move(vorlis_try_result).error()); \
  } while (false)

// Declares `decl` from a successful Result, or returns its error from the enclosing function:
// VORLIS_ASSIGN(auto marker, readMarker(ctx));
#define VORLIS_ASSIGN(decl, expr) VORLIS_ASSIGN_IMPL(VORLIS_CONCAT(vorlis_assign_, __LINE__), decl, expr)
#define VORLIS_ASSIGN_IMPL(tmp, decl, expr)                                       \
  auto tmp = (expr);                                                              \
  if (!tmp) return ::vorlis::unexpected<::vorlis::Error>(std::move(tmp).error()); \
  decl = std::move(*tmp)
