/*
 * Answers requests on the shared library state. Folders are inspected outside the lock; entries
 * are then compared or edited under it, and a call that altered nothing ends without changed(), so
 * it causes no save and no new revision. The bulk operations refuse an oversized list before
 * touching anything and match paths by key rather than by text.
 */
#include "library/ops.hpp"

#include <sys/stat.h>

#include <unordered_set>

#include "base/paths.hpp"
#include "git/remotes/url.hpp"
#include "library/query.hpp"
#include "library/repo_paths.hpp"
#include "library/timestamp.hpp"
#include "library/tracking.hpp"
#include "settings/keys.hpp"

namespace vorn::library {

// ---- queries and the hint --------------------------------------------------------

LibraryView load_library(LibraryState& library) {
  auto lock = library.lock();
  return snapshot(*lock);
}

void hide_library_hint(LibraryState& library) {
  auto lock = library.lock();
  if (lock->hintHidden) return;
  lock->hintHidden = true;
  lock.changed();
}

std::vector<std::string> missing_library_paths(LibraryState& library) {
  std::vector<std::string> paths;
  {
    // Only the paths are copied under the lock; the stat calls, which can be slow on a network
    // drive, run after its release.
    auto lock = library.lock();
    paths.reserve(lock->entries.size());
    for (const auto& e : lock->entries) paths.push_back(e.path);
  }
  std::vector<std::string> missing;
  for (auto& p : paths) {
    struct stat st{};
    // A path that is now a file, or that cannot be examined, counts as missing too; links are
    // followed.
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) missing.push_back(std::move(p));
  }
  return missing;
}

bool forget_failed_clone(LibraryState& library, std::uint32_t id) {
  auto lock = library.lock();
  auto& entries = lock->entries;
  const std::size_t before = entries.size();
  // An entry the clone itself created goes away; one that existed before stays and only loses its
  // mark in the loop below.
  std::erase_if(entries, [id](const LibraryEntry& e) { return e.cloning && e.cloning->id == id && e.cloning->fresh; });
  bool changed = entries.size() != before;
  for (auto& e : entries) {
    if (e.cloning && e.cloning->id == id) {
      e.cloning.reset();
      changed = true;
    }
  }
  if (changed) lock.changed();
  return changed;
}

// ---- adding, removing and restoring ------------------------------------------------

Result<std::uint32_t> add_to_library(LibraryState& library, const std::vector<std::string>& paths,
                                     Clock::time_point now) {
  if (paths.size() > max_library_paths) return std::unexpected(CommandError::refused(ErrorCode::tooManyLibraryPaths));

  struct Candidate {
    std::string path;
    std::optional<std::string> cloneUrl;
    std::optional<std::string> lastBranch;
  };
  std::vector<Candidate> candidates;
  for (const std::string& p : paths) {
    // Unusable paths are skipped, not reported, so the returned count may be lower than the list's
    // length.
    if (!paths::is_absolute_path(p)) continue;
    RepoHead head = repo_head(p);
    if (head.missing) continue;
    // A linked worktree is kept under its main working tree, which is added on its own.
    if (head.mainPath && keeps_worktrees(*head.mainPath)) continue;
    auto canonical = paths::canonicalize(p);
    if (!canonical) continue;
    std::optional<std::string> url = git::url::remote_url(*canonical);
    candidates.push_back({path_text(*canonical), std::move(url), head.branch});
  }

  const std::string added_at = format_timestamp(now);
  // Locked only after the folders are read; the keys come from the entries as they are now, not as
  // they were when the reading began.
  auto lock = library.lock();
  std::uint32_t added = 0;
  EntryKeys taken(lock->entries);
  for (Candidate& c : candidates) {
    // Also catches repeats within the list: for paths A, A and B, none yet in the library, the
    // result is 2.
    if (!taken.add(c.path)) continue;
    LibraryEntry e;
    e.path = std::move(c.path);
    e.cloneUrl = std::move(c.cloneUrl);
    e.lastBranch = std::move(c.lastBranch);
    e.addedBy = AddedBy::imported;
    e.addedAt = added_at;
    lock->entries.push_back(std::move(e));
    ++added;
  }
  if (added > 0) lock.changed();
  return added;
}

Result<std::vector<LibraryEntry>> remove_from_library(LibraryState& library, const std::vector<std::string>& paths) {
  if (paths.size() > max_library_paths) return std::unexpected(CommandError::refused(ErrorCode::tooManyLibraryPaths));
  std::unordered_set<std::string> keys;
  for (const auto& p : paths) keys.insert(settings::normalize_path(p));

  auto lock = library.lock();
  std::vector<LibraryEntry> removed;
  std::vector<LibraryEntry> kept;
  for (LibraryEntry& e : lock->entries) {
    if (keys.contains(settings::normalize_path(e.path))) {
      removed.push_back(std::move(e));
    } else {
      kept.push_back(std::move(e));
    }
  }
  // The loop moved every entry out, so this assignment is needed even when nothing was removed;
  // without it the library would keep moved-from entries.
  lock->entries = std::move(kept);
  if (!removed.empty()) lock.changed();
  return removed;
}

Status restore_library_entries(LibraryState& library, const std::vector<LibraryEntry>& entries) {
  if (entries.size() > max_library_paths) return std::unexpected(CommandError::refused(ErrorCode::tooManyLibraryPaths));
  auto lock = library.lock();
  bool appended = false;
  EntryKeys taken(lock->entries);
  for (const LibraryEntry& e : entries) {
    if (!paths::is_absolute_path(e.path)) continue;
    // An entry already in the library under the same key wins over the restored one; the rest are
    // appended at the end, not at their former places.
    if (!taken.add(e.path)) continue;
    lock->entries.push_back(e);
    appended = true;
  }
  if (appended) lock.changed();
  return {};
}

}  // namespace vorn::library
