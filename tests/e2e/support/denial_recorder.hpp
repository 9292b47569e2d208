#pragma once
// The emulator's IAM evaluation, watched: every request of a non-privileged IAM user that its
// identity policies do not allow, or that a resource policy denies explicitly, is recorded with the
// user, the action and the resource. The site grants IAM users nothing through resource policies (its
// bucket policy names only CloudFront), so for a runtime user each record is a denied request,
// whether the product reported it or swallowed it.
//
//   DenialRecorder denials;
//   auto emulator = awsemu::Emulator::start(options, denials.assembly());
//   ... run a command with the runtime user's keys ...
//   EXPECT_THAT(denials.take(), IsEmpty());

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "awsemu/core/emulator.hpp"

namespace vorlis::e2e {

struct Denial {
  std::string user{};
  std::string action{};
  std::string resource{};
};

class DenialRecorder {
 public:
  // The whole emulator, with its policy evaluator reporting here. The recorder must outlive it.
  awsemu::Assembly assembly();
  // The denials since the last call, oldest first.
  std::vector<Denial> take();
  void record(Denial denial);

 private:
  std::mutex mutex_{};
  std::vector<Denial> denials_{};
};

}  // namespace vorlis::e2e
