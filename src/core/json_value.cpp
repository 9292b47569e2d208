#include "core/json_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

namespace vorlis::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::integer(std::int64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::to_string(n);
  return v;
}

Value Value::unsignedInteger(std::uint64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::to_string(n);
  return v;
}

namespace {

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool validNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

}  // namespace

Result<Value> Value::number(std::string_view literal) {
  if (!validNumber(literal)) return fail("{:?} is not a JSON number", literal);
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::string(literal);
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(Object members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

Value Value::emptyArray() {
  return array({});
}

Value Value::emptyObject() {
  return object({});
}

bool Value::asBool() const noexcept {
  return kind_ == Kind::Bool && bool_;
}

const std::string& Value::asString() const noexcept {
  return text_;
}

const std::string& Value::numberText() const noexcept {
  return text_;
}

const Value::Array& Value::asArray() const noexcept {
  return items_;
}

Value::Array& Value::asArray() noexcept {
  return items_;
}

const Value::Object& Value::asObject() const noexcept {
  return members_;
}

Value::Object& Value::asObject() noexcept {
  return members_;
}

namespace {

// The digits of an integer literal (sign split off), or nullopt for a fraction or exponent.
bool integerDigits(std::string_view text, bool& negative, std::string_view& digits) {
  negative = !text.empty() && text.front() == '-';
  digits = negative ? text.substr(1) : text;
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<std::int64_t> Value::toInt64() const {
  if (kind_ != Kind::Number) return fail("expected integer, found {}", kindName(kind_));
  bool negative = false;
  std::string_view digits;
  if (!integerDigits(text_, negative, digits)) return fail("number {} is not an integer", text_);
  // Accumulate negatively so that the minimum value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
      return fail("number {} overflows a 64-bit integer", text_);
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min())
      return fail("number {} overflows a 64-bit integer", text_);
    value = -value;
  }
  return value;
}

Result<std::uint64_t> Value::toUint64() const {
  if (kind_ != Kind::Number) return fail("expected unsigned integer, found {}", kindName(kind_));
  bool negative = false;
  std::string_view digits;
  if (!integerDigits(text_, negative, digits)) return fail("number {} is not an integer", text_);
  if (negative) return fail("number {} is negative", text_);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return fail("number {} overflows an unsigned 64-bit integer", text_);
  }
  return value;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Value::set(std::string key, Value value) {
  if (kind_ == Kind::Null) kind_ = Kind::Object;
  auto first = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
  if (first == members_.end()) {
    members_.push_back(Member{std::move(key), std::move(value)});
    return;
  }
  first->value = std::move(value);
  members_.erase(
      std::remove_if(std::next(first), members_.end(), [&](const Member& m) { return m.key == key; }),
      members_.end());
}

bool Value::erase(std::string_view key) {
  const auto before = members_.size();
  members_.erase(
      std::remove_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; }),
      members_.end());
  return members_.size() != before;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.bool_ == b.bool_;
    case Value::Kind::Number:
    case Value::Kind::String:
      return a.text_ == b.text_;
    case Value::Kind::Array:
      return a.items_ == b.items_;
    case Value::Kind::Object: {
      std::map<std::string_view, const Value*> left;
      std::map<std::string_view, const Value*> right;
      for (const Member& m : a.members_)
        left[m.key] = &m.value;
      for (const Member& m : b.members_)
        right[m.key] = &m.value;
      if (left.size() != right.size()) return false;
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l->first != r->first || !(*l->second == *r->second)) return false;
      }
      return true;
    }
  }
  return false;
}

std::string_view kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Number:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "unknown";
}

}  // namespace vorlis::json
