/*
 * Stages the given paths in one git call after confirming that they are conflicted and free of
 * markers, then answers the fresh status.
 */
#include "file_menu/mark_resolved.hpp"

#include "editor/conflict_line.hpp"
#include "git/run/cli.hpp"
#include "git/conflicts/take_side.hpp"

namespace vorn::file_menu {

Result<git::RepoStatus> mark_resolved(const git::LockedRepo& repo, const std::vector<std::string>& paths) {
  const std::string& folder = repo.folder;
  // Only the failure matters here; the entries themselves are not used.
  if (auto map = conflict::conflicted_entries(folder, paths); !map) return std::unexpected(std::move(map.error()));
  for (const auto& path : paths) {
    std::string full = folder;
    if (full.empty() || full.back() != '/') full += '/';
    full += path;
    auto line = editor::first_conflict_line(full);
    if (!line) return std::unexpected(std::move(line.error()));
    // Staging waits until this loop has passed every path. A deleted file reports no line and
    // passes.
    if (*line) return std::unexpected(CommandError(ErrorKind::conflictMarkers));
  }
  if (auto staged = git::cli::collect({.folder = folder, .args = {"add", "-A"}, .pathspecs = paths}); !staged)
    return std::unexpected(std::move(staged.error()));
  return git::status::read_status(folder);
}

}  // namespace vorn::file_menu
