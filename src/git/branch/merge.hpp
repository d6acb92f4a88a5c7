#pragma once
// Merging a branch, remote-tracking branch, tag or commit into the checked-out branch,
// always with a merge commit and git's own message for the ref.

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::ops {

// What to merge (a full ref name or a 40-digit commit id) and whether to stash local
// changes around it.
struct MergeRequest {
  std::string source;
  bool stash = false;
  bool operator==(const MergeRequest&) const = default;
};
// Reads {"source", "stash"} (other keys ignored) or [source, stash]; a missing field or
// a wrong type throws std::invalid_argument with the reader's text.
void from_json(const nlohmann::json& value, MergeRequest& request);

// Under the repository's lock: the source checked before the lock, the repository
// idle and on a branch, then git's merge inside the automatic stash labelled "merge".
// A merge that stops on conflicts answers the paused state.
Status check_merge(const MergeRequest& request);
Result<OpResult> merge(const LockedRepo& locked, const MergeRequest& request);

}  // namespace vorn::git::ops
