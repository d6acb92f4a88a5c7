#include "git/diff/changed_names.hpp"

#include <algorithm>
#include <string_view>

namespace vorn::git::diff {

Result<std::unordered_set<std::string>> changed_names(const std::filesystem::path& folder, const cli::Args& args) {
  cli::Args full{"diff", "--name-only", "-z", "--no-renames"};
  full.insert(full.end(), args.begin(), args.end());
  auto output = cli::run(folder, full);
  if (!output) return std::unexpected(output.error());
  std::unordered_set<std::string> names;
  std::string_view rest = *output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!name.empty()) names.emplace(name);
  }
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
  auto index = changed_names(folder, {"--cached", "HEAD"});
  if (!index) return std::unexpected(index.error());
  return meets(*index);
}

}  // namespace vorn::git::diff
