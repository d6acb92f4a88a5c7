/*
 * Maps any work-tree path of a repository to shared names: repo_key insists on a canonical UTF-8
 * path and fails otherwise, while lock_key falls back to its input and git_common_dir asks git
 * itself.
 */
#include "git/store/repo_keys.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::identity {

namespace fs = std::filesystem;

Result<fs::path> git_common_dir(const fs::path& repo, const cli::EnvVars& extra) {
  auto out = cli::collect({.folder = repo,
                           .args = {"rev-parse", "--path-format=absolute", "--git-common-dir"},
                           .env = extra,
                           .failure = cli::exit_failure});
  if (!out) return std::unexpected(std::move(out.error()));
  // Only line ends are cut from git's answer, so a folder name ending in a space stays intact.
  std::string folder = cli::to_text(out->out);
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  return fs::path(folder) / "config";
}

Result<std::string> repo_key(std::string_view path) {
  auto canonical = paths::canonicalize(fs::path(path));
  if (!canonical) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  fs::path main = repo::main_worktree(*canonical).value_or(*canonical);
  // The main work tree found may not be canonical itself; if this second pass fails, it is used as
  // found.
  if (auto again = paths::canonicalize(main)) main = std::move(*again);
  std::string out = main.string();
  if (!text::is_utf8(out)) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  return out;
}

std::string lock_key(std::string_view path) {
  if (auto main = repo::main_worktree(fs::path(path))) return main->string();
  return std::string(path);
}

}  // namespace vorn::git::identity
