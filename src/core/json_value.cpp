/*
 * Implements the in-memory JSON value: a kind tag beside a variant that holds the matching data.
 * The factories and the mutable accessors set both together, and the rest of the code relies on
 * their agreeing. Numbers are kept as their literal text, in the same variant alternative as
 * strings, so only the tag tells the two apart, and range checks wait until an integer is
 * requested. Objects are member lists that keep document order and may hold duplicate keys;
 * lookup, comparison and text output let the last duplicate win.
 */
#include "core/json_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "core/quote.hpp"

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
  v.data_ = b;
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.data_ = std::move(text);
  return v;
}

Value Value::integer(std::int64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  // Stored as decimal text like a parsed number, so `toInt64` and comparison treat both alike.
  v.data_ = std::to_string(n);
  return v;
}

namespace {

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool validNumber(std::string_view s) {
  std::size_t i = 0;
  // Consumes a run of digits and reports whether there was at least one, which is what refuses
  // "-", "1." and "1e".
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero must stand alone: for "01" only the 0 is consumed, and the final length check
  // then fails because `i` is 1 of 2.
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
  if (!validNumber(literal)) return fail("{} is not a JSON number", quote(literal));
  Value v;
  v.kind_ = Kind::Number;
  // The spelling is kept exactly, so 1.50 is not shortened to 1.5 and large numbers lose no
  // digits.
  v.data_ = std::string(literal);
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.kind_ = Kind::Array;
  v.data_ = std::move(items);
  return v;
}

Value Value::object(Object members) {
  // Members are taken as given, with their order and any duplicate keys.
  Value v;
  v.kind_ = Kind::Object;
  v.data_ = std::move(members);
  return v;
}

Value Value::emptyArray() {
  return array({});
}

namespace {
// Static empties, so that const accessors asked for the wrong kind can return a reference that
// outlives the call.
const std::string kNoText;
const Value::Array kNoItems;
const Value::Object kNoMembers;
}  // namespace

bool Value::asBool() const noexcept {
  const bool* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

const std::string& Value::asString() const noexcept {
  // Also succeeds for a number, giving its literal; callers that must tell the two apart check the
  // kind first.
  const std::string* t = std::get_if<std::string>(&data_);
  return t != nullptr ? *t : kNoText;
}

const std::string& Value::numberText() const noexcept {
  return asString();
}

const Value::Array& Value::asArray() const noexcept {
  const Array* a = std::get_if<Array>(&data_);
  return a != nullptr ? *a : kNoItems;
}

Value::Array& Value::asArray() noexcept {
  // Asking for a mutable array turns any other kind into an empty array and discards what it held.
  // The const overload never converts.
  if (kind_ != Kind::Array) {
    kind_ = Kind::Array;
    data_ = Array{};
  }
  return *std::get_if<Array>(&data_);
}

const Value::Object& Value::asObject() const noexcept {
  const Object* o = std::get_if<Object>(&data_);
  return o != nullptr ? *o : kNoMembers;
}

Value::Object& Value::asObject() noexcept {
  // Same conversion as for arrays: a null or scalar becomes an empty object ready for members, and
  // its former content is lost.
  if (kind_ != Kind::Object) {
    kind_ = Kind::Object;
    data_ = Object{};
  }
  return *std::get_if<Object>(&data_);
}

namespace {

// The digits of an integer literal (sign split off), or nullopt for a fraction or exponent.
bool integerDigits(std::string_view text, bool& negative, std::string_view& digits) {
  // Both outputs are set even when the result is false. "-12" gives negative and "12"; "1.0",
  // "1e3" and a lone "-" are refused, whatever their numeric value.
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
  const std::string& text = asString();
  if (!integerDigits(text, negative, digits)) return fail("number {} is not an integer", text);
  // Accumulate negatively so that the minimum value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    // For "-12" the value goes 0, -1, -12; for "12" it does the same and the sign is flipped
    // afterwards.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
      return fail("number {} overflows a 64-bit integer", text);
  }
  if (!negative) {
    // 9223372036854775808 reaches the minimum without overflowing, but its positive counterpart
    // does not fit, so it must be caught before the negation.
    if (value == std::numeric_limits<std::int64_t>::min())
      return fail("number {} overflows a 64-bit integer", text);
    value = -value;
  }
  return value;
}

Result<std::uint64_t> Value::toUint64() const {
  if (kind_ != Kind::Number) return fail("expected unsigned integer, found {}", kindName(kind_));
  bool negative = false;
  std::string_view digits;
  const std::string& text = asString();
  if (!integerDigits(text, negative, digits)) return fail("number {} is not an integer", text);
  // Decided by the sign alone, so "-0" is refused here although `toInt64` accepts it as 0.
  if (negative) return fail("number {} is negative", text);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return fail("number {} overflows an unsigned 64-bit integer", text);
  }
  return value;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  const Object& members = asObject();
  // Searched from the back so that the last of duplicate keys is found, as when a schema decodes
  // the object. The pointer refers into the member list and lasts only until that list changes.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
  // `as_const` selects the const overload; without it this function would call itself. Casting the
  // const away is allowed because the object itself is not const here.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Value::set(std::string key, Value value) {
  // A value that is not an object becomes an empty one first, dropping its old content.
  Object& members = asObject();
  auto first = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
  if (first == members.end()) {
    members.push_back(Member{std::move(key), std::move(value)});
    return;
  }
  // The key keeps its first position and later duplicates go, so setting a to 9 in
  // {"a":1,"b":2,"a":3} gives {"a":9,"b":2}. `key` is moved only in the branch above that returns,
  // so it can still be compared here.
  first->value = std::move(value);
  members.erase(
      std::remove_if(std::next(first), members.end(), [&](const Member& m) { return m.key == key; }),
      members.end());
}

bool Value::erase(std::string_view key) {
  // Checked first because the mutable `asObject` below would turn another kind into an object.
  if (kind_ != Kind::Object) return false;
  Object& members = asObject();
  const auto before = members.size();
  // Removes every member with the key; dropping only the last duplicate would bring an earlier one
  // back into view.
  members.erase(std::remove_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; }),
                members.end());
  return members.size() != before;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.asBool() == b.asBool();
    case Value::Kind::Number:
    case Value::Kind::String:
      // Numbers compare by spelling, so 1 and 1.0 are different values.
      return a.asString() == b.asString();
    case Value::Kind::Array:
      return a.asArray() == b.asArray();
    case Value::Kind::Object: {
      // Maps make member order irrelevant and keep the last duplicate: {"a":1,"a":2} equals
      // {"a":2}. The keys are views into `a` and `b`, which outlive the maps.
      std::map<std::string_view, const Value*> left;
      std::map<std::string_view, const Value*> right;
      for (const Member& m : a.asObject())
        left[m.key] = &m.value;
      for (const Member& m : b.asObject())
        right[m.key] = &m.value;
      if (left.size() != right.size()) return false;
      // Both maps are sorted and of equal size, so walking them in step pairs equal keys or
      // exposes a difference.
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

std::string toText(const Value& value) {
  // Plain text rather than JSON: strings appear unquoted and items are separated by spaces, so
  // [1,"x",null] becomes "[1 x <nil>]".
  switch (value.kind()) {
    case Value::Kind::Null:
      return "<nil>";
    case Value::Kind::Bool:
      return value.asBool() ? "true" : "false";
    case Value::Kind::Number:
    case Value::Kind::String:
      return value.asString();
    case Value::Kind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.asArray().size(); ++i) {
        if (i > 0) out += ' ';
        out += toText(value.asArray()[i]);
      }
      return out + "]";
    }
    case Value::Kind::Object: {
      // Sorted by key, with the last duplicate kept, so the text does not depend on member order:
      // {"b":2,"a":1} gives "map[a:1 b:2]".
      std::map<std::string_view, const Value*> sorted;
      for (const Member& m : value.asObject())
        sorted[m.key] = &m.value;
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, v] : sorted) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        out += toText(*v);
      }
      return out + "]";
    }
  }
  return {};
}

}  // namespace vorlis::json
