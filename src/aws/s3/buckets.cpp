// The S3 bucket operations.
#include "aws/s3/client.hpp"
#include "aws/s3/wire.hpp"

namespace vorlis::aws::s3 {
namespace {

// Used for the XML bodies below and for the empty CreateBucket body; the bucket policy is sent as
// text/plain instead.
constexpr std::string_view kXmlContentType = "application/xml";

std::string boolText(bool b) {
  return b ? "true" : "false";
}

// Keeps three states apart: an absent element gives nullopt, while a present one gives its true or
// false.
std::optional<bool> optionalBool(const pugi::xml_node& node, std::string_view name) {
  auto text = xml::childText(node, name);
  if (!text) return std::nullopt;
  return wire::xmlBool(*text);
}

}  // namespace

// Shares the service client with its other holders, so several clients can run on one.
Client::Client(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

// Builds a service client of its own for the region instead of sharing an existing one.
Client::Client(std::string region, ClientDependencies deps)
    : service_(std::make_shared<ServiceClient>(ServiceDescriptor{Service::kS3, std::move(region)},
                                               std::move(deps))) {}

// A HEAD answer carries no body, so the region is read from a response header and nothing is
// parsed.
Result<HeadBucketOutput> Client::HeadBucket(const Context& ctx, const HeadBucketInput& input) {
  auto req = wire::bucketRequest("HeadBucket", "HEAD", input.Bucket, {}, input.ExpectedBucketOwner);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  return HeadBucketOutput{wire::header(resp.headers, "x-amz-bucket-region")};
}

// The two empty arguments are the subresource and the expected owner, neither of which applies
// here. For a client in eu-west-1 the body is a CreateBucketConfiguration holding
// LocationConstraint eu-west-1. An empty region is treated like us-east-1 and sends no constraint.
Result<CreateBucketOutput> Client::CreateBucket(const Context& ctx, const CreateBucketInput& input) {
  auto req = wire::bucketRequest("CreateBucket", "PUT", input.Bucket, {}, {});
  // us-east-1 is the one region that takes no location constraint at all.
  if (!region().empty() && region() != "us-east-1") {
    xml::Writer w("CreateBucketConfiguration", kXmlns);
    xml::appendText(w.root(), "LocationConstraint", region());
    wire::setBody(req, w.str(), kXmlContentType);
  } else {
    // The body is empty, but the content type is still set, as in the other branch.
    wire::setBody(req, {}, kXmlContentType);
  }
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  return CreateBucketOutput{wire::header(resp.headers, "Location")};
}

// Success has nothing to report, so the response is dropped and just a failure of the call is
// passed on.
Status Client::DeleteBucket(const Context& ctx, const DeleteBucketInput& input) {
  auto req = wire::bucketRequest("DeleteBucket", "DELETE", input.Bucket, {}, input.ExpectedBucketOwner);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

// Parsing starts after the call has succeeded, so a service error reaches the caller as such and
// not as a parse error. A Tag lacking its Key or Value is kept, with an empty string in that
// place.
Result<GetBucketTaggingOutput> Client::GetBucketTagging(const Context& ctx,
                                                        const GetBucketTaggingInput& input) {
  auto req =
      wire::bucketRequest("GetBucketTagging", "GET", input.Bucket, "tagging", input.ExpectedBucketOwner);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  GetBucketTaggingOutput out;
  for (const auto& tag : xml::children(xml::child(doc.root(), "TagSet"), "Tag"))
    out.TagSet.push_back(
        {xml::childText(tag, "Key").value_or(""), xml::childText(tag, "Value").value_or("")});
  return out;
}

// S3 replaces the bucket's whole tag set with the one sent, so a caller who wants to add a tag
// must read the present set with GetBucketTagging and send it back along with the new one. Tags
// are written as given, without looking for duplicate keys.
Status Client::PutBucketTagging(const Context& ctx, const PutBucketTaggingInput& input) {
  auto req =
      wire::bucketRequest("PutBucketTagging", "PUT", input.Bucket, "tagging", input.ExpectedBucketOwner);
  xml::Writer w("Tagging", kXmlns);
  // Appended before the loop, so an empty input still sends a TagSet element, with no tags in it.
  pugi::xml_node set = w.root().append_child("TagSet");
  for (const auto& tag : input.TagSet) {
    pugi::xml_node t = set.append_child("Tag");
    xml::appendText(t, "Key", tag.Key);
    xml::appendText(t, "Value", tag.Value);
  }
  wire::setBody(req, w.str(), kXmlContentType);
  // Must follow setBody, because the checksum covers the body; changing the body after this would
  // make the two disagree.
  wire::setSha256Checksum(req);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

// The four flags are direct children of the root element. One that the service leaves out stays
// nullopt, so the caller can tell "not stated" from false.
Result<GetPublicAccessBlockOutput> Client::GetPublicAccessBlock(const Context& ctx,
                                                                const GetPublicAccessBlockInput& input) {
  auto req = wire::bucketRequest("GetPublicAccessBlock", "GET", input.Bucket, "publicAccessBlock",
                                 input.ExpectedBucketOwner);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  GetPublicAccessBlockOutput out;
  // A reference into out, so the assignments below fill the result itself.
  auto& c = out.PublicAccessBlockConfiguration;
  c.BlockPublicAcls = optionalBool(doc.root(), "BlockPublicAcls");
  c.IgnorePublicAcls = optionalBool(doc.root(), "IgnorePublicAcls");
  c.BlockPublicPolicy = optionalBool(doc.root(), "BlockPublicPolicy");
  c.RestrictPublicBuckets = optionalBool(doc.root(), "RestrictPublicBuckets");
  return out;
}

// Tests whether a flag is set, not its value: a flag holding false is sent as "false", while an
// unset one produces no element. A configuration read by GetPublicAccessBlock can therefore be
// sent back without turning absent flags into false.
Status Client::PutPublicAccessBlock(const Context& ctx, const PutPublicAccessBlockInput& input) {
  auto req = wire::bucketRequest("PutPublicAccessBlock", "PUT", input.Bucket, "publicAccessBlock",
                                 input.ExpectedBucketOwner);
  xml::Writer w("PublicAccessBlockConfiguration", kXmlns);
  const auto& c = input.PublicAccessBlockConfiguration;
  if (c.BlockPublicAcls) xml::appendText(w.root(), "BlockPublicAcls", boolText(*c.BlockPublicAcls));
  if (c.IgnorePublicAcls) xml::appendText(w.root(), "IgnorePublicAcls", boolText(*c.IgnorePublicAcls));
  if (c.BlockPublicPolicy) xml::appendText(w.root(), "BlockPublicPolicy", boolText(*c.BlockPublicPolicy));
  if (c.RestrictPublicBuckets)
    xml::appendText(w.root(), "RestrictPublicBuckets", boolText(*c.RestrictPublicBuckets));
  wire::setBody(req, w.str(), kXmlContentType);
  wire::setSha256Checksum(req);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

// Gives one entry per Rule element, in document order; a rule without ObjectOwnership becomes an
// entry with an empty string.
Result<GetBucketOwnershipControlsOutput> Client::GetBucketOwnershipControls(
    const Context& ctx, const GetBucketOwnershipControlsInput& input) {
  auto req = wire::bucketRequest("GetBucketOwnershipControls", "GET", input.Bucket, "ownershipControls",
                                 input.ExpectedBucketOwner);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  GetBucketOwnershipControlsOutput out;
  for (const auto& rule : xml::children(doc.root(), "Rule"))
    out.OwnershipControls.Rules.push_back({xml::childText(rule, "ObjectOwnership").value_or("")});
  return out;
}

// The mirror of GetBucketOwnershipControls: two rules give two sibling Rule elements under the
// root, each with one ObjectOwnership. The values are not checked here, so an unknown one is for
// the service to refuse.
Status Client::PutBucketOwnershipControls(const Context& ctx, const PutBucketOwnershipControlsInput& input) {
  auto req = wire::bucketRequest("PutBucketOwnershipControls", "PUT", input.Bucket, "ownershipControls",
                                 input.ExpectedBucketOwner);
  xml::Writer w("OwnershipControls", kXmlns);
  for (const auto& rule : input.OwnershipControls.Rules)
    xml::appendText(w.root().append_child("Rule"), "ObjectOwnership", rule.ObjectOwnership);
  wire::setBody(req, w.str(), kXmlContentType);
  wire::setSha256Checksum(req);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

Result<GetBucketVersioningOutput> Client::GetBucketVersioning(const Context& ctx,
                                                              const GetBucketVersioningInput& input) {
  auto req = wire::bucketRequest("GetBucketVersioning", "GET", input.Bucket, "versioning",
                                 input.ExpectedBucketOwner);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  // S3 omits Status for a bucket whose versioning was never configured; the empty string carries
  // that case to the caller and is not an error.
  return GetBucketVersioningOutput{xml::childText(doc.root(), "Status").value_or("")};
}

// Status is passed on unchecked. The empty string that GetBucketVersioning can return is not a
// state to set, so do not feed its result back blindly.
Status Client::PutBucketVersioning(const Context& ctx, const PutBucketVersioningInput& input) {
  auto req = wire::bucketRequest("PutBucketVersioning", "PUT", input.Bucket, "versioning",
                                 input.ExpectedBucketOwner);
  xml::Writer w("VersioningConfiguration", kXmlns);
  xml::appendText(w.root(), "Status", input.Status);
  wire::setBody(req, w.str(), kXmlContentType);
  wire::setSha256Checksum(req);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

Result<GetBucketPolicyOutput> Client::GetBucketPolicy(const Context& ctx, const GetBucketPolicyInput& input) {
  auto req = wire::bucketRequest("GetBucketPolicy", "GET", input.Bucket, "policy", input.ExpectedBucketOwner);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  // The policy is the raw response body, not XML, so it is moved out unparsed and keeps its exact
  // text.
  return GetBucketPolicyOutput{std::move(resp.body)};
}

// The caller's policy text becomes the body as it stands, without parsing or reformatting, so
// malformed JSON shows up as a failure of the call.
Status Client::PutBucketPolicy(const Context& ctx, const PutBucketPolicyInput& input) {
  auto req = wire::bucketRequest("PutBucketPolicy", "PUT", input.Bucket, "policy", input.ExpectedBucketOwner);
  wire::setBody(req, input.Policy, "text/plain");
  wire::setSha256Checksum(req);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

}  // namespace vorlis::aws::s3
