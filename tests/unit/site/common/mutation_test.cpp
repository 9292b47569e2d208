// The values of a change of the site: a site is proved only by the ownership proof, and a mutation
// fences under its lease's token, never under another.

#include "site/common/mutation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "support/proven_site.hpp"

namespace vorlis::site {
namespace {

using testing::provenSite;
using testing::siteTarget;

// Nothing but the proof makes a proved site, and a mutation needs a fence and a proved site.
static_assert(!std::is_constructible_v<ProvenSite, SiteTarget, OwnershipID>);
static_assert(!std::is_convertible_v<SiteTarget, ProvenSite>);
static_assert(std::is_convertible_v<const ProvenSite&, const SiteTarget&>);
static_assert(!std::is_constructible_v<Mutation, Context, std::nullptr_t, ProvenSite>);
static_assert(!std::is_constructible_v<Mutation, Context, LeaseFence&, SiteTarget>);
static_assert(!std::is_copy_constructible_v<Mutation>);

// A fence that records the token of each check.
class RecordingFence final : public LeaseFence {
 public:
  Status assertOwned(const Context& ctx) override {
    seen = ctx;
    ++asserts;
    return ctx.check();
  }
  std::optional<Context> seen;
  int asserts = 0;
};

TEST(SiteTarget, KnowsTheNamespaceOfItsBucket) {
  EXPECT_EQ(siteTarget().ns().Slug(), "vorlis");
  EXPECT_EQ(siteTarget("123456789012", "plovik-123456789012-a379a6f6eeaf").ns().Slug(), "plovik");
  EXPECT_EQ(siteTarget(), siteTarget());
  EXPECT_FALSE(siteTarget() == siteTarget("210987654321"));
}

TEST(ProvenSite, IsMadeOnlyFromAPassingProof) {
  const ProvenSite proven = provenSite();
  EXPECT_EQ(proven.ownershipID(), OwnershipID("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(static_cast<const SiteTarget&>(proven), siteTarget());

  // The marker of another account proves nothing.
  const BucketOwnership foreign{"vorlis", "example.com", "210987654321", siteTarget().bucket().str(),
                                "0123456789abcdef0123456789abcdef"};
  OwnershipReads reads;
  reads.tags = tagMap(bucketOwnershipTags(foreign));
  reads.marker = *encodeBucketOwnership(foreign);
  auto refused = JudgeSiteOwnership(reads, siteTarget(), "example.com");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("refusing to adopt or mutate"))
      << refused.error().message();
}

TEST(Mutation, FencesUnderItsOwnTokenAndBoundedPartsUnderOnesDerivedFromIt) {
  RecordingFence fence;
  const Context lease = Context::background().withCancel();
  Mutation mutation(lease, fence, provenSite());
  EXPECT_EQ(mutation.site().ownershipID(), provenSite().ownershipID());
  ASSERT_TRUE(mutation.assertOwned());
  EXPECT_FALSE(fence.seen->deadline());

  Mutation bounded = mutation.withTimeout(std::chrono::seconds(10));
  EXPECT_TRUE(bounded.context().deadline());
  ASSERT_TRUE(bounded.assertOwned());
  EXPECT_TRUE(fence.seen->deadline());
  EXPECT_EQ(bounded.site(), mutation.site());

  // Losing the lease cancels its token, and so every part of the change.
  lease.cancel();
  EXPECT_FALSE(mutation.assertOwned());
  EXPECT_FALSE(bounded.assertOwned());
  EXPECT_EQ(fence.asserts, 4);
}

}  // namespace
}  // namespace vorlis::site
