// The S3 operations of the conformance tables: JSON input (as the JavaScript SDK takes it) to the
// typed input of vorlis's S3 client, and its output back in the SDK's JSON form.
#include "aws/s3/client.hpp"
#include "harness.hpp"
#include "output_json.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

// Makes a new S3 client around the service client the factory builds, so each runner signs and
// sends with the region, credentials and time of its own case.
aws::s3::Client s3(const ClientFactory& clients) {
  return aws::s3::Client(clients.client(aws::Service::kS3));
}

// Keeps a missing member apart from zero: without MaxKeys the result is nullopt, while "MaxKeys":
// 0 gives 0 and reaches the client as a real value. A JSON null counts as present, so get<int>
// throws on it.
std::optional<int> optInt(const json& j, const char* name) {
  if (!j.contains(name)) return std::nullopt;
  return j.at(name).get<int>();
}

// The same split for flags: an explicit false stays false and a missing member is nullopt.
// get<bool> accepts only a JSON boolean, so the string "true" throws.
std::optional<bool> optBool(const json& j, const char* name) {
  if (!j.contains(name)) return std::nullopt;
  return j.at(name).get<bool>();
}

// An empty tag set comes out as [] and not as null, because out::list starts from an array.
json tags(const std::vector<aws::s3::Tag>& tagSet) {
  return out::list(tagSet, [](const auto& t) { return json{{"Key", t.Key}, {"Value", t.Value}}; });
}

// Shared by the two list operations. Each prefix becomes an object of its own, so "a/" and "b/"
// give [{"Prefix": "a/"}, {"Prefix": "b/"}].
json commonPrefixes(const std::vector<aws::s3::CommonPrefix>& prefixes) {
  return out::list(prefixes, [](const auto& p) { return json{{"Prefix", p.Prefix}}; });
}

// The members GetObject and HeadObject share.
template <class Output>
json objectHeaders(const Output& o) {
  // ContentLength goes through out::opt, so an unknown length is null while an empty object still
  // shows 0. The time and the metadata go through their own helpers, which mark them for the
  // comparison as a timestamp and as a map whose keys are data.
  return json{{"ContentLength", out::opt(o.ContentLength)},
              {"ContentType", o.ContentType},
              {"CacheControl", o.CacheControl},
              {"ETag", o.ETag},
              {"VersionId", o.VersionId},
              {"ChecksumSHA256", o.ChecksumSHA256},
              {"ChecksumType", o.ChecksumType},
              {"LastModified", out::time(o.LastModified)},
              {"DeleteMarker", o.DeleteMarker},
              {"Metadata", out::map(o.Metadata)}};
}

// A case without Metadata gives an empty map. Keys are taken exactly as the case spells them, and
// a value that is not a string throws.
aws::s3::Metadata metadata(const json& in) {
  aws::s3::Metadata out;
  if (in.contains("Metadata"))
    for (const auto& [k, v] : in.at("Metadata").items())
      out[k] = v.get<std::string>();
  return out;
}

}  // namespace

// Registers one runner per operation under the name the tables use. A runner reads the case's
// input, makes one client call and hands the result to out::of, which passes an error on untouched
// and calls the output lambda only on success. The lambdas capture nothing and get the context,
// case and client factory on each call, so one registry serves every case.
void addS3Operations(Registry& r) {
  // The final false limits the exception to the signature: if vorlis sent max-age=0 where the SDK
  // sends max-age=60, the check would still have to fail.
  r.knownDifference("s3", "cache-control",
                    "vorlis signs Cache-Control like every other header it sends, as botocore does; the "
                    "JavaScript SDK never signs it. The value sent is the same, and S3 accepts both.",
                    false);
  r.add("s3", "HeadBucket", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The braces fill the input by position, bucket first and expected owner second. Both are
    // strings, so swapping them would still compile. An owner the case leaves out is passed as an
    // empty string.
    return out::of(s3(f).HeadBucket(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}),
                   [](const auto& o) {
                     // A brace list whose elements are all pairs starting with a string becomes a
                     // JSON object, so this is {"BucketRegion": ...} and not a nested array. The
                     // other output lambdas rely on the same rule.
                     return json{{"BucketRegion", o.BucketRegion}};
                   });
  });
  // The location constraint comes from the client's region; the table gives it to the JavaScript
  // SDK explicitly.
  r.add("s3", "CreateBucket", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Only the bucket name is read from the input. A case whose region and location constraint
    // disagree would therefore differ from the recorded request.
    return out::of(s3(f).CreateBucket(ctx, {str(c.input, "Bucket")}), [](const auto& o) {
      return json{{"Location", o.Location}};
    });
  });
  r.add("s3", "DeleteBucket", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // With no output lambda this picks the Status overload of out::of, so a success is the empty
    // object {} and not null.
    return out::of(s3(f).DeleteBucket(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}));
  });
  r.add("s3", "GetBucketTagging", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(s3(f).GetBucketTagging(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}),
                   [](const auto& o) {
                     // The tags keep the order in which the client returned them.
                     return json{{"TagSet", tags(o.TagSet)}};
                   });
  });
  r.add("s3", "PutBucketTagging", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The empty braces hold the place of the tag set, which the loop below fills; without them the
    // owner would land in the wrong member.
    aws::s3::PutBucketTaggingInput in{str(c.input, "Bucket"), {}, str(c.input, "ExpectedBucketOwner")};
    // at() throws when Tagging or TagSet is missing, so a malformed case stops here instead of
    // sending an empty tag set. An explicit empty TagSet is accepted and adds no tags.
    for (const auto& t : c.input.at("Tagging").at("TagSet"))
      in.TagSet.push_back({str(t, "Key"), str(t, "Value")});
    return out::of(s3(f).PutBucketTagging(ctx, in));
  });
  r.add("s3", "GetPublicAccessBlock", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(
        s3(f).GetPublicAccessBlock(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}),
        [](const auto& o) {
          const auto& p = o.PublicAccessBlockConfiguration;
          // Each flag goes through out::opt, so one missing from the answer is null and can be
          // told from one that is false.
          return json{{"PublicAccessBlockConfiguration",
                       {{"BlockPublicAcls", out::opt(p.BlockPublicAcls)},
                        {"IgnorePublicAcls", out::opt(p.IgnorePublicAcls)},
                        {"BlockPublicPolicy", out::opt(p.BlockPublicPolicy)},
                        {"RestrictPublicBuckets", out::opt(p.RestrictPublicBuckets)}}}};
        });
  });
  r.add("s3", "PutPublicAccessBlock", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Throws when the configuration is missing; a single flag may be left out.
    const json& p = c.input.at("PublicAccessBlockConfiguration");
    // The four flags are positional and share one type, so their order here must follow the
    // struct's member order; a swap would compile and set the wrong flag. A flag the case omits
    // stays nullopt and does not turn into false.
    aws::s3::PutPublicAccessBlockInput in{
        str(c.input, "Bucket"),
        {optBool(p, "BlockPublicAcls"), optBool(p, "IgnorePublicAcls"), optBool(p, "BlockPublicPolicy"),
         optBool(p, "RestrictPublicBuckets")},
        str(c.input, "ExpectedBucketOwner")};
    return out::of(s3(f).PutPublicAccessBlock(ctx, in));
  });
  r.add("s3", "GetBucketOwnershipControls", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(
        s3(f).GetBucketOwnershipControls(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}),
        [](const auto& o) {
          // The rules sit one level down, as in {"OwnershipControls": {"Rules":
          // [{"ObjectOwnership": ...}]}}. With no rules the inner array is empty but both levels
          // remain.
          return json{
              {"OwnershipControls", {{"Rules", out::list(o.OwnershipControls.Rules, [](const auto& rule) {
                                        return json{{"ObjectOwnership", rule.ObjectOwnership}};
                                      })}}}};
        });
  });
  r.add("s3", "PutBucketOwnershipControls", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::s3::PutBucketOwnershipControlsInput in{
        str(c.input, "Bucket"), {}, str(c.input, "ExpectedBucketOwner")};
    // Both levels must be present or at() throws. The rules are copied in the case's order.
    for (const auto& rule : c.input.at("OwnershipControls").at("Rules"))
      in.OwnershipControls.Rules.push_back({str(rule, "ObjectOwnership")});
    return out::of(s3(f).PutBucketOwnershipControls(ctx, in));
  });
  r.add("s3", "GetBucketVersioning", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(
        s3(f).GetBucketVersioning(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}),
        [](const auto& o) {
          return json{{"Status", o.Status}};
        });
  });
  r.add("s3", "PutBucketVersioning", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The SDK nests Status in VersioningConfiguration while vorlis's input takes it directly,
    // between bucket and owner. A missing VersioningConfiguration throws, but a missing Status
    // inside it becomes an empty string.
    return out::of(s3(f).PutBucketVersioning(
        ctx, {str(c.input, "Bucket"), str(c.input.at("VersioningConfiguration"), "Status"),
              str(c.input, "ExpectedBucketOwner")}));
  });
  r.add("s3", "GetBucketPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(s3(f).GetBucketPolicy(ctx, {str(c.input, "Bucket"), str(c.input, "ExpectedBucketOwner")}),
                   [](const auto& o) {
                     // The policy stays one string and is not parsed, so its spacing and member
                     // order count in the comparison.
                     return json{{"Policy", o.Policy}};
                   });
  });
  r.add("s3", "PutBucketPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The policy text is passed on exactly as the case holds it, without parsing or reformatting.
    return out::of(s3(f).PutBucketPolicy(
        ctx, {str(c.input, "Bucket"), str(c.input, "Policy"), str(c.input, "ExpectedBucketOwner")}));
  });
  r.add("s3", "PutObject", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Designated initializers have to follow the struct's declaration order, so reordering its
    // members breaks the build instead of swapping strings silently. Body is read as a plain
    // string and its bytes are used as they stand; a case without one uploads an empty body.
    aws::s3::PutObjectInput in{.Bucket = str(c.input, "Bucket"),
                               .Key = str(c.input, "Key"),
                               .Body = aws::http::Body::bytes(str(c.input, "Body")),
                               .CacheControl = str(c.input, "CacheControl"),
                               .ContentType = str(c.input, "ContentType"),
                               .ChecksumSHA256 = str(c.input, "ChecksumSHA256"),
                               .IfMatch = str(c.input, "IfMatch"),
                               .IfNoneMatch = str(c.input, "IfNoneMatch"),
                               .Metadata = metadata(c.input),
                               .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner")};
    return out::of(s3(f).PutObject(ctx, in), [](const auto& o) {
      return json{{"ETag", o.ETag},
                  {"VersionId", o.VersionId},
                  {"ChecksumSHA256", o.ChecksumSHA256},
                  {"ChecksumType", o.ChecksumType}};
    });
  });
  r.add("s3", "GetObject", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Conditions, version and checksum mode that the case leaves out are passed as empty strings.
    auto got = s3(f).GetObject(ctx, {.Bucket = str(c.input, "Bucket"),
                                     .Key = str(c.input, "Key"),
                                     .VersionId = str(c.input, "VersionId"),
                                     .IfMatch = str(c.input, "IfMatch"),
                                     .IfNoneMatch = str(c.input, "IfNoneMatch"),
                                     .ChecksumMode = str(c.input, "ChecksumMode"),
                                     .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner")});
    return out::of(got, [](const auto& o) {
      // Starts from the members shared with HeadObject and adds the body, which only GetObject
      // has. The body is written as a blob because its bytes need not be valid UTF-8, which a JSON
      // string requires.
      json j = objectHeaders(o);
      j["Body"] = out::blob(o.Body);
      return j;
    });
  });
  r.add("s3", "HeadObject", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    auto got = s3(f).HeadObject(ctx, {.Bucket = str(c.input, "Bucket"),
                                      .Key = str(c.input, "Key"),
                                      .VersionId = str(c.input, "VersionId"),
                                      .IfMatch = str(c.input, "IfMatch"),
                                      .IfNoneMatch = str(c.input, "IfNoneMatch"),
                                      .ChecksumMode = str(c.input, "ChecksumMode"),
                                      .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner")});
    // No Body member is written, since a HEAD answer carries none.
    return out::of(got, [](const auto& o) { return objectHeaders(o); });
  });
  // The CopySource is built by vorlis from its parts; the table holds the encoded form the
  // JavaScript SDK is given, so the encoding is compared too.
  r.add("s3", "CopyObject", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The parts come from the case's vorlis hints, not from its input. The first three elements
    // are read in the order copySource takes them, and a missing or non-string one throws, so a
    // case has to list all three.
    const json& parts = c.vorlis.at("copySource");
    aws::s3::CopyObjectInput in{
        .Bucket = str(c.input, "Bucket"),
        .Key = str(c.input, "Key"),
        .CopySource = aws::s3::copySource(parts.at(0).get<std::string>(), parts.at(1).get<std::string>(),
                                          parts.at(2).get<std::string>()),
        .ChecksumAlgorithm = str(c.input, "ChecksumAlgorithm"),
        .MetadataDirective = str(c.input, "MetadataDirective"),
        .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner"),
        .ExpectedSourceBucketOwner = str(c.input, "ExpectedSourceBucketOwner")};
    // The SDK nests the body's members under CopyObjectResult; vorlis's output is flat.
    return out::of(s3(f).CopyObject(ctx, in), [](const auto& o) {
      // The two version ids stay at the top level because S3 returns them in response headers and
      // not in the body.
      return json{{"CopyObjectResult", {{"ETag", o.ETag}, {"ChecksumSHA256", o.ChecksumSHA256}}},
                  {"VersionId", o.VersionId},
                  {"CopySourceVersionId", o.CopySourceVersionId}};
    });
  });
  r.add("s3", "DeleteObject", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    auto got = s3(f).DeleteObject(ctx, {.Bucket = str(c.input, "Bucket"),
                                        .Key = str(c.input, "Key"),
                                        .VersionId = str(c.input, "VersionId"),
                                        .IfMatch = str(c.input, "IfMatch"),
                                        .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner")});
    return out::of(got, [](const auto& o) {
      // On a versioned bucket, a delete without a VersionId adds a delete marker, and the two
      // members then report that marker and its version id.
      return json{{"DeleteMarker", o.DeleteMarker}, {"VersionId", o.VersionId}};
    });
  });
  r.add("s3", "ListObjectsV2", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The runner makes a single call and does not follow NextContinuationToken; a case for a later
    // page supplies its own token.
    auto got = s3(f).ListObjectsV2(ctx, {.Bucket = str(c.input, "Bucket"),
                                         .Prefix = str(c.input, "Prefix"),
                                         .Delimiter = str(c.input, "Delimiter"),
                                         .ContinuationToken = str(c.input, "ContinuationToken"),
                                         .MaxKeys = optInt(c.input, "MaxKeys"),
                                         .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner")});
    return out::of(got, [](const auto& o) {
      // Contents and CommonPrefixes are arrays even when nothing matched, so an empty listing
      // shows [] for both.
      return json{{"Contents", out::list(o.Contents,
                                         [](const auto& x) {
                                           return json{{"Key", x.Key},
                                                       {"Size", x.Size},
                                                       {"ETag", x.ETag},
                                                       {"LastModified", out::time(x.LastModified)}};
                                         })},
                  {"CommonPrefixes", commonPrefixes(o.CommonPrefixes)},
                  {"IsTruncated", o.IsTruncated},
                  {"NextContinuationToken", o.NextContinuationToken},
                  {"KeyCount", o.KeyCount}};
    });
  });
  r.add("s3", "ListObjectVersions", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The position in this listing takes two markers, since one key can have many versions and the
    // key alone would not say where to resume.
    auto got = s3(f).ListObjectVersions(ctx, {.Bucket = str(c.input, "Bucket"),
                                              .Prefix = str(c.input, "Prefix"),
                                              .Delimiter = str(c.input, "Delimiter"),
                                              .KeyMarker = str(c.input, "KeyMarker"),
                                              .VersionIdMarker = str(c.input, "VersionIdMarker"),
                                              .MaxKeys = optInt(c.input, "MaxKeys"),
                                              .ExpectedBucketOwner = str(c.input, "ExpectedBucketOwner")});
    return out::of(got, [](const auto& o) {
      // Versions and delete markers are kept as two lists, so the order between an entry of one
      // and an entry of the other is not part of the output.
      return json{
          {"Versions", out::list(o.Versions,
                                 [](const auto& v) {
                                   return json{
                                       {"Key", v.Key},           {"VersionId", v.VersionId},
                                       {"IsLatest", v.IsLatest}, {"Size", v.Size},
                                       {"ETag", v.ETag},         {"LastModified", out::time(v.LastModified)}};
                                 })},
          {"DeleteMarkers", out::list(o.DeleteMarkers,
                                      [](const auto& m) {
                                        // A delete marker has no content, so it has no Size or
                                        // ETag, unlike the entries of Versions.
                                        return json{{"Key", m.Key},
                                                    {"VersionId", m.VersionId},
                                                    {"IsLatest", m.IsLatest},
                                                    {"LastModified", out::time(m.LastModified)}};
                                      })},
          {"CommonPrefixes", commonPrefixes(o.CommonPrefixes)},
          {"IsTruncated", o.IsTruncated},
          {"NextKeyMarker", o.NextKeyMarker},
          {"NextVersionIdMarker", o.NextVersionIdMarker}};
    });
  });
}

}  // namespace vorlis::conformance
