// The lease's lock object as read back from the bucket: any bytes decode or are refused, and a
// decoded record encodes to a form that decodes to the same record and encodes to the same bytes.
#include "fuzz_check.hpp"
#include "model/lease_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::site;
  auto decoded = decodeReleaseMutationLease(vorlis::fuzz::text(data, size));
  if (!decoded) return 0;
  auto encoded = encodeReleaseMutationLease(*decoded);
  FUZZ_REQUIRE(encoded.has_value());
  auto again = decodeReleaseMutationLease(*encoded);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *decoded);
  auto reencoded = encodeReleaseMutationLease(*again);
  FUZZ_REQUIRE(reencoded.has_value() && *reencoded == *encoded);
  return 0;
}
