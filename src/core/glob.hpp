#pragma once
// Glob matching of slash-separated paths. A pattern must match the whole name: "*" matches any run
// of characters other than "/", "?" exactly one character other than "/", "[...]" one character of
// a class (ranges "a-z", negation with a leading "^"), and a backslash takes the next character
// literally. There is no recursive wildcard: "*" never crosses a "/". Characters are UTF-8 code
// points; a byte that is not valid UTF-8 counts as one character.
//
// A pattern is malformed when a class or an escape is incomplete: an unterminated "[", an empty
// class ("[]", "[^]"), a range without an end ("[a-]") or a member that is a bare "-" or "]", and a
// trailing backslash. Malformed patterns fail with ErrBadPattern wherever the fault sits, even when
// an earlier part of the pattern already decides the answer.

#include <string_view>

#include "core/error.hpp"

namespace vorlis {

// "syntax error in pattern"
extern const Error ErrBadPattern;

// Whether `pattern` matches all of `name`; ErrBadPattern when the pattern is malformed.
Result<bool> globMatch(std::string_view pattern, std::string_view name);

// ErrBadPattern when `pattern` is malformed. Equivalent to matching it against the empty name and
// keeping only the error.
Status validateGlob(std::string_view pattern);

}  // namespace vorlis
