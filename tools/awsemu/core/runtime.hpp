#pragma once
// What every service shares: the clock, the accounts and keys, the policy evaluator, read access to
// S3 objects, the test CA, request counters, faults and settings. One per emulator; it outlives the
// services and is safe to use from every server thread.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "awsemu/core/accounts.hpp"
#include "awsemu/core/clock.hpp"
#include "awsemu/core/counters.hpp"
#include "awsemu/core/faults.hpp"
#include "awsemu/core/object_reader.hpp"
#include "awsemu/core/policy.hpp"
#include "awsemu/core/test_ca.hpp"

namespace awsemu {

// What CloudFront does with a Tags element inside a CreateFunction request, which AWS's API model of
// that request does not have: apply the tags to the new function, ignore them silently, or refuse
// the request as input it cannot read (400 MalformedInput). Tagging a function's ARN afterwards
// (TagResource) works in every case.
enum class CreateFunctionTags { kApply, kIgnore, kRefuse };

class Runtime {
 public:
  Runtime(TestCa ca, std::string defaultRegion, std::string partition);

  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  Accounts& accounts() { return accounts_; }
  const Accounts& accounts() const { return accounts_; }
  Counters& counters() { return counters_; }
  FaultTable& faults() { return faults_; }
  const TestCa& ca() const { return ca_; }

  // The partition of every ARN the emulator hands out ("aws", "aws-cn", "aws-us-gov").
  std::string partition() const;
  void setPartition(std::string partition);
  // The region for requests that name none.
  const std::string& defaultRegion() const { return defaultRegion_; }

  // The emulator's realism option (Options::realism); set before the services are assembled.
  bool realism() const { return realism_.load(); }
  void setRealism(bool on) { realism_.store(on); }

  // Options::createFunctionTags; set before the services are assembled.
  CreateFunctionTags createFunctionTags() const { return createFunctionTags_; }
  void setCreateFunctionTags(CreateFunctionTags treatment) { createFunctionTags_ = treatment; }

  // The executable that runs CloudFront Functions (Options::functionRunner); empty: found beside the
  // running executable. Set before the services are assembled.
  const std::filesystem::path& functionRunner() const { return functionRunner_; }
  void setFunctionRunner(std::filesystem::path runner) { functionRunner_ = std::move(runner); }

  // Set once during assembly by the IAM service; nullptr until then.
  const PolicyEvaluator* policy() const { return policy_.get(); }
  void setPolicyEvaluator(std::shared_ptr<const PolicyEvaluator> evaluator) {
    policy_ = std::move(evaluator);
  }
  // Set once during assembly by the S3 service.
  const ObjectReader* objects() const { return objects_; }
  void setObjectReader(const ObjectReader* reader) { objects_ = reader; }

  // A fresh request id (22 upper-case characters, as S3 and the Query services use).
  std::string newRequestId();

  // Services call this after changing state, so that a state directory is saved.
  void markChanged() { changed_.store(true); }
  bool takeChanged() { return changed_.exchange(false); }

 private:
  Clock clock_;
  Accounts accounts_;
  Counters counters_;
  FaultTable faults_;
  TestCa ca_;
  std::string defaultRegion_;
  mutable std::mutex mutex_;
  std::string partition_;
  std::shared_ptr<const PolicyEvaluator> policy_;
  const ObjectReader* objects_ = nullptr;
  std::atomic<std::uint64_t> requestSeq_{0};
  std::atomic<bool> changed_{false};
  std::atomic<bool> realism_{false};
  std::filesystem::path functionRunner_;
  CreateFunctionTags createFunctionTags_ = CreateFunctionTags::kApply;
};

}  // namespace awsemu
