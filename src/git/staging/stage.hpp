#pragma once
// Moving whole files between the work tree and the index, and throwing away the
// work-tree changes of whole files: the commands' bodies and the operations on path
// lists that other commands (ignore rules, selected stashes, hunks) share.
//
// Every body that changes the repository runs on the repository its caller opened
// under the lock (the command checks the request first with check_paths), refuses
// before its first change, runs git and reads the status while the lock is held.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/status/status.hpp"
#include "git/store/locked.hpp"

namespace vorn::git::stage {

// Consecutive chunks of `paths` for a git command line: a chunk takes paths while the
// sum of (bytes + 1) stays at most 8192, and always at least one path.
std::vector<std::span<const std::string>> path_chunks(std::span<const std::string> paths);

// git -C folder --literal-pathspecs args... --pathspec-from-file=- --pathspec-file-nul
// with every path and a NUL on standard input. Answers git's whole output whatever its
// exit; an empty list is refused with `noPaths` and git does not run.
Result<cli::GitOutput> run_with_paths(const std::filesystem::path& folder, const cli::Args& args,
                                      const std::vector<std::string>& paths);
// The same, with a failed exit turned into cli::failure_error().
Status run_with_paths_checked(const std::filesystem::path& folder, const cli::Args& args,
                              const std::vector<std::string>& paths);

// Refuses with `unresolvedConflicts` when one of the paths (or a file below a folder
// path) is unmerged; asks git once about the whole index first.
Status unmerged_paths(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// Which of the new files may be deleted: the absent paths (no index entry) that git
// lists as untracked, then the intent-to-add paths whose file exists, each list in its
// own order. An absent path that exists but is not untracked (ignored, a folder) is
// `notUntracked`; an intent-to-add path below anything but plain folders, or naming a
// folder, is `notAFile`. Changes nothing.
Result<std::vector<std::string>> new_files_to_delete(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& absent,
                                                     const std::vector<std::string>& intent_to_add);
// Drops the intent-to-add entries from the index, then deletes the files (a link is
// removed, never followed). Folders are never removed. Stops at the first failure.
Status delete_new_files(const std::filesystem::path& folder, const std::vector<std::string>& intent_to_add,
                        const std::vector<std::string>& to_delete);

// The request of a command on a list of paths, checked before the lock is taken: an
// empty list is `noPaths`, a path outside the work tree `pathOutsideRepo`.
Status check_paths(const std::vector<std::string>& paths);

// The commands' bodies. Each answers the status read under the repository's lock.
Result<RepoStatus> stage_files(const LockedRepo& repo, const std::vector<std::string>& paths);
Result<RepoStatus> unstage_files(const LockedRepo& repo, const std::vector<std::string>& paths);
Result<RepoStatus> stage_all(const LockedRepo& repo);
Result<RepoStatus> unstage_all(const LockedRepo& repo);
// Tracked files go back to their index version; new files (untracked or
// intent-to-add) are deleted. Staged changes stay.
Result<RepoStatus> discard_files(const LockedRepo& repo, const std::vector<std::string>& paths);

}  // namespace vorn::git::stage
