// Bucket operations: create, delete, head, location, and the configuration subresources.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>

#include "awsemu/services/s3/call.hpp"

namespace awsemu {

namespace {

bool validBucketName(std::string_view name) {
  static const std::regex kPattern("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$");
  if (!std::regex_match(name.begin(), name.end(), kPattern)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  static const std::regex kIp("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$");
  return !std::regex_match(name.begin(), name.end(), kIp);
}

// Parses a request body as XML; nullopt when malformed.
std::optional<pugi::xml_document> parseXml(std::string_view body) {
  // The document is built inside the optional because pugixml documents cannot be copied. An empty
  // body has no root element and so counts as malformed.
  std::optional<pugi::xml_document> doc(std::in_place);
  if (!doc->load_buffer(body.data(), body.size())) return std::nullopt;
  return doc;
}

// Keeps an absent element (nullopt) apart from a false one. Text other than the three spellings of
// true below reads as false.
std::optional<bool> boolChild(const pugi::xml_node& parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  if (!n) return std::nullopt;
  std::string text = n.text().as_string();
  return text == "true" || text == "TRUE" || text == "True";
}

}  // namespace

// There is no single bucket to admit here, so authorization is asked for directly with the
// resource "*". The listing is then narrowed to buckets owned by the caller's account.
Response S3Service::listBuckets(Call& call) {
  AccessRequest access = accessRequest(call.req, "s3:ListAllMyBuckets", "*", call.partition);
  if (!authorize(runtime_.policy(), access, std::nullopt, call.req.caller.accountId))
    return call.accessDenied();
  std::string items;
  for (const auto& [name, b] : buckets_) {
    if (b.ownerAccount != call.req.caller.accountId) continue;
    items += fmt::format(
        "<Bucket><Name>{}</Name><CreationDate>{}</CreationDate><BucketRegion>{}</BucketRegion></Bucket>",
        xmlEscape(name), iso8601(b.created), b.region);
  }
  return s3Answer(
      call, 200,
      xmlDocument(fmt::format("<ListAllMyBucketsResult xmlns=\"{}\"><Owner><ID>{}</ID><DisplayName>{}"
                              "</DisplayName></Owner><Buckets>{}</Buckets></ListAllMyBucketsResult>",
                              kS3Namespace, call.req.caller.accountId, call.req.caller.accountId, items)));
}

// Checks run in a fixed order: name, permission, location, then existing bucket, so the first
// failing one decides the error. The bucket does not exist yet, so this calls authorize itself
// instead of admit, which the operations on an existing bucket use.
Response S3Service::createBucket(Call& call) {
  if (!validBucketName(call.bucket))
    return call.fail(400, "InvalidBucketName", "The specified bucket is not valid.");
  AccessRequest access = accessRequest(call.req, "s3:CreateBucket", call.arn(), call.partition);
  if (!authorize(runtime_.policy(), access, std::nullopt, call.req.caller.accountId))
    return call.accessDenied();
  const std::string region = call.req.region.empty() ? runtime_.defaultRegion() : call.req.region;
  std::string constraint;
  // An empty body is legal here and means no constraint, so it must not reach parseXml, which
  // would reject it.
  if (!call.req.body.empty()) {
    auto doc = parseXml(call.req.body);
    if (!doc) return call.malformedXml();
    // Missing elements yield null nodes whose text is "", so a document without LocationConstraint
    // is treated like no body.
    constraint = doc->child("CreateBucketConfiguration").child("LocationConstraint").text().as_string();
  }
  // In us-east-1 the constraint must be absent, and even "us-east-1" itself is refused. Elsewhere
  // it must be present and equal to the request's region: a request to eu-west-1 needs
  // "eu-west-1", and both an empty value and "eu-central-1" fail.
  if (region == "us-east-1") {
    if (!constraint.empty()) {
      return call.fail(400, "InvalidLocationConstraint", "The specified location-constraint is not valid");
    }
  } else if (constraint.empty()) {
    return call.fail(
        400, "IllegalLocationConstraintException",
        "The unspecified location constraint is incompatible for the region specific endpoint this "
        "request was sent to.");
  } else if (constraint != region) {
    return call.fail(
        400, "IllegalLocationConstraintException",
        fmt::format("The {} location constraint is incompatible for the region specific endpoint this "
                    "request was sent to.",
                    constraint));
  }
  if (auto it = buckets_.find(call.bucket); it != buckets_.end()) {
    // Names are shared across accounts, so another owner's bucket gives a different error from a
    // repeated create of one's own.
    if (it->second.ownerAccount != call.req.caller.accountId) {
      return call.fail(
          409, "BucketAlreadyExists",
          "The requested bucket name is not available. The bucket namespace is shared by all users of "
          "the system. Please select a different name and try again.");
    }
    // The region compared is that of this request, not the one stored with the bucket. In the
    // success case below the existing bucket keeps its contents and settings.
    if (region != "us-east-1") {
      return call.fail(409, "BucketAlreadyOwnedByYou",
                       "Your previous request to create the named bucket succeeded and you already own it.");
    }
    // us-east-1 answers a repeated create of one's own bucket with success.
    Response ok = s3Answer(call, 200);
    ok.headers["Location"] = "/" + call.bucket;
    return ok;
  }
  s3::Bucket bucket;
  bucket.name = call.bucket;
  bucket.ownerAccount = call.req.caller.accountId;
  bucket.region = region;
  bucket.created = call.now;
  // Without these defaults both settings stay unset, and reading them answers 404 until they are
  // put.
  if (settings_.newBucketDefaults) {
    bucket.publicAccessBlock = s3::PublicAccessBlock{true, true, true, true};
    bucket.objectOwnership = "BucketOwnerEnforced";
  }
  buckets_.emplace(call.bucket, std::move(bucket));
  Response ok = s3Answer(call, 200);
  ok.headers["Location"] = "/" + call.bucket;
  return ok;
}

Response S3Service::deleteBucket(Call& call) {
  // admit returns a response when the request is refused, and call.b is set once it has passed.
  // Operations on an existing bucket therefore call it before touching call.b.
  if (auto refused = admit(call, "s3:DeleteBucket")) return *refused;
  // Delete markers are versions too, so a bucket whose objects all look deleted under versioning
  // still counts as not empty. Keys left with no versions do not block the delete.
  for (const auto& [_, entry] : call.b->objects) {
    if (!entry.versions.empty()) {
      return call.fail(409, "BucketNotEmpty", "The bucket you tried to delete is not empty");
    }
  }
  // call.b must not be used after this, since the bucket it refers to is gone.
  buckets_.erase(call.bucket);
  return s3Answer(call, 204);
}

Response S3Service::headBucket(Call& call) {
  // HEAD on a bucket has no permission of its own in S3; it is covered by s3:ListBucket.
  if (auto refused = admit(call, "s3:ListBucket")) return *refused;
  Response ok = s3Answer(call, 200);
  ok.headers["x-amz-bucket-region"] = call.b->region;
  ok.headers["x-amz-access-point-alias"] = "false";
  return ok;
}

Response S3Service::getBucketLocation(Call& call) {
  if (auto refused = admit(call, "s3:GetBucketLocation")) return *refused;
  // S3 reports us-east-1 as an empty LocationConstraint; other regions appear by name, e.g.
  // "eu-west-1".
  std::string region = call.b->region == "us-east-1" ? "" : call.b->region;
  return s3Answer(call, 200,
                  xmlDocument(fmt::format("<LocationConstraint xmlns=\"{}\">{}</LocationConstraint>",
                                          kS3Namespace, region)));
}

Response S3Service::getBucketTagging(Call& call) {
  if (auto refused = admit(call, "s3:GetBucketTagging")) return *refused;
  // The 404 is for tags that are unset. An empty TagSet stored by putBucketTagging answers 200
  // with an empty list.
  if (!call.b->tags) return call.fail(404, "NoSuchTagSet", "The TagSet does not exist");
  std::string tags;
  for (const auto& [k, v] : *call.b->tags) {
    tags += fmt::format("<Tag><Key>{}</Key><Value>{}</Value></Tag>", xmlEscape(k), xmlEscape(v));
  }
  return s3Answer(
      call, 200,
      xmlDocument(fmt::format("<Tagging xmlns=\"{}\"><TagSet>{}</TagSet></Tagging>", kS3Namespace, tags)));
}

// Replaces the whole tag set. Tags are collected in a local list and stored after the last check,
// so a refused request leaves the previous tags as they were.
Response S3Service::putBucketTagging(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketTagging")) return *refused;
  auto doc = parseXml(call.req.body);
  if (!doc || !doc->child("Tagging").child("TagSet")) return call.malformedXml();
  std::vector<std::pair<std::string, std::string>> tags;
  for (pugi::xml_node tag : doc->child("Tagging").child("TagSet").children("Tag")) {
    std::string key = tag.child("Key").text().as_string();
    std::string value = tag.child("Value").text().as_string();
    // A key of 128 bytes passes and one of 129 does not. The value may be empty, the key may not.
    if (key.empty() || key.size() > 128 || value.size() > 256) {
      return call.fail(400, "InvalidTag", "The TagKey you have provided is invalid");
    }
    for (const auto& [k, _] : tags) {
      if (k == key) return call.fail(400, "InvalidTag", "Cannot provide multiple Tags with the same key");
    }
    tags.emplace_back(std::move(key), std::move(value));
  }
  // Exactly 50 tags are accepted. The count is checked last, so a bad or repeated key among 51
  // tags is reported as InvalidTag instead.
  if (tags.size() > 50) return call.fail(400, "BadRequest", "Object tags cannot be greater than 50");
  call.b->tags = std::move(tags);
  return s3Answer(call, 204);
}

// Removal is authorized as s3:PutBucketTagging and succeeds with 204 even if no tags were set.
Response S3Service::deleteBucketTagging(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketTagging")) return *refused;
  call.b->tags.reset();
  return s3Answer(call, 204);
}

Response S3Service::getBucketPolicy(Call& call) {
  if (auto refused = admit(call, "s3:GetBucketPolicy")) return *refused;
  if (!call.b->policy) return call.fail(404, "NoSuchBucketPolicy", "The bucket policy does not exist");
  Response ok = s3Answer(call, 200);
  ok.headers["Content-Type"] = "application/json";
  // The policy is returned as the stored JSON text, without an XML envelope, which is why the
  // content type is set here.
  ok.body = *call.b->policy;
  return ok;
}

Response S3Service::putBucketPolicy(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketPolicy")) return *refused;
  std::string_view text = call.req.body;
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // Passing false turns parse exceptions off, so bad JSON comes back as a discarded value that the
  // next check catches.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  // The npos test must precede text[first], as an empty or all-blank body has no such character.
  // Leading whitespace is tolerated, while an array such as "[1]" is refused.
  if (first == std::string_view::npos || text[first] != '{' || parsed.is_discarded() || !parsed.is_object()) {
    return call.fail(400, "MalformedPolicy", "Policies must be valid JSON and the first byte must be '{'");
  }
  if (!parsed.contains("Statement"))
    return call.fail(400, "MalformedPolicy", "Missing required field Statement");
  // When normalizing, dump() drops whitespace and orders keys by name, so { "Version": "x",
  // "Statement": [] } is stored as {"Statement":[],"Version":"x"}. Otherwise the text is kept byte
  // for byte.
  call.b->policy = settings_.normalizePolicy ? parsed.dump() : std::string(text);
  return s3Answer(call, 204);
}

Response S3Service::deleteBucketPolicy(Call& call) {
  if (auto refused = admit(call, "s3:DeleteBucketPolicy")) return *refused;
  call.b->policy.reset();
  return s3Answer(call, 204);
}

Response S3Service::getPublicAccessBlock(Call& call) {
  if (auto refused = admit(call, "s3:GetBucketPublicAccessBlock")) return *refused;
  if (!call.b->publicAccessBlock) {
    return call.fail(404, "NoSuchPublicAccessBlockConfiguration",
                     "The public access block configuration was not found");
  }
  const auto& p = *call.b->publicAccessBlock;
  std::string fields;
  auto field = [&](const char* name, const std::optional<bool>& v) {
    // Unset flags are left out instead of being reported as false, so a configuration with none
    // set yields an empty element with status 200.
    if (v) fields += fmt::format("<{0}>{1}</{0}>", name, boolText(*v));
  };
  field("BlockPublicAcls", p.blockPublicAcls);
  field("IgnorePublicAcls", p.ignorePublicAcls);
  field("BlockPublicPolicy", p.blockPublicPolicy);
  field("RestrictPublicBuckets", p.restrictPublicBuckets);
  return s3Answer(call, 200,
                  xmlDocument(fmt::format(
                      "<PublicAccessBlockConfiguration xmlns=\"{}\">{}</PublicAccessBlockConfiguration>",
                      kS3Namespace, fields)));
}

Response S3Service::putPublicAccessBlock(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketPublicAccessBlock")) return *refused;
  auto doc = parseXml(call.req.body);
  // A body that failed to parse becomes a null node, so one check covers both bad XML and a wrong
  // root element.
  pugi::xml_node root = doc ? doc->child("PublicAccessBlockConfiguration") : pugi::xml_node();
  if (!root) return call.malformedXml();
  // The new configuration replaces the old one without merging: sending just BlockPublicAcls
  // leaves the other three flags unset, whatever they were before.
  call.b->publicAccessBlock =
      s3::PublicAccessBlock{boolChild(root, "BlockPublicAcls"), boolChild(root, "IgnorePublicAcls"),
                            boolChild(root, "BlockPublicPolicy"), boolChild(root, "RestrictPublicBuckets")};
  return s3Answer(call, 200);
}

Response S3Service::deletePublicAccessBlock(Call& call) {
  // S3 has no separate delete permission for this setting, so the Put permission is checked.
  if (auto refused = admit(call, "s3:PutBucketPublicAccessBlock")) return *refused;
  call.b->publicAccessBlock.reset();
  return s3Answer(call, 204);
}

Response S3Service::getOwnershipControls(Call& call) {
  if (auto refused = admit(call, "s3:GetBucketOwnershipControls")) return *refused;
  if (!call.b->objectOwnership) {
    return call.fail(404, "OwnershipControlsNotFoundError", "The bucket ownership controls were not found");
  }
  return s3Answer(
      call, 200,
      xmlDocument(fmt::format("<OwnershipControls xmlns=\"{}\"><Rule><ObjectOwnership>{}</ObjectOwnership>"
                              "</Rule></OwnershipControls>",
                              kS3Namespace, xmlEscape(*call.b->objectOwnership))));
}

Response S3Service::putOwnershipControls(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketOwnershipControls")) return *refused;
  auto doc = parseXml(call.req.body);
  pugi::xml_node root = doc ? doc->child("OwnershipControls") : pugi::xml_node();
  // Looking up children of a null node is harmless in pugixml and ends in "", so this may run
  // before root is tested. If several Rule elements are sent, the first one counts.
  std::string ownership = root.child("Rule").child("ObjectOwnership").text().as_string();
  // The three values are compared case-sensitively.
  if (!root || (ownership != "BucketOwnerEnforced" && ownership != "BucketOwnerPreferred" &&
                ownership != "ObjectWriter")) {
    return call.malformedXml();
  }
  call.b->objectOwnership = ownership;
  return s3Answer(call, 200);
}

Response S3Service::deleteOwnershipControls(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketOwnershipControls")) return *refused;
  call.b->objectOwnership.reset();
  return s3Answer(call, 204);
}

Response S3Service::getBucketVersioning(Call& call) {
  if (auto refused = admit(call, "s3:GetBucketVersioning")) return *refused;
  // A bucket whose versioning was never configured has no Status element at all, which clients can
  // tell apart from "Suspended".
  std::string status =
      call.b->versioning.empty() ? "" : fmt::format("<Status>{}</Status>", call.b->versioning);
  return s3Answer(
      call, 200,
      xmlDocument(fmt::format("<VersioningConfiguration xmlns=\"{}\">{}</VersioningConfiguration>",
                              kS3Namespace, status)));
}

Response S3Service::putBucketVersioning(Call& call) {
  if (auto refused = admit(call, "s3:PutBucketVersioning")) return *refused;
  auto doc = parseXml(call.req.body);
  pugi::xml_node root = doc ? doc->child("VersioningConfiguration") : pugi::xml_node();
  if (!root) return call.malformedXml();
  std::string status = root.child("Status").text().as_string();
  // As just these two values are accepted, a bucket cannot return to the never-configured state
  // through this call.
  if (status != "Enabled" && status != "Suspended") {
    return call.fail(400, "IllegalVersioningConfigurationException",
                     "The Versioning element must be specified");
  }
  call.b->versioning = status;
  return s3Answer(call, 200);
}

}  // namespace awsemu
