#pragma once
// CloudFront resource tags, as AWS's model names them.

#include <string>
#include <vector>

namespace vorlis::aws::cloudfront {

struct Tag {
  std::string Key{};
  std::string Value{};
  bool operator==(const Tag&) const = default;
};

struct Tags {
  std::vector<Tag> Items{};
  bool operator==(const Tags&) const = default;
};

struct TagKeys {
  std::vector<std::string> Items{};
};

}  // namespace vorlis::aws::cloudfront
