#pragma once
// The link that opens the AWS console's CloudFormation quick-create page for the bootstrap stack,
// which creates provisioning credentials and prints them as its outputs. Shared by `login` and the
// configuration wizard.

#include <string>
#include <string_view>

#include "config/environment.hpp"

namespace vorlis::cli {

// The bootstrap stack's template when VORLIS_TEMPLATE_URL does not name another one.
inline constexpr std::string_view kDefaultBootstrapTemplateURL =
    "https://vorlis-bootstrap.s3.us-east-1.amazonaws.com/templates/vorlis-bootstrap.yaml";

// The trimmed VORLIS_TEMPLATE_URL, else the default template.
std::string bootstrapTemplateURL(const config::Lookup& lookup);

// The trimmed VORLIS_STACK_REGION, else the region the template's S3 URL names, else "us-east-1".
std::string bootstrapStackRegion(std::string_view templateURL, const config::Lookup& lookup);

// The console's quick-create link for the stack "vorlis-bootstrap" in the stack region, with the
// template and, when not blank, the site's domain as parameters.
std::string bootstrapStackLaunchURL(std::string_view domain, const config::Lookup& lookup);

// `text` encoded as a form value: unreserved characters stay, a space becomes "+", every other byte
// "%XX".
std::string formEncode(std::string_view text);

}  // namespace vorlis::cli
