// The lifecycle record itself (tokens, JSON form, validation) and its fenced read, write and fresh
// generation. Preparing, rotating and confirming a generation are in lifecycle_generation.cpp.

#include "site/infra/lifecycle.hpp"

#include "aws/http.hpp"
#include "aws/s3/client.hpp"
#include "core/crypto.hpp"
#include "core/json_schema.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/releases/manifest.hpp"

namespace vorlis::site {

namespace {

// The random part of a nonce: 16 bytes, written as 32 hexadecimal digits.
constexpr std::size_t kNonceBytes = 16;
// Counted in hexadecimal digits: the token keeps the first 32 of the digest's 64, which is 128
// bits.
constexpr std::size_t kGenerationTokenLength = 32;
// What an origin access control or distribution id can never contain.
constexpr std::string_view kForbiddenIDCharacters = "/:*? \t\r\n";
// Narrower than the id set above, because an ARN legitimately contains colons and may contain
// slashes.
constexpr std::string_view kWhiteSpace = " \t\r\n";

// Encoding and decoding share this one table, so both use the same member names. The observation
// fields are left out on purpose: they describe a stored version, not its content.
const json::Schema<lifecycleGenerationState>& stateSchema() {
  using S = lifecycleGenerationState;
  // A function-local static is built once, on first use, and its initialisation is thread-safe.
  static const json::Schema<S> schema =
      json::Schema<S>()
          .field("managed_by", &S::ManagedBy)
          .field("domain", &S::Domain)
          .field("account_id", &S::AccountID)
          .field("bucket", &S::Bucket)
          .field("ownership_id", &S::OwnershipID)
          .field("nonce", &S::Nonce)
          .field("oac_id", &S::OACID)
          .field("certificate_arn", &S::CertificateARN, json::kOmitEmpty)
          .field("distribution_id", &S::DistributionID, json::kOmitEmpty)
          .field("active_release_id", &S::ActiveReleaseID, json::kOmitEmpty)
          .field("active_release_prefix", &S::ActiveReleasePrefix, json::kOmitEmpty);
  return schema;
}

// An empty text passes, so callers must check the length as well.
bool isLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool containsAny(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// A conflict of a conditional write: the record is not the version the write was conditional on.
bool isConditionalWriteConflict(const Error& err) {
  // Either the HTTP status or the error code is enough. S3 answers 412 when the condition does not
  // hold and 409 when a concurrent operation interferes.
  const int status = aws::httpStatus(err);
  return status == 409 || status == 412 || isAPIErrorCode(err, "ConditionalRequestConflict") ||
         isAPIErrorCode(err, "PreconditionFailed");
}

}  // namespace

const Error ErrLifecycleGenerationConflict("lifecycle generation state changed concurrently");

// The same nonce gives unrelated tokens for the two kinds, and the same kind and nonce always give
// the same token. The zero byte keeps the parts apart: without it, kind "ab" with nonce "c" would
// hash the same input as kind "a" with nonce "bc".
std::string lifecycleGenerationToken(std::string_view kind, const lifecycleGenerationState& state) {
  std::string input(kind);
  input.push_back('\0');
  input += state.Nonce;
  return crypto::sha256Hex(input).substr(0, kGenerationTokenLength);
}

std::string lifecycleCertificateIdempotencyToken(const lifecycleGenerationState& state) {
  return lifecycleGenerationToken(kLifecycleKindACMCertificate, state);
}

// Only the nonce and the domain vary the result, so changing other members, such as the
// certificate ARN, keeps the reference stable within a generation.
std::string lifecycleDistributionCallerReference(std::string_view domain,
                                                 const lifecycleGenerationState& state) {
  return naming::distributionCallerReference(
      domain, lifecycleGenerationToken(kLifecycleKindCloudFrontDistribution, state));
}

Result<std::string> encodeLifecycleGenerationState(const lifecycleGenerationState& state) {
  return json::encode(state, stateSchema());
}

Result<lifecycleGenerationState> decodeLifecycleGenerationState(std::string_view body) {
  lifecycleGenerationState state;
  // The parser stops after the first JSON value and reports where it ended; the trailing check
  // below needs that position.
  auto value = json::parsePrefix(body, {.maxBytes = kMaxLifecycleStateBytes});
  if (!value) return fail(wrap("decode lifecycle generation state", value.error()));
  if (auto decoded = stateSchema().decode(value->value, state); !decoded) {
    return fail(wrap("decode lifecycle generation state", decoded.error()));
  }
  if (!json::checkTrailing(body, value->end)) return fail("decode lifecycle generation state: trailing JSON");
  return state;
}

// Runs on each record read, on a fresh one and before each write, so a malformed or foreign record
// is neither accepted nor stored. Identity is checked before form.
Status validateLifecycleGeneration(const ProvenSite& site, std::string_view domain,
                                   const lifecycleGenerationState& state) {
  const std::string_view ownershipID = site.ownershipID().view();
  // The proved ownership id must be non-empty, because two empty ids would otherwise compare equal
  // and bind the record to no bucket incarnation.
  if (!naming::IsManagedByValue(state.ManagedBy) || state.Domain != domain ||
      state.AccountID != site.account().view() || state.Bucket != site.bucket().view() ||
      ownershipID.empty() || state.OwnershipID != ownershipID) {
    return fail("site, account, bucket, or immutable ownership ID differs");
  }
  // The size test also rejects the empty nonce, which isLowerHex alone would let through.
  if (state.Nonce.size() != 32 || !isLowerHex(state.Nonce)) {
    return fail("nonce must be 32 lowercase hexadecimal characters");
  }
  if (state.OACID.empty() || containsAny(state.OACID, kForbiddenIDCharacters)) {
    return fail("origin access control ID is invalid");
  }
  // The certificate and distribution are optional because a generation is recorded before they
  // exist; the origin access control above is required from the start.
  if (!state.CertificateARN.empty() &&
      (!state.CertificateARN.starts_with("arn:") || containsAny(state.CertificateARN, kWhiteSpace))) {
    return fail("certificate ARN is invalid");
  }
  if (!state.DistributionID.empty() && containsAny(state.DistributionID, kForbiddenIDCharacters)) {
    return fail("distribution ID is invalid");
  }
  // Comparing the two empty() results fails exactly when one is set and the other is not.
  if (state.ActiveReleaseID.empty() != state.ActiveReleasePrefix.empty()) {
    return fail("active release ID and prefix must both be present or absent");
  }
  if (!state.ActiveReleaseID.empty()) {
    if (auto valid = validateReleaseID(state.ActiveReleaseID); !valid) {
      return fail(wrap("active release ID is invalid", valid.error()));
    }
    // The prefix is recomputed from the id, so a stored prefix cannot point at another release or
    // outside the release namespace.
    if (state.ActiveReleasePrefix != site.ns().ReleasePrefix(state.ActiveReleaseID)) {
      return fail("active release prefix does not match active release ID");
    }
  }
  return {};
}

// Lets write() compare what it sent with what it read back; the two differ in their fences by
// design, and the fence is compared there separately.
bool sameLifecycleGenerationPayload(const lifecycleGenerationState& a, const lifecycleGenerationState& b) {
  return a.ManagedBy == b.ManagedBy && a.Domain == b.Domain && a.AccountID == b.AccountID &&
         a.Bucket == b.Bucket && a.OwnershipID == b.OwnershipID && a.Nonce == b.Nonce && a.OACID == b.OACID &&
         a.CertificateARN == b.CertificateARN && a.DistributionID == b.DistributionID &&
         a.ActiveReleaseID == b.ActiveReleaseID && a.ActiveReleasePrefix == b.ActiveReleasePrefix;
}

// --- LifecycleRecord -----------------------------------------------------------------------------

Result<std::optional<lifecycleGenerationState>> LifecycleRecord::read(const Context& ctx,
                                                                      const ProvenSite& site) {
  auto object = site_.s3().GetObject(ctx,
                                     {.Bucket = site.bucket().str(),
                                      .Key = site.ns().LifecycleKey(),
                                      .ExpectedBucketOwner = site.account().str()},
                                     {.maxBodyBytes = kMaxLifecycleStateBytes, .consumer = {}});
  if (!object) {
    const Error& err = object.error();
    // Only a missing object means "no record". Other failures stay errors, since treating them as
    // absence could make a caller start a new generation over an existing one.
    if (aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchKey")) return std::nullopt;
    if (is(err, aws::http::ErrBodyTooLarge))
      return fail(wrap("decode lifecycle generation state", json::ErrTooLarge));
    return fail(wrap("read lifecycle generation state", err));
  }
  VORLIS_ASSIGN(lifecycleGenerationState state, decodeLifecycleGenerationState(object->Body));
  if (auto valid = validateLifecycleGeneration(site, cfg_.Domain, state); !valid) {
    return fail(
        wrap("refusing lifecycle generation state that does not match this bucket ownership", valid.error()));
  }
  // The ETag is the condition of the next write and the version id identifies what was read;
  // without both, the record could not be updated under a fence.
  if (object->ETag.empty() || object->VersionId.empty()) {
    return fail("lifecycle generation state is missing its S3 ETag or version ID");
  }
  state.observed = true;
  state.observedETag = std::move(object->ETag);
  state.observedVersionID = std::move(object->VersionId);
  return state;
}

// The result has observed unset, so writing it as it stands succeeds only if no record exists. To
// replace an existing record, a caller must carry over that record's fence.
Result<lifecycleGenerationState> LifecycleRecord::fresh(const ProvenSite& site, std::string_view oacID) {
  auto nonce = crypto::randomHex(kNonceBytes);
  if (!nonce) return fail(wrap("generate lifecycle nonce", nonce.error()));
  lifecycleGenerationState state;
  state.ManagedBy = site.ns().ManagedByValue();
  state.Domain = cfg_.Domain;
  state.AccountID = site.account().str();
  state.Bucket = site.bucket().str();
  state.OwnershipID = site.ownershipID().str();
  state.Nonce = std::move(*nonce);
  state.OACID = oacID;
  // Catches a bad origin access control id or an empty ownership id here, before a caller derives
  // tokens from the record.
  VORLIS_TRY(validateLifecycleGeneration(site, cfg_.Domain, state));
  return state;
}

// The order is validate, encode, set the condition, check the lease, put, read back. The caller's
// state is replaced only after all of it succeeds; on failure it keeps its old fence, even if the
// put itself reached S3.
Status LifecycleRecord::write(Mutation& mutation, lifecycleGenerationState* state) {
  const Context& ctx = mutation.context();
  const ProvenSite& site = mutation.site();
  if (state == nullptr) return fail("lifecycle generation state is absent");
  if (auto valid = validateLifecycleGeneration(site, cfg_.Domain, *state); !valid) {
    return fail(wrap("validate lifecycle generation state before write", valid.error()));
  }
  auto body = encodeLifecycleGenerationState(*state);
  if (!body) return fail(wrap("encode lifecycle generation state", body.error()));

  aws::s3::PutObjectInput put{.Bucket = site.bucket().str(),
                              .Key = site.ns().LifecycleKey(),
                              .Body = aws::http::Body::bytes(std::move(*body)),
                              .CacheControl = "no-store",
                              .ContentType = "application/json",
                              .ExpectedBucketOwner = site.account().str()};
  // For example, a record read with ETag "e1" is sent with If-Match "e1" and is refused once
  // another run has stored different content.
  if (state->observed) {
    if (state->observedETag.empty() || state->observedVersionID.empty()) {
      return fail("lifecycle generation update has an incomplete S3 observation fence");
    }
    put.IfMatch = state->observedETag;
  } else {
    // If-None-Match "*" makes S3 refuse the put when the key already has an object, so two first
    // writers cannot both succeed.
    put.IfNoneMatch = "*";
  }

  // Checked as late as possible, directly before the put, to keep short the time in which the
  // lease could be lost unnoticed.
  VORLIS_TRY(mutation.assertOwned());
  auto written = site_.s3().PutObject(ctx, put);
  if (!written) {
    // Reported as its own error so that callers can tell a lost race from a failed request.
    if (isConditionalWriteConflict(written.error())) {
      return fail("{}: {}", ErrLifecycleGenerationConflict, written.error());
    }
    return fail(wrap("write lifecycle generation state", written.error()));
  }
  if (written->ETag.empty() || written->VersionId.empty()) {
    return fail("write lifecycle generation state: S3 returned no ETag or version ID");
  }

  // read() validates the stored record again and sets the fence from S3's answer, which becomes
  // the condition of the next write.
  auto stored = read(ctx, site);
  if (!stored) return fail(wrap("confirm lifecycle generation state", stored.error()));
  // Equal content is not enough: the ETag and version id must be those this put returned,
  // otherwise another writer may have stored the same payload since. A record that has vanished
  // also fails here.
  if (!*stored || !sameLifecycleGenerationPayload(**stored, *state) ||
      (*stored)->observedETag != written->ETag || (*stored)->observedVersionID != written->VersionId) {
    return fail("confirm lifecycle generation state: S3 returned different state");
  }
  *state = std::move(**stored);
  return {};
}

}  // namespace vorlis::site
