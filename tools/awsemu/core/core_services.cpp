/*
 * Creates the S3 and STS services on the shared runtime and registers them.
 */
#include "awsemu/core/emulator.hpp"
#include "awsemu/services/s3/s3_service.hpp"
#include "awsemu/services/sts/sts_service.hpp"

namespace awsemu {

void registerCoreServices(ServiceRegistry& registry, Runtime& runtime) {
  auto s3 = std::make_shared<S3Service>(runtime);
  // Has to come before the move below, which leaves s3 empty.
  runtime.setObjectReader(s3.get());
  registry.addService(std::move(s3));
  registry.addService(std::make_shared<StsService>(runtime));
}

}  // namespace awsemu
