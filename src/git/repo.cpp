/*
 * Checks that a folder is a work tree, opens it in-process with libgit2 and finds the main working
 * tree behind a linked one. Opening runs the folder check first and then initialises the library,
 * which has to happen before other library calls. main_worktree goes through open and turns its
 * errors into an empty result.
 */
#include "git/repo.hpp"

#include <git2.h>

#include <system_error>

#include "base/paths.hpp"

namespace vorn::git::repo {
namespace {

void init_library() {
  // The library keeps a count; one reference for the program's whole run is enough.
  static const int once = git_libgit2_init();
  (void)once;
}

std::string library_error_text() {
  // The library keeps this text for its latest failure on the calling thread, so it has to be read
  // before another library call.
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

}  // namespace

void Repository::Free::operator()(git_repository* r) const { git_repository_free(r); }

Status check_work_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) || !std::filesystem::exists(folder / ".git", ec))
    return std::unexpected(CommandError::not_a_repo(folder.string()));
  return {};
}

Result<Repository> open(const std::filesystem::path& folder) {
  if (auto ok = check_work_tree(folder); !ok) return std::unexpected(ok.error());
  init_library();
  git_repository* handle = nullptr;
  if (git_repository_open_ext(&handle, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::unexpected(CommandError::repo_read(library_error_text()));
  return Repository(handle);
}

std::optional<std::filesystem::path> main_worktree(const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a ".git" that is a link to a folder goes on to the
  // full comparison below.
  if (std::filesystem::symlink_status(folder / ".git", ec).type() == std::filesystem::file_type::directory)
    return std::nullopt;
  auto repo = open(folder);
  if (!repo) return std::nullopt;
  const char* own = git_repository_path(repo->get());
  const char* common = git_repository_commondir(repo->get());
  if (!own || !common) return std::nullopt;
  auto own_dir = paths::canonicalize(own);
  auto common_dir = paths::canonicalize(common);
  // A submodule ends here: its ".git" is a file too, but one git folder serves as both its own and
  // the common one.
  if (!own_dir || !common_dir || *own_dir == *common_dir) return std::nullopt;

  int bare = 0;
  git_config* config = nullptr;
  if (git_repository_config_snapshot(&config, repo->get()) == 0) {
    if (git_config_get_bool(&bare, config, "core.bare") != 0) bare = 0;
    git_config_free(config);
  }
  if (bare) return *common_dir;
  if (!common_dir->has_relative_path()) return std::nullopt;  // the root has no parent
  return common_dir->parent_path();
}

}  // namespace vorn::git::repo
