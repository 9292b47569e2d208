#include "model/release_id.hpp"

#include <algorithm>
#include <vector>

#include "core/crypto.hpp"
#include "naming/naming.hpp"

namespace vorlis::site {

namespace {

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::vector<sitefiles::File> sortedByKey(std::span<const sitefiles::File> files) {
  std::vector<sitefiles::File> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
  return sorted;
}

}  // namespace

std::string releaseID(std::span<const sitefiles::File> files) {
  crypto::Sha256 hash;
  for (const sitefiles::File& f : sortedByKey(files)) {
    for (const std::string* part : {&f.Key, &f.SHA256, &f.ContentType}) {
      hash.update(*part);
      hash.update(std::string_view("\0", 1));
    }
    hash.update(f.CacheControl);
    hash.update(std::string_view("\n"));
  }
  return crypto::hexEncode(hash.finish()).substr(0, 32);
}

Status validateReleaseID(std::string_view id) {
  bool lower = std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if ((id.size() != 16 && id.size() != 32) || !lower || !isHex(id)) {
    return fail("must be 16 or 32 lowercase hexadecimal characters");
  }
  return {};
}

std::string releaseIDFromPrefix(std::string_view prefix) {
  prefix = trimSlashes(prefix);
  for (const naming::Namespace* ns : {&naming::Namespace::current(), &naming::Namespace::legacy()}) {
    std::string root = ns->ReleasesRoot() + "/";
    if (prefix.substr(0, root.size()) != root) continue;
    std::string_view id = prefix.substr(root.size());
    if (id.find('/') != std::string_view::npos || !validateReleaseID(id)) return "";
    return std::string(id);
  }
  return "";
}

bool releaseIDMatches(std::string_view computed, std::string_view id) {
  if (id.size() == 16) return computed.substr(0, 16) == id;
  return computed == id;
}

}  // namespace vorlis::site
