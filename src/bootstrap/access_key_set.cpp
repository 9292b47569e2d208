/*
 * Works out which access keys appeared since a recorded baseline and whether one of them can be
 * singled out for deletion. Both lists are treated as sets, so listing order does not affect the
 * comparison. The ids found by the difference feed the candidate choice, which answers with one id
 * or an error and does not pick between several.
 */
#include "bootstrap/access_key_set.hpp"

#include <algorithm>
#include <set>

namespace vorlis::bootstrap {

std::string idList(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += " ";
    text += ids[i];
  }
  return text + "]";
}

Result<AccessKeySetDifference> accessKeySetDifference(
    const std::vector<std::string>& baseline, const std::vector<aws::iam::AccessKeyMetadata>& current) {
  std::set<std::string, std::less<>> before;
  for (const std::string& id : baseline) {
    if (id.empty()) return fail("pre-call access-key baseline contains an empty ID");
    if (!before.insert(id).second) return fail("pre-call access-key baseline contains duplicate ID {}", id);
  }
  std::set<std::string, std::less<>> now;
  AccessKeySetDifference difference;
  for (const aws::iam::AccessKeyMetadata& key : current) {
    if (key.AccessKeyId.empty()) return fail("IAM returned an access key with an empty ID");
    if (!now.insert(key.AccessKeyId).second)
      return fail("IAM returned duplicate access-key ID {}", key.AccessKeyId);
    if (!before.contains(key.AccessKeyId)) difference.newIDs.push_back(key.AccessKeyId);
  }
  // Comparing whole sets also notices removals: baseline {A, B} against current {A} yields no new
  // ids, yet unchanged is false.
  difference.unchanged = before == now;
  return difference;
}

Result<std::string> accessKeyCleanupCandidate(const std::vector<std::string>& newIDs,
                                              std::string_view returnedID) {
  if (!returnedID.empty()) {
    if (std::find(newIDs.begin(), newIDs.end(), returnedID) != newIDs.end()) return std::string(returnedID);
    // A returned id missing from the list is an error even when exactly one other id is new.
    return fail("access-key state is ambiguous: returned key ID {} is absent and unrecognized new IDs are {}",
                returnedID, idList(newIDs));
  }
  if (newIDs.size() == 1) return newIDs.front();
  return fail("access-key state is ambiguous: expected one unambiguously new ID, found {}", idList(newIDs));
}

}  // namespace vorlis::bootstrap
