// A release manifest as read back from the bucket: any bytes decode or are refused; a decoded
// manifest round-trips through its stored form, and the checks on it never crash.
#include "fuzz_check.hpp"
#include "site/releases/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::site;
  auto decoded = decodeReleaseManifest(vorlis::fuzz::text(data, size));
  if (!decoded) return 0;
  auto encoded = encodeReleaseManifest(*decoded);
  FUZZ_REQUIRE(encoded.has_value());
  auto again = decodeReleaseManifest(*encoded);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *decoded);
  auto reencoded = encodeReleaseManifest(*again);
  FUZZ_REQUIRE(reencoded.has_value() && *reencoded == *encoded);
  (void)validateManifest(decoded->ID, decoded->Prefix, true, *decoded);
  (void)manifestSiteFiles(*decoded);
  FUZZ_REQUIRE(manifestsDescribeSameContent(*decoded, *again));
  return 0;
}
