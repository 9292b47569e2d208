/*
 * Works on slash-separated paths as text and then uses the file system to decide containment.
 * `clean` gives the other functions their normal form: single slashes, and no trailing slash
 * except for the root. `within` takes the longest route: `resolveAllowMissing` makes each argument
 * absolute and climbs with `dir` and `base` until `evalSymlinks` succeeds, `rel` compares the two
 * results, and `relStaysInside` reads the answer off the first element.
 */
#include "core/paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/fs.hpp"

namespace vorlis::paths {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out += '/';
    r = 1;
    // The leading slash counts as protected output, so no ".." can remove it.
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drops the last element with its slash: for "a/b/.." `out` is "a/b", `w` stops at 1 and "a"
      // remains. A rooted path with nothing left to drop takes neither branch, which discards the
      // "..".
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/')
          --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Later ".." elements must pile up behind this one instead of cancelling it, as in
        // "../..".
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (r < n && path[r] != '/')
        out += path[r++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

bool isAbs(std::string_view path) noexcept {
  return !path.empty() && path.front() == '/';
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Empty sides are handled apart because putting a slash before `b` alone would turn a relative
  // path into a rooted one.
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return clean(joined);
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  if (path.empty()) return "/";
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string dir(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes the parent of "/a" come out as "/"; without it the empty prefix would
  // clean to ".".
  return clean(path.substr(0, slash + 1));
}

Result<std::string> rel(std::string_view from, std::string_view to) {
  std::string b = clean(from);
  const std::string t = clean(to);
  if (t == b) return std::string(".");
  // An empty base has no elements to climb out of, so the target comes back whole.
  if (b == ".") b.clear();
  const bool baseRooted = !b.empty() && b.front() == '/';
  const bool targRooted = !t.empty() && t.front() == '/';
  auto cannot = [&] { return fail("Rel: can't make {} relative to {}", to, from); };
  if (baseRooted != targRooted) return cannot();
  // Position b[b0:bi] and t[t0:ti] at the first differing elements.
  const std::size_t bl = b.size();
  const std::size_t tl = t.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && b[bi] != '/')
      ++bi;
    while (ti < tl && t[ti] != '/')
      ++ti;
    if (std::string_view(t).substr(t0, ti - t0) != std::string_view(b).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // Undoing an unmatched ".." would take the name of a directory that the text does not hold.
  if (std::string_view(b).substr(b0, bi - b0) == "..") return cannot();
  // From "a/b/c" to "a/d" both starts stop at 2: ".." for "b", "/.." for the slash before "c",
  // then "/d", giving "../../d".
  if (b0 != bl) {
    // Elements of `from` remain: go up before going down.
    std::string out = "..";
    for (std::size_t i = b0; i < bl; ++i)
      if (b[i] == '/') out += "/..";
    if (t0 != tl) {
      out += '/';
      out.append(t, t0);
    }
    return out;
  }
  return t.substr(t0);
}

bool relStaysInside(std::string_view relative) noexcept {
  if (relative == ".") return true;
  // The slash matters: "..cache/x" is an ordinary name and stays inside.
  return relative != ".." && !relative.starts_with("../");
}

std::string absoluteFrom(std::string_view cwd, std::string_view path) {
  if (isAbs(path)) return clean(path);
  return join(cwd, path);
}

Result<std::string> absolute(std::string_view path) {
  if (isAbs(path)) return clean(path);
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return fail(fs::osError("getwd", "", errno));
  return absoluteFrom(buffer.data(), path);
}

Result<std::string> evalSymlinks(std::string_view path) {
  const std::string p(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  if (!resolved) return fail(fs::osError("resolve symlinks", p, errno));
  return std::string(resolved.get());
}

Result<std::string> resolveAllowMissing(std::string_view path) {
  VORLIS_ASSIGN(std::string candidate, absolute(path));
  std::vector<std::string> missing;  // innermost last
  for (;;) {
    auto resolved = evalSymlinks(candidate);
    if (resolved) {
      std::string out = *resolved;
      // `missing` holds the deepest element first, so it is walked backwards: for "/srv/x/y" with
      // only "/srv" present it is {"y", "x"}, and "/x" is added before "/y".
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        out += '/';
        out += *it;
      }
      return clean(out);
    }
    if (!fs::isNotExist(resolved.error())) return resolved;
    std::string parent = dir(candidate);
    // The root is its own parent, which ends the climb.
    if (parent == candidate) return resolved;
    missing.push_back(base(candidate));
    candidate = std::move(parent);
  }
}

Result<bool> within(std::string_view directory, std::string_view target) {
  auto dirResolved = resolveAllowMissing(directory);
  if (!dirResolved) return fail(wrap("resolve directory", dirResolved.error()));
  auto targetResolved = resolveAllowMissing(target);
  if (!targetResolved) return fail(wrap("resolve target path", targetResolved.error()));
  auto relative = rel(*dirResolved, *targetResolved);
  if (!relative) return fail(wrap("compare paths", relative.error()));
  return relStaysInside(*relative);
}

}  // namespace vorlis::paths
