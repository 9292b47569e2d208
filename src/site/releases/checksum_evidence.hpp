#pragma once
// Whether S3 keeps the SHA-256 checksums the writes of this command sent: S3 checks the checksum of
// a PutObject's body, stores it, and echoes it in the answer, as it does for the object a CopyObject
// makes. A store that answers a write without the checksum has not shown that it keeps checksums,
// and from then on the verified read of this command does not rely on stored ones.
//
//   evidence.answered(put->ChecksumSHA256 == sent);
//   if (!evidence.contradicted()) ... trust HeadObject's ChecksumSHA256 ...

#include <atomic>

namespace vorlis::site {

class ChecksumEvidence {
 public:
  // One write's answer: `echoed` when it carried exactly the checksum of the bytes sent.
  void answered(bool echoed) {
    if (!echoed) contradicted_.store(true, std::memory_order_relaxed);
  }
  // Some write of this command was answered without the checksum it sent.
  bool contradicted() const { return contradicted_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> contradicted_{false};
};

}  // namespace vorlis::site
