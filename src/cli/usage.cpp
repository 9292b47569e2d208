#include "cli/usage.hpp"

#include <fmt/format.h>

#include "help/catalog.hpp"

namespace vorlis::cli {
namespace {

// A row with its name padded so that the descriptions of one group start in one column; a row
// without description is the bare name.
void appendRow(std::string& out, const help::Variable& variable, std::size_t nameWidth) {
  if (variable.usageNote.empty()) {
    out += fmt::format("  {}\n", variable.name);
  } else {
    out += fmt::format("  {:<{}}{}\n", variable.name, nameWidth, variable.usageNote);
  }
}

void appendGroup(std::string& out, help::UsageGroup group, std::size_t nameWidth) {
  for (const help::Variable& variable : help::variables()) {
    if (variable.group == group) appendRow(out, variable, nameWidth);
  }
}

std::string buildUsage() {
  std::string out = "vorlis provisions and updates a private-S3 + CloudFront static HTTPS site.\n\nUsage:\n";
  for (const help::Command& command : help::commands()) {
    if (!command.usageLine.empty()) out += fmt::format("  {}\n", command.usageLine);
  }
  out += "\nRequired settings for AWS operations (not init/config check):\n";
  appendGroup(out, help::UsageGroup::kRequired, 28);
  out += "\nAWS credentials use the standard SDK chain. Common optional environment:\n";
  appendGroup(out, help::UsageGroup::kOptional, 27);
  out += "\nNamecheap automation (dns command):\n";
  appendGroup(out, help::UsageGroup::kNamecheap, 0);
  return out;
}

}  // namespace

const std::string& usageText() {
  // Initialised once, even with concurrent first calls, so the returned reference stays valid
  // until the program's static objects are destroyed.
  static const std::string text = buildUsage();
  return text;
}

}  // namespace vorlis::cli
