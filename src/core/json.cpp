/*
 * Parses JSON text into Value trees and writes Value trees back as compact JSON. Parsing is
 * recursive descent over a single cursor: parsePrefix checks the size limit and reads one value,
 * and parse then uses checkTrailing to insist that only whitespace follows. The first error ends
 * the parse. Encoding walks the tree and appends to one output string, with a shared Status that
 * stops the walk at the first failure. Sorted and unsorted output differ only in how encodeObject
 * orders its members.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace vorlis::json {

const Error ErrTooLarge("JSON document exceeds its size limit");
const Error ErrTrailingData("trailing data after JSON value");
const Error ErrSyntax("invalid JSON");

namespace {

// Writes one to four bytes depending on the size of cp. For example, 0x20AC falls in the
// three-byte range and becomes E2 82 AC. The caller has to rule out surrogates, because they would
// be encoded here like any other value.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Makes a byte printable for an error message. Control and non-ASCII bytes appear in hex, so a
// newline reads '\x0a', and a multi-byte character is represented by the single byte passed in.
std::string describeChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

// JSON allows just these four characters as whitespace; std::isspace would also accept vertical
// tab and form feed.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Each parsing method starts with pos_ on the first character of its construct and, on success,
// leaves it just past the last one. On a syntax error pos_ stays on the offending character,
// because syntax() reports it as the offset. The parser only views the text, which must outlive
// it.
class Parser {
 public:
  Parser(std::string_view text, std::size_t maxDepth) : s_(text), maxDepth_(maxDepth) {}

  // depth counts the containers around this value. Scalars pass at any depth, while an array or
  // object enters one level deeper: with a limit of 1, [1] is accepted and [[1]] fails.
  Result<Value> value(std::size_t depth) {
    skipSpace();
    if (pos_ >= s_.size()) return endOfInput();
    const char c = s_[pos_];
    switch (c) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        VORLIS_ASSIGN(std::string text, string());
        return Value::string(std::move(text));
      }
      case 't':
        return literal("true", Value::boolean(true));
      case 'f':
        return literal("false", Value::boolean(false));
      case 'n':
        return literal("null", Value::null());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return syntax(fmt::format("invalid character {} looking for beginning of value", describeChar(c)));
    }
  }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_]))
      ++pos_;
  }

  std::size_t pos() const { return pos_; }

 private:
  unexpected<Error> syntax(std::string_view detail) const {
    return fail("{}: {} at offset {}", ErrSyntax, detail, pos_);
  }
  unexpected<Error> endOfInput() const { return fail("{}: unexpected end of JSON input", ErrSyntax); }

  // Compares one character at a time so that the error points at the exact mismatch: "nulx" fails
  // at offset 3, while "nul" is reported as ended input. What follows the word is left to the
  // caller, so "truex" yields true with the cursor on the x.
  Result<Value> literal(std::string_view word, Value v) {
    for (char expected : word) {
      if (pos_ >= s_.size()) return endOfInput();
      if (s_[pos_] != expected)
        return syntax(fmt::format("invalid character {} in literal {}", describeChar(s_[pos_]), word));
      ++pos_;
    }
    return v;
  }

  Result<Value> number() {
    const std::size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    // Success guarantees that s_[pos_] exists and is a digit, which the code after each call
    // relies on. It is what rejects "-", "1." and "1e+".
    auto needDigit = [&]() -> Status {
      if (pos_ >= s_.size()) return endOfInput();
      if (!digit())
        return syntax(fmt::format("invalid character {} in numeric literal", describeChar(s_[pos_])));
      return {};
    };
    if (s_[pos_] == '-') ++pos_;
    VORLIS_TRY(needDigit());
    // A leading zero stands alone. For "01" the number ends after the 0, and the 1 is left for the
    // caller to reject.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit())
        ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      VORLIS_TRY(needDigit());
      while (digit())
        ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      VORLIS_TRY(needDigit());
      while (digit())
        ++pos_;
    }
    // The literal is kept exactly as written.
    return Value::number(s_.substr(start, pos_ - start));
  }

  // Reads exactly four hex digits, starting after the "u" and stopping past the last. Each digit
  // shifts the earlier ones up by four bits, so "00e9" gives 0xE9.
  Result<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return endOfInput();
      const char c = s_[pos_];
      const int d = text::hexValue(c);
      if (d < 0)
        return syntax(
            fmt::format("invalid character {} in \\u hexadecimal character escape", describeChar(c)));
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  // Serves both string values and object keys. Each round copies a run of plain ASCII, then deals
  // with the one byte that stopped it: the closing quote, a raw control character, a UTF-8
  // sequence or an escape.
  Result<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      // Copy the plain run in one piece.
      const std::size_t run = pos_;
      while (pos_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.substr(run, pos_ - run));
      if (pos_ >= s_.size()) return endOfInput();
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20)
        return syntax(fmt::format("invalid character {} in string literal", describeChar(s_[pos_])));
      if (c >= 0x80) {
        const auto d = text::decodeUtf8(s_.substr(pos_));
        // Malformed UTF-8 is refused instead of replaced, so raw text enters the result unchanged
        // or not at all.
        if (!d) return syntax("invalid UTF-8 in string literal");
        out.append(s_.substr(pos_, d->length));
        pos_ += d->length;
        continue;
      }
      // Escape.
      ++pos_;
      if (pos_ >= s_.size()) return endOfInput();
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          VORLIS_ASSIGN(std::uint32_t cp, hex4());
          // A low surrogate is valid only as the second half of a pair, and the branch below
          // consumes that half itself; one met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("unpaired surrogate in \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Both characters of the next escape must be present before they are read. Input that
            // ends right after a high surrogate is therefore reported as unpaired, not as ended
            // input.
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
              return syntax("unpaired surrogate in \\u escape");
            pos_ += 2;
            VORLIS_ASSIGN(std::uint32_t low, hex4());
            if (low < 0xDC00 || low > 0xDFFF) return syntax("unpaired surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          // The cursor has already moved past e; stepping back makes the reported offset point at
          // it.
          --pos_;
          return syntax(fmt::format("invalid character {} in string escape code", describeChar(e)));
      }
    }
  }

  Result<Value> array(std::size_t depth) {
    // Checked before descending, so the limit also bounds how deeply the parser recurses on
    // hostile nesting such as a long run of "[".
    if (depth > maxDepth_) return syntax("exceeded max depth");
    ++pos_;
    Value::Array items;
    skipSpace();
    // The empty array is recognised only here. After a comma the loop goes straight to value(), so
    // "[1,]" fails on the bracket.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value::array(std::move(items));
    }
    for (;;) {
      VORLIS_ASSIGN(Value item, value(depth));
      items.push_back(std::move(item));
      skipSpace();
      if (pos_ >= s_.size()) return endOfInput();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return Value::array(std::move(items));
      }
      return syntax(fmt::format("invalid character {} after array element", describeChar(s_[pos_])));
    }
  }

  Result<Value> object(std::size_t depth) {
    if (depth > maxDepth_) return syntax("exceeded max depth");
    ++pos_;
    Value::Object members;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value::object(std::move(members));
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size()) return endOfInput();
      // This also rejects a trailing comma: in {"a":1,} the loop comes back here and finds "}"
      // where a key must start.
      if (s_[pos_] != '"')
        return syntax(fmt::format("invalid character {} looking for beginning of object key string",
                                  describeChar(s_[pos_])));
      VORLIS_ASSIGN(std::string key, string());
      skipSpace();
      if (pos_ >= s_.size()) return endOfInput();
      if (s_[pos_] != ':')
        return syntax(fmt::format("invalid character {} after object key", describeChar(s_[pos_])));
      ++pos_;
      VORLIS_ASSIGN(Value v, value(depth));
      // Duplicate keys are not detected; every member is kept in the order of the text. Only
      // sorted encoding reduces them to one.
      members.push_back(Member{std::move(key), std::move(v)});
      skipSpace();
      if (pos_ >= s_.size()) return endOfInput();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return Value::object(std::move(members));
      }
      return syntax(fmt::format("invalid character {} after object key:value pair", describeChar(s_[pos_])));
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t maxDepth_;
};

// Declared ahead because encodeObject and encodeValue call each other.
void encodeValue(const Value& v, bool sorted, std::string& out, Status& status);

void encodeObject(const Value& v, bool sorted, std::string& out, Status& status) {
  const Value::Object& members = v.asObject();
  // Sorting works on pointers into v, so members are not copied and v keeps its own order.
  std::vector<const Member*> order;
  order.reserve(members.size());
  if (sorted) {
    // The last of duplicate keys counts; then ascending byte order.
    for (const Member& m : members)
      order.push_back(&m);
    // The sort must be stable: duplicates then stay in their original order, and the last of a run
    // is the one that came last.
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
    std::vector<const Member*> unique;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Skips an entry whose successor has the same key. Members b:1, a:2, b:3 sort to a:2, b:1,
      // b:3 and leave a:2, b:3.
      if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
      unique.push_back(order[i]);
    }
    order.swap(unique);
  } else {
    for (const Member& m : members)
      order.push_back(&m);
  }
  out += '{';
  // Testing status here ends the loop once a nested value has failed. Brackets may still be
  // appended while the calls return, but encodeWith discards the text.
  for (std::size_t i = 0; i < order.size() && status; ++i) {
    if (i > 0) out += ',';
    if (auto st = appendQuoted(out, order[i]->key); !st) {
      status = st;
      return;
    }
    out += ':';
    encodeValue(order[i]->value, sorted, out, status);
  }
  out += '}';
}

void encodeValue(const Value& v, bool sorted, std::string& out, Status& status) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::Number:
      // The stored literal is written back unchanged, so 1.0 and 1 stay different texts.
      out += v.numberText();
      return;
    case Value::Kind::String:
      if (auto st = appendQuoted(out, v.asString()); !st) status = st;
      return;
    case Value::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.asArray().size() && status; ++i) {
        if (i > 0) out += ',';
        encodeValue(v.asArray()[i], sorted, out, status);
      }
      out += ']';
      return;
    case Value::Kind::Object:
      encodeObject(v, sorted, out, status);
      return;
  }
}

Result<std::string> encodeWith(const Value& value, bool sorted) {
  std::string out;
  Status status;
  encodeValue(value, sorted, out, status);
  // On failure the partly built text is dropped and only the error goes back.
  if (!status) return unexpected<Error>(status.error());
  return out;
}

}  // namespace

Result<Prefix> parsePrefix(std::string_view text, const ParseOptions& options) {
  // The limit covers the whole text, including whatever follows the first value, and is tested
  // before any parsing.
  if (text.size() > options.maxBytes)
    return fail("{}: {} bytes, limit {}", ErrTooLarge, text.size(), options.maxBytes);
  Parser parser(text, options.maxDepth);
  VORLIS_ASSIGN(Value value, parser.value(0));
  // The end offset lies directly after the value, before any whitespace: for " 1 2" it is 2.
  return Prefix{std::move(value), parser.pos()};
}

Status checkTrailing(std::string_view text, std::size_t offset) {
  while (offset < text.size() && isSpace(text[offset]))
    ++offset;
  // The offset names the first character that is not whitespace. For "{} x" the value ends at 2
  // and the error says 3.
  if (offset < text.size()) return fail("{} at offset {}", ErrTrailingData, offset);
  return {};
}

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  VORLIS_ASSIGN(Prefix prefix, parsePrefix(text, options));
  VORLIS_TRY(checkTrailing(text, prefix.end));
  // The explicit move is needed because returning a member of a local object would otherwise copy
  // it.
  return std::move(prefix.value);
}

// Appends text as a quoted JSON string. On invalid UTF-8 it fails with out already holding the
// opening quote and everything before the bad byte, so the caller must discard or truncate out.
Status appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const auto d = text::decodeUtf8(text.substr(i));
      if (!d) return fail("string is not valid UTF-8 at byte {}", i);
      // JSON allows both separators unescaped, but older JavaScript treats them as line ends
      // inside a string literal, so they are written as escapes.
      if (d->codePoint == 0x2028 || d->codePoint == 0x2029) {
        out += d->codePoint == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, d->length));
      }
      i += d->length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return {};
}

Result<std::string> encode(const Value& value) {
  // Members keep their stored order, and duplicate keys are all written.
  return encodeWith(value, false);
}

Result<std::string> encodeSorted(const Value& value) {
  // Objects that differ only in member order give the same text, at every nesting level.
  return encodeWith(value, true);
}

}  // namespace vorlis::json
