// The services of this folder join the emulator here.
#include <memory>

#include "awsemu/core/service.hpp"
#include "awsemu/services/acm/acm_service.hpp"
#include "awsemu/services/cloudfront/cloudfront_service.hpp"
#include "awsemu/services/cloudwatch/cloudwatch_service.hpp"
#include "awsemu/services/edge/edge.hpp"
#include "awsemu/services/iam/iam_service.hpp"
#include "awsemu/services/namecheap/namecheap_service.hpp"

namespace awsemu {

// CloudFront and Acm need each other: Acm's constructor takes its callback, so CloudFront is built
// first and receives its own check through a setter once Acm exists.
void registerServices(ServiceRegistry& registry, Runtime& runtime) {
  auto cloudFront = std::make_shared<cloudfront::CloudFront>(runtime);
  // Captured as a raw pointer, as in the callback below: two owning captures would form a cycle
  // that keeps both services from being freed. Each callback is therefore valid only while the
  // other service lives.
  auto acm = std::make_shared<acm::Acm>(runtime, [cf = cloudFront.get()](std::string_view arn) {
    return cf->distributionsUsingCertificate(arn);
  });
  cloudFront->setCertificateCheck([certificates = acm.get()](std::string_view arn, std::string_view account,
                                                             const std::vector<std::string>& names) {
    return certificates->coversIssued(arn, account, names);
  });
  auto iam = std::make_shared<iam::Iam>(runtime);
  auto namecheap = std::make_shared<namecheap::Namecheap>(runtime);
  auto edge = std::make_shared<edge::Edge>(runtime, cloudFront);

  registry.addService(cloudFront);
  registry.addService(acm);
  registry.addService(iam);
  registry.addService(std::make_shared<cloudwatch::CloudWatch>(runtime));
  registry.addService(namecheap);
  registry.setPolicyEvaluator(iam->evaluator());
  // The lambda captures the shared_ptr by value, so the route shares ownership of the service it
  // calls.
  registry.addUnsignedRoute("/xml.response",
                            [namecheap](const Request& request) { return namecheap->serve(request); });
  // Edge is not added as a service, so this capture is what keeps it alive after the function
  // returns.
  registry.setEdgeHandler([edge](const Request& request) { return edge->serve(request); });
}

}  // namespace awsemu
