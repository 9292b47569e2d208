#pragma once
// The runtime user's key set compared with the ids recorded before a new key was created, and the one
// key that may be removed after a creation whose outcome is uncertain. Anything ambiguous is an
// error: a key is deleted only when it is provably the one this run created.

#include <string>
#include <string_view>
#include <vector>

#include "aws/iam.hpp"
#include "core/error.hpp"

namespace vorlis::bootstrap {

struct AccessKeySetDifference {
  std::vector<std::string> newIDs{};  // current ids absent from the baseline, in listing order
  bool unchanged = false;             // the current set is exactly the baseline
};

// Refuses empty or duplicate ids on either side.
Result<AccessKeySetDifference> accessKeySetDifference(
    const std::vector<std::string>& baseline, const std::vector<aws::iam::AccessKeyMetadata>& current);

// The key to delete: the id IAM returned when it is among the new ones, or, without one, the only new
// id.
Result<std::string> accessKeyCleanupCandidate(const std::vector<std::string>& newIDs,
                                              std::string_view returnedID);

// "[a b c]": how id lists appear in messages.
std::string idList(const std::vector<std::string>& ids);

}  // namespace vorlis::bootstrap
