#pragma once
// Operations on library entries: tracking counts of an entry's branch, the reads
// and small changes the user interface makes on the whole library, and adding,
// removing and restoring entries in bulk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "library/mod.hpp"

namespace vorn::library {

// ---- tracking --------------------------------------------------------------------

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

// ---- queries and the hint --------------------------------------------------------

LibraryView load_library(LibraryState& library);
// Hides the hint; a change only the first time.
void hide_library_hint(LibraryState& library);
// The entries whose path is not an existing folder (links followed), in library
// order; the disk is looked at without the lock.
std::vector<std::string> missing_library_paths(LibraryState& library);
// Removes the entries clone `id` created and clears its mark on the others;
// answers whether the library changed.
bool forget_failed_clone(LibraryState& library, std::uint32_t id);

// ---- adding, removing and restoring ------------------------------------------------

inline constexpr std::size_t max_library_paths = 10000;

// Adds the existing repositories among the paths ("imported"); answers how many
// entries were added. Relative paths, folders that do not open as a repository,
// linked worktrees of an existing main working tree and paths that cannot be made
// canonical are left out. More than 10000 paths: tooManyLibraryPaths.
Result<std::uint32_t> add_to_library(LibraryState& library, const std::vector<std::string>& paths,
                                     Clock::time_point now = Clock::now());
// Removes the entries whose path key is among the paths' keys; answers them.
Result<std::vector<LibraryEntry>> remove_from_library(LibraryState& library, const std::vector<std::string>& paths);
// Appends the entries unchanged, skipping relative paths and paths already there.
Status restore_library_entries(LibraryState& library, const std::vector<LibraryEntry>& entries);

}  // namespace vorn::library
