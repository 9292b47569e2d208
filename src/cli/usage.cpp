#include "cli/usage.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vorlis::cli {
namespace {

struct Row {
  std::string_view name;
  std::string_view description;
};

constexpr std::array<std::string_view, 15> kSynopses = {
    "vorlis init [--output path] [--force]",
    "vorlis config [init [--output path] [--force] | check [--file path]]",
    "vorlis login [--file path] [--no-save] [--force]",
    "vorlis bootstrap-user [--deploy] [--rotate] [--print-credentials] | --provision | --finalize",
    "vorlis plan | status | doctor",
    "vorlis deploy",
    "vorlis upload [--all | --file path]",
    "vorlis sync [--dry-run] [--delete --yes]",
    "vorlis verify [--all] [--wait]",
    "vorlis releases [--prune --yes]",
    "vorlis rollback --yes <release-id>",
    "vorlis unlock --yes <lease-owner>",
    "vorlis dns [--apply --yes]",
    "vorlis destroy [--retain-bucket] [--yes]",
    "vorlis version",
};

constexpr std::array<Row, 2> kRequired = {{
    {"AWS_REGION", "or region in .vorlis.yaml"},
    {"VORLIS_DOMAIN", "or domain in .vorlis.yaml"},
}};

constexpr std::array<Row, 25> kOptional = {{
    {"AWS_ACCESS_KEY_ID", ""},
    {"AWS_SECRET_ACCESS_KEY", ""},
    {"AWS_SESSION_TOKEN", ""},
    {"VORLIS_CONFIG", "default: .vorlis.yaml when present"},
    {"VORLIS_SOURCE_DIR", "default: current directory"},
    {"VORLIS_BUCKET", "default: deterministic account-specific name"},
    {"VORLIS_ALIASES", "comma-separated additional hostnames"},
    {"VORLIS_CANONICAL_DOMAIN", "redirect all aliases to this hostname"},
    {"VORLIS_ROUTING", "files, directory, or spa"},
    {"VORLIS_SECURITY_HEADERS", "default: true"},
    {"VORLIS_ATOMIC_DEPLOY", "default: true"},
    {"VORLIS_RETAIN_RELEASES", "default: 5"},
    {"VORLIS_VERIFY_AFTER_DEPLOY", "default: false"},
    {"VORLIS_VERIFY_ALL_FILES", "default: false"},
    {"VORLIS_INDEX_DOCUMENT", "default: index.html"},
    {"VORLIS_ERROR_DOCUMENT", "default: 404.html when present"},
    {"VORLIS_PRICE_CLASS", "default: PriceClass_100"},
    {"VORLIS_CACHE_CONTROL", "default: public,max-age=300"},
    {"VORLIS_HTML_CACHE_CONTROL", "default: no-cache"},
    {"VORLIS_EXCLUDE", "comma-separated glob patterns matched against slash-separated paths"},
    {"VORLIS_LOG_BUCKET", "preconfigured CloudFront logging bucket"},
    {"VORLIS_LOG_PREFIX", "access-log object prefix"},
    {"VORLIS_UPLOAD_FILE", "single-file alternative to upload --file"},
    {"VORLIS_IAM_USER", "dedicated user name for bootstrap-user"},
    {"VORLIS_CREDENTIALS_FILE", "default: OS user configuration directory"},
}};

constexpr std::array<std::string_view, 4> kNamecheap = {
    "NAMECHEAP_API_USER",
    "NAMECHEAP_API_KEY",
    "NAMECHEAP_USERNAME",
    "NAMECHEAP_CLIENT_IP",
};

// A row with its name padded so that the descriptions of one group start in one column; a row
// without description is the bare name.
void appendRow(std::string& out, const Row& row, std::size_t nameWidth) {
  if (row.description.empty()) {
    out += fmt::format("  {}\n", row.name);
  } else {
    out += fmt::format("  {:<{}}{}\n", row.name, nameWidth, row.description);
  }
}

std::string buildUsage() {
  std::string out = "vorlis provisions and updates a private-S3 + CloudFront static HTTPS site.\n\nUsage:\n";
  for (std::string_view synopsis : kSynopses)
    out += fmt::format("  {}\n", synopsis);
  out += "\nRequired settings for AWS operations (not init/config check):\n";
  for (const Row& row : kRequired)
    appendRow(out, row, 28);
  out += "\nAWS credentials use the standard SDK chain. Common optional environment:\n";
  for (const Row& row : kOptional)
    appendRow(out, row, 27);
  out += "\nNamecheap automation (dns command):\n";
  for (std::string_view name : kNamecheap)
    out += fmt::format("  {}\n", name);
  return out;
}

}  // namespace

const std::string& usageText() {
  static const std::string text = buildUsage();
  return text;
}

}  // namespace vorlis::cli
