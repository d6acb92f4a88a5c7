/*
 * Maps a linked worktree to its main working tree, so that the library can keep one path for both.
 */
#include "library/repo_paths.hpp"

#include <system_error>

#include "base/text.hpp"
#include "git/store/repo.hpp"

namespace vorn::library {

namespace fs = std::filesystem;

bool keeps_worktrees(const fs::path& main) {
  std::error_code ec;
  // The error code form reports a failed lookup without throwing, and a missing ".git" gives
  // false.
  return fs::exists(fs::status(main / ".git", ec));
}

std::optional<fs::path> main_repo_of(const fs::path& path) {
  auto main = git::repo::main_worktree(path);
  if (!main || !keeps_worktrees(*main)) return std::nullopt;
  return main;
}

std::string entry_path_for(std::string_view path) {
  if (auto main = main_repo_of(fs::path(path))) return path_text(*main);
  return std::string(path);
}

std::string path_text(const fs::path& path) { return text::utf8_lossy(path.native()); }

}  // namespace vorn::library
