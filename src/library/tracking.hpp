#pragma once
// The tracking counts of an entry's branch: git's ahead/behind of each branch
// against its upstream, a cheap in-process look at a repository's HEAD, and the
// refresh of an entry's stored counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "library/mod.hpp"

namespace vorn::library {

// One branch as git's for-each-ref reports it against its upstream.
struct BranchTracking {
  std::string name;                     // refs/heads/main -> main
  std::optional<std::string> upstream;  // refs/remotes/origin/main -> origin/main
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool gone = false;  // configured, but the upstream's ref no longer exists
  bool operator==(const BranchTracking&) const = default;
};

// Every branch matching the ref pattern with its upstream and counts, in git's
// order. notARepo for a folder without ".git", the runner's errors, or repoRead
// "malformed tracking record".
Result<std::vector<BranchTracking>> branch_tracking(const std::string& path, const std::string& pattern);
// One line of for-each-ref output: name, upstream and track separated by NUL.
std::optional<BranchTracking> parse_tracking_line(std::string_view line);

// A cheap look at one repository path, read in-process.
struct RepoHead {
  std::string path;                   // as passed in
  std::optional<std::string> branch;  // none when detached or missing
  bool detached = false;
  bool missing = false;  // cannot be opened, or its HEAD cannot be read
  std::optional<std::string> mainPath;  // the main working tree of a linked worktree
  bool operator==(const RepoHead&) const = default;
};
RepoHead repo_head(const std::string& path);

// Refreshes "tracking" and "lastBranch" of the entry kept under `path` (the
// library's path of the repository). Runs git without the library lock; never
// fails: a failure is logged as "library tracking failed" and changes nothing. A
// slower update that started earlier than the stored counts changes nothing.
void update_tracking(LibraryState& library, const std::string& path);

// update_tracking() for the entry a work tree belongs to after a fetch, push or pull:
// a linked worktree's main work tree, else the folder made canonical (nothing when it
// cannot be).
void refresh_tracking(LibraryState& library, const std::string& folder);

}  // namespace vorn::library
