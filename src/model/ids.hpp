#pragma once
// The identifiers a site is addressed by, each a type of its own: an account id, a partition, a
// bucket name and an ownership id are all text, but one is never another. Each is made from text
// explicitly and gives its text back through `str()` or `view()`; none converts to or from another,
// or to or from std::string, without saying so, so that passing a bucket where an account is expected,
// or two of them in the wrong order, does not compile.
//
//   const AccountID account(identity.Account);
//   s3.HeadBucket(ctx, {.Bucket = bucket.str(), .ExpectedBucketOwner = account.str()});

#include <fmt/core.h>

#include <compare>
#include <string>
#include <string_view>
#include <utility>

namespace vorlis::site {

// Text that names one kind of thing; `Kind` tells the kinds apart and is never defined.
template <class Kind>
class Identifier {
 public:
  // Empty: not known (yet).
  Identifier() = default;
  explicit Identifier(std::string text) : text_(std::move(text)) {}
  explicit Identifier(std::string_view text) : text_(text) {}
  explicit Identifier(const char* text) : text_(text) {}

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const Identifier&, const Identifier&) = default;
  friend std::strong_ordering operator<=>(const Identifier&, const Identifier&) = default;

 private:
  std::string text_;
};

// The twelve digits of an AWS account ("123456789012").
using AccountID = Identifier<struct AccountIDKind>;
// An AWS partition ("aws").
using Partition = Identifier<struct PartitionKind>;
// An S3 bucket name.
using BucketName = Identifier<struct BucketNameKind>;
// The ownership id of one incarnation of the site bucket, from its ownership marker (32 lower-case
// hexadecimal digits).
using OwnershipID = Identifier<struct OwnershipIDKind>;

}  // namespace vorlis::site

// Formats as the text itself.
template <class Kind>
struct fmt::formatter<vorlis::site::Identifier<Kind>> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vorlis::site::Identifier<Kind>& id, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(id.view(), ctx);
  }
};
