#pragma once
// The content-addressed release id: derived from the site files, validated, and read back from a
// release prefix of either naming namespace.

#include <span>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// The first 32 hex digits of SHA-256 over the files' keys, digests and HTTP metadata in key order.
std::string releaseID(std::span<const sitefiles::File> files);
// The same id computed from entries given one at a time, already in ascending byte order of keys
// (so that a list kept in that order needs no sorted copy).
class ReleaseIDHash {
 public:
  void add(std::string_view key, std::string_view sha256, std::string_view contentType,
           std::string_view cacheControl);
  std::string finish();

 private:
  crypto::Sha256 hash_;
};
Status validateReleaseID(std::string_view id);
// The id of a release prefix under either namespace's releases root; empty when it is not one.
std::string releaseIDFromPrefix(std::string_view prefix);
// A 16-character id (made by earlier versions) matches the first 16 characters of the computed id.
bool releaseIDMatches(std::string_view computed, std::string_view id);

}  // namespace vorlis::site
