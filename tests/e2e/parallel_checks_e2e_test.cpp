// The checks a runtime deploy sends side by side, through the vorlis binary with a runtime user's
// keys: when two of the reads that now go out together both fail, the error reported is the one the
// earlier step reports when it fails alone, exactly as when the reads were made one after the other;
// and the number of sequential round trips of an unchanged deploy and upload, as the emulator counts
// them with a delay on every request, stays where running the independent checks together put it.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "awsemu/core/faults.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

// One failing read: the operation, an optional key prefix, and how many of its requests pass first.
struct FailingRead {
  std::string operation;
  std::string keyPrefix{};
  int skip = 0;
};

struct Case {
  std::string name;
  FailingRead earlier;  // the step that came first when the reads were made one after the other
  FailingRead later;
  std::string command = "deploy";
};

class ParallelChecksE2E : public SiteE2E {
 protected:
  void SetUp() override {
    SiteE2E::SetUp();
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    ASSERT_NO_FATAL_FAILURE(provisionSite());
    key_ = runtimeUser();
  }

  // A non-retryable error on every matching request after the skipped ones.
  void fail(const FailingRead& read) {
    awsemu::Fault fault;
    fault.operation = read.operation;
    fault.keyPrefix = read.keyPrefix;
    fault.kind = awsemu::FaultKind::kError;
    fault.status = 400;
    fault.code = "InvalidRequest";
    fault.message = "injected failure of " + read.operation;
    fault.skip = read.skip;
    fault.count = -1;
    emulator_->runtime().faults().add(std::move(fault));
  }

  // The error of `command` with these reads failing, without the request ids that differ per run.
  std::string errorWith(const std::string& command, const std::vector<FailingRead>& reads) {
    emulator_->runtime().faults().clear();
    for (const FailingRead& read : reads)
      fail(read);
    const ProcessOutcome run = vorlis({command}, key_);
    emulator_->runtime().faults().clear();
    EXPECT_NE(run.status, 0) << run.out;
    static const std::regex requestID(R"( \(request id [^)]*\))");
    return std::regex_replace(run.err, requestID, "");
  }

  RuntimeUserKey key_;
};

class ParallelCheckPrecedence : public ParallelChecksE2E, public ::testing::WithParamInterface<Case> {};

TEST_P(ParallelCheckPrecedence, TheEarlierStepsFailureIsReported) {
  const Case& c = GetParam();
  const std::string earlier = errorWith(c.command, {c.earlier});
  const std::string later = errorWith(c.command, {c.later});
  ASSERT_NE(earlier, later) << "both faults must fail the command, each in its own words";
  EXPECT_EQ(errorWith(c.command, {c.earlier, c.later}), earlier);
  EXPECT_EQ(errorWith(c.command, {c.later, c.earlier}), earlier);
}

constexpr std::string_view kLifecycleKey = "_vorlis/lifecycle.json";

INSTANTIATE_TEST_SUITE_P(
    Deploy, ParallelCheckPrecedence,
    ::testing::Values(
        // The runtime check of the infrastructure, before the lease.
        Case{"DistributionBeforeCertificate", {"ListDistributions"}, {"ListCertificates"}},
        Case{"DistributionProofBeforeCertificate", {"GetDistributionConfig", "", 1}, {"ListCertificates"}},
        Case{"CertificateBeforeOriginAccess", {"ListCertificates"}, {"ListOriginAccessControls"}},
        Case{"OriginAccessBeforeBucketPolicy", {"ListOriginAccessControls"}, {"GetBucketPolicy"}},
        Case{"BucketPolicyBeforeLifecycleRecord",
             {"GetBucketPolicy"},
             {"GetObject", std::string(kLifecycleKey)}},
        // The bucket and its controls, before the lease, beside the runtime check's last reads.
        Case{"BucketPolicyBeforeBucketControls", {"GetBucketPolicy"}, {"GetPublicAccessBlock"}},
        Case{"BucketBeforeItsOwnershipTags", {"HeadBucket"}, {"GetBucketTagging"}},
        Case{"PublicAccessBlockBeforeVersioning", {"GetPublicAccessBlock"}, {"GetBucketVersioning"}},
        Case{"OwnershipControlsBeforeVersioning", {"GetBucketOwnershipControls"}, {"GetBucketVersioning"}},
        // Under the lease: its first assertion and the re-validation before the upload, then the
        // lookups before activation.
        Case{"LeaseAssertionBeforeRevalidation", {"HeadObject"}, {"GetPublicAccessBlock", "", 1}},
        Case{"CertificateBeforeBucketPolicyUnderLease",
             {"ListCertificates", "", 1},
             {"GetBucketPolicy", "", 1}},
        Case{"ReleaseBeforeCertificateUnderLease",
             {"GetObject", "_vorlis/releases/"},
             {"ListCertificates", "", 2}},
        Case{"PrivateControlsBeforeCertificateUnderLease",
             {"GetPublicAccessBlock", "", 1},
             {"ListCertificates", "", 1}},
        Case{"OriginAccessBeforeCertificateUnderLease",
             {"ListOriginAccessControls", "", 2},
             {"ListCertificates", "", 2}},
        Case{"CertificateBeforeDistributionUnderLease",
             {"ListCertificates", "", 2},
             {"ListDistributions", "", 3}},
        // Upload: the bucket beside its proof, then under the lease its first assertion beside the
        // re-validation and the mutation target, and the re-validation's own reads.
        Case{"UploadBucketBeforeItsOwnershipTags", {"HeadBucket"}, {"GetBucketTagging"}, "upload"},
        Case{"UploadLeaseAssertionBeforeRevalidation", {"HeadObject"}, {"ListDistributions"}, "upload"},
        Case{"UploadControlsBeforeDistribution",
             {"GetPublicAccessBlock"},
             {"GetDistributionConfig"},
             "upload"}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// With 50 ms added to every request, requests sent together overlap and requests that wait for each
// other do not, however loaded the machine is: only a thread that starts a request later than 50 ms
// after its siblings could lengthen the chain, so the bound allows two such round trips.
constexpr auto kDelay = std::chrono::milliseconds(50);
constexpr std::uint64_t kSlack = 2;
constexpr std::uint64_t kUnchangedDeployRoundTrips = 29;
constexpr std::uint64_t kUnchangedUploadRoundTrips = 20;

TEST_F(ParallelChecksE2E, AnUnchangedDeployAndUploadWaitForFewRoundTripsInSequence) {
  awsemu::Fault delay;
  delay.operation = "*";
  delay.kind = awsemu::FaultKind::kDelay;
  delay.delay = kDelay;
  delay.count = -1;
  emulator_->runtime().faults().add(std::move(delay));

  const auto chainOf = [&](const std::vector<std::string>& command) {
    resetCounters();
    const ProcessOutcome run = vorlis(command, key_);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return emulator_->runtime().counters().exchanges().criticalPath;
  };
  const std::uint64_t deploy = chainOf({"deploy"});
  const std::uint64_t upload = chainOf({"upload"});
  EXPECT_LE(deploy, kUnchangedDeployRoundTrips + kSlack) << "unchanged deploy";
  EXPECT_LE(upload, kUnchangedUploadRoundTrips + kSlack) << "unchanged upload";
  // Far below this the counter itself would be broken: a deploy proves, leases, verifies and activates.
  EXPECT_GE(deploy, kUnchangedDeployRoundTrips / 2);
  EXPECT_GE(upload, kUnchangedUploadRoundTrips / 2);
  std::printf("sequential round trips: unchanged deploy %llu, unchanged upload %llu\n",
              static_cast<unsigned long long>(deploy), static_cast<unsigned long long>(upload));
}

}  // namespace
}  // namespace vorlis::e2e
