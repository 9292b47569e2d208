/*
 * Assembles the console link from two settings, one of which can depend on the other: the template
 * URL is settled first, and the stack region is read out of that same URL unless the environment
 * names one. bootstrapStackLaunchURL drives this and joins the results into one query. Values from
 * the environment or the caller go through formEncode, so that an & inside them cannot start a new
 * parameter.
 */
#include "cli/stack_link.hpp"

#include <fmt/format.h>

#include <map>

#include "cli/template_region.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kConsole = "https://console.aws.amazon.com/cloudformation/home";
constexpr std::string_view kStackName = "vorlis-bootstrap";
constexpr std::string_view kDefaultStackRegion = "us-east-1";

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string formEncode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (unreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The cast keeps a byte above 0x7F from turning negative where char is signed: é in UTF-8
      // becomes %C3%A9.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string bootstrapTemplateURL(const config::Lookup& lookup) {
  std::string url = text::trimmed(config::Getenv(lookup, "VORLIS_TEMPLATE_URL"));
  return url.empty() ? std::string(kDefaultBootstrapTemplateURL) : url;
}

std::string bootstrapStackRegion(std::string_view templateURL, const config::Lookup& lookup) {
  std::string region = text::trimmed(config::Getenv(lookup, "VORLIS_STACK_REGION"));
  if (!region.empty()) return region;
  if (auto named = templateRegion(templateURL)) return *named;
  return std::string(kDefaultStackRegion);
}

std::string bootstrapStackLaunchURL(std::string_view domain, const config::Lookup& lookup) {
  const std::string templateURL = bootstrapTemplateURL(lookup);
  std::map<std::string, std::string> parameters{{"templateURL", templateURL},
                                                {"stackName", std::string(kStackName)}};
  if (!text::trimSpace(domain).empty()) parameters["param_Domain"] = std::string(domain);
  std::string query;
  for (const auto& [key, value] : parameters) {
    if (!query.empty()) query += "&";
    query += formEncode(key) + "=" + formEncode(value);
  }
  // Only the region precedes the #; the rest is a fragment, which the browser keeps for the
  // console's page.
  return fmt::format("{}?region={}#/stacks/quickcreate?{}", kConsole,
                     formEncode(bootstrapStackRegion(templateURL, lookup)), query);
}

}  // namespace vorlis::cli
