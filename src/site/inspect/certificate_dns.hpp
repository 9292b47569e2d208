#pragma once
// Why a certificate that waits for DNS validation may never be issued: its validation CNAMEs do not
// lead to their targets, or the CAA records that govern one of its names do not let Amazon's
// certificate authority issue. The pure rules are in dns/caa.hpp; the lookups are here and the
// inspector's (certificate_dns.cpp).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "dns/caa.hpp"
#include "site/common/verification_overrides.hpp"

namespace vorlis::site {

// The CAA records of exactly `name` by the system resolver; none when it has none or does not exist.
Result<std::vector<CAARecord>> systemLookupCAA(const Context& ctx, std::string_view name);

}  // namespace vorlis::site
