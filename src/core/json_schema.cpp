/*
 * Converts single JSON values to struct members and back for the `json::Schema` template, and
 * builds the errors that name a field's path. Each decoder takes a parsed Value and writes through
 * its `out` reference. When one fails, the schema wraps the error with `fieldError` once per
 * nesting level, so the path grows from the innermost key outwards. The error carries a
 * FieldProblem beside its text, which lets each level rebuild the message instead of quoting one
 * message inside another.
 */
#include "core/json_schema.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/time_text.hpp"

namespace vorlis::json::detail {
namespace {

// Where a decoding error occurred, carried through the nesting levels so that the outermost error
// names the whole path.
struct FieldProblem {
  enum class Kind { Value, Unknown, Missing };
  Kind kind = Kind::Value;
  std::string path;
  // Filled only for Kind::Value; the other two kinds are fully described by their path.
  std::string detail;
};

Error problemError(FieldProblem p) {
  std::string text;
  switch (p.kind) {
    case FieldProblem::Kind::Value:
      text = fmt::format("field {}: {}", quote(p.path), p.detail);
      break;
    case FieldProblem::Kind::Unknown:
      text = fmt::format("unknown field {}", quote(p.path));
      break;
    case FieldProblem::Kind::Missing:
      text = fmt::format("missing field {}", quote(p.path));
      break;
  }
  // The text is complete by now, so `p` can be moved into the payload, where `fieldError` finds it
  // again.
  return Error::withPayload(std::move(text), std::move(p));
}

}  // namespace

std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    // Each match yields one ASCII letter for two or three bytes, so `i` skips the extra ones and
    // the loop's own increment takes the last. A key spelled with a long s, as in "ſize", folds to
    // "SIZE" and so equals the folded form of "size".
    const std::string_view rest = key.substr(i);
    // U+0130 and U+0131 (dotted and dotless I), U+017F (long s), U+212A (Kelvin sign).
    if (rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) {
      out += 'I';
      ++i;
    } else if (rest.starts_with("\xC5\xBF")) {
      out += 'S';
      ++i;
    } else if (rest.starts_with("\xE2\x84\xAA")) {
      out += 'K';
      i += 2;
    } else {
      // Other bytes pass unchanged, so the remaining non-ASCII letters match only when spelled
      // identically.
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string childPath(std::string_view parent, std::string_view child) {
  if (child.empty()) return std::string(parent);
  // An index joins without a dot: "files" and "[2].size" give "files[2].size", while "a" and "b"
  // give "a.b".
  if (child.front() == '[') return fmt::format("{}{}", parent, child);
  return fmt::format("{}.{}", parent, child);
}

Error typeMismatch(std::string_view expected, const Value& found) {
  if (found.isNumber()) return errorf("expected {}, found number {}", expected, found.numberText());
  return errorf("expected {}, found {}", expected, kindName(found.kind()));
}

Error fieldError(std::string_view path, const Error& inner) {
  // An inner error that already has a path keeps its kind and detail and only gains a prefix. A
  // bad size in the third file is wrapped as "size", then "[2].size", then "files[2].size". A
  // missing or unknown field in a nested object is likewise still reported as such, with its full
  // path.
  if (const FieldProblem* p = as<FieldProblem>(inner)) {
    FieldProblem outer = *p;
    outer.path = childPath(path, p->path);
    return problemError(std::move(outer));
  }
  // First wrapping of a plain conversion error: its message becomes the detail that the outer
  // levels carry along.
  return problemError(FieldProblem{FieldProblem::Kind::Value, std::string(path), inner.message()});
}

Error unknownField(std::string_view key) {
  return problemError(FieldProblem{FieldProblem::Kind::Unknown, std::string(key), {}});
}

Error missingField(std::string_view key) {
  return problemError(FieldProblem{FieldProblem::Kind::Missing, std::string(key), {}});
}

Status decodeString(const Value& v, std::string& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return fail(typeMismatch("string", v));
  out = v.asString();
  return {};
}

Status decodeBool(const Value& v, bool& out) {
  if (v.isNull()) return {};
  if (!v.isBool()) return fail(typeMismatch("bool", v));
  out = v.asBool();
  return {};
}

Status decodeInt64(const Value& v, std::int64_t& out) {
  if (v.isNull()) return {};
  if (!v.isNumber()) return fail(typeMismatch("integer", v));
  VORLIS_ASSIGN(out, v.toInt64());
  return {};
}

Status decodeStrings(const Value& v, std::vector<std::string>& out) {
  if (v.isNull()) {
    out.clear();
    return {};
  }
  if (!v.isArray()) return fail(typeMismatch("array of strings", v));
  // Items are gathered in a local list, so a bad element leaves `out` as it was.
  std::vector<std::string> items;
  items.reserve(v.asArray().size());
  for (std::size_t i = 0; i < v.asArray().size(); ++i) {
    const Value& item = v.asArray()[i];
    // The new element starts empty and `decodeString` leaves it so on null, hence ["a",null] gives
    // "a" and "".
    items.emplace_back();
    if (auto st = decodeString(item, items.back()); !st)
      return fail(fieldError(fmt::format("[{}]", i), st.error()));
  }
  out = std::move(items);
  return {};
}

Status decodeTime(const Value& v, Time& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return fail(typeMismatch("RFC 3339 time string", v));
  VORLIS_ASSIGN(out, parseRFC3339(v.asString()));
  return {};
}

Status encodeStrings(const std::vector<std::string>& in, bool nullWhenEmpty, std::string& out) {
  if (in.empty() && nullWhenEmpty) {
    out += "null";
    return {};
  }
  out += '[';
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i > 0) out += ',';
    // Invalid UTF-8 ends the encoding here, with the opening bracket and earlier items already in
    // `out`.
    VORLIS_TRY(appendQuoted(out, in[i]));
  }
  out += ']';
  return {};
}

Status encodeTime(Time t, std::string& out) {
  return appendQuoted(out, formatRFC3339Nano(t));
}

}  // namespace vorlis::json::detail
