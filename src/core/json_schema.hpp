#pragma once
// Declarative mapping between JSON objects and C++ structs.
//
//   const json::Schema<releaseFile> fileSchema = json::Schema<releaseFile>()
//       .field("key", &releaseFile::Key)
//       .field("size", &releaseFile::Size)
//       .field("content_type", &releaseFile::ContentType, json::kOmitEmpty);
//   VORLIS_ASSIGN(releaseFile f, json::decode(text, fileSchema, {.maxBytes = 16384}));
//   VORLIS_ASSIGN(std::string out, json::encode(f, fileSchema));
//
// Decoding follows the rules the stored records were always read with: each member of the object is
// applied in document order, so of duplicate keys the last one wins; a key matches a field by exact
// name first, then case-insensitively; keys that match no field are rejected (or ignored, when the
// schema says so); null leaves a scalar or nested field unchanged and empties a list; integers must
// be exact. Errors name the field path: `field "files[2].size": expected integer, found string`.
//
// Encoding writes the fields in declared order, compactly, skipping `kOmitEmpty` fields whose value is
// empty ("", false, 0, an empty list, the zero time) and writing an empty list as null when asked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace vorlis::json {

struct FieldOptions {
  bool required = false;       // decoding fails when the key is absent
  bool omitEmpty = false;      // encoding skips the field when its value is empty
  bool nullWhenEmpty = false;  // encoding writes an empty list as null instead of []
};
inline constexpr FieldOptions kRequired{.required = true};
inline constexpr FieldOptions kOmitEmpty{.omitEmpty = true};
inline constexpr FieldOptions kNullWhenEmpty{.nullWhenEmpty = true};

enum class UnknownKeys { Reject, Ignore };

namespace detail {
// Case folding of field names: ASCII letters to upper case, and the few non-ASCII letters whose
// simple case mapping lands on an ASCII letter (U+0130, U+0131 -> I, U+017F -> S, U+212A -> K).
std::string foldKey(std::string_view key);
// "expected <what>, found <kind>"
Error typeMismatch(std::string_view expected, const Value& found);
// Prefixes a decoding error with a field path: `field "a.b": detail`, nesting through levels.
Error fieldError(std::string_view path, const Error& inner);
Error unknownField(std::string_view key);
Error missingField(std::string_view key);
std::string childPath(std::string_view parent, std::string_view child);

Status decodeString(const Value& v, std::string& out);
Status decodeBool(const Value& v, bool& out);
Status decodeInt64(const Value& v, std::int64_t& out);
Status decodeStrings(const Value& v, std::vector<std::string>& out);
Status decodeTime(const Value& v, Time& out);
Status encodeStrings(const std::vector<std::string>& in, bool nullWhenEmpty, std::string& out);
Status encodeTime(Time t, std::string& out);
}  // namespace detail

template <class T>
class Schema {
 public:
  using Decoder = std::function<Status(T&, const Value&)>;
  using Encoder = std::function<Status(const T&, std::string&)>;
  using EmptyTest = std::function<bool(const T&)>;

  explicit Schema(UnknownKeys unknown = UnknownKeys::Reject) : unknown_(unknown) {}

  Schema& field(std::string name, std::string T::*m, FieldOptions o = {}) {
    return custom(
        std::move(name), [m](T& t, const Value& v) { return detail::decodeString(v, t.*m); },
        [m](const T& t, std::string& out) { return appendQuoted(out, t.*m); },
        [m](const T& t) { return (t.*m).empty(); }, o);
  }

  Schema& field(std::string name, bool T::*m, FieldOptions o = {}) {
    return custom(
        std::move(name), [m](T& t, const Value& v) { return detail::decodeBool(v, t.*m); },
        [m](const T& t, std::string& out) {
          out += (t.*m) ? "true" : "false";
          return Status{};
        },
        [m](const T& t) { return !(t.*m); }, o);
  }

  Schema& field(std::string name, std::int64_t T::*m, FieldOptions o = {}) {
    return custom(
        std::move(name), [m](T& t, const Value& v) { return detail::decodeInt64(v, t.*m); },
        [m](const T& t, std::string& out) {
          out += std::to_string(t.*m);
          return Status{};
        },
        [m](const T& t) { return (t.*m) == 0; }, o);
  }

  Schema& field(std::string name, std::vector<std::string> T::*m, FieldOptions o = {}) {
    return custom(
        std::move(name), [m](T& t, const Value& v) { return detail::decodeStrings(v, t.*m); },
        [m, o](const T& t, std::string& out) { return detail::encodeStrings(t.*m, o.nullWhenEmpty, out); },
        [m](const T& t) { return (t.*m).empty(); }, o);
  }

  // An RFC 3339 timestamp, written in UTC with up to nine fractional digits.
  Schema& field(std::string name, Time T::*m, FieldOptions o = {}) {
    return custom(
        std::move(name), [m](T& t, const Value& v) { return detail::decodeTime(v, t.*m); },
        [m](const T& t, std::string& out) { return detail::encodeTime(t.*m, out); },
        [m](const T& t) { return (t.*m).isZero(); }, o);
  }

  // Any JSON value, kept as it is (a null member is stored as null).
  Schema& field(std::string name, Value T::*m, FieldOptions o = {}) {
    return custom(
        std::move(name),
        [m](T& t, const Value& v) -> Status {
          t.*m = v;
          return {};
        },
        [m](const T& t, std::string& out) -> Status {
          VORLIS_ASSIGN(std::string text, json::encode(t.*m));
          out += text;
          return Status{};
        },
        [m](const T& t) { return (t.*m).isNull(); }, o);
  }

  // A nested object, decoded into the existing value (so duplicate keys merge, as for the top level).
  template <class U>
  Schema& field(std::string name, U T::*m, const Schema<U>& nested, FieldOptions o = {}) {
    auto inner = std::make_shared<const Schema<U>>(nested);
    return custom(
        std::move(name), [m, inner](T& t, const Value& v) { return inner->decode(v, t.*m); },
        [m, inner](const T& t, std::string& out) { return inner->encode(t.*m, out); },
        [](const T&) { return false; }, o);
  }

  // A list of nested objects; null empties the list.
  template <class U>
  Schema& field(std::string name, std::vector<U> T::*m, const Schema<U>& nested, FieldOptions o = {}) {
    auto inner = std::make_shared<const Schema<U>>(nested);
    return custom(
        std::move(name),
        [m, inner](T& t, const Value& v) -> Status {
          std::vector<U>& list = t.*m;
          if (v.isNull()) {
            list.clear();
            return {};
          }
          if (!v.isArray()) return fail(detail::typeMismatch("array", v));
          list.clear();
          list.reserve(v.asArray().size());
          for (std::size_t i = 0; i < v.asArray().size(); ++i) {
            list.emplace_back();
            if (auto st = inner->decode(v.asArray()[i], list.back()); !st)
              return fail(detail::fieldError(fmt::format("[{}]", i), st.error()));
          }
          return {};
        },
        [m, inner, o](const T& t, std::string& out) -> Status {
          const std::vector<U>& list = t.*m;
          if (list.empty() && o.nullWhenEmpty) {
            out += "null";
            return {};
          }
          out += '[';
          for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            VORLIS_TRY(inner->encode(list[i], out));
          }
          out += ']';
          return {};
        },
        [m](const T& t) { return (t.*m).empty(); }, o);
  }

  // The fields of an embedded struct, promoted to this level (as an embedded record's keys stand at
  // the top level of the object).
  template <class U>
  Schema& embed(U T::*m, const Schema<U>& nested) {
    auto inner = std::make_shared<const Schema<U>>(nested);
    for (std::size_t i = 0; i < inner->fields_.size(); ++i) {
      const auto& f = inner->fields_[i];
      custom(
          f.name, [m, inner, i](T& t, const Value& v) { return inner->fields_[i].decode(t.*m, v); },
          [m, inner, i](const T& t, std::string& out) { return inner->fields_[i].encode(t.*m, out); },
          [m, inner, i](const T& t) { return inner->fields_[i].isEmpty(t.*m); }, f.options);
    }
    return *this;
  }

  // A field with its own conversions. `decode` gets the member's value (null included) and returns
  // an error text without the field name; `isEmpty` decides `omitEmpty`.
  Schema& custom(std::string name, Decoder decode, Encoder encode, EmptyTest isEmpty, FieldOptions o = {}) {
    std::string folded = detail::foldKey(name);
    fields_.push_back(Field{std::move(name), std::move(folded), o, std::move(decode), std::move(encode),
                            std::move(isEmpty)});
    return *this;
  }

  // Applies the members of an object to `out`. Null leaves `out` unchanged.
  Status decode(const Value& v, T& out) const {
    if (v.isNull()) return {};
    if (!v.isObject()) return fail(detail::typeMismatch("object", v));
    std::vector<bool> seen(fields_.size(), false);
    for (const Member& member : v.asObject()) {
      const Field* f = match(member.key);
      if (f == nullptr) {
        if (unknown_ == UnknownKeys::Reject) return fail(detail::unknownField(member.key));
        continue;
      }
      seen[static_cast<std::size_t>(f - fields_.data())] = true;
      if (auto st = f->decode(out, member.value); !st) return fail(detail::fieldError(f->name, st.error()));
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].options.required && !seen[i]) return fail(detail::missingField(fields_[i].name));
    }
    return {};
  }

  // Appends the compact object for `in`.
  Status encode(const T& in, std::string& out) const {
    out += '{';
    bool first = true;
    for (const Field& f : fields_) {
      if (f.options.omitEmpty && f.isEmpty(in)) continue;
      if (!first) out += ',';
      first = false;
      VORLIS_TRY(appendQuoted(out, f.name));
      out += ':';
      if (auto st = f.encode(in, out); !st) return fail(detail::fieldError(f.name, st.error()));
    }
    out += '}';
    return {};
  }

 private:
  template <class>
  friend class Schema;

  struct Field {
    std::string name;
    std::string folded;
    FieldOptions options;
    Decoder decode;
    Encoder encode;
    EmptyTest isEmpty;
  };

  const Field* match(std::string_view key) const {
    for (const Field& f : fields_)
      if (f.name == key) return &f;
    const std::string folded = detail::foldKey(key);
    for (const Field& f : fields_)
      if (f.folded == folded) return &f;
    return nullptr;
  }

  std::vector<Field> fields_;
  UnknownKeys unknown_;
};

// Parses one value and applies it to `out`. Errors come in the order a streaming reader meets them:
// size bound, syntax of the value, its fields, and only then data after the value (ErrTrailingData).
template <class T>
Status decodeInto(std::string_view text, const Schema<T>& schema, T& out, const ParseOptions& options = {}) {
  VORLIS_ASSIGN(Prefix prefix, parsePrefix(text, options));
  VORLIS_TRY(schema.decode(prefix.value, out));
  return checkTrailing(text, prefix.end);
}

template <class T>
Result<T> decode(std::string_view text, const Schema<T>& schema, const ParseOptions& options = {}) {
  T out{};
  VORLIS_TRY(decodeInto(text, schema, out, options));
  return out;
}

template <class T>
Result<std::string> encode(const T& value, const Schema<T>& schema) {
  std::string out;
  VORLIS_TRY(schema.encode(value, out));
  return out;
}

}  // namespace vorlis::json
