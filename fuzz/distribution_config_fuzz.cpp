// A CloudFront distribution configuration as GetDistributionConfig answers it: any body decodes or
// is refused; what decodes goes back to CloudFront as it was read (written and read again, it is
// equivalent and writes the same bytes), and the members the product edits read back as set while
// the rest of the configuration stays as it was.
#include <string>
#include <vector>

#include "aws/cloudfront/distribution_config.hpp"
#include "aws/cloudfront/wire.hpp"
#include "fuzz_check.hpp"

namespace {

using vorlis::aws::cloudfront::DistributionConfig;

DistributionConfig reread(const DistributionConfig& config) {
  auto back = DistributionConfig::parse(config.toXml());
  FUZZ_REQUIRE(back.has_value());
  return std::move(*back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::aws::cloudfront;
  auto doc = wire::parseBody("GetDistributionConfig", vorlis::fuzz::text(data, size));
  if (!doc) return 0;
  auto read = DistributionConfig::fromElement(doc->root());
  if (!read) return 0;
  const DistributionConfig& current = *read;

  const DistributionConfig sent = reread(current);
  FUZZ_REQUIRE(equivalent(sent, current));
  FUZZ_REQUIRE(reread(sent).toXml() == sent.toXml());

  DistributionConfig next = current;
  const std::vector<std::string> aliases = {"www.example.com", "example.com"};
  next.setAliases(aliases);
  next.setComment("Managed by vorlis for example.com");
  next.setPriceClass("PriceClass_100");
  next.setEnabled(true);
  if (auto origin = next.findOrigin("vorlis-s3-origin")) origin->setOriginPath("/_vorlis/releases/r1");
  const DistributionConfig edited = reread(next);
  FUZZ_REQUIRE(equivalent(edited, next));
  FUZZ_REQUIRE(edited.aliases() == aliases);
  FUZZ_REQUIRE(edited.comment() == "Managed by vorlis for example.com");
  FUZZ_REQUIRE(edited.priceClass() == "PriceClass_100");
  FUZZ_REQUIRE(edited.enabled() == true);
  FUZZ_REQUIRE(edited.webACLId() == current.webACLId());
  FUZZ_REQUIRE(edited.hasRestrictions() == current.hasRestrictions());
  FUZZ_REQUIRE(edited.customErrorResponses() == current.customErrorResponses());
  FUZZ_REQUIRE(edited.logging() == current.logging());
  FUZZ_REQUIRE(edited.viewerCertificate() == current.viewerCertificate());
  return 0;
}
