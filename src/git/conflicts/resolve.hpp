#pragma once
// Safe ways into a conflicted or previewed file: work-tree paths reached without
// following a link.

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vorn::git::resolve {

// One index stage of an unmerged path, as "ls-files" prints it.
struct StageEntry {
  std::string mode;       // e.g. "100644", "160000"
  std::string object_id;  // hexadecimal
  bool operator==(const StageEntry&) const = default;
};
// Slots by stage number: 1 base, 2 ours, 3 theirs; slot 0 stays empty. An empty
// slot means that side has no version of the path.
using Stages = std::array<std::optional<StageEntry>, 4>;
// Keyed by the path exactly as git printed it.
using UnmergedMap = std::unordered_map<std::string, Stages>;

// The index stages git holds for the given paths (taken literally, asked in runs of
// at most 8192 bytes of names). Paths that are not conflicted are absent.
Result<UnmergedMap> unmerged_entries(const std::filesystem::path& repo, const std::vector<std::string>& paths);

// Whether the blob of that stage (2 ours, 3 theirs) is empty or ends with '\n'; an
// absent stage is refused with `noConflictRegions`.
Result<bool> side_ends_with_newline(const std::filesystem::path& repo, const Stages& stages, int stage);

// Every component exists and none is a link; the last is not a folder. The
// metadata is the last component's own (lstat), read during the walk.
struct WorktreeFound {
  std::filesystem::path path;
  struct stat metadata {};
};
// A component does not exist, or one before the last is not a folder.
struct WorktreeMissing {};
// A component is not a plain name ("", ".", ".."), is a symbolic link, cannot be
// examined for lack of permission, or the last one is a folder.
struct WorktreeUnsafe {};
// Examining a component failed for any other reason.
struct WorktreeFailure {
  std::error_code error;
};
using WorktreePathState = std::variant<WorktreeFound, WorktreeMissing, WorktreeUnsafe, WorktreeFailure>;

// Walks a repository-relative path ('/' separates; '\' and ':' are ordinary
// characters here) from the work-tree root, one metadata read per component. It
// answers for the moment it ran: whoever opens the path afterwards should still
// refuse to follow a link at its end.
WorktreePathState walk_worktree_path(const std::filesystem::path& root, std::string_view relative);

}  // namespace vorn::git::resolve
