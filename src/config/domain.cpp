/*
 * Normalises and checks host names, checks bucket names and lists a site's hosts. ValidateDomain
 * works on its own normalised copy, so callers may pass raw text but must call NormalizeDomain
 * themselves to keep the result. The label test accepts lower-case ASCII only, which is why
 * normalising comes first.
 */
#include "config/domain.hpp"

#include <arpa/inet.h>

#include <array>

#include "config/config.hpp"
#include "core/text.hpp"

namespace vorlis::config {
namespace {

bool isLowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isAddressLiteral(const std::string& name) {
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, name.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer.data()) == 1;
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!isLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

std::string NormalizeDomain(std::string_view domain) {
  std::string out = text::lowerAscii(text::trimSpace(domain));
  if (out.ends_with('.')) out.pop_back();
  return out;
}

Status ValidateDomain(std::string_view domain) {
  const std::string name = NormalizeDomain(domain);
  if (name.size() > 253 || isAddressLiteral(name)) return fail("must be a valid DNS name");
  std::string_view rest = name;
  std::size_t labels = 1;
  for (char c : rest)
    labels += c == '.' ? 1 : 0;
  if (labels < 2) return fail("must be a fully qualified domain such as example.com");
  for (;;) {
    const std::size_t dot = rest.find('.');
    // For the last label `dot` is npos and substr takes all that remains. Empty labels fail here:
    // "a..b", or "example.com..", which loses only one dot.
    if (!validLabel(rest.substr(0, dot))) {
      return fail("must be a valid DNS name without a scheme, port, wildcard, or path");
    }
    if (dot == std::string_view::npos) return {};
    rest.remove_prefix(dot + 1);
  }
}

bool validBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  // The length test above makes front() and back() valid.
  if (!isLowerAlnum(name.front()) || !isLowerAlnum(name.back())) return false;
  for (char c : name) {
    if (!isLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

std::vector<std::string> allDomains(const Config& cfg) {
  std::vector<std::string> domains;
  domains.reserve(1 + cfg.Aliases.size());
  domains.push_back(cfg.Domain);
  domains.insert(domains.end(), cfg.Aliases.begin(), cfg.Aliases.end());
  return domains;
}

}  // namespace vorlis::config
