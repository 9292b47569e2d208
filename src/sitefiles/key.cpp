/*
 * Turns relative paths into object keys by text alone, and checks a key's encoding before its byte
 * length.
 */
#include "sitefiles/key.hpp"

#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::sitefiles {

namespace {

bool validUtf8(std::string_view text) {
  // Each round drops one decoded character, so empty text is valid.
  while (!text.empty()) {
    const auto c = text::decodeUtf8(text);
    if (!c) return false;
    text.remove_prefix(c->length);
  }
  return true;
}

}  // namespace

std::string keyOf(std::string_view relativePath) {
  // The root stops ".." from climbing out: "../a//b" becomes "/../a//b", cleans to "/a/b" and
  // yields "a/b".
  std::string rooted = "/";
  rooted += relativePath;
  return paths::clean(rooted).substr(1);
}

Status validatePublishableKey(std::string_view key, std::string_view path) {
  if (!validUtf8(key)) {
    return fail("refusing to publish {}: its name is not valid UTF-8, as S3 object keys must be",
                quote(path));
  }
  // Counts bytes, not characters: 974 pass, 975 fail, and "é" takes two.
  if (key.size() > kMaxSiteKeyBytes) {
    return fail(
        "refusing to publish {}: its object key is {} bytes, more than the {} a site key may have (S3 keys "
        "are limited to {} bytes, and a release prefix takes {} of them)",
        quote(path), key.size(), kMaxSiteKeyBytes, kMaxObjectKeyBytes, kLongestKeyPrefixBytes);
  }
  return {};
}

}  // namespace vorlis::sitefiles
