#pragma once
// S3 in the REST-XML protocol with path-style addressing ("/<bucket>/<key>"): buckets with their
// configuration (tagging, public access block, ownership controls, versioning, policy), versioned
// objects with conditional writes, checksums and metadata, copies, listings, and the bucket policy
// evaluated through the policy hook. Control actions under /_awsemu/s3/ seed and tamper with
// objects behind the client's back.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "awsemu/core/object_reader.hpp"
#include "awsemu/core/service.hpp"
#include "awsemu/services/s3/model.hpp"

namespace awsemu {

struct S3Settings {
  // New buckets start with all four public-access-block flags and BucketOwnerEnforced, as AWS has
  // done since April 2023. Off: they start unconfigured (the "not configured" 404s).
  bool newBucketDefaults = false;
  // Bucket policies are stored re-serialised (compact, keys sorted) instead of verbatim.
  bool normalizePolicy = false;
  // A new bucket answers as absent (404 NoSuchBucket) for this long after its creation, as S3's
  // eventual consistency may let it; 0: at once.
  double bucketVisibleSeconds = 0;
};

// The settings in the form of the control action s3/settings and the state file; keys that `json`
// lacks keep the values of `base`.
nlohmann::json settingsToJson(const S3Settings& settings);
S3Settings settingsFromJson(const nlohmann::json& json, S3Settings base);

class S3Service final : public Service, public ObjectReader {
 public:
  explicit S3Service(Runtime& runtime) : runtime_(runtime) {}

  std::string_view signingName() const override { return "s3"; }
  ErrorStyle errorStyle() const override { return {Protocol::kS3, {}}; }
  std::string operationName(const Request& request) const override;
  std::string faultKey(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

  ObjectRead readObject(std::string_view bucket, std::string_view key, AccessRequest request) const override;
  std::optional<std::string> bucketOwner(std::string_view bucket) const override;

  S3Settings settings() const;
  void setSettings(S3Settings settings);

  // One request being answered; the operations live in s3_buckets.cpp, s3_objects.cpp and
  // s3_listing.cpp.
  struct Call;

 private:
  Response dispatch(Call& call);
  // Bucket existence, expected owner and authorization for `action` on the call's resource.
  std::optional<Response> admit(Call& call, std::string_view action, bool needsBucket = true);
  bool allowed(const Call& call, const s3::Bucket& bucket, std::string_view action,
               const std::string& resource) const;

  Response listBuckets(Call& call);
  Response createBucket(Call& call);
  Response deleteBucket(Call& call);
  Response headBucket(Call& call);
  Response getBucketLocation(Call& call);
  Response getBucketTagging(Call& call);
  Response putBucketTagging(Call& call);
  Response deleteBucketTagging(Call& call);
  Response getBucketPolicy(Call& call);
  Response putBucketPolicy(Call& call);
  Response deleteBucketPolicy(Call& call);
  Response getPublicAccessBlock(Call& call);
  Response putPublicAccessBlock(Call& call);
  Response deletePublicAccessBlock(Call& call);
  Response getOwnershipControls(Call& call);
  Response putOwnershipControls(Call& call);
  Response deleteOwnershipControls(Call& call);
  Response getBucketVersioning(Call& call);
  Response putBucketVersioning(Call& call);
  Response listObjects(Call& call, bool v2);
  Response listObjectVersions(Call& call);
  Response putObject(Call& call);
  Response getObject(Call& call, bool head);
  Response deleteObject(Call& call);
  Response deleteObjects(Call& call);
  Response copyObject(Call& call);

  Response controlSeed(const nlohmann::json& body);
  Response controlDelete(const nlohmann::json& body);
  Response controlBucket(const nlohmann::json& body);

  // Writes a new version (or replaces the "null" one) under the bucket's versioning state.
  const s3::ObjectVersion& storeVersion(s3::Bucket& bucket, const std::string& key,
                                        s3::ObjectVersion version);
  std::string newVersionId() const;

  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::map<std::string, s3::Bucket, std::less<>> buckets_;
  S3Settings settings_;
};

}  // namespace awsemu
