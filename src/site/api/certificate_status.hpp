#pragma once
// The ACM statuses of the site's certificate that the site manager acts on, as ACM spells them in
// the certificate status that deploys and inspections report.

#include <string_view>

namespace vorlis::site {

inline constexpr std::string_view kCertificateIssued = "ISSUED";
inline constexpr std::string_view kCertificatePendingValidation = "PENDING_VALIDATION";

}  // namespace vorlis::site
