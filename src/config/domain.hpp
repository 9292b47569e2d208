#pragma once
// Host names and bucket names as the configuration accepts them.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::config {

// Trimmed, lower-cased, one trailing "." removed.
std::string NormalizeDomain(std::string_view domain);

// Normalises, then applies the domain rule: at most 253 characters and no IP address literal ("must
// be a valid DNS name"); at least two labels ("must be a fully qualified domain such as
// example.com"); every label 1 to 63 lower-case letters, digits and inner hyphens ("must be a valid
// DNS name without a scheme, port, wildcard, or path").
Status ValidateDomain(std::string_view domain);

// 3 to 63 lower-case letters, digits and hyphens, beginning and ending with a letter or digit.
bool validBucketName(std::string_view name);

}  // namespace vorlis::config
