/*
 * Stages, unstages and discards changes by running git, for picked paths or the whole work tree,
 * and answers with a fresh status. The operations take a locked repository and hand their change
 * to change_then_status, which reads the status only when the change succeeded. Staging and
 * unstaging first refuse if unmerged entries are in the way. Discarding sorts its paths by their
 * index entries and settles what to delete before it changes anything. None of the operations
 * calls check_paths, so a caller runs it on the paths beforehand.
 */
#include "git/staging/stage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <git2.h>

#include "base/paths.hpp"
#include "git/run/chunks.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::stage {
namespace {

// Byte limit for the paths in one git command line, which keeps a long list below the system's
// limit on arguments.
constexpr std::size_t chunk_bytes = 8192;

// For runs that only read: git then skips side work that needs a lock, such as writing back a
// refreshed index.
const cli::EnvVars no_optional_locks{{"GIT_OPTIONAL_LOCKS", "0"}};

CommandError stage_refusal(ErrorCode code) { return CommandError::refused(code); }

// The common frame of a changing body: change, then the status read under the lock.
template <class Change>
Result<RepoStatus> change_then_status(const LockedRepo& repo, Change&& change) {
  if (Status changed = change(); !changed) return std::unexpected(std::move(changed.error()));
  return status::read_status(repo.folder);
}

// Refuses when the index holds any unmerged entry at all.
Status no_unmerged_entries(const std::filesystem::path& folder) {
  auto listing = cli::collect({.folder = folder,
                               .args = {"ls-files", "--unmerged", "-z"},
                               .env = no_optional_locks,
                               .failure = cli::exit_failure});
  if (!listing) return std::unexpected(std::move(listing.error()));
  // Only unmerged entries are listed, so any output at all means a conflict and the names need no
  // parsing.
  if (!listing->out.empty()) return std::unexpected(stage_refusal(ErrorCode::unresolvedConflicts));
  return {};
}

// The args are the git command without its paths. The unmerged check has to come first: both add
// and reset replace the conflict stages of a path by a single entry or none, and the sides of the
// conflict would be gone from the index.
Result<RepoStatus> move_files(const LockedRepo& repo, const std::vector<std::string>& paths, const cli::Args& args) {
  return change_then_status(repo, [&]() -> Status {
    if (auto merged = unmerged_paths(repo.folder, paths); !merged) return merged;
    return run_with_paths_checked(repo.folder, args, paths);
  });
}

// The path's entries one at a time from the work tree, without following links:
// every parent a plain folder, the last entry no folder. Missing somewhere: nothing
// to delete. Any other shape: `notAFile`.
Result<bool> intent_to_add_file_exists(const std::filesystem::path& folder, std::string_view relative) {
  // For "a/b/c" the loop looks at a, a/b and a/b/c in turn. One lstat of the full path would
  // follow a link at a or b, and the later unlink could then remove a file outside the work tree.
  std::string path = folder.native();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative.substr(start, last ? std::string_view::npos : end - start);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
      // ENOTDIR means that a parent is no folder by the time of this call, so the file cannot be
      // there either.
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return std::unexpected(CommandError::from_errno(errno));
    }
    if (last) {
      // A link in last place passes, even one to a folder, because lstat reports the link and
      // unlink removes just that.
      if (S_ISDIR(entry.st_mode)) return std::unexpected(stage_refusal(ErrorCode::notAFile));
      return true;
    }
    if (!S_ISDIR(entry.st_mode)) return std::unexpected(stage_refusal(ErrorCode::notAFile));
    start = end + 1;
  }
}

// Joins as plain text. The path type's own operator would drop the folder if the second part began
// with a slash.
std::string worktree_path(const std::filesystem::path& folder, std::string_view relative) {
  std::string path = folder.native();
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

}  // namespace

Status check_paths(const std::vector<std::string>& paths) {
  // An empty list must not get through, because git commands such as "reset -q" act on everything
  // when they are given no path.
  if (paths.empty()) return std::unexpected(stage_refusal(ErrorCode::noPaths));
  for (const std::string& path : paths)
    if (auto checked = paths::check_relative(path); !checked) return checked;
  return {};
}

std::vector<std::span<const std::string>> path_chunks(std::span<const std::string> paths) {
  return chunk_by_bytes(paths, chunk_bytes);
}

// A non-zero exit is no error here: the caller gets the output and judges the status itself,
// unlike with run_with_paths_checked.
Result<cli::GitOutput> run_with_paths(const std::filesystem::path& folder, const cli::Args& args,
                                      const std::vector<std::string>& paths) {
  return cli::collect({.folder = folder, .args = args, .pathspecs = paths, .accepted = {.any = true}});
}

Status run_with_paths_checked(const std::filesystem::path& folder, const cli::Args& args,
                              const std::vector<std::string>& paths) {
  return cli::succeeded(cli::collect({.folder = folder, .args = args, .pathspecs = paths}));
}

Status unmerged_paths(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  // Asks about the whole index first. Usually nothing is unmerged, and one run then settles it
  // however long the path list is.
  auto any = cli::collect({.folder = folder,
                           .args = {"ls-files", "--unmerged", "-z"},
                           .env = no_optional_locks,
                           .failure = cli::exit_failure});
  if (!any) return std::unexpected(std::move(any.error()));
  if (any->out.empty()) return {};
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    // Literal pathspecs keep a name like "a[1].txt" from being read as a pattern, and "--" keeps
    // one with a leading dash from being read as an option. A path that names a folder also finds
    // conflicts below it.
    cli::Args args{"--literal-pathspecs", "ls-files", "-z", "--unmerged", "--"};
    args.insert(args.end(), chunk.begin(), chunk.end());
    auto listing =
        cli::collect({.folder = folder, .args = args, .env = no_optional_locks, .failure = cli::exit_failure});
    if (!listing) return std::unexpected(std::move(listing.error()));
    if (!listing->out.empty()) return std::unexpected(stage_refusal(ErrorCode::unresolvedConflicts));
  }
  return {};
}

// Expects paths without an index entry in absent and those with only an intent-to-add entry in the
// other list. It only reads, so a refusal for one path leaves all the others untouched. The result
// lists what exists and may be unlinked, absent paths first.
Result<std::vector<std::string>> new_files_to_delete(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& absent,
                                                     const std::vector<std::string>& intent_to_add) {
  std::vector<std::string> result;
  if (!absent.empty()) {
    std::unordered_set<std::string> untracked;
    for (std::span<const std::string> chunk : path_chunks(absent)) {
      // --exclude-standard leaves ignored files out of the listing, so an ignored file that exists
      // is refused further down.
      cli::Args args{"--literal-pathspecs", "ls-files", "-z", "--others", "--exclude-standard", "--"};
      args.insert(args.end(), chunk.begin(), chunk.end());
      auto listing =
          cli::collect({.folder = folder, .args = args, .env = no_optional_locks, .failure = cli::exit_failure});
      if (!listing) return std::unexpected(std::move(listing.error()));
      std::string_view rest = listing->out;
      while (!rest.empty()) {
        // Each name ends with a NUL: "a\0b\0" yields a and b, then nothing is left and the loop
        // ends.
        const std::size_t nul = rest.find('\0');
        std::string_view name = rest.substr(0, nul);
        if (!name.empty()) untracked.emplace(name);
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
      }
    }
    for (const std::string& path : absent) {
      // The names must be equal. For a folder "d" git lists files such as "d/x" and not "d", so
      // the folder is not taken for a new file.
      if (untracked.contains(path)) {
        result.push_back(path);
        continue;
      }
      // Something on the disk that git does not call untracked (ignored, a folder)
      // is not ours to delete.
      struct stat entry {};
      const std::string full = worktree_path(folder, path);
      if (::lstat(full.c_str(), &entry) == 0) return std::unexpected(stage_refusal(ErrorCode::notUntracked));
      // A path that is simply missing is skipped without an error, as there is nothing left to
      // delete.
      if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(CommandError::from_errno(errno));
    }
  }
  for (const std::string& path : intent_to_add) {
    auto exists = intent_to_add_file_exists(folder, path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // A file already gone is left out of the result, but delete_new_files still drops its index
    // entry.
    if (*exists) result.push_back(path);
  }
  return result;
}

// to_delete is the result of new_files_to_delete, whose checks this function does not repeat. The
// index entries go first, including those whose file is already gone. The guard is needed because
// git rm fails when it gets no path.
Status delete_new_files(const std::filesystem::path& folder, const std::vector<std::string>& intent_to_add,
                        const std::vector<std::string>& to_delete) {
  if (!intent_to_add.empty())
    if (auto dropped =
            cli::collect({.folder = folder, .args = {"rm", "--cached", "-q", "-f"}, .pathspecs = intent_to_add});
        !dropped)
      return std::unexpected(std::move(dropped.error()));
  // unlink removes a link itself, also one to a folder, and never a folder.
  for (const std::string& path : to_delete) {
    const std::string full = worktree_path(folder, path);
    // A file that vanished since the check counts as deleted.
    if (::unlink(full.c_str()) != 0 && errno != ENOENT) return std::unexpected(CommandError::from_errno(errno));
  }
  return {};
}

Result<RepoStatus> stage_files(const LockedRepo& repo, const std::vector<std::string>& paths) {
  // -A also records removals, so a tracked path that is gone from the disk leaves the index.
  return move_files(repo, paths, {"add", "-A"});
}

Result<RepoStatus> unstage_files(const LockedRepo& repo, const std::vector<std::string>& paths) {
  // With paths, reset copies their entries from HEAD and leaves the files alone; a newly added
  // file becomes untracked again.
  return move_files(repo, paths, {"reset", "-q"});
}

Result<RepoStatus> stage_all(const LockedRepo& repo) {
  const std::string& folder = repo.folder;
  return change_then_status(repo, [&]() -> Status {
    if (auto merged = no_unmerged_entries(folder); !merged) return merged;
    // Without a path, add -A covers the whole work tree, removals included.
    auto added = cli::collect({.folder = folder, .args = {"add", "-A"}, .input = "", .text = true});
    if (!added) return std::unexpected(std::move(added.error()));
    return {};
  });
}

Result<RepoStatus> unstage_all(const LockedRepo& repo) {
  const std::string& folder = repo.folder;
  return change_then_status(repo, [&]() -> Status {
    if (auto merged = no_unmerged_entries(folder); !merged) return merged;
    // The path "." makes this a reset of entries only. A reset without any path would also clear
    // the state of a merge in progress.
    return cli::succeeded(
        cli::collect({.folder = folder, .args = {"reset", "-q"}, .pathspecs = std::vector<std::string>{"."}}));
  });
}

Result<RepoStatus> discard_files(const LockedRepo& repo, const std::vector<std::string>& paths) {
  const std::string& folder = repo.folder;
  return change_then_status(repo, [&]() -> Status {
    std::vector<std::string> tracked;
    std::vector<std::string> absent;
    std::vector<std::string> intent_to_add;
    {
      // A repository without an index file reads as an empty index.
      auto read = repo::library_index(repo.handle.get());
      if (!read) return std::unexpected(std::move(read.error()));
      // The index is held only inside this block, so it is released before the git runs below
      // change the index file.
      const IndexPtr index = std::move(*read);
      for (const std::string& path : paths) {
        // The index is sorted by path bytes; the search finds an entry of any stage.
        std::size_t at = 0;
        // A path without an entry is taken for a new file; new_files_to_delete later confirms that
        // git calls it untracked.
        if (git_index_find(&at, index.get(), path.c_str()) != 0) {
          absent.push_back(path);
          continue;
        }
        // An intent-to-add entry, as made by "git add -N", holds no content to restore from, so
        // its file is handled as a new one and deleted.
        const git_index_entry* entry = git_index_get_byindex(index.get(), at);
        if (entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0) intent_to_add.push_back(path);
        else tracked.push_back(path);
      }
    }
    // Every refusal about new files comes here, before the first change.
    auto doomed = new_files_to_delete(folder, absent, intent_to_add);
    if (!doomed) return std::unexpected(std::move(doomed.error()));
    // restore takes the content from the index and not from HEAD, so changes already staged
    // survive. It needs at least one path, hence the guard.
    if (!tracked.empty())
      if (auto restored = cli::collect({.folder = folder, .args = {"restore", "--worktree"}, .pathspecs = tracked});
          !restored)
        return std::unexpected(std::move(restored.error()));
    return delete_new_files(folder, intent_to_add, *doomed);
  });
}

}  // namespace vorn::git::stage
