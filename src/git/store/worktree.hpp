#pragma once
// The work trees of a repository: the main one and every linked worktree, each with
// its folder, checked-out branch, HEAD commit and flags.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::worktree {

struct WorktreeInfo {
  std::string path;  // the folder made canonical; as recorded when that fails
  std::string name;  // the last component of path, or empty
  std::optional<std::string> branch;  // without "refs/heads/"; during a rebase, the branch being rebased
  std::optional<std::string> target;  // HEAD's commit, 40 lowercase hex digits
  bool detached = false;              // HEAD holds an object id
  bool current = false;               // the work tree the repository was opened at
  bool missing = false;               // the folder could not be made canonical
  bool operator==(const WorktreeInfo&) const = default;
};

// A listing being built: the repository its refs are looked up in, its git folder as
// opened (canonical where that works) and the list that receives the records.
struct Listing {
  git_repository* repo = nullptr;
  std::filesystem::path git_dir;
  std::vector<WorktreeInfo>& out;
};

// Reads one work tree, given by its folder and its admin git folder (for the main
// work tree the common git folder, for a linked one its folder under "worktrees"),
// and appends its record. Never fails: what cannot be read stays absent.
void read_info(Listing& listing, const std::filesystem::path& checkout, const std::filesystem::path& admin);

// The main work tree first (none in a bare repository), then the linked worktrees
// ascending by folder. Only a failure to enumerate the linked worktrees fails, with
// `repoRead`.
Result<std::vector<WorktreeInfo>> list(git_repository* repo);

}  // namespace vorn::git::worktree
