#pragma once
// Safe ways into a conflicted or previewed file: work-tree paths reached without
// following a link.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

namespace vorn::git::resolve {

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
