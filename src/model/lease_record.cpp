/*
 * Converts the lease record to and from JSON through one shared schema, so that writing and
 * reading agree on the key names. Decoding parses a bounded prefix, checks the record, and only
 * then looks at what follows it; both refusals wrap ErrUnusableLock, so callers can recognise them
 * as one kind.
 */
#include "model/lease_record.hpp"

#include "core/json.hpp"
#include "core/json_schema.hpp"

namespace vorlis::site {

namespace {

const json::Schema<releaseMutationLeaseRecord>& leaseSchema() {
  static const json::Schema<releaseMutationLeaseRecord> schema =
      json::Schema<releaseMutationLeaseRecord>()
          .field("owner", &releaseMutationLeaseRecord::Owner)
          .field("expires_at", &releaseMutationLeaseRecord::ExpiresAt);
  return schema;
}

}  // namespace

const Error ErrUnusableLock("release mutation lease is not a usable lock");

Error malformedLease() {
  return Error::wrapping("release mutation lease is malformed; inspect it before manual removal",
                         {ErrUnusableLock});
}

Result<std::string> encodeReleaseMutationLease(const releaseMutationLeaseRecord& lease) {
  return json::encode(lease, leaseSchema());
}

Result<releaseMutationLeaseRecord> decodeReleaseMutationLease(std::string_view body) {
  releaseMutationLeaseRecord lease;
  auto value = json::parsePrefix(body, {.maxBytes = kMaxLeaseBytes});
  // A parse failure, a schema mismatch and an unset owner or expiry all give the same error; the
  // parser's own reason is dropped.
  if (!value || !leaseSchema().decode(value->value, lease) || lease.Owner.empty() ||
      lease.ExpiresAt.isZero()) {
    return fail(malformedLease());
  }
  if (!json::checkTrailing(body, value->end)) {
    return fail(Error::wrapping("release mutation lease has trailing JSON; inspect it before manual removal",
                                {ErrUnusableLock}));
  }
  return lease;
}

}  // namespace vorlis::site
