/*
 * Builds immutable error nodes and searches the graph they form. Every construction path ends in
 * the private constructor, which allocates a new node and thus a new identity. Causes must exist
 * before the node that wraps them, so no cycle can form and recursion ends.
 */
#include "core/error.hpp"

namespace vorlis {

struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  std::any payload;
};

Error::Error(std::string message) : Error(std::move(message), {}, std::any()) {}

Error::Error(std::string message, std::vector<Error> causes, std::any payload)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(causes), std::move(payload)})) {}

Error Error::wrapping(std::string message, std::vector<Error> causes) {
  return Error(std::move(message), std::move(causes), std::any());
}

const std::string& Error::message() const noexcept {
  return node_->message;
}

const std::vector<Error>& Error::causes() const noexcept {
  return node_->causes;
}

const std::any* Error::payload() const noexcept {
  // Null for an empty payload lets `as<T>` go straight to the causes.
  return node_->payload.has_value() ? &node_->payload : nullptr;
}

bool is(const Error& err, const Error& target) {
  // Compares nodes, so equal text alone never matches.
  if (err.sameAs(target)) return true;
  for (const Error& cause : err.causes()) {
    if (is(cause, target)) return true;
  }
  return false;
}

Error wrap(std::string_view context, const Error& cause) {
  return Error::wrapping(fmt::format("{}: {}", context, cause.message()), {cause});
}

Error join(const Error& first, const Error& second) {
  return Error::wrapping(fmt::format("{}\n{}", first.message(), second.message()), {first, second});
}

}  // namespace vorlis
