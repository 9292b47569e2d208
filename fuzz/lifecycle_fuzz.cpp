// The lifecycle generation record as read back from the bucket: any bytes decode or are refused; a
// decoded record round-trips through its compact form, and its generation tokens are derived alike.
#include "fuzz_check.hpp"
#include "site/infra/lifecycle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::site;
  auto decoded = decodeLifecycleGenerationState(vorlis::fuzz::text(data, size));
  if (!decoded) return 0;
  auto encoded = encodeLifecycleGenerationState(*decoded);
  FUZZ_REQUIRE(encoded.has_value());
  auto again = decodeLifecycleGenerationState(*encoded);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(sameLifecycleGenerationPayload(*again, *decoded));
  auto reencoded = encodeLifecycleGenerationState(*again);
  FUZZ_REQUIRE(reencoded.has_value() && *reencoded == *encoded);
  FUZZ_REQUIRE(lifecycleCertificateIdempotencyToken(*again) ==
               lifecycleCertificateIdempotencyToken(*decoded));
  (void)lifecycleDistributionCallerReference(decoded->Domain, *decoded);
  return 0;
}
