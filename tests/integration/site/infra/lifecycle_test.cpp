// The lifecycle record against the emulator: fenced writes and their read-back, conflicting writers,
// strict reading, preparing a generation and rotating it.

#include "site/infra/lifecycle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "support/lease_fixture.hpp"

namespace vorlis::site {
namespace {

using namespace std::chrono_literals;
using testing::Caller;
using testing::Rights;

// The tests drive one bucket's lifecycle record through read, write, observe, prepare and rotate,
// then check the returned state, the stored object and the number of requests the emulator
// counted. The calls that write take the mutation of the lease acquired in SetUp, while reads need
// only the proved site. A state carries the ETag and version id it was last observed at, and this
// fence passes from a read or a successful write into the next write. Order therefore matters
// within a test: a write whose fence is not the current version is refused as a conflict.
constexpr const char* kReleaseID = "0123456789abcdef0123456789abcdef";

// The lease lives in this class, but the feature set it is acquired through, m_, belongs to the
// base fixture, so the base must be set up first and torn down last.
class LifecycleTest : public testing::LeaseTest {
 protected:
  void SetUp() override {
    testing::LeaseTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check acquire
    // would run on a fixture that is not fully built.
    if (HasFatalFailure()) return;
    lease_ = acquire(*m_);
    ASSERT_TRUE(lease_);
    lifecycleKey_ = naming::lifecycleKeyFor(bucket_);
    // Forgets the requests spent on setup and on taking the lease, so that exact counts in the
    // tests, such as one HeadObject or one PutObject, start from zero.
    resetCounters();
  }
  void TearDown() override {
    // The lease goes while the base fixture it was acquired through still stands.
    lease_.reset();
    testing::LeaseTest::TearDown();
  }

  // Only builds a state; nothing is stored until it is passed to write. The default id is the one
  // the tests hand to prepare, so a fresh state is not renewed on account of its origin access
  // control. A failure is recorded and a default state returned, because a fatal assertion cannot
  // be used in a function that returns a value.
  lifecycleGenerationState fresh(const std::string& oac = "E1OAC") {
    auto s = m_->infra.lifecycle.fresh(proven(), oac);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : lifecycleGenerationState{};
  }

  // Writes a record as another run would, unconditionally; returns its version id.
  std::string putRecord(const std::string& body) {
    // Goes straight to S3 past the lifecycle code, so neither a lease nor a valid body is needed;
    // the strict reading test stores malformed records this way.
    auto put = s3().PutObject(ctx(), {.Bucket = bucket_,
                                      .Key = lifecycleKey_,
                                      .Body = aws::http::Body::bytes(body),
                                      .ContentType = "application/json"});
    EXPECT_TRUE(put) << put.error().message();
    return put ? put->VersionId : "";
  }

  // Another run takes the lock: this holder's lease is lost at its next fence.
  void putLockBehindTheHoldersBack() {
    // The time is taken from the fixture's clock, not the machine's, and lies two hours ahead of
    // it.
    putLock(lockBody("0123456789abcdef0123456789abcdef", clock()->now().add(2h)));
  }

  testing::TestLease lease_;
  std::string lifecycleKey_;
};

TEST_F(LifecycleTest, AFirstWriteCreatesTheRecordAndObservesIt) {
  // A missing record is a successful read that holds an empty optional, not an error, hence one
  // check on the result and another on its content.
  auto absent = m_->infra.lifecycle.read(ctx(), proven());
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_FALSE(*absent);

  lifecycleGenerationState s = fresh();
  EXPECT_FALSE(s.observed);
  EXPECT_EQ(s.ManagedBy, "vorlis");
  EXPECT_EQ(s.OwnershipID, m_->site.rememberedBucketOwnership(bucket_));
  // The write fills in the observation through the pointer, so the copy is taken first. The
  // payload comparison below then shows that nothing but the observation changed, since it ignores
  // those fields.
  const lifecycleGenerationState written = s;
  Status st = m_->infra.lifecycle.write(lease_.mutation(), &s);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(s.observed);
  EXPECT_TRUE(sameLifecycleGenerationPayload(s, written));

  auto stored = s3().GetObject(ctx(), {.Bucket = bucket_, .Key = lifecycleKey_});
  ASSERT_TRUE(stored);
  // Compares bytes, not parsed values, so encoding the same state twice must give the same text.
  EXPECT_EQ(stored->Body, *encodeLifecycleGenerationState(written));
  EXPECT_EQ(stored->ContentType, "application/json");
  EXPECT_EQ(stored->CacheControl, "no-store");
  // The state must hold the version and ETag of the object really stored, because they are the
  // fence of its next update.
  EXPECT_EQ(stored->VersionId, s.observedVersionID);
  EXPECT_EQ(stored->ETag, s.observedETag);
  EXPECT_EQ(requests("HeadObject"), 1u);  // the lease was asserted before the write

  // An update replaces exactly the version that was observed.
  s.DistributionID = "E2DIST";
  // The state goes in with the fence of the first write and comes out with that of the second, as
  // the version comparison after the read shows.
  ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &s));
  auto read = m_->infra.lifecycle.read(ctx(), proven());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->DistributionID, "E2DIST");
  EXPECT_EQ((*read)->observedVersionID, s.observedVersionID);
}

TEST_F(LifecycleTest, ConflictingWritersAreRefused) {
  lifecycleGenerationState first = fresh();
  ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &first));

  // A never-read state is create-only: it does not replace the record.
  lifecycleGenerationState unread = fresh();
  Status created = m_->infra.lifecycle.write(lease_.mutation(), &unread);
  ASSERT_FALSE(created);
  EXPECT_TRUE(is(created.error(), ErrLifecycleGenerationConflict));
  EXPECT_TRUE(created.error().message().starts_with("lifecycle generation state changed concurrently: "))
      << created.error().message();

  // Two runs read the same version; the later writer finds it changed.
  auto a = *m_->infra.lifecycle.read(ctx(), proven());
  auto b = *m_->infra.lifecycle.read(ctx(), proven());
  a->CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/a";
  b->CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/b";
  // Storing a moves the record on and refreshes the fence in a, while b still names the version
  // that has just been replaced.
  ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &*a));
  Status stale = m_->infra.lifecycle.write(lease_.mutation(), &*b);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(is(stale.error(), ErrLifecycleGenerationConflict));
  EXPECT_EQ((*m_->infra.lifecycle.read(ctx(), proven()))->CertificateARN, a->CertificateARN);

  // S3's conflict answers, by status or by code, mean the same.
  for (auto [status, code] :
       {std::pair{412, "PreconditionFailed"}, std::pair{409, "ConditionalRequestConflict"},
        std::pair{400, "ConditionalRequestConflict"}}) {
    SCOPED_TRACE(code);
    // A 400 does not by itself mean a conflict, so the third pair can be recognised by its code
    // alone.
    fault(testing::failing("PutObject", status, code));
    // The fence in a is still current after its own write, so the refusal stems from the injected
    // answer and not from a real conflict.
    Status refused = m_->infra.lifecycle.write(lease_.mutation(), &*a);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is(refused.error(), ErrLifecycleGenerationConflict)) << refused.error().message();
  }
  // A refusal for lack of permission must stay distinct from a conflict, or a caller would take it
  // for another writer's change.
  fault(testing::failing("PutObject", 403, "AccessDenied"));
  Status denied = m_->infra.lifecycle.write(lease_.mutation(), &*a);
  ASSERT_FALSE(denied);
  EXPECT_FALSE(is(denied.error(), ErrLifecycleGenerationConflict));
  EXPECT_TRUE(denied.error().message().starts_with("write lifecycle generation state: "))
      << denied.error().message();
}

TEST_F(LifecycleTest, WritesNeedTheLeaseAndACompleteFence) {
  lifecycleGenerationState s = fresh();
  // The write takes the mutation: a write without the lease cannot be asked for.
  static_assert(
      !std::is_invocable_v<decltype(&LifecycleRecord::write), LifecycleRecord&, const Context&,
                           std::string_view, std::string_view, lifecycleGenerationState*, std::nullptr_t>);
  Status noState = m_->infra.lifecycle.write(lease_.mutation(), nullptr);
  ASSERT_FALSE(noState);
  EXPECT_EQ(noState.error().message(), "lifecycle generation state is absent");

  // Observed with an ETag but no version id: an update needs both to name the version it replaces,
  // so half a fence is an error and does not fall back to a create.
  lifecycleGenerationState halfFenced = s;
  halfFenced.observed = true;
  halfFenced.observedETag = "\"e\"";
  Status half = m_->infra.lifecycle.write(lease_.mutation(), &halfFenced);
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().message(), "lifecycle generation update has an incomplete S3 observation fence");

  // The rest of the state is valid, so the nonce is the sole reason for the refusal.
  lifecycleGenerationState invalid = s;
  invalid.Nonce = "NOT-HEX";
  Status refused = m_->infra.lifecycle.write(lease_.mutation(), &invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message(),
      "validate lifecycle generation state before write: nonce must be 32 lowercase hexadecimal characters");

  // A lost lease writes nothing.
  putLockBehindTheHoldersBack();
  // This state passed no earlier refusal and is complete in itself; what stops it is the lock that
  // now belongs to another run.
  Status lost = m_->infra.lifecycle.write(lease_.mutation(), &s);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(is(lost.error(), ErrLeaseLost));
  // The count spans the whole test, so it also shows that the absent, half-fenced and invalid
  // states above sent no PutObject.
  EXPECT_EQ(requests("PutObject"), 1u);  // the replaced lock only
  EXPECT_FALSE(*m_->infra.lifecycle.read(ctx(), proven()));
}

TEST_F(LifecycleTest, AReadBackThatShowsAnotherVersionFails) {
  lifecycleGenerationState s = fresh();
  const std::string body = *encodeLifecycleGenerationState(s);
  // Another writer stores the same bytes as a newer version right before the read-back is served.
  awsemu::Fault between;
  // The write stores the record and then gets it back, and the hook runs in between. The key
  // prefix keeps the fault for the record, so a GetObject of another key does not use it up. The
  // hook itself only puts, so it cannot trigger the fault again.
  between.operation = "GetObject";
  between.keyPrefix = lifecycleKey_;
  between.kind = awsemu::FaultKind::kDelay;
  between.hook = [&] { putRecord(body); };
  fault(between);
  // The bytes read back equal those written, so comparing content would notice nothing; the
  // differing version id has to give the other writer away.
  Status st = m_->infra.lifecycle.write(lease_.mutation(), &s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "confirm lifecycle generation state: S3 returned different state");
  // The state stays unobserved although a record was stored, so it cannot serve as the fence of a
  // later update.
  EXPECT_FALSE(s.observed);
  // Proves that the fault was used, so the failure above does come from the read-back.
  EXPECT_EQ(pendingFaults(), 0u);
}

TEST_F(LifecycleTest, ReadingRefusesARecordThatIsNotStrictlyThisBucketsOwn) {
  lifecycleGenerationState s = fresh();
  const std::string body = *encodeLifecycleGenerationState(s);
  // Cutting off the closing brace lets a case append members: this text plus a comma, a note
  // member and a new brace is the same object with one member more.
  const std::string open = body.substr(0, body.size() - 1);
  lifecycleGenerationState upper = s;
  // Replacing one character keeps the length at 32, so only the letter's case is wrong. Encoding
  // does not validate, which is what lets the test store such a state.
  upper.Nonce[0] = 'A';
  lifecycleGenerationState foreign = s;
  foreign.ActiveReleaseID = kReleaseID;
  // The release id in the prefix is the right one, so the namespace in front of it is the only
  // mismatch with this bucket.
  foreign.ActiveReleasePrefix = std::string("_plovik/releases/") + kReleaseID;
  const struct {
    const char* name;
    std::string body;
    std::string message;  // the start of the refusal
  } cases[] = {
      {"an extra member", open + R"(,"note":"x"})", "decode lifecycle generation state: "},
      {"a second value", body + "{}", "decode lifecycle generation state: trailing JSON"},
      {"over 16384 bytes", body + std::string(16384, ' '), "decode lifecycle generation state: "},
      {"an upper-case nonce", *encodeLifecycleGenerationState(upper),
       "refusing lifecycle generation state that does not match this bucket ownership: nonce must be 32 "
       "lowercase hexadecimal characters"},
      {"a release id without prefix", open + R"(,"active_release_id":")" + kReleaseID + "\"}",
       "refusing lifecycle generation state that does not match this bucket ownership: active release ID and "
       "prefix must both be present or absent"},
      {"a release prefix of the other namespace", *encodeLifecycleGenerationState(foreign),
       "refusing lifecycle generation state that does not match this bucket ownership: active release prefix "
       "does not match active release ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each put replaces the record of the case before, so the cases need no cleanup between them.
    putRecord(c.body);
    auto read = m_->infra.lifecycle.read(ctx(), proven());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with(c.message)) << read.error().message();
  }

  // Whitespace after the object is allowed: a newline and two spaces pass, whereas a second value
  // fails as trailing JSON and 16384 spaces fail because the total exceeds the size limit.
  const std::string version = putRecord(body + "\n  ");
  auto read = m_->infra.lifecycle.read(ctx(), proven());
  ASSERT_TRUE(read && *read) << (read ? "absent" : read.error().message());
  EXPECT_TRUE(sameLifecycleGenerationPayload(**read, s));
  EXPECT_EQ((*read)->observedVersionID, version);

  // Nothing reads a record before the bucket's ownership is proved: the read takes the proved site.
  static_assert(!std::is_invocable_v<decltype(&LifecycleRecord::read), LifecycleRecord&, const Context&,
                                     const SiteTarget&>);
}

TEST_F(LifecycleTest, PreparingKeepsAGenerationWhoseResourcesStand) {
  auto first = m_->infra.lifecycle.prepare(lease_.mutation(), "E1OAC");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->observed);
  EXPECT_EQ(requests("PutObject"), 1u);

  // The record now exists with the same origin access control and names no certificate or
  // distribution, so nothing calls for renewal: the nonce stays and the count of puts remains at
  // one.
  auto again = m_->infra.lifecycle.prepare(lease_.mutation(), "E1OAC");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Nonce, first->Nonce);
  EXPECT_EQ(requests("PutObject"), 1u);

  // A certificate of the site that still exists keeps the generation too.
  auto requested = m_->site.acm().RequestCertificate(
      ctx(), {.DomainName = "example.com",
              .ValidationMethod = "DNS",
              .IdempotencyToken = lifecycleCertificateIdempotencyToken(*again),
              .Tags = {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}});
  ASSERT_TRUE(requested) << requested.error().message();
  // The copy brings along the fence that prepare returned, so the write below replaces exactly
  // that version.
  lifecycleGenerationState withCertificate = *again;
  withCertificate.CertificateARN = requested->CertificateArn;
  ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &withCertificate));
  // The certificate recorded by ARN is found and bears the site's ManagedBy and Domain tags;
  // without the tags prepare would fail instead of keeping the generation.
  auto kept = m_->infra.lifecycle.prepare(lease_.mutation(), "E1OAC");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->Nonce, first->Nonce);
  EXPECT_EQ(kept->CertificateARN, requested->CertificateArn);
}

TEST_F(LifecycleTest, PreparingReplacesAGenerationWhoseResourcesAreGone) {
  // The prefix is derived for this bucket and this id, because a state whose prefix does not match
  // its release id is refused.
  const std::string prefix = naming::releasePrefixFor(bucket_, kReleaseID);
  const struct {
    const char* name;
    std::function<void(lifecycleGenerationState&)> change;
  } cases[] = {
      {"another origin access control", [](auto& s) { s.OACID = "E9OLD"; }},
      {"the certificate is gone",
       [](auto& s) { s.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/gone"; }},
      {"the distribution is gone", [](auto& s) { s.DistributionID = "E2GONE"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lifecycleGenerationState old = fresh();
    old.ActiveReleaseID = kReleaseID;
    old.ActiveReleasePrefix = prefix;
    c.change(old);
    auto current = m_->infra.lifecycle.read(ctx(), proven());
    ASSERT_TRUE(current);
    if (*current) {  // the fence of the record the previous case left
      // Without these fields the state would count as never read and could only create, so from
      // the second case on its write would be refused as a conflict.
      old.observed = true;
      old.observedETag = (*current)->observedETag;
      old.observedVersionID = (*current)->observedVersionID;
    }
    ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &old));

    auto prepared = m_->infra.lifecycle.prepare(lease_.mutation(), "E1OAC");
    ASSERT_TRUE(prepared) << prepared.error().message();
    // The nonce tells a new generation from the old one. The certificate and distribution are
    // cleared even when just one of them was the cause, while the active release is carried over.
    EXPECT_NE(prepared->Nonce, old.Nonce);
    EXPECT_EQ(prepared->OACID, "E1OAC");
    EXPECT_EQ(prepared->CertificateARN, "");
    EXPECT_EQ(prepared->DistributionID, "");
    EXPECT_EQ(prepared->ActiveReleaseID, kReleaseID);
    EXPECT_EQ(prepared->ActiveReleasePrefix, prefix);
    auto stored = m_->infra.lifecycle.read(ctx(), proven());
    ASSERT_TRUE(stored && *stored);
    // What prepare returns must also be what it stored, or a later run would continue from another
    // generation.
    EXPECT_TRUE(sameLifecycleGenerationPayload(**stored, *prepared));
  }
}

// The checks run in order: the origin access control, which needs no request, then the
// certificate, then the distribution. The first one that settles the renewal ends the search, and
// the request counts show where it stopped.
TEST_F(LifecycleTest, TheObservationConfirmsOnlyWhatCanStillChangeTheDecision) {
  const std::string gone = "arn:aws:acm:us-east-1:123456789012:certificate/gone";
  const struct {
    const char* name;
    std::function<void(lifecycleGenerationState&)> change;
    std::uint64_t certificateReads;
    std::uint64_t distributionReads;
  } cases[] = {
      // Made for another origin access control: neither resource can keep it.
      {"another origin access control",
       [&](auto& s) {
         s.OACID = "E9OLD";
         s.CertificateARN = gone;
         s.DistributionID = "E2GONE";
       },
       0, 0},
      // The certificate is gone: the distribution is not looked at.
      {"the certificate is gone",
       [&](auto& s) {
         s.CertificateARN = gone;
         s.DistributionID = "E2GONE";
       },
       1, 0},
      {"the distribution is gone", [](auto& s) { s.DistributionID = "E2GONE"; }, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lifecycleGenerationState record = fresh();
    c.change(record);
    auto current = m_->infra.lifecycle.read(ctx(), proven());
    ASSERT_TRUE(current);
    if (*current) {  // the fence of the record the previous case left
      record.observed = true;
      record.observedETag = (*current)->observedETag;
      record.observedVersionID = (*current)->observedVersionID;
    }
    ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &record));
    // Leaves out the requests of the write above, so the counts below belong to the observation
    // alone.
    resetCounters();

    auto live = m_->infra.lifecycle.observe(ctx(), proven(), "E1OAC");
    ASSERT_TRUE(live) << live.error().message();
    // All three cases end in renewal, so the answer alone would not show whether needless lookups
    // were made.
    EXPECT_TRUE(lifecycleGenerationRenews(*live, "E1OAC"));
    EXPECT_EQ(requests("DescribeCertificate"), c.certificateReads);
    EXPECT_EQ(requests("GetDistribution"), c.distributionReads);
  }
}

TEST_F(LifecycleTest, PreparingIsForProvisioningUnderTheLease) {
  // Preparing takes the mutation: it cannot be asked for without the lease.
  static_assert(!std::is_invocable_v<decltype(&LifecycleRecord::prepare), LifecycleRecord&, const Context&,
                                     std::string_view, std::string_view, std::string_view, std::nullptr_t>);

  // The lease is valid and shared with the provisioning manager, so the missing rights alone cause
  // the refusal.
  auto runtime = features(Caller::kAdmin, Rights::kRuntime);
  auto refused = runtime->infra.lifecycle.prepare(lease_.mutation(), "E1OAC");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrInfrastructureProvisioningRequired));
  // Zero requests means that the rights are checked before the record is even read.
  EXPECT_EQ(s3Requests(), 0u);

  // A certificate that exists but is not the site's is refused, not replaced.
  auto foreign =
      m_->site.acm().RequestCertificate(ctx(), {.DomainName = "example.com", .ValidationMethod = "DNS"});
  ASSERT_TRUE(foreign) << foreign.error().message();
  lifecycleGenerationState s = fresh();
  // The domain matches but the certificate was requested without tags, so it counts neither as
  // gone, which would start a new generation, nor as the site's.
  s.CertificateARN = foreign->CertificateArn;
  ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &s));
  auto untagged = m_->infra.lifecycle.prepare(lease_.mutation(), "E1OAC");
  ASSERT_FALSE(untagged);
  EXPECT_EQ(untagged.error().message(), "lifecycle ACM certificate ownership tags no longer match this site");
}

TEST_F(LifecycleTest, RotationReplacesTheNonceAndKeepsTheActiveRelease) {
  lifecycleGenerationState s = fresh();
  // The state was never stored, so there is no version that a rotation could replace.
  Status unobserved = m_->infra.lifecycle.rotateAfterDistributionConflict(lease_.mutation(), "E1OAC", "", &s);
  ASSERT_FALSE(unobserved);
  EXPECT_EQ(unobserved.error().message(),
            "cannot rotate an unobserved lifecycle generation after CloudFront caller-reference conflict");

  // Sets both a distribution and a release, so the checks after the rotation can show that the
  // first is dropped and the second kept.
  s.DistributionID = "E2DIST";
  s.ActiveReleaseID = kReleaseID;
  s.ActiveReleasePrefix = naming::releasePrefixFor(bucket_, kReleaseID);
  ASSERT_TRUE(m_->infra.lifecycle.write(lease_.mutation(), &s));
  // Copied after the write, so it holds the fence that the rotation is about to use up; the stale
  // attempt below starts from it.
  const lifecycleGenerationState old = s;
  // No certificate with this ARN was requested here, yet the rotation records the ARN as given.
  const std::string certificate = "arn:aws:acm:us-east-1:123456789012:certificate/kept";

  Status rotated =
      m_->infra.lifecycle.rotateAfterDistributionConflict(lease_.mutation(), "E1OAC", certificate, &s);
  ASSERT_TRUE(rotated) << rotated.error().message();
  EXPECT_NE(s.Nonce, old.Nonce);
  // Both the caller reference and the idempotency token derive from the nonce, so a new nonce
  // gives the next create requests identifiers that were not used before.
  EXPECT_NE(lifecycleDistributionCallerReference("example.com", s),
            lifecycleDistributionCallerReference("example.com", old));
  EXPECT_NE(lifecycleCertificateIdempotencyToken(s), lifecycleCertificateIdempotencyToken(old));
  EXPECT_EQ(s.CertificateARN, certificate);
  EXPECT_EQ(s.DistributionID, "");
  EXPECT_EQ(s.ActiveReleaseID, old.ActiveReleaseID);
  EXPECT_TRUE(s.observed);
  EXPECT_NE(s.observedVersionID, old.observedVersionID);

  // A rotation from a stale observation loses to the write it did not see.
  lifecycleGenerationState stale = old;
  Status conflict =
      m_->infra.lifecycle.rotateAfterDistributionConflict(lease_.mutation(), "E1OAC", certificate, &stale);
  ASSERT_FALSE(conflict);
  // The rotation puts its own text in front of the write's error but keeps the error's kind, so
  // callers can still recognise a conflict.
  EXPECT_TRUE(is(conflict.error(), ErrLifecycleGenerationConflict));
  EXPECT_TRUE(
      conflict.error().message().starts_with("rotate lifecycle generation after CloudFront caller-reference "
                                             "conflict: lifecycle generation state changed "
                                             "concurrently: "));
  // A failed rotation leaves the caller's state with its old nonce, so it never holds a generation
  // that was not stored.
  EXPECT_EQ(stale.Nonce, old.Nonce);
}

}  // namespace
}  // namespace vorlis::site
