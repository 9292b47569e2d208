// The lifecycle record's JSON, its strict decoding, its validation and the generation tokens.

#include "site/infra/lifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "support/proven_site.hpp"

namespace vorlis::site {
namespace {

// Pins the text, the strict decoding, the validation, the payload comparison and the derived
// tokens of a lifecycle record. state() builds a record from the constants here, and kMinimal
// holds the JSON expected for it, so the encoding and decoding tests share one literal. The tests
// then change a fresh record or extend that literal, which leaves the change as the cause of a
// different result. The fields observed, observedETag and observedVersionID form the fence: they
// stay outside both the JSON and the payload comparison.
constexpr const char* kBucket = "vorlis-123456789012-a379a6f6eeaf";
constexpr const char* kAccount = "123456789012";
constexpr const char* kDomain = "example.com";
constexpr const char* kOwnershipID = "0123456789abcdef0123456789abcdef";
constexpr const char* kNonce = "00112233445566778899aabbccddeeff";
constexpr const char* kReleaseID = "0123456789abcdef0123456789abcdef";

// Fills the seven required members and leaves the four optional ones empty. It returns a new value
// on each call, so a test can alter its copy freely. A changed value here must also be changed in
// kMinimal, and a changed nonce alters the expected digests in GenerationTokens.
lifecycleGenerationState state() {
  lifecycleGenerationState s;
  s.ManagedBy = "vorlis";
  s.Domain = kDomain;
  s.AccountID = kAccount;
  s.Bucket = kBucket;
  s.OwnershipID = kOwnershipID;
  s.Nonce = kNonce;
  s.OACID = "E1OAC";
  return s;
}

// Member order and the absence of white space both count, because the encoder's output is compared
// with this text as a whole. The closing brace must stay the last byte: two tests cut it off to
// append further members.
const std::string kMinimal =
    R"({"managed_by":"vorlis","domain":"example.com","account_id":"123456789012",)"
    R"("bucket":"vorlis-123456789012-a379a6f6eeaf","ownership_id":"0123456789abcdef0123456789abcdef",)"
    R"("nonce":"00112233445566778899aabbccddeeff","oac_id":"E1OAC"})";

TEST(LifecycleRecord, EncodesCompactlyOmittingOnlyTheOptionalMembers) {
  lifecycleGenerationState minimal = state();
  minimal.observed = true;  // the fence is never encoded
  minimal.observedETag = "\"etag\"";
  EXPECT_EQ(*encodeLifecycleGenerationState(minimal), kMinimal);

  // Setting all four optional members shows the position of each in the text. The release prefix
  // repeats the release ID, the pairing that validation asks for.
  lifecycleGenerationState full = state();
  full.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/abc";
  full.DistributionID = "E2DIST";
  full.ActiveReleaseID = kReleaseID;
  full.ActiveReleasePrefix = std::string("_vorlis/releases/") + kReleaseID;
  const std::string text = *encodeLifecycleGenerationState(full);
  // Dropping the last byte of kMinimal removes its brace, so the optional members are expected
  // after the required ones, starting with a comma and in this fixed order.
  EXPECT_EQ(text, kMinimal.substr(0, kMinimal.size() - 1) +
                      R"(,"certificate_arn":"arn:aws:acm:us-east-1:123456789012:certificate/abc",)"
                      R"("distribution_id":"E2DIST","active_release_id":"0123456789abcdef0123456789abcdef",)"
                      R"("active_release_prefix":"_vorlis/releases/0123456789abcdef0123456789abcdef"})");
  // The round trip needs two checks. The payload comparison ignores the fence, so observed is
  // tested separately: decoding alone does not mark a record as observed.
  auto decoded = decodeLifecycleGenerationState(text);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE(sameLifecycleGenerationPayload(*decoded, full));
  EXPECT_FALSE(decoded->observed);

  // A record written with empty required members keeps them.
  lifecycleGenerationState empty;
  // Only the optional members vanish when empty. The seven required ones are written as empty
  // strings, so the encoder does not itself reject an incomplete record; validation does that.
  EXPECT_EQ(
      *encodeLifecycleGenerationState(empty),
      R"({"managed_by":"","domain":"","account_id":"","bucket":"","ownership_id":"","nonce":"","oac_id":""})");
}

TEST(LifecycleRecord, DecodingIsStrict) {
  const std::string body = kMinimal;
  // The object without its closing brace. A case appends a comma, a member and a new brace, which
  // gives well-formed JSON that is refused for its content and not for its syntax.
  const std::string open = body.substr(0, body.size() - 1);
  EXPECT_TRUE(decodeLifecycleGenerationState(body + " \n\t"));  // trailing white space is fine

  const struct {
    const char* name;
    std::string body;
    // An entry ending in ": " pins only the common prefix and leaves the detail after it open; the
    // trailing JSON entries give the full expected text.
    std::string message;  // the start of the message
  } refused[] = {
      {"an extra member", open + R"(,"comment":"x"})", "decode lifecycle generation state: "},
      {"a second value", body + "{}", "decode lifecycle generation state: trailing JSON"},
      {"trailing text", body + " x", "decode lifecycle generation state: trailing JSON"},
      {"not an object", "[]", "decode lifecycle generation state: "},
      {"a number for a text", open + R"(,"distribution_id":1})", "decode lifecycle generation state: "},
      {"empty", "", "decode lifecycle generation state: "},
      {"over 16384 bytes", body + std::string(16384 - body.size() + 1, ' '),
       "decode lifecycle generation state: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeLifecycleGenerationState(c.body);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().message().starts_with(c.message)) << decoded.error().message();
    // The trailing JSON message begins with the same prefix, so starts_with alone would accept it
    // for an unknown member or a wrong type. This check keeps the two kinds of refusal apart.
    if (c.message.ends_with(": ")) {
      EXPECT_NE(decoded.error().message(), "decode lifecycle generation state: trailing JSON");
    }
  }
  // The limit is inclusive. Padding to exactly 16384 bytes decodes, while the table's entry has
  // one space more, 16385 bytes, and is refused. As trailing white space is otherwise allowed, the
  // length alone decides.
  EXPECT_TRUE(decodeLifecycleGenerationState(body + std::string(16384 - body.size(), ' ')));
}

TEST(LifecycleRecord, ValidationRefusesTheFirstFault) {
  const struct {
    const char* name;
    // Edits the record in place before validation. Apart from the accepted cases, each edit brings
    // in one kind of fault, so the expected message does not depend on how several faults would be
    // ranked.
    std::function<void(lifecycleGenerationState&)> change;
    std::string message;
  } cases[] = {
      {"legacy slug", [](auto& s) { s.ManagedBy = "plovik"; }, ""},
      {"unknown slug", [](auto& s) { s.ManagedBy = "other"; },
       "site, account, bucket, or immutable ownership ID differs"},
      {"other domain", [](auto& s) { s.Domain = "Example.com"; },
       "site, account, bucket, or immutable ownership ID differs"},
      {"other account", [](auto& s) { s.AccountID = "210987654321"; },
       "site, account, bucket, or immutable ownership ID differs"},
      {"other bucket", [](auto& s) { s.Bucket = "vorlis-other"; },
       "site, account, bucket, or immutable ownership ID differs"},
      {"other incarnation", [](auto& s) { s.OwnershipID = "ffffffffffffffffffffffffffffffff"; },
       "site, account, bucket, or immutable ownership ID differs"},
      {"upper-case nonce", [](auto& s) { s.Nonce = "00112233445566778899AABBCCDDEEFF"; },
       "nonce must be 32 lowercase hexadecimal characters"},
      {"short nonce", [](auto& s) { s.Nonce = "0011"; }, "nonce must be 32 lowercase hexadecimal characters"},
      {"non-hex nonce", [](auto& s) { s.Nonce = "0011223344556677889900aabbccddeg"; },
       "nonce must be 32 lowercase hexadecimal characters"},
      {"no origin access control", [](auto& s) { s.OACID = ""; }, "origin access control ID is invalid"},
      {"origin access control with a slash", [](auto& s) { s.OACID = "E1/x"; },
       "origin access control ID is invalid"},
      {"origin access control with a line feed", [](auto& s) { s.OACID = "E1\n"; },
       "origin access control ID is invalid"},
      {"certificate not an ARN", [](auto& s) { s.CertificateARN = "certificate/abc"; },
       "certificate ARN is invalid"},
      {"certificate with a space", [](auto& s) { s.CertificateARN = "arn:aws:acm:x certificate"; },
       "certificate ARN is invalid"},
      {"distribution with a colon", [](auto& s) { s.DistributionID = "E2:x"; }, "distribution ID is invalid"},
      {"release id without prefix", [](auto& s) { s.ActiveReleaseID = kReleaseID; },
       "active release ID and prefix must both be present or absent"},
      {"release prefix without id", [](auto& s) { s.ActiveReleasePrefix = "_vorlis/releases/x"; },
       "active release ID and prefix must both be present or absent"},
      {"invalid release id",
       [](auto& s) {
         // The prefix is built from the same bad ID, so the two agree and the format of the ID is
         // the only thing left to refuse.
         s.ActiveReleaseID = "XYZ";
         s.ActiveReleasePrefix = "_vorlis/releases/XYZ";
       },
       "active release ID is invalid: must be 16 or 32 lowercase hexadecimal characters"},
      {"release prefix of the other namespace",
       [](auto& s) {
         // Here the ID is valid and only the namespace differs. The legacy slug is accepted in
         // ManagedBy, yet a record managed by "vorlis" may not point at a release under "_plovik".
         s.ActiveReleaseID = kReleaseID;
         s.ActiveReleasePrefix = std::string("_plovik/releases/") + kReleaseID;
       },
       "active release prefix does not match active release ID"},
      {"release with its prefix",
       [](auto& s) {
         s.ActiveReleaseID = kReleaseID;
         s.ActiveReleasePrefix = std::string("_vorlis/releases/") + kReleaseID;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lifecycleGenerationState s = state();
    c.change(s);
    // The expected identity is built from the unchanged constants, so only the record varies. The
    // domain comparison is exact: "Example.com" does not match "example.com".
    Status st = validateLifecycleGeneration(
        testing::provenSite(testing::siteTarget(kAccount, kBucket), kDomain, kOwnershipID), kDomain, s);
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      // ASSERT stops the test here if the record was accepted, because the next line reads an
      // error that a successful Status would not hold.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
  // The expected ownership id must be known: a record is never accepted before the bucket's proof.
  static_assert(!std::is_invocable_v<decltype(&validateLifecycleGeneration), const SiteTarget&,
                                     std::string_view, const lifecycleGenerationState&>);
}

// The loop covers the eleven members that the JSON can carry. A new payload member has to be added
// to the list, or a comparison that forgets it would go unnoticed.
TEST(LifecycleRecord, PayloadEqualityIgnoresTheFence) {
  lifecycleGenerationState a = state();
  lifecycleGenerationState b = state();
  b.observed = true;
  b.observedETag = "\"e\"";
  b.observedVersionID = "v";
  EXPECT_TRUE(sameLifecycleGenerationPayload(a, b));
  for (std::string lifecycleGenerationState::*member :
       {&lifecycleGenerationState::ManagedBy, &lifecycleGenerationState::Domain,
        &lifecycleGenerationState::AccountID, &lifecycleGenerationState::Bucket,
        &lifecycleGenerationState::OwnershipID, &lifecycleGenerationState::Nonce,
        &lifecycleGenerationState::OACID, &lifecycleGenerationState::CertificateARN,
        &lifecycleGenerationState::DistributionID, &lifecycleGenerationState::ActiveReleaseID,
        &lifecycleGenerationState::ActiveReleasePrefix}) {
    lifecycleGenerationState c = state();
    // Appending works for set and empty members alike: the OAC ID becomes "E1OACx" and the empty
    // certificate ARN becomes "x".
    c.*member += "x";
    EXPECT_FALSE(sameLifecycleGenerationPayload(a, c));
  }
}

TEST(LifecycleRecord, GenerationTokens) {
  lifecycleGenerationState s = state();
  // SHA-256 over kind, a zero byte and the nonce, cut to 32 hex digits.
  EXPECT_EQ(lifecycleCertificateIdempotencyToken(s), "fb1633cb7e9a721dcb4edb97e10e44d6");
  // The nonce is the same as for the certificate token above, but the kind is hashed too, so the
  // two resources of one generation get different tokens.
  EXPECT_EQ(lifecycleGenerationToken(kLifecycleKindCloudFrontDistribution, s),
            "613a50e4736d0364e51104d127915cf3");
  // The caller reference ends with the distribution's generation token from the check above, so a
  // change to the token's derivation changes this value as well.
  EXPECT_EQ(lifecycleDistributionCallerReference(kDomain, s),
            "vorlis-a379a6f6eeafb9a5-generation-613a50e4736d0364e51104d127915cf3");

  // Only the nonce differs, which is enough to change both values. The same record gives the same
  // tokens again, so a retry within a generation repeats its request identity while a new
  // generation does not.
  lifecycleGenerationState next = state();
  next.Nonce = "ffeeddccbbaa99887766554433221100";
  EXPECT_NE(lifecycleCertificateIdempotencyToken(next), lifecycleCertificateIdempotencyToken(s));
  EXPECT_NE(lifecycleDistributionCallerReference(kDomain, next),
            lifecycleDistributionCallerReference(kDomain, s));
}

}  // namespace
}  // namespace vorlis::site
