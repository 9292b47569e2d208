#pragma once
// The code of the site's routing function, a CloudFront Function that runs on every viewer request:
// it answers 404 for the bucket's internal objects when content is served from the bucket root,
// redirects every host other than the canonical domain to it (keeping path and query), and
// rewrites extension-less paths to index documents by routing mode. The function's name carries a
// hash of the code, so the text must come out byte-identical for the same configuration: any change
// of a single byte makes a new function.
//
// The code keeps to ECMAScript 5.1 syntax plus String.prototype.startsWith and endsWith, which every
// CloudFront Functions runtime provides.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace vorlis::site {

// The CloudFront Functions runtime the code is written for.
inline constexpr std::string_view kRoutingFunctionRuntime = "cloudfront-js-2.0";

inline constexpr std::string_view kRoutingModeFiles = "files";
inline constexpr std::string_view kRoutingModeDirectory = "directory";
inline constexpr std::string_view kRoutingModeSPA = "spa";

// `text` as a JavaScript string literal in double quotes: the quote, the backslash, control
// characters and the two Unicode line separators escaped, everything else as it is.
std::string jsStringLiteral(std::string_view text);

// The function's code for a routing mode ("files", "directory" or "spa"), the canonical domain as
// configured, the index document, and whether the internal paths are blocked.
std::string routingFunctionCode(std::string_view routingMode, std::string_view canonicalDomain,
                                std::string_view indexDocument, bool blockInternalPaths);

struct ExpectedFunction {
  std::string name;
  std::string code;
};

// The function the configuration needs, or nullopt when it needs none: plain files, one host name
// that is already canonical, and atomic deploys (nothing internal below the served release prefix).
std::optional<ExpectedFunction> ExpectedRoutingFunction(const config::Config& cfg);

}  // namespace vorlis::site
