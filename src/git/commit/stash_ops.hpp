#pragma once
// The commands that read and change the stash list: listing, saving all or some
// local changes, applying or popping a stash, dropping one, and taking back a pop
// that stopped on conflicts. A stash is named by its commit id; its stash@{n}
// position is found inside the repository's lock just before git runs.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/store/oid.hpp"
#include "git/ops/ops.hpp"

struct git_repository;

namespace vorn::git::ops {

struct StashSaveRequest {
  std::optional<std::string> message;
  bool operator==(const StashSaveRequest&) const = default;
};
struct StashFilesRequest {
  std::vector<std::string> paths;
  bool operator==(const StashFilesRequest&) const = default;
};
struct StashApplyRequest {
  std::string sha;
  bool pop = false;
  bool operator==(const StashApplyRequest&) const = default;
};
struct RestoreRequest {
  std::optional<std::string> stash;
  bool operator==(const RestoreRequest&) const = default;
};
// Objects (other keys ignored) or arrays of the fields in order; a missing required
// field or a wrong type throws std::invalid_argument with the reader's text.
void from_json(const nlohmann::json& value, StashSaveRequest& request);
void from_json(const nlohmann::json& value, StashFilesRequest& request);
void from_json(const nlohmann::json& value, StashApplyRequest& request);
void from_json(const nlohmann::json& value, RestoreRequest& request);

// Whether the stash commit carries untracked files: a third parent whose tree is not
// the empty tree. An unreadable commit is `repoRead`.
Result<bool> stash_has_untracked(git_repository* repo, const ObjectId& stash);

// The stash list of the work tree at the folder as a JSON array, newest first:
// {"sha", "index", "message", "summary", "branch", "parent", "time"} each.
Result<std::string> list_stashes(const std::filesystem::path& folder);

// The refusals that come before the repository's lock is waited for: a message
// holding a NUL (`nulInMessage`), no paths (`noPaths`), a malformed stash id.
Status check_save(const StashSaveRequest& req);
Status check_files(const std::vector<std::string>& paths);
Status check_stash_id(const std::string& sha);

// The command bodies, each given the repository under its lock after its check; each
// refuses a repository that is not idle. The paths of stash_files are checked by the caller.
Result<OpResult> stash_save(const LockedRepo& repo, const StashSaveRequest& req);
Result<OpResult> stash_files(const LockedRepo& repo, const std::vector<std::string>& paths);
Result<OpResult> stash_apply(const LockedRepo& repo, const StashApplyRequest& req);
Result<OpResult> stash_drop(const LockedRepo& repo, const std::string& sha);

}  // namespace vorn::git::ops
