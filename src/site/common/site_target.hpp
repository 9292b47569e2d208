#pragma once
// The site a command works on, resolved once at its start: the caller's account and partition, the
// name of the site bucket (the configured one, or the naming rule's for the account and domain) and
// the naming namespace that name belongs to. Steps that only read take it as it is; a `ProvenSite`
// is the same site once the bucket's ownership proof has passed, and only that proof makes one, so a
// step that needs a proved bucket cannot be handed an unproved one. Steps that change the site take
// a `Mutation` (site/common/mutation.hpp), which carries the proved site of its lease.
//
//   VORLIS_ASSIGN(const SiteTarget site, context.resolveTarget(ctx));
//   s3.HeadBucket(ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
//   VORLIS_ASSIGN(const ProvenSite proven, infra.bucket.prove(ctx, site));

#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "model/ids.hpp"
#include "naming/naming.hpp"

namespace vorlis::site {

struct OwnershipReads;

class SiteTarget {
 public:
  SiteTarget(AccountID account, Partition partition, BucketName bucket)
      : account_(std::move(account)),
        partition_(std::move(partition)),
        bucket_(std::move(bucket)),
        ns_(&naming::ForBucket(bucket_.view())) {}

  // The caller's account: the expected bucket owner of every request on the bucket.
  const AccountID& account() const { return account_; }
  const Partition& partition() const { return partition_; }
  const BucketName& bucket() const { return bucket_; }
  // The namespace of the bucket's name, whose keys, metadata keys and slug the bucket's objects use.
  const naming::Namespace& ns() const { return *ns_; }

  friend bool operator==(const SiteTarget& a, const SiteTarget& b) {
    return a.account_ == b.account_ && a.partition_ == b.partition_ && a.bucket_ == b.bucket_;
  }

 private:
  AccountID account_;
  Partition partition_;
  BucketName bucket_;
  const naming::Namespace* ns_;
};

class ProvenSite : public SiteTarget {
 public:
  // The ownership id the bucket's marker carried when it was proved.
  const OwnershipID& ownershipID() const { return ownershipID_; }

 private:
  friend Result<ProvenSite> JudgeSiteOwnership(const OwnershipReads& reads, const SiteTarget& site,
                                               std::string_view domain);
  ProvenSite(SiteTarget site, OwnershipID ownershipID)
      : SiteTarget(std::move(site)), ownershipID_(std::move(ownershipID)) {}

  OwnershipID ownershipID_;
};

}  // namespace vorlis::site
