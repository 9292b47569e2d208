#pragma once
// Lexical path operations with the usual POSIX/slash semantics (the same rules serve operating-system
// paths and object keys, since both use "/"), and the symlink-aware pieces of "is this path inside
// that directory": resolving the links of the existing part of a path and comparing the results.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::paths {

// The shortest lexically equivalent path: repeated slashes collapsed, "." removed, "name/.."
// removed, ".." at the root of an absolute path dropped, no trailing slash. The empty path is ".".
//   clean("a//b/./c/..") == "a/b", clean("/../x") == "/x", clean("../a/") == "../a"
std::string clean(std::string_view path);

bool isAbs(std::string_view path) noexcept;

// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string join(std::string_view a, std::string_view b);

// The last element after trailing slashes are removed ("." for "", "/" for a path of slashes).
std::string base(std::string_view path);
// Everything but the last element, cleaned ("." when there is no slash).
std::string dir(std::string_view path);

// The relative path that leads from `from` to `to`, both cleaned first, so that
// join(from, rel(from, to)) == clean(to). Fails when one is absolute and the other is not, or when
// `from` has ".." elements that cannot be undone: "Rel: can't make <to> relative to <from>".
Result<std::string> rel(std::string_view from, std::string_view to);

// True when a relative path produced by `rel` stays inside its starting directory: "." itself, or
// neither ".." nor beginning with "../".
bool relStaysInside(std::string_view relative) noexcept;

// `path` made absolute against `cwd` (itself absolute) and cleaned. Pure.
std::string absoluteFrom(std::string_view cwd, std::string_view path);
// `path` made absolute against the current directory and cleaned.
Result<std::string> absolute(std::string_view path);

// The path with every symbolic link resolved; the path must exist. Errors are operating-system
// errors (fs::OsError payload), so a missing component is recognisable with fs::isNotExist.
Result<std::string> evalSymlinks(std::string_view path);

// The longest existing prefix of `path` (made absolute and cleaned first) with its links resolved,
// followed by the missing tail literally, cleaned. A missing root or any failure other than "does
// not exist" is returned as is.
Result<std::string> resolveAllowMissing(std::string_view path);

// Whether `target` lies inside `directory` (or is it), deciding on the link-resolved forms of both
// (`resolveAllowMissing`): "/srv/site-old" is not inside "/srv/site"; a path reached through a link
// that points into the directory is inside. Errors name the failed step: "resolve directory: ...",
// "resolve target path: ...", "compare paths: ...".
Result<bool> within(std::string_view directory, std::string_view target);

}  // namespace vorlis::paths
