#pragma once
// Finishing conflicted paths without editing regions: one side taken wholesale, and
// the checks every such command makes before it changes anything.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/conflicts/resolve.hpp"
#include "git/status/status.hpp"

namespace vorn::conflict {

enum class ConflictSide { ours, theirs };

struct TakeSideRequest {
  std::vector<std::string> paths;
  ConflictSide side = ConflictSide::ours;
  bool operator==(const TakeSideRequest&) const = default;
};

// An object with "paths" and "side", or an array of the two.
std::expected<TakeSideRequest, std::string> take_side_request_from_json(const nlohmann::json& value);
void from_json(const nlohmann::json& value, TakeSideRequest& request);

// `noPaths` for an empty list, else the first path's `pathOutsideRepo`.
Status check_conflict_paths(const std::vector<std::string>& paths);
// In the repository opened under its lock: the paths' stages, or `notConflicted`
// for the first path that has none.
Result<git::resolve::UnmergedMap> conflicted_entries(const std::string& folder,
                                                      const std::vector<std::string>& paths);

// Each path resolved with the side's version: written and staged, set as a gitlink,
// or removed when that side has none; in that order, without rollback. The command
// checks the paths (check_conflict_paths) before it waits for the lock.
Result<git::RepoStatus> take_side(const git::LockedRepo& repo, const TakeSideRequest& req);

}  // namespace vorn::conflict
