#pragma once
// A JSON value that keeps what a strict reader must not lose: object members in document order
// (duplicates included, the last one counting for lookups) and numbers as their literal text, with
// exact integer accessors that refuse fractions and overflow.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace vorlis::json {

struct Member;

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // null
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value string(std::string text);
  static Value integer(std::int64_t n);
  // A number from its literal; fails unless `literal` is a JSON number.
  static Result<Value> number(std::string_view literal);
  static Value array(Array items);
  static Value object(Object members);
  static Value emptyArray();

  Kind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == Kind::Null; }
  bool isBool() const noexcept { return kind_ == Kind::Bool; }
  bool isNumber() const noexcept { return kind_ == Kind::Number; }
  bool isString() const noexcept { return kind_ == Kind::String; }
  bool isArray() const noexcept { return kind_ == Kind::Array; }
  bool isObject() const noexcept { return kind_ == Kind::Object; }

  // Accessors for the matching kind. On another kind the const forms yield false, an empty text or an
  // empty container; the mutable container forms first turn the value into an empty one of their kind.
  bool asBool() const noexcept;
  const std::string& asString() const noexcept;
  // The number exactly as written in the document or given at construction.
  const std::string& numberText() const noexcept;
  const Array& asArray() const noexcept;
  Array& asArray() noexcept;
  const Object& asObject() const noexcept;
  Object& asObject() noexcept;

  // Exact integers: fail on a fraction, an exponent, a non-number or a value out of range.
  Result<std::int64_t> toInt64() const;
  Result<std::uint64_t> toUint64() const;

  // Object lookup by exact key; with duplicates the last member counts. nullptr when absent or when
  // this is not an object.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // Sets a member of an object (a null value becomes an empty object first): replaces the first
  // member with that key and drops later duplicates, or appends.
  void set(std::string key, Value value);
  // Removes every member with that key; returns whether any was removed.
  bool erase(std::string_view key);

  // Deep equality with the semantics of a decoded map: object members compared by key whatever
  // their order (duplicates collapsed, the last one counting), arrays element by element, numbers by
  // their literal text, so 1 and 1.0 differ.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Null;
  // bool, string content or number literal, items, or members, as `kind_` says.
  std::variant<std::monostate, bool, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};

// "null", "bool", "number", "string", "array" or "object".
std::string_view kindName(Value::Kind kind);

// A decoded value printed as text, the way a policy member is "printed as text": a string as itself,
// a number as its literal, true/false, "<nil>" for null, a list as "[a b]", an object as
// "map[k1:v1 k2:v2]" with keys in ascending order (the last of duplicate keys counting).
std::string toText(const Value& value);

}  // namespace vorlis::json
