/*
 * Derives release ids from file metadata and recognises them again in text and in storage
 * prefixes. releaseID sorts the files by key and feeds them to ReleaseIDHash; code that calls add
 * itself gets the same id only if it keeps that order.
 */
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

}  // namespace

void ReleaseIDHash::add(std::string_view key, std::string_view sha256, std::string_view contentType,
                        std::string_view cacheControl) {
  // The NUL after each field keeps field boundaries in the hash: without it, "ab" then "c" would
  // hash like "a" then "bc". The explicit length of 1 is needed, as a view made from the bare
  // literal would be empty.
  for (std::string_view part : {key, sha256, contentType}) {
    hash_.update(part);
    hash_.update(std::string_view("\0", 1));
  }
  hash_.update(cacheControl);
  hash_.update(std::string_view("\n"));
}

std::string ReleaseIDHash::finish() {
  return crypto::hexEncode(hash_.finish()).substr(0, 32);
}

std::string releaseID(std::span<const sitefiles::File> files) {
  // The files in key order, by reference: the list itself is not copied.
  std::vector<const sitefiles::File*> sorted;
  sorted.reserve(files.size());
  for (const sitefiles::File& f : files)
    sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->Key < b->Key; });
  ReleaseIDHash hash;
  for (const sitefiles::File* f : sorted)
    hash.add(f->Key, f->SHA256, f->ContentType, f->CacheControl);
  return hash.finish();
}

Status validateReleaseID(std::string_view id) {
  // isHex also accepts capitals and empty text, so case and length are tested separately.
  bool lower = std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if ((id.size() != 16 && id.size() != 32) || !lower || !isHex(id)) {
    return fail("must be 16 or 32 lowercase hexadecimal characters");
  }
  return {};
}

std::string releaseIDFromPrefix(std::string_view prefix) {
  prefix = trimSlashes(prefix);
  for (const naming::Namespace* ns : {&naming::Namespace::current(), &naming::Namespace::legacy()}) {
    // The added slash makes the root match as a whole path segment, not as the beginning of a
    // longer name.
    std::string root = ns->ReleasesRoot() + "/";
    if (prefix.substr(0, root.size()) != root) continue;
    std::string_view id = prefix.substr(root.size());
    // Once a root matches, the answer is final: a deeper path or an invalid id gives empty text
    // without trying the other namespace.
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
