/*
 * Decides whether an identity may run the bootstrap and what the IAM user is called. The identity
 * check goes from missing fields to ARN form, partition and root, and stops at the first refusal.
 * A requested user name is only trimmed, otherwise one is built from slug and domain, and both
 * kinds pass the same check of length and characters before they are returned.
 */
#include "bootstrap/administrator.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::bootstrap {

namespace {

constexpr std::size_t kMaxUserName = 64;
// Room for the prefix and the body; "-" and the 8 hash digits take the rest.
constexpr std::size_t kNameBudget = 55;

bool isUserNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("+=,.@_-").find(c) != std::string_view::npos;
}

bool validUserName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxUserName &&
         std::all_of(name.begin(), name.end(), isUserNameChar);
}

}  // namespace

std::string arnPartition(std::string_view arn) {
  const std::size_t first = arn.find(':');
  if (first == std::string_view::npos || arn.substr(0, first) != "arn") return "aws";
  const std::string_view rest = arn.substr(first + 1);
  const std::string_view partition = rest.substr(0, rest.find(':'));
  return partition.empty() ? "aws" : std::string(partition);
}

Status validateAdministratorIdentity(std::string_view account, std::string_view arn) {
  if (text::trimSpace(account).empty() || text::trimSpace(arn).empty()) {
    return fail("AWS returned an incomplete administrator identity");
  }
  if (!arn.starts_with("arn:")) return fail("AWS returned a malformed administrator ARN {}", quote(arn));
  const std::string partition = arnPartition(arn);
  if (partition != "aws") {
    return fail(
        "AWS partition {} is not supported; vorlis currently supports the commercial aws partition only",
        quote(partition));
  }
  // The root user's ARN ends in :root, as in arn:aws:iam::123456789012:root, where a user's or
  // role's ends in a name.
  if (arn.ends_with(":root")) {
    return fail("refusing to use AWS root credentials; use an administrator role or IAM identity");
  }
  return {};
}

std::string DefaultUserName(std::string_view slug, std::string_view domain) {
  const std::string prefix = std::string(slug) + "-";
  std::string body = text::lowerAscii(domain);
  std::replace(body.begin(), body.end(), '.', '-');
  std::replace(body.begin(), body.end(), '_', '-');
  // The hash covers the domain as given, so a.b.com and a-b.com, which both flatten to a-b-com,
  // still get different names.
  const std::string hash = crypto::sha256Hex(domain).substr(0, 8);
  // A prefix longer than the budget leaves no room instead of wrapping the unsigned subtraction.
  const std::size_t room = kNameBudget > prefix.size() ? kNameBudget - prefix.size() : 0;
  if (body.size() > room) {
    body.resize(room);
    const std::size_t start = body.find_first_not_of('-');
    body = start == std::string::npos ? std::string() : body.substr(start);
    // A cut can leave dashes at either end. On an empty body find_last_not_of gives npos, npos + 1
    // is 0, and the erase does nothing.
    body.erase(body.find_last_not_of('-') + 1);
  }
  return prefix + body + "-" + hash;
}

Result<std::string> resolveUserName(std::string_view requested, std::string_view slug,
                                    std::string_view domain) {
  std::string name(text::trimSpace(requested));
  if (name.empty()) name = DefaultUserName(slug, domain);
  if (!validUserName(name)) return fail("VORLIS_IAM_USER must be 1-64 valid IAM user-name characters");
  return name;
}

}  // namespace vorlis::bootstrap
