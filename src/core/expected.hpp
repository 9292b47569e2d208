/*
 * Puts one spelling of a value-or-error type into the namespace: the library's when its feature
 * macro is defined, otherwise the templates below. <version> must come before the test because it
 * defines that macro. In the fallback, an `unexpected` converts implicitly into a failed
 * `expected`, while a plain value converts into a successful one. Callers test `has_value` first,
 * then read the value or the error; only `value()` checks the state itself and throws. `Result`
 * and `Status` derive from these types, so both branches must support what they use.
 */
#pragma once
// `expected` and `unexpected` for every compiler we build with. g++ 12 ships std::expected; clang 14
// cannot compile libstdc++'s <expected> (its concepts level is too old), so it gets a small
// implementation with the same spelling. Only the non-monadic interface is provided, since that is
// all that g++ 12's library has as well.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace vorlis {
using std::bad_expected_access;
using std::expected;
using std::unexpect;
using std::unexpect_t;
using std::unexpected;
}  // namespace vorlis

#else
#include <exception>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorlis {

template <class E>
class unexpected {
 public:
  // The first condition keeps this template from taking over copies and moves of `unexpected`
  // itself.
  template <class Err = E>
  requires(!std::is_same_v<std::remove_cvref_t<Err>, unexpected> &&
           std::is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
      : value_(std::forward<Err>(e)) {}

  constexpr const E& error() const& noexcept { return value_; }
  constexpr E& error() & noexcept { return value_; }
  constexpr E&& error() && noexcept { return std::move(value_); }

 private:
  E value_;
};

// The constructor's own parameter says nothing about E, so this guide lets `unexpected(err)`
// deduce it, by value and therefore without const or reference.
template <class E>
unexpected(E) -> unexpected<E>;

// The explicit constructor stops a bare `{}` from turning into this tag and selecting the error
// constructor.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class bad_expected_access : public std::exception {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  // Fixed text; the actual cause is available through `error()`.
  const char* what() const noexcept override { return "bad expected access"; }
  const E& error() const& noexcept { return error_; }

 private:
  E error_;
};

// Holds either a T or an E. The alternative is chosen by position rather than type, so the two may
// be the same type.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // Default construction means success with a default T, and is unavailable when T has no default
  // constructor.
  constexpr expected() requires std::is_default_constructible_v<T> : storage_(std::in_place_index<0>) {}

  // Takes a plain value as success. The exclusions leave copies, `unexpected` and the in-place tag
  // to their own constructors; without them a T constructible from anything could swallow an error
  // as a value.
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
           std::is_constructible_v<T, U>) constexpr expected(U&& v)
      : storage_(std::in_place_index<0>, std::forward<U>(v)) {}

  // Implicit on purpose: a function returning `expected` can simply return an `unexpected`. This
  // overload copies the error, the next one moves it.
  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr expected(const unexpected<G>& u) : storage_(std::in_place_index<1>, u.error()) {}

  template <class G>
  requires std::is_constructible_v<E, G>
  constexpr expected(unexpected<G>&& u) : storage_(std::in_place_index<1>, std::move(u).error()) {}

  template <class... Args>
  constexpr explicit expected(std::in_place_t, Args&&... args)
      : storage_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : storage_(std::in_place_index<1>, std::forward<Args>(args)...) {}

  constexpr bool has_value() const noexcept { return storage_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & {
    check();
    return std::get<0>(storage_);
  }
  constexpr const T& value() const& {
    check();
    return std::get<0>(storage_);
  }
  constexpr T&& value() && {
    check();
    return std::get<0>(std::move(storage_));
  }

  // Unchecked access: the caller must know that a value is present, since get_if yields null
  // otherwise and dereferencing it is undefined.
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&storage_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&storage_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&storage_)); }
  constexpr T* operator->() noexcept { return std::get_if<0>(&storage_); }
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&storage_); }

  // Valid only after a failure, for the same reason.
  constexpr E& error() & noexcept { return *std::get_if<1>(&storage_); }
  constexpr const E& error() const& noexcept { return *std::get_if<1>(&storage_); }
  constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&storage_)); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    // `*this` is an lvalue even in this overload, so the explicit move is what avoids a copy.
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

  // Destroys whatever was held, value or error, and leaves the object successful.
  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    return storage_.template emplace<0>(std::forward<Args>(args)...);
  }

 private:
  constexpr void check() const {
    // Throws a copy of the error, so this object keeps its own.
    if (!has_value()) throw bad_expected_access<E>(error());
  }

  std::variant<T, E> storage_;
};

// Success carries no data here, so only the error is stored.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept = default;

  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), failed_(true) {}

  template <class G>
  requires std::is_constructible_v<E, G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), failed_(true) {}

  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : error_(std::forward<Args>(args)...), failed_(true) {}

  constexpr bool has_value() const noexcept { return !failed_; }
  constexpr explicit operator bool() const noexcept { return !failed_; }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    // `error_` is engaged whenever `failed_` is set, which makes this dereference valid.
    if (failed_) throw bad_expected_access<E>(*error_);
  }
  // Clears both members together to keep them in agreement.
  constexpr void emplace() noexcept {
    error_.reset();
    failed_ = false;
  }

  constexpr E& error() & noexcept { return *error_; }
  constexpr const E& error() const& noexcept { return *error_; }
  constexpr E&& error() && noexcept { return std::move(*error_); }

 private:
  // Optional because E need not be default-constructible, and `Error` is not.
  std::optional<E> error_;
  bool failed_ = false;
};

}  // namespace vorlis
#endif
