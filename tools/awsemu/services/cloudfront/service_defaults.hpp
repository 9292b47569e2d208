#pragma once
// A DistributionConfig as CloudFront itself returns it, for the emulator's realism switch. AWS does
// not echo the configuration it was sent: it writes back the members the request left out with
// their default values (in the order of the API's shapes), lists the request left out as
// Quantity 0, the ViewerCertificate members it derives (CloudFrontDefaultCertificate, Certificate,
// CertificateSource), and method lists in its own order. Aliases come back in reverse order: AWS
// keeps no order for them, and reversing makes any dependence on the order visible. A client that
// compares configurations must treat all of this as no change.

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace awsemu::cloudfront {

// Rewrites `config` (a <DistributionConfig> element) in place as described above.
void addServiceDefaults(pugi::xml_node config);
// The same for a stored configuration's text.
std::string withServiceDefaults(std::string_view configXml);

}  // namespace awsemu::cloudfront
