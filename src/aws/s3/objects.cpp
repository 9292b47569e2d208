// The S3 object operations.
#include "aws/errors.hpp"
#include "aws/protocol/errors.hpp"
#include "aws/s3/client.hpp"
#include "aws/s3/wire.hpp"
#include "aws/sigv4.hpp"
#include "core/crypto.hpp"

namespace vorlis::aws::s3 {
namespace {

// An empty value leaves its header out. The others go out exactly as given: no quotes are added
// around an ETag.
void setConditions(http::Headers& headers, std::string_view ifMatch, std::string_view ifNoneMatch) {
  wire::setIfPresent(headers, "If-Match", ifMatch);
  wire::setIfPresent(headers, "If-None-Match", ifNoneMatch);
}

// The payload hash a file body can be signed with: the hex form of a SHA-256 checksum the caller
// already knows, so that S3 refuses a body that changed on disk. Empty when there is none.
std::string knownPayloadHash(std::string_view checksumBase64) {
  if (checksumBase64.empty()) return {};
  auto digest = crypto::base64Decode(checksumBase64);
  // A SHA-256 digest is 32 bytes: 44 Base64 characters in the checksum header, 64 hex digits in a
  // payload hash. A value that does not decode, or decodes to another length, counts as no
  // checksum, so a malformed hash does not reach the signature.
  if (!digest || digest->size() != 32) return {};
  return crypto::hexEncode(*digest);
}

// A template because GetObjectOutput and HeadObjectOutput share these member names but no base
// type; a member added here must exist in both. An absent header leaves ContentLength or
// LastModified without a value.
template <class Out>
void readObjectHeaders(const http::Headers& h, Out& out) {
  out.ContentLength = wire::int64Header(h, "Content-Length");
  out.ContentType = wire::header(h, "Content-Type");
  out.CacheControl = wire::header(h, "Cache-Control");
  out.ETag = wire::header(h, "ETag");
  out.VersionId = wire::header(h, "x-amz-version-id");
  out.ChecksumSHA256 = wire::header(h, "x-amz-checksum-sha256");
  out.ChecksumType = wire::header(h, "x-amz-checksum-type");
  out.LastModified = wire::httpDateHeader(h, "Last-Modified");
  out.DeleteMarker = wire::header(h, "x-amz-delete-marker") == "true";
  out.Metadata = wire::metadata(h);
}

}  // namespace

std::string copySource(std::string_view bucket, std::string_view key, std::string_view versionId) {
  std::string out = sigv4::uriEncode(std::string(bucket) + "/" + std::string(key));
  // The "?" is added after the encoding, so it stays a separator while one inside the key has
  // become %3F. Bucket "b", key "x/y z" and version "v1" give "b%2Fx%2Fy%20z?versionId=v1".
  if (!versionId.empty()) out += "?versionId=" + sigv4::uriEncode(versionId);
  return out;
}

Result<PutObjectOutput> Client::PutObject(const Context& ctx, const PutObjectInput& input) {
  auto req =
      wire::objectRequest("PutObject", "PUT", input.Bucket, input.Key, input.ExpectedBucketOwner, true);
  auto& h = req.headers;
  wire::setIfPresent(h, "Cache-Control", input.CacheControl);
  wire::setIfPresent(h, "Content-Type", input.ContentType);
  if (input.Body.size() > 0) h.set("Content-Length", std::to_string(input.Body.size()));
  wire::setIfPresent(h, "x-amz-checksum-sha256", input.ChecksumSHA256);
  setConditions(h, input.IfMatch, input.IfNoneMatch);
  // Keys come without the prefix, the form wire::metadata returns, so a map read by HeadObject can
  // be passed back as it is.
  for (const auto& [key, value] : input.Metadata)
    h.set("x-amz-meta-" + key, value);
  req.body = input.Body;
  // A body in memory leaves payloadHash alone. For a file without a usable checksum it is set
  // empty, and the body is then signed as UNSIGNED-PAYLOAD.
  if (input.Body.isFile()) req.payloadHash = knownPayloadHash(input.ChecksumSHA256);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  return PutObjectOutput{.ETag = wire::header(resp.headers, "ETag"),
                         .VersionId = wire::header(resp.headers, "x-amz-version-id"),
                         .ChecksumSHA256 = wire::header(resp.headers, "x-amz-checksum-sha256"),
                         .ChecksumType = wire::header(resp.headers, "x-amz-checksum-type")};
}

Result<GetObjectOutput> Client::GetObject(const Context& ctx, const GetObjectInput& input,
                                          const http::ReceiveOptions& receive) {
  auto req =
      wire::objectRequest("GetObject", "GET", input.Bucket, input.Key, input.ExpectedBucketOwner, true);
  if (!input.VersionId.empty()) req.query.push_back({"versionId", input.VersionId});
  setConditions(req.headers, input.IfMatch, input.IfNoneMatch);
  wire::setIfPresent(req.headers, "x-amz-checksum-mode", input.ChecksumMode);
  req.receive = receive;
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  GetObjectOutput out;
  readObjectHeaders(resp.headers, out);
  out.Body = std::move(resp.body);
  return out;
}

Result<HeadObjectOutput> Client::HeadObject(const Context& ctx, const HeadObjectInput& input) {
  // The last argument is false, unlike in the other operations here, so no x-id parameter is sent.
  // A HEAD answer has no body, so the whole output comes from the headers.
  auto req =
      wire::objectRequest("HeadObject", "HEAD", input.Bucket, input.Key, input.ExpectedBucketOwner, false);
  if (!input.VersionId.empty()) req.query.push_back({"versionId", input.VersionId});
  setConditions(req.headers, input.IfMatch, input.IfNoneMatch);
  wire::setIfPresent(req.headers, "x-amz-checksum-mode", input.ChecksumMode);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  HeadObjectOutput out;
  readObjectHeaders(resp.headers, out);
  return out;
}

Result<CopyObjectOutput> Client::CopyObject(const Context& ctx, const CopyObjectInput& input) {
  auto req =
      wire::objectRequest("CopyObject", "PUT", input.Bucket, input.Key, input.ExpectedBucketOwner, true);
  auto& h = req.headers;
  // Sent untouched because copySource has already encoded it; encoding again would turn %2F into
  // %252F.
  h.set("x-amz-copy-source", input.CopySource);
  wire::setIfPresent(h, "x-amz-checksum-algorithm", input.ChecksumAlgorithm);
  wire::setIfPresent(h, "x-amz-metadata-directive", input.MetadataDirective);
  // Checks the owner of the bucket copied from; the owner passed to objectRequest covers the
  // destination.
  wire::setIfPresent(h, "x-amz-source-expected-bucket-owner", input.ExpectedSourceBucketOwner);
  wire::setBody(req, {});
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  // A copy can fail after the 200 status line has been sent: the body is then an <Error> (whose
  // root name is the one that matters, since the root's name is otherwise not checked).
  Result<xml::Document> parsed = wire::parseBody(req.operation, resp.body);
  // Each test finds a case the other misses: the text search an error in a body that does not
  // parse, the root name an Error tag with attributes. Both run before the parse failure is
  // returned, so that S3's own error is the one reported.
  if (resp.body.find("<Error>") != std::string::npos ||
      (parsed && xml::localName(parsed->root()) == "Error")) {
    ApiError api = protocol::parseXmlError(resp.body);
    api.service = "S3";
    api.operation = req.operation;
    // This can be 200 although the copy failed, so the status alone does not tell the caller what
    // happened.
    api.httpStatus = resp.status;
    if (api.requestId.empty()) api.requestId = wire::header(resp.headers, "x-amz-request-id");
    return fail(apiError(std::move(api)));
  }
  // An unreadable answer fails the call even if S3 has made the copy.
  if (!parsed) return fail(parsed.error());
  const xml::Document& doc = *parsed;
  return CopyObjectOutput{.ETag = xml::childText(doc.root(), "ETag").value_or(""),
                          .ChecksumSHA256 = xml::childText(doc.root(), "ChecksumSHA256").value_or(""),
                          .VersionId = wire::header(resp.headers, "x-amz-version-id"),
                          .CopySourceVersionId = wire::header(resp.headers, "x-amz-copy-source-version-id")};
}

Result<DeleteObjectOutput> Client::DeleteObject(const Context& ctx, const DeleteObjectInput& input) {
  auto req =
      wire::objectRequest("DeleteObject", "DELETE", input.Bucket, input.Key, input.ExpectedBucketOwner, true);
  if (!input.VersionId.empty()) req.query.push_back({"versionId", input.VersionId});
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  // Without a VersionId in a versioned bucket, the returned VersionId is that of the delete marker
  // just created, not of a removed version.
  return DeleteObjectOutput{.DeleteMarker = wire::header(resp.headers, "x-amz-delete-marker") == "true",
                            .VersionId = wire::header(resp.headers, "x-amz-version-id")};
}

}  // namespace vorlis::aws::s3
