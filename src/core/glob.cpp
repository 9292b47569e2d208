#include "core/glob.hpp"

#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace vorlis {

const Error ErrBadPattern("syntax error in pattern");

namespace {

struct Rune {
  char32_t value;
  std::size_t width;
};

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 code point at the start of `s` (non-empty). Invalid or truncated sequences and
// overlong forms decode as U+FFFD of width one, so every byte of a name is some character.
Rune decodeRune(std::string_view s) {
  if (auto c = text::decodeUtf8(s)) return {c->codePoint, c->length};
  return {kReplacement, 1};
}

struct Range {
  char32_t lo, hi;
};

// One element of a parsed pattern. A literal is one byte of the pattern; `?` and a class each
// consume one character of the name; a star consumes a run of characters other than "/".
struct Token {
  enum Kind : std::uint8_t { Literal, AnyChar, Class, Star } kind = Literal;
  char literal = 0;
  bool negated = false;
  std::vector<Range> ranges;

  static Token of(Kind kind, char literal = 0) {
    Token t;
    t.kind = kind;
    t.literal = literal;
    return t;
  }
};

// One class member: a character, possibly escaped. A bare "-" or "]" is not a member, and the
// pattern must continue after it (the class is still open).
Result<char32_t> classMember(std::string_view pattern, std::size_t& pos) {
  if (pos >= pattern.size() || pattern[pos] == '-' || pattern[pos] == ']') return fail(ErrBadPattern);
  if (pattern[pos] == '\\') {
    ++pos;
    if (pos >= pattern.size()) return fail(ErrBadPattern);
  }
  const Rune r = decodeRune(pattern.substr(pos));
  pos += r.width;
  if (pos >= pattern.size()) return fail(ErrBadPattern);
  return r.value;
}

// Parses a class whose "[" is at `pos`; leaves `pos` after its "]".
Result<Token> parseClass(std::string_view pattern, std::size_t& pos) {
  Token token = Token::of(Token::Class);
  ++pos;
  if (pos < pattern.size() && pattern[pos] == '^') {
    token.negated = true;
    ++pos;
  }
  for (;;) {
    if (pos < pattern.size() && pattern[pos] == ']' && !token.ranges.empty()) {
      ++pos;
      return token;
    }
    VORLIS_ASSIGN(char32_t lo, classMember(pattern, pos));
    char32_t hi = lo;
    if (pattern[pos] == '-') {
      ++pos;
      VORLIS_ASSIGN(hi, classMember(pattern, pos));
    }
    token.ranges.push_back({lo, hi});
  }
}

Result<std::vector<Token>> parse(std::string_view pattern) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    switch (pattern[pos]) {
      case '*':
        ++pos;
        // Consecutive stars match what one star matches.
        if (tokens.empty() || tokens.back().kind != Token::Star) tokens.push_back(Token::of(Token::Star));
        break;
      case '?':
        ++pos;
        tokens.push_back(Token::of(Token::AnyChar));
        break;
      case '[': {
        VORLIS_ASSIGN(Token token, parseClass(pattern, pos));
        tokens.push_back(std::move(token));
        break;
      }
      case '\\':
        ++pos;
        if (pos >= pattern.size()) return fail(ErrBadPattern);
        tokens.push_back(Token::of(Token::Literal, pattern[pos++]));
        break;
      default:
        tokens.push_back(Token::of(Token::Literal, pattern[pos++]));
    }
  }
  return tokens;
}

bool classMatches(const Token& token, char32_t c) {
  bool inside = false;
  for (const Range& r : token.ranges) {
    if (r.lo <= c && c <= r.hi) inside = true;
  }
  return inside != token.negated;
}

// reach[i] says whether the tokens so far can match exactly name[0, i). Each token advances the
// set; the pattern matches when the end of the name is reachable after the last token.
bool matchTokens(const std::vector<Token>& tokens, std::string_view name) {
  std::vector<bool> reach(name.size() + 1, false);
  std::vector<bool> next(name.size() + 1, false);
  reach[0] = true;
  for (const Token& token : tokens) {
    std::fill(next.begin(), next.end(), false);
    bool any = false;
    if (token.kind == Token::Star) {
      bool carried = false;
      for (std::size_t i = 0; i <= name.size(); ++i) {
        carried = carried || reach[i];
        next[i] = carried;
        any = any || carried;
        if (i < name.size() && name[i] == '/') carried = false;
      }
    } else {
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (!reach[i]) continue;
        if (token.kind == Token::Literal) {
          if (name[i] == token.literal) next[i + 1] = any = true;
          continue;
        }
        const Rune r = decodeRune(name.substr(i));
        const bool ok = token.kind == Token::AnyChar ? r.value != '/' : classMatches(token, r.value);
        if (ok) next[i + r.width] = any = true;
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[name.size()];
}

}  // namespace

Result<bool> globMatch(std::string_view pattern, std::string_view name) {
  VORLIS_ASSIGN(auto tokens, parse(pattern));
  return matchTokens(tokens, name);
}

Status validateGlob(std::string_view pattern) {
  VORLIS_TRY(parse(pattern));
  return {};
}

}  // namespace vorlis
