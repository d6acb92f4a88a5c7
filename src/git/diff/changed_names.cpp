/*
 * Runs git's name-only diff and gathers the paths in a set. overlaps_commit looks for a path
 * shared by the commit's set and the work tree's, then the index's, and stops at the first match.
 */
#include "git/diff/changed_names.hpp"

#include <algorithm>
#include <string_view>

#include "git/run/chunks.hpp"

namespace vorn::git::diff {

Result<std::unordered_set<std::string>> changed_names(const std::filesystem::path& folder, const cli::Args& args) {
  // Without rename detection a moved file counts under both its old and its new path.
  cli::Args full{"diff", "--name-only", "-z", "--no-renames"};
  full.insert(full.end(), args.begin(), args.end());
  auto output = cli::collect({.folder = folder, .args = full, .failure = cli::exit_failure});
  if (!output) return std::unexpected(output.error());
  std::unordered_set<std::string> names;
  for_each_name(output->out, [&](std::string_view name) { names.emplace(name); });
  return names;
}

Result<bool> overlaps_commit(const std::filesystem::path& folder, const std::string& commit) {
  auto changed = changed_names(folder, {commit + "^1", commit});
  if (!changed) return std::unexpected(changed.error());
  if (changed->empty()) return false;
  const auto meets = [&](const std::unordered_set<std::string>& other) {
    return std::ranges::any_of(other, [&](const std::string& name) { return changed->contains(name); });
  };
  auto worktree = changed_names(folder, {"HEAD"});
  if (!worktree) return std::unexpected(worktree.error());
  if (meets(*worktree)) return true;
  // A staged change that was undone in the work tree shows no difference from HEAD there, so the
  // index needs its own comparison.
  auto index = changed_names(folder, {"--cached", "HEAD"});
  if (!index) return std::unexpected(index.error());
  return meets(*index);
}

}  // namespace vorn::git::diff
