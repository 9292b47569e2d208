// The bucket ownership marker as read back from the bucket: any bytes decode or are refused; a
// decoded marker round-trips through its compact form, and the cross-check against its own tags
// never crashes.
#include "fuzz_check.hpp"
#include "model/ownership_marker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::site;
  auto decoded = decodeBucketOwnership(vorlis::fuzz::text(data, size));
  if (!decoded) return 0;
  auto encoded = encodeBucketOwnership(*decoded);
  FUZZ_REQUIRE(encoded.has_value());
  auto again = decodeBucketOwnership(*encoded);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *decoded);
  auto reencoded = encodeBucketOwnership(*again);
  FUZZ_REQUIRE(reencoded.has_value() && *reencoded == *encoded);
  (void)validateBucketOwnership(tagMap(bucketOwnershipTags(*decoded)), decoded->Bucket, decoded->AccountID,
                                decoded->Domain, *decoded);
  return 0;
}
